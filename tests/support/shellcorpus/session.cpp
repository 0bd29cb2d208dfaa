/*
 * Converts a recorded session to a text of one "key value" entry per line and back. writeSession
 * runs commands, outputs, secrets and event data through escapeBytes, so the line feed that ends
 * an entry and the tab inside a want entry cannot occur in that data. readSession splits at those
 * separators first and only then calls unescapeBytes. name and shell are written as they are, so
 * they must not hold a line feed.
 */
#include "shellcorpus/session.h"

#include <cstdio>

namespace kelvaro::testing {

std::string escapeBytes(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  // The unsigned type matters: a plain char holding 0xe9 may be negative, and "%02x" would then
  // print ffffffe9 instead of e9.
  for (unsigned char c : b) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      // Backslash, x, two digits and the closing NUL make five.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string unescapeBytes(std::string_view s) {
  std::string out;
  auto hex = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist before they are read; an escape cut short by the end of the text is
    // copied as it stands. "\x1b" gives 1 * 16 + 11 = 27.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string writeSession(const Session& s) {
  std::string out = "# a recorded shell session (tests/support/shellcorpus)\n";
  out += "name " + s.name + "\nshell " + s.shell + "\nmarkers " + (s.markers ? "1" : "0") + "\n";
  for (const auto& w : s.want)
    out += (w.anyOutput ? "want* " : "want ") + escapeBytes(w.command) + "\t" + escapeBytes(w.output) + "\n";
  for (const auto& x : s.secrets) out += "secret " + escapeBytes(x) + "\n";
  for (const auto& e : s.events) {
    if (e.kind == 's')
      out += "s " + std::to_string(e.rows) + " " + std::to_string(e.cols) + "\n";
    else
      out += std::string(1, e.kind) + " " + escapeBytes(e.data) + "\n";
  }
  return out;
}

// Entries are appended to s and nothing is cleared, so pass a fresh Session. After a failure s
// still holds what the lines before the bad one gave.
bool readSession(std::string_view text, Session& s, std::string& error) {
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    // Without a final line feed lf is npos: substr then takes the whole remainder and the next
    // line empties text, which ends the loop.
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (key == "name") {
      s.name = std::string(rest);
    } else if (key == "shell") {
      s.shell = std::string(rest);
    } else if (key == "markers") {
      s.markers = rest == "1";
    } else if (key == "want" || key == "want*") {
      // The first tab is the separator, since escapeBytes writes a tab within the command as \x09.
      size_t mid = rest.find('\t');
      if (mid == std::string_view::npos) {
        error = "line " + std::to_string(lineNo) + ": want needs a command and an output";
        return false;
      }
      s.want.push_back({unescapeBytes(rest.substr(0, mid)), unescapeBytes(rest.substr(mid + 1)), key == "want*"});
    } else if (key == "secret") {
      s.secrets.push_back(unescapeBytes(rest));
    } else if (key == "i" || key == "o") {
      s.events.push_back({key[0], unescapeBytes(rest)});
    } else if (key == "s") {
      SessionEvent e;
      e.kind = 's';
      // A string_view need not end in NUL, which sscanf needs, hence the copy.
      if (std::sscanf(std::string(rest).c_str(), "%d %d", &e.rows, &e.cols) != 2) {
        error = "line " + std::to_string(lineNo) + ": bad size";
        return false;
      }
      s.events.push_back(e);
    } else {
      error = "line " + std::to_string(lineNo) + ": unknown key " + std::string(key);
      return false;
    }
  }
  if (s.shell.empty()) {
    error = "no shell named";
    return false;
  }
  return true;
}

}  // namespace kelvaro::testing

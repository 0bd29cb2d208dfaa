/*
 * Writes the query that describes a window's panes and reads the session ids back out of such a
 * URL. Lists are joined first and escaped as one value, so reading runs the other way: cut out the
 * query, decode its pairs, take the first match, then split it at commas. Nothing is kept between
 * calls, and the views handed back by the target split point into the caller's text, which must
 * outlive them.
 */
#include "termview/bridge_url.h"

#include <cstdio>

#include "base/random.h"

namespace kelvaro::termview {

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

QueryPairs parseQuery(std::string_view raw) {
  QueryPairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A pair without "=" is a key with an empty value: "a&b=2" gives ("a", "") and ("b", "2").
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> firstValue(const QueryPairs& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return std::nullopt;
}

std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

Result<std::string> newSID() {
  auto bytes = secureRandomBytes(16);
  if (!bytes) return bytes.error();
  return hexLower(*bytes);
}

std::vector<std::string> splitSIDs(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = s.find(',');
    std::string_view piece = trimBlanks(s.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // Tested after the piece is stored, so the text behind the last comma counts too: "a, ,b"
    // gives "a" and "b".
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  return out;
}

std::vector<std::string> sidsFromPage(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  auto query = splitTarget(url.substr(q)).second;
  auto sid = firstValue(parseQuery(query), "sid");
  if (!sid) return {};
  return splitSIDs(*sid);
}

std::string cleanTitle(std::string_view title) {
  std::string out(title);
  // pageQuery separates titles with LF; one left inside a title would shift every later title to
  // the wrong pane.
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

std::string pageQuery(const std::vector<Pane>& panes, const std::vector<std::string>& sids) {
  std::string hosts, sidList, titles;
  for (size_t i = 0; i < panes.size(); ++i) {
    if (i) {
      hosts += ',';
      sidList += ',';
      titles += '\n';
    }
    hosts += std::to_string(panes[i].host);
    // Needs at least as many SIDs as panes; the index is not checked.
    sidList += sids[i];
    titles += cleanTitle(panes[i].title);
  }
  std::string label;
  if (panes.size() >= 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "分屏 ×%zu", panes.size());
    label = buf;
  } else if (panes.size() == 1) {
    label = cleanTitle(panes[0].title);
  }
  std::string q = "host=" + queryEscape(hosts);
  // Left out with no panes or a single untitled one; the other keys are written even when empty.
  if (!label.empty()) q += "&label=" + queryEscape(label);
  q += "&sid=" + queryEscape(sidList);
  q += "&title=" + queryEscape(titles);
  return q;
}

}  // namespace kelvaro::termview

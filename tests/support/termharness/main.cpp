// A real terminal bridge with a scripted directory, for browser and window
// tests. Its hosts open local bash shells on pseudo-terminals. It reads one
// JSON command per line on stdin and writes one JSON line per reply or event
// on stdout:
//   {"cmd":"attach","panes":[{"title":"web","team":1,"host":1},...]} -> {"url":...}
//   {"cmd":"hosts","hosts":[{"id":1,"mark":"web","ip":"10.0.0.1","user":"root"}]}
//   {"cmd":"failList","error":"..."}          ("" stops failing)
//   {"cmd":"failOpen","host":2,"error":"..."} ("" stops failing)
//   {"cmd":"blockOpen","on":true}             Open waits until it is turned off
//   {"cmd":"blockList","on":true}             List likewise
//   {"cmd":"limits","headDeadlineMs":1000,"maxConnections":128}  the server's bounds
//   {"cmd":"input","host":h} -> {"input":...}   every byte written to host h's
//                                                terminals so far, in order
//   {"cmd":"resetInput"}                         forgets what was written
//   {"cmd":"output","host":h} -> {"bytes":n}    how many bytes the bridge has
//                                                read from host h's terminals
//   {"cmd":"drop","url":...}   {"cmd":"close"}   {"cmd":"quit"}
// Events: {"ev":"ready"}, {"ev":"open","team":t,"host":h}, {"ev":"list","team":t},
//         {"ev":"closed","host":h} when a shell's terminal is closed,
//         {"ev":"size","host":h} when a page's socket sizes a shell of host h.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "pty/pty_terminal.h"
#include "termview/bridge.h"
#include "termview/bridge_server.h"

namespace {

using json = nlohmann::json;
using namespace kelvaro;

std::mutex outMu;
void emit(const json& j) {
  std::lock_guard<std::mutex> lock(outMu);
  std::cout << j.dump() << std::endl;
}

// What the bridge wrote to each host's terminals, for tests that check
// which shell got which keys.
struct InputLog {
  std::mutex mu;
  std::map<uint64_t, std::string> bytes;
};
// The bridge's connection threads may still read or write a shell while the
// process exits, so the logs are never destroyed.
InputLog& inputLog = *new InputLog;

// How much each host's shells wrote, as the bridge read it: what its pages
// must be sent, byte for byte.
struct OutputLog {
  std::mutex mu;
  std::map<uint64_t, uint64_t> bytes;
};
OutputLog& outputLog = *new OutputLog;

// Reports its own closing, so tests see the bridge let a shell go.
class ReportingTerminal : public termview::Terminal {
 public:
  ReportingTerminal(std::shared_ptr<testing::PtyTerminal> pty, uint64_t host) : pty_(std::move(pty)), host_(host) {}
  Status Close() override {
    if (!closed_.exchange(true)) emit({{"ev", "closed"}, {"host", host_}});
    return pty_->Close();
  }
  Result<size_t> Read(char* buf, size_t len) override {
    auto n = pty_->Read(buf, len);
    if (n && *n > 0) {
      std::lock_guard<std::mutex> lock(outputLog.mu);
      outputLog.bytes[host_] += *n;
    }
    return n;
  }
  // Only a page's open socket sizes a shell: tests wait for it before typing.
  Status Resize(int rows, int cols) override {
    emit({{"ev", "size"}, {"host", host_}});
    return pty_->Resize(rows, cols);
  }
  Result<size_t> Write(std::string_view data) override {
    auto n = pty_->Write(data);
    if (n && *n > 0) {
      std::lock_guard<std::mutex> lock(inputLog.mu);
      inputLog.bytes[host_].append(data.substr(0, std::min(*n, data.size())));
    }
    return n;
  }

 private:
  std::shared_ptr<testing::PtyTerminal> pty_;
  uint64_t host_;
  std::atomic<bool> closed_{false};
};

struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<termview::Host> hosts;
  std::string listError;
  std::map<uint64_t, std::string> openErrors;
  bool block = false;
  bool blockList = false;
  std::string home;
};

Result<termview::OpenedTerminal> openShell(Script& s, uint64_t team, uint64_t host) {
  emit({{"ev", "open"}, {"team", team}, {"host", host}});
  std::string title;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait(lock, [&] { return !s.block; });
    auto it = s.openErrors.find(host);
    if (it != s.openErrors.end() && !it->second.empty()) return Error(it->second);
    for (const auto& h : s.hosts)
      if (h.id == host) title = h.mark;
  }
  std::string prompt = "h" + std::to_string(host) + "$ ";
  auto pty = testing::PtyTerminal::Start({"bash", "--norc", "--noprofile", "-i"},
                                         {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + s.home,
                                          "PS1=" + prompt, "LANG=C.UTF-8"});
  if (!pty) return pty.error();
  termview::OpenedTerminal t;
  t.term = std::make_shared<ReportingTerminal>(*pty, host);
  t.title = title;
  return t;
}

// An identifier given as a number or, beyond what a test's JSON numbers
// carry exactly, as decimal text.
uint64_t idOf(const json& j, const char* key, uint64_t fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (it->is_string()) return std::stoull(it->get<std::string>());
  return it->is_number_unsigned() ? it->get<uint64_t>() : fallback;
}

}  // namespace

int main() {
  auto started = termview::Bridge::Start();
  if (!started) {
    std::cerr << started.error().message() << "\n";
    return 1;
  }
  auto bridge = std::move(*started);
  Script script;
  const char* tmp = std::getenv("TMPDIR");
  script.home = tmp && *tmp ? tmp : "/tmp";
  termview::Directory dir;
  dir.List = [&script](uint64_t team) -> Result<std::vector<termview::Host>> {
    emit({{"ev", "list"}, {"team", team}});
    std::unique_lock<std::mutex> lock(script.mu);
    script.cv.wait(lock, [&] { return !script.blockList; });
    if (!script.listError.empty()) return Error(script.listError);
    return script.hosts;
  };
  dir.Open = [&script](uint64_t team, uint64_t host) { return openShell(script, team, host); };
  bridge->SetDirectory(dir);
  emit({{"ev", "ready"}, {"addr", bridge->Addr()}});

  std::string line;
  while (std::getline(std::cin, line)) {
    json cmd = json::parse(line, nullptr, false);
    if (!cmd.is_object()) {
      emit({{"error", "bad command"}});
      continue;
    }
    std::string name = cmd.value("cmd", "");
    if (name == "attach") {
      std::vector<termview::Pane> panes;
      for (const auto& p : cmd.value("panes", json::array())) {
        termview::Pane pane;
        pane.title = p.value("title", "");
        pane.team = idOf(p, "team", 1);
        pane.host = idOf(p, "host", 0);
        panes.push_back(pane);
      }
      auto url = bridge->AttachPanes(panes);
      if (url)
        emit({{"url", *url}});
      else
        emit({{"error", url.error().message()}});
    } else if (name == "hosts") {
      std::lock_guard<std::mutex> lock(script.mu);
      script.hosts.clear();
      for (const auto& h : cmd.value("hosts", json::array()))
        script.hosts.push_back({idOf(h, "id", 0), h.value("mark", ""), h.value("ip", ""), h.value("user", "")});
      emit({{"ok", true}});
    } else if (name == "failList") {
      std::lock_guard<std::mutex> lock(script.mu);
      script.listError = cmd.value("error", "");
      emit({{"ok", true}});
    } else if (name == "failOpen") {
      std::lock_guard<std::mutex> lock(script.mu);
      script.openErrors[cmd.value("host", uint64_t{0})] = cmd.value("error", "");
      emit({{"ok", true}});
    } else if (name == "blockOpen") {
      {
        std::lock_guard<std::mutex> lock(script.mu);
        script.block = cmd.value("on", false);
      }
      script.cv.notify_all();
      emit({{"ok", true}});
    } else if (name == "blockList") {
      {
        std::lock_guard<std::mutex> lock(script.mu);
        script.blockList = cmd.value("on", false);
      }
      script.cv.notify_all();
      emit({{"ok", true}});
    } else if (name == "limits") {
      auto& server = *bridge->state()->server;
      if (cmd.contains("headDeadlineMs")) server.headDeadlineMs = cmd["headDeadlineMs"].get<int64_t>();
      if (cmd.contains("maxConnections")) server.maxConnections = cmd["maxConnections"].get<size_t>();
      emit({{"ok", true}});
    } else if (name == "input") {
      std::string got;
      {
        std::lock_guard<std::mutex> lock(inputLog.mu);
        got = inputLog.bytes[idOf(cmd, "host", 0)];
      }
      std::lock_guard<std::mutex> lock(outMu);
      std::cout << json({{"input", got}}).dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    } else if (name == "output") {
      uint64_t n;
      {
        std::lock_guard<std::mutex> lock(outputLog.mu);
        n = outputLog.bytes[idOf(cmd, "host", 0)];
      }
      emit({{"bytes", n}});
    } else if (name == "resetInput") {
      {
        std::lock_guard<std::mutex> lock(inputLog.mu);
        inputLog.bytes.clear();
      }
      emit({{"ok", true}});
    } else if (name == "drop") {
      bridge->DropPage(cmd.value("url", ""));
      emit({{"ok", true}});
    } else if (name == "close") {
      bridge->Close();
      emit({{"ok", true}});
    } else if (name == "quit") {
      break;
    } else {
      emit({{"error", "unknown command"}});
    }
  }
  {
    std::lock_guard<std::mutex> lock(script.mu);
    script.block = false;
    script.blockList = false;
  }
  script.cv.notify_all();
  bridge->Close();
  return 0;
}

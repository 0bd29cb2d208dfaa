// Types shared along the terminal road: the desktop shell, the bridge, the
// relay, the command recorder and the SSH shells all speak these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvaro::termview {

// An interactive terminal. Read, Write, Resize and Close may be called from
// different threads; Close is idempotent and wakes a pending Read at once.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual Status Close() = 0;
  // Blocks until some output is there; returns the count copied into buf
  // (len > 0). A count of 0 means the end of output: everything was read.
  virtual Result<size_t> Read(char* buf, size_t len) = 0;
  // Rows and columns; values <= 0 are ignored.
  virtual Status Resize(int rows, int cols) = 0;
  virtual Result<size_t> Write(std::string_view data) = 0;
};
using TerminalPtr = std::shared_ptr<Terminal>;

// A host as the terminal page's host switch lists it.
struct Host {
  uint64_t id = 0;
  std::string mark;
  std::string ip;
  std::string user;
};

// One pane to put into a terminal window.
struct Pane {
  TerminalPtr term;  // may be empty: the page opens it on demand
  std::string title;
  uint64_t team = 0;
  uint64_t host = 0;
};

// What opening a host gives the bridge.
struct OpenedTerminal {
  TerminalPtr term;
  std::string title;
};

// A session whose shell is opened while its window starts.
struct EarlyShell {
  std::string sid;
  uint64_t team = 0;
  uint64_t host = 0;
};

// The bridge's two callbacks into the desktop shell. Either may be empty.
struct Directory {
  std::function<Result<std::vector<Host>>(uint64_t team)> List;
  std::function<Result<OpenedTerminal>(uint64_t team, uint64_t host)> Open;
};

// One captured shell command, or (echo == true) the late output of an
// earlier command named by seq.
struct Command {
  std::string text;
  std::chrono::system_clock::time_point at{};
  uint64_t seq = 0;
  std::string output;
  bool outputSet = false;
  bool echo = false;
  bool echoWait = false;
};

// The output that belongs to the earlier command with that seq.
struct Echo {
  uint64_t seq = 0;
  std::string text;
};

using CommandHook = std::function<void(uint64_t team, uint64_t host, const Command&)>;

// Process-wide sequence of commands: the first value is 1, so 0 never names a command.
inline uint64_t NextCommandSeq() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kelvaro::termview

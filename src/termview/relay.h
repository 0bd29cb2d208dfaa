// The relay between one pane's WebSocket and its shell: the output queue with
// batching, the interrupt discarding and the prompt tests it relies on, and
// the page's messages. Free of Beast; the socket side is relay_socket.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvaro::termview {

// ---- prompt tests ----

struct LineAt {
  size_t start = 0;
  std::string_view line;
};
// The last line after trailing CR/LF bytes are dropped; blank-only lines count.
LineAt lastNonEmptyLine(std::string_view b);
// After escapes are removed: exactly "^C" or the byte 0x03, white space aside.
bool isCtrlCEcho(std::string_view b);
bool isPromptLine(std::string_view line);
// Where a prompt at the end of b starts (or the "^C" line just before it).
std::optional<size_t> promptStart(std::string_view b);
// The queue's trailing prompt (from promptStart of its last chunks), or "".
std::string promptTail(const std::deque<std::string>& q);

// ---- messages from the page ----

struct ClientMsg {
  std::string t;
  std::string d;
  int c = 0;
  int r = 0;
};
// One JSON object. nullopt (the message is skipped) when it is JSON but not
// an object, a known key has the wrong type, or t is not exactly one byte;
// an error when it is not JSON at all, which ends the page's socket.
Result<std::optional<ClientMsg>> parseClientMsg(std::string_view msg);

// ---- output queue, batching and discarding ----

class Relay {
 public:
  static constexpr size_t kChunk = 32768;
  // Queued output beyond which the reader waits for the page (and so the
  // shell's flow control holds the remote side back).
  static constexpr size_t kMaxQueued = 1 << 20;

  explicit Relay(size_t maxQueued = kMaxQueued) : maxQueued_(maxQueued) {}

  struct Filtered {
    std::string_view bytes;
    int64_t gen = 0;
    bool pass = false;
  };
  Filtered filterOutput(std::string_view chunk);

  // Waits while the queue is full. False when the relay is closed; a chunk
  // of an older generation is dropped silently (true).
  bool enqueue(int64_t gen, std::string chunk);

  struct Batch {
    std::string bytes;
    bool breakDue = false;
    bool finished = false;
  };
  Batch takeBatch();

  // The page's input holds 0x03: cut what is queued, keep a trailing prompt.
  void beginDiscard();
  // Raised once by the socket's end: no more chunks; wakes writer and reader.
  void stop();
  // The reader is done: no more chunks; the writer drains and finishes.
  void finish();

  using Sink = std::function<Status(std::string_view)>;
  // One message to the page through sink; tracks whether it ended a line.
  Status writeTerm(const Sink& sink, std::string_view bytes);
  // Writes batches until finished or a write fails.
  void writeSocket(const Sink& sink);

  size_t queuedBytes();

  std::atomic<bool> done{false};
  std::atomic<bool> discarding{false};
  std::atomic<int64_t> outputGen{0};
  std::atomic<bool> atLineStart{true};
  std::atomic<bool> pendingBreak{false};

 private:
  std::mutex mu_;
  std::condition_variable cond_;  // writer: something to write or closed
  std::condition_variable room_;  // reader: queue has room, closed or cut
  std::deque<std::string> q_;
  size_t queued_ = 0;
  bool closed_ = false;
  size_t maxQueued_;
};

}  // namespace kelvaro::termview

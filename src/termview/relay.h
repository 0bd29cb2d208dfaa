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

// The page sends one JSON object per WebSocket message; t names its kind:
//   {"t":"D","d":text}        typed input, written to the shell as UTF-8
//   {"t":"S","c":cols,"r":rows}  the terminal's size
//   {"t":"A","n":bytes}       the terminal has drawn n more bytes of the
//                             output sent to it (counted from the socket's
//                             start); once a page acknowledges, the shell
//                             is read only while little is left undrawn
// Other kinds are skipped. The bridge sends the shell's output as binary
// messages and nothing else.
struct ClientMsg {
  std::string t;
  std::string d;
  int c = 0;
  int r = 0;
  int64_t n = 0;
};
// One JSON object. nullopt (the message is skipped) when it is JSON but not
// an object, a known key has the wrong type, t is not exactly one byte, or
// n is negative; an error when it is not JSON at all, which ends the
// page's socket.
Result<std::optional<ClientMsg>> parseClientMsg(std::string_view msg);

// ---- output queue, batching and discarding ----

class Relay {
 public:
  static constexpr size_t kChunk = 32768;
  // Queued output beyond which the reader waits for the page (and so the
  // shell's flow control holds the remote side back).
  static constexpr size_t kMaxQueued = 1 << 20;
  // With a page that acknowledges: output sent or queued but not yet drawn
  // at which the reader stops, and the level at which it reads again. Kept
  // small so that what is already on its way after a Ctrl-C is drawn fast.
  static constexpr size_t kAckHigh = 512 << 10;
  static constexpr size_t kAckLow = 128 << 10;

  explicit Relay(size_t maxQueued = kMaxQueued, size_t ackHigh = kAckHigh, size_t ackLow = kAckLow)
      : maxQueued_(maxQueued), ackHigh_(ackHigh), ackLow_(ackLow) {}

  struct Filtered {
    std::string_view bytes;
    int64_t gen = 0;
    bool pass = false;
    // The chunk ends a discard at a prompt, which must start a line.
    bool freshLine = false;
  };
  Filtered filterOutput(std::string_view chunk);

  // Waits while the queue is full or the page is too far behind. False when
  // the relay is closed; a chunk of an older generation is dropped silently
  // (true). With freshLine a line break goes first unless the page's last
  // byte is a line feed.
  bool enqueue(int64_t gen, std::string chunk, bool freshLine = false);

  // The page has drawn n more bytes; the first call turns flow control on.
  void acknowledge(uint64_t n);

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
  // Sent to the page and not acknowledged yet.
  size_t unacknowledged();

  std::atomic<bool> done{false};
  std::atomic<bool> discarding{false};
  std::atomic<int64_t> outputGen{0};
  std::atomic<bool> atLineStart{true};
  std::atomic<bool> pendingBreak{false};

 private:
  std::mutex mu_;
  std::condition_variable cond_;  // writer: something to write or closed
  std::condition_variable room_;  // reader: queue has room, closed or cut
  // Under mu_: whether the page's last byte, once all taken batches are
  // written, will be a line feed (or a break is pending).
  bool endsLine();
  void resumeIfDrained();

  std::deque<std::string> q_;
  size_t queued_ = 0;
  size_t unacked_ = 0;    // taken for the page, not acknowledged
  bool acking_ = false;   // the page acknowledges
  bool paused_ = false;   // the reader waits for acknowledgements
  bool closed_ = false;
  size_t maxQueued_;
  size_t ackHigh_;
  size_t ackLow_;
};

}  // namespace kelvaro::termview

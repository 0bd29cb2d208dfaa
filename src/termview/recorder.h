// The command recorder: watches one terminal WebSocket's keystrokes and shell
// output and turns them into captured commands and late outputs (echoes).
//
// One recorder per WebSocket. Every public operation takes the recorder's own
// lock for its whole run and takes no other lock; the results come back as
// return values so that the caller hands them to the command hook after the
// lock is released.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "termtypes/terminal.h"

namespace kelvaro::termview {

class Recorder;
using RecorderPtr = std::unique_ptr<Recorder>;

// Gives the current time; injected so that tests get a fixed `at`.
using RecorderClock = std::function<std::chrono::system_clock::time_point()>;

// What Output gives back: the chunk's copy to forward to the page unchanged,
// and the commands the chunk completed.
struct RecorderOutput {
  std::string data;
  std::vector<Command> commands;
};

// A fresh recorder in keystroke mode. An empty clock means the system clock.
RecorderPtr newRecorder(RecorderClock clock = {});

class Recorder {
 public:
  explicit Recorder(RecorderClock clock = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A resize from the page; only cols > 0 is kept, rows are ignored.
  // Call it before the terminal itself is resized.
  void SetSize(int rows, int cols);

  // One chunk read from the shell, before any filtering.
  RecorderOutput Output(std::string_view chunk);

  // The bytes of one input message from the page, before they reach the shell.
  std::vector<Command> Input(std::string_view data);

  // Echoes sealed since the last call, in the order they were sealed.
  // Inline: most calls find none, which is told without the lock.
  std::vector<Echo> TakeEchoes() {
    if (!echoWaiting_.load(std::memory_order_acquire)) return {};
    return takeWaitingEchoes();
  }

  // Once, when the socket ends and its output reader has stopped: finishes an
  // open marker-mode command and seals a running capture (its echo then
  // waits for TakeEchoes).
  std::vector<Command> Close();

  struct State;

 private:
  std::vector<Echo> takeWaitingEchoes();

  // Whether sealed echoes wait for TakeEchoes; set under the lock.
  std::atomic<bool> echoWaiting_{false};
  std::unique_ptr<State> state;
};

// Null-tolerant forms for callers that may not have a recorder.
inline void SetSize(Recorder* r, int rows, int cols) {
  if (r) r->SetSize(rows, cols);
}
inline std::vector<Echo> TakeEchoes(Recorder* r) { return r ? r->TakeEchoes() : std::vector<Echo>{}; }

// Removes terminal escape sequences (CSI, OSC, two-byte escapes); a lone ESC
// at the very end stays. Shared by the recorder's prompt tests and the relay.
std::string stripANSI(std::string_view b);

}  // namespace kelvaro::termview

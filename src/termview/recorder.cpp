#include "termview/recorder.h"

#include <mutex>

namespace kelvaro::termview {

struct Recorder::State {
  std::mutex mu;
  RecorderClock clock;
};

RecorderPtr newRecorder(RecorderClock clock) { return std::make_unique<Recorder>(std::move(clock)); }

Recorder::Recorder(RecorderClock clock) : state(std::make_unique<State>()) {
  state->clock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}
Recorder::~Recorder() = default;

void Recorder::SetSize(int, int) {}

RecorderOutput Recorder::Output(std::string_view chunk) {
  std::lock_guard lock(state->mu);
  return RecorderOutput{std::string(chunk), {}};
}

std::vector<Command> Recorder::Input(std::string_view) { return {}; }
std::vector<Echo> Recorder::TakeEchoes() { return {}; }
std::vector<Command> Recorder::Close() { return {}; }

std::string stripANSI(std::string_view b) { return std::string(b); }

}  // namespace kelvaro::termview

#include "termview/recorder.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>  // std::lock_guard

#include "base/text.h"
#include "termview/recorder_capture.h"
#include "termview/recorder_edit.h"
#include "termview/recorder_prompt.h"
#include "termview/recorder_screen.h"
#include "termview/recorder_text.h"

namespace kelvaro::termview {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr size_t kHoldLimit = 65536;

bool sameTrimmed(std::string_view a, std::string_view b) { return trimSpace(a) == trimSpace(b); }

enum class EscKind { kUnfinished, kOsc133, kOsc, kOther };

struct Escape {
  EscKind kind = EscKind::kUnfinished;
  size_t length = 0;          // bytes of the sequence, from the ESC
  std::string_view payload;   // OSC 133 only
};

// The first ESC; short stretches (most chunks are a key's echo) are read
// here rather than through a call.
size_t findEsc(std::string_view data) {
  if (data.size() > 16) return data.find('\x1b');
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\x1b') return i;
  return std::string_view::npos;
}

// The bytes at the end of a chunk that begin a UTF-8 character it does not
// finish (the shell's output cut at a read, a channel's packet): 0 for none.
size_t unfinishedRune(std::string_view data) {
  if (data.empty() || static_cast<unsigned char>(data.back()) < 0x80) return 0;
  for (size_t back = 1; back <= 3 && back <= data.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(data[data.size() - back]);
    if (c < 0x80) return 0;
    if (c >= 0xc0) {
      size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      return back < need ? back : 0;
    }
  }
  return 0;
}

Escape takeEscape(std::string_view data) {
  Escape e;
  if (data.size() < 2) return e;
  char second = data[1];
  if (second == '[') {
    for (size_t i = 2; i < data.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (c >= 0x40 && c <= 0x7e) {
        e.kind = EscKind::kOther;
        e.length = i + 1;
        return e;
      }
    }
    return e;
  }
  if (second == ']') {
    for (size_t i = 2; i < data.size(); ++i) {
      if (i > kHoldLimit) {
        e.kind = EscKind::kOther;  // give up: a lone ESC, the body is text
        e.length = 1;
        return e;
      }
      char c = data[i];
      size_t bodyEnd = 0;
      if (c == '\x07') {
        bodyEnd = i;
        e.length = i + 1;
      } else if (c == '\x1b') {
        if (i + 1 >= data.size()) return e;
        if (data[i + 1] != '\\') continue;
        bodyEnd = i;
        e.length = i + 2;
      } else {
        continue;
      }
      std::string_view body = data.substr(2, bodyEnd - 2);
      if (body.substr(0, 4) == "133;") {
        e.kind = EscKind::kOsc133;
        e.payload = body.substr(4);
      } else {
        e.kind = EscKind::kOsc;
      }
      return e;
    }
    return e;
  }
  e.kind = EscKind::kOther;
  // Intermediate bytes (as in ESC "(" "B", which selects the character set)
  // belong to the sequence up to its final byte; without this, the final
  // byte would be taken for text.
  size_t i = 1;
  while (i < data.size() && data[i] >= 0x20 && data[i] <= 0x2f) ++i;
  if (i == data.size()) {
    e.kind = EscKind::kUnfinished;
    return e;
  }
  if (i > 1 && data[i] >= 0x30 && data[i] <= 0x7e) ++i;
  e.length = std::max<size_t>(i, 2);
  return e;
}

// The count of a short CSI sequence ("\x1b[7C" is 7, "\x1b[C" 1); 0 when
// it holds anything but digits.
long csiCount(std::string_view seq) {
  std::string_view digits = seq.substr(2, seq.size() - 3);
  if (digits.empty()) return 1;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The recorder's lock: one atomic exchange when free, which it nearly
// always is (the page's input and the shell's output rarely meet); a
// waiter sleeps on the word until the holder lets go.
class RecorderLock {
 public:
  void lock() {
    int c = 0;
    if (word_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      word_.wait(2, std::memory_order_relaxed);
      c = word_.exchange(2, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (word_.exchange(0, std::memory_order_release) == 2) word_.notify_one();
  }

 private:
  // 0 free, 1 held, 2 held with waiters (maybe).
  std::atomic<int> word_{0};
};

}  // namespace

struct Recorder::State {
  State(RecorderClock c, std::atomic<bool>& waiting)
      : clock(std::move(c)), edit(screen, prompt, clock), echoWaiting(waiting) {
    screen.setPrompt(&prompt);
    cap.setPrompt(&prompt);
  }

  RecorderLock mu;
  RecorderClock clock;

  std::string hold;
  bool ready = false;
  bool open = false;
  bool running = false;  // a "C" seen and its "D" not yet
  std::string cmd;
  TimePoint started{};
  std::string fallback;
  SessionPrompt prompt;
  ScreenModel screen;
  EditTracker edit;
  EchoCap cap;
  std::vector<Echo> echoOut;
  // Following captures of commands decided together (a paste, lines typed
  // ahead) that saw no output before the next one began, oldest first. In
  // keystroke mode their output cannot be told apart and they end empty;
  // the markers' "E" names which one runs.
  struct Held {
    uint64_t seq;
    std::string command;
  };
  std::deque<Held> held;
  static constexpr size_t kHeldLimit = 64;
  // Lines typed into a marker-mode command behind a prompt it drew itself
  // (a shell started inside the session, which sends no markers), each with
  // its output up to the next.
  struct Inner {
    std::string text;
    TimePoint at;
    std::string prompt;
    std::string output;
    bool promptAgain = false;  // its output ended at a prompt
  };
  std::vector<Inner> inner;
  EchoCap innerCap;
  std::string outerCut;  // the running command's output before the first of them
  static constexpr size_t kInnerLimit = 64;
  // Commands the keys completed, on their way from the edit tracker.
  std::vector<TypedCommand> decided;
  // Whether echoOut holds any, readable without the lock: most calls of
  // TakeEchoes find none. The recorder's own, read inline there.
  std::atomic<bool>& echoWaiting;

  // ---- captures ----

  void releaseHeld(size_t n) {
    for (size_t i = 0; i < n && !held.empty(); ++i) {
      echoOut.push_back(Echo{held.front().seq, {}});
      held.pop_front();
      echoWaiting.store(true, std::memory_order_release);
    }
  }

  void deliver(std::optional<Sealed> s, std::vector<Command>& out) {
    if (!s) return;
    if (!s->attach) {
      releaseHeld(held.size());
      echoOut.push_back(Echo{s->seq, std::move(s->text)});
      echoWaiting.store(true, std::memory_order_release);
      return;
    }
    // The command stays open; its later "D" finds the capture sent.
    std::string_view text = trimLF(cmd);
    if (blankText(text)) return;
    Command c;
    c.text = std::string(text);
    c.at = s->at;
    c.seq = s->seq;
    c.output = std::move(s->text);
    c.outputSet = true;
    out.push_back(std::move(c));
  }

  void sealFollow() {
    releaseHeld(held.size());
    if (!cap.running() || cap.attached()) return;
    Echo e{cap.seq(), cap.text(true)};
    cap.reset();
    echoOut.push_back(std::move(e));
    echoWaiting.store(true, std::memory_order_release);
  }

  bool followCaptureHas(std::string_view text) const {
    return cap.running() && !cap.attached() && sameTrimmed(cap.command(), text);
  }

  // The markers name a held command as the one that runs now: what ran
  // before it is done, and its output follows.
  bool takeHeld(std::string_view text) {
    size_t i = 0;
    while (i < held.size() && !sameTrimmed(held[i].command, text)) ++i;
    if (i == held.size()) return false;
    if (cap.running() && !cap.attached()) {
      if (cap.untouched()) {
        // It has not run yet: it waits again, behind the rest.
        held.push_back({cap.seq(), cap.command()});
      } else {
        echoOut.push_back(Echo{cap.seq(), cap.text(true)});
        echoWaiting.store(true, std::memory_order_release);
      }
      cap.reset();
    }
    releaseHeld(i);  // ran before it without output
    Held h = std::move(held.front());
    held.pop_front();
    cap.start(h.seq, h.command, false);
    return true;
  }

  // ---- commands from the keys ----

  void take(std::vector<TypedCommand>& typed, std::vector<Command>& out) {
    for (auto& t : typed) {
      if (ready) {
        if (!t.ownPrompt.empty() && running) noteInner(t);
        edit.keepTyped(std::move(t.lines), t.at);
        continue;
      }
      fallback = t.text;
      Command c;
      c.at = t.at;
      c.seq = NextCommandSeq();
      if (cap.untouched() && !cap.attached()) {
        held.push_back({cap.seq(), cap.command()});
        cap.reset();
        if (held.size() > kHeldLimit) releaseHeld(1);
      } else {
        sealFollow();
      }
      cap.start(c.seq, t.text, false);
      // Keys typed ahead of its output: Enter may come at the next prompt.
      if (&t != &typed.back() || edit.wantsWritten()) cap.keysTyped();
      if (!t.firstOutput.empty()) deliver(cap.feed(t.firstOutput + "\r\n"), out);
      c.text = std::move(t.text);
      c.echoWait = true;
      out.push_back(std::move(c));
    }
    typed.clear();
  }

  // ---- markers and marker-mode commands ----

  void noteInner(const TypedCommand& t) {
    if (inner.size() >= kInnerLimit) return;
    if (inner.empty()) outerCut = cap.running() ? cap.text(true) : std::string();
    sealInner();
    inner.push_back({t.text, t.at, t.ownPrompt, {}});
    innerCap.start(0, t.text, false);
    if (!t.firstOutput.empty()) feedInner(t.firstOutput + "\r\n");
  }
  void feedInner(std::string_view text) {
    if (auto s = innerCap.feed(text)) {
      inner.back().output = std::move(s->text);
      inner.back().promptAgain = true;
    }
  }
  void sealInner() {
    if (!innerCap.on()) return;
    if (innerCap.running())
      if (auto s = innerCap.seal(true)) inner.back().output = std::move(s->text);
    innerCap.reset();
  }

  // The open command ends. Lines typed into it at one prompt of its own,
  // more than one, were a nested shell's commands: they follow it, each
  // with its output, and its own output is what came before them. A single
  // line there may as well be a program's question answered, unless the
  // prompt came again after its output (a shell left with Ctrl-D).
  void finishOpen(std::vector<Command>& out) {
    sealInner();
    std::vector<Inner> lines = std::move(inner);
    inner.clear();
    std::string before = std::move(outerCut);
    outerCut.clear();
    // One shell's prompt: the same, or (its directory changed) ending in
    // the same mark.
    auto mark = [](std::string_view p) { return p.empty() ? std::string_view() : p.substr(p.size() - 1); };
    bool nested = (lines.size() >= 2 || (lines.size() == 1 && lines.front().promptAgain)) &&
                  std::all_of(lines.begin(), lines.end(), [&](const Inner& l) {
                    return l.prompt == lines.front().prompt || mark(l.prompt) == mark(lines.front().prompt);
                  });
    if (nested && cap.running() && !cap.attached()) {
      // Recorded from the keys before the markers began: its echo.
      echoOut.push_back(Echo{cap.seq(), std::move(before)});
      echoWaiting.store(true, std::memory_order_release);
      cap.reset();
    }
    Command c;
    if (finish(c)) {
      if (nested) c.output = std::move(before);
      out.push_back(std::move(c));
    }
    if (!nested) return;
    for (auto& l : lines) {
      Command n;
      n.text = std::move(l.text);
      n.at = l.at;
      n.seq = NextCommandSeq();
      n.output = std::move(l.output);
      n.outputSet = true;
      out.push_back(std::move(n));
    }
  }

  void begin() {
    inner.clear();
    if (innerCap.on()) innerCap.reset();
    if (blankText(cmd)) cmd = std::string(trimLF(edit.pendingText()));
    edit.clearTyped();
    // Not the line being typed: that was typed ahead, after this command's Enter.
    edit.clearAssembling();
    if (blankText(cmd)) {
      cmd.clear();
      return;
    }
    if (followCaptureHas(cmd)) return;
    sealFollow();
    open = true;
    started = clock();
    cap.start(NextCommandSeq(), cmd, true, started);
  }

  bool finish(Command& result) {
    std::string text(trimLF(cmd));
    TimePoint at = started;
    uint64_t seq = cap.seq();
    bool wasOpen = open;
    bool attached = cap.attached();
    bool sent = cap.sent();
    std::string output;
    if (attached) {
      if (cap.running()) {
        cap.dropTypedTail(edit.edit());
        output = cap.text(true);
      }
      cap.reset();
    }
    cmd.clear();
    open = false;
    started = {};
    edit.clearTyped();
    if (attached && sent) return false;
    if (!fallback.empty() && fallback == text) {
      fallback.clear();
      return false;
    }
    if (wasOpen && !blankText(text)) {
      fallback.clear();
      result = Command{};
      result.text = std::move(text);
      result.at = at;
      result.seq = seq;
      result.output = std::move(output);
      result.outputSet = true;
      return true;
    }
    return false;
  }

  void marker(std::string_view payload, std::vector<Command>& out) {
    auto is = [&](char k) {
      return (payload.size() == 1 && payload[0] == k) || (payload.size() >= 2 && payload[0] == k && payload[1] == ';');
    };
    if (is('R')) {
      ready = true;
    } else if (is('C')) {
      ready = true;
      running = true;
      edit.keepPrompts(true);
      begin();
    } else if (payload.size() >= 2 && payload[0] == 'E' && payload[1] == ';') {
      ready = true;
      std::string text = decodeCommand(payload.substr(2));
      if (blankText(text)) return;
      std::string_view t = trimLF(text);
      if (followCaptureHas(t) || takeHeld(t)) {
        // The keys' command has its start: the same line run again is a command of its own.
        if (sameTrimmed(fallback, t)) fallback.clear();
        return;
      }
      sealFollow();
      cmd = std::string(t);
    } else if (is('D')) {
      // Lines the shell showed at its prompt and came back from with no
      // "C" since (a definition, where the marks come from a DEBUG trap)
      // are a command all the same.
      if (!running) flushTyped(out);
      running = false;
      edit.keepPrompts(false);
      finishOpen(out);
    }
  }

  // ---- the output dispatcher ----

  void takeConfirmed(std::vector<Command>& out) {
    if (!edit.hasDecided()) return;
    edit.takeDecided(decided);
    take(decided, out);  // leaves it empty, its room kept for the next
  }

  // Inlined: called for every stretch of text between escapes.
  [[gnu::always_inline]] void handleText(std::string_view text, std::vector<Command>& out) {
    // With lines deferred, line by line: a line shown at a line feed starts
    // its capture behind its own echo, after the earlier capture saw the rest.
    while (edit.hasPending() && !text.empty()) {
      size_t lf = text.find('\n');
      size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
      std::string_view piece = text.substr(0, end);
      screen.paint(piece);
      screen.note(piece);
      if (edit.takeEchoAhead()) {
        cap.dropLine(edit.takeOutputAhead());
        innerCap.dropLine();
      }
      if (cap.running()) {
        deliver(cap.feed(piece), out);
        if (std::string l = cap.takeEchoedLine(); !l.empty()) edit.echoSeen(l);
      }
      if (innerCap.running()) feedInner(piece);
      takeConfirmed(out);
      text = text.substr(end);
    }
    if (text.empty()) return;
    screen.paint(text);
    screen.note(text);
    // Most output comes while no capture runs (the echo of typed keys).
    if (cap.running()) deliver(cap.feed(text), out);
    if (innerCap.running()) feedInner(text);
  }

  void observe(std::string_view chunk, std::vector<Command>& out) {
    // Most chunks follow no unfinished escape: no joined copy to keep here.
    if (!hold.empty()) {
      observeHeld(chunk, out);
      return;
    }
    // A character cut at the chunk's end waits for its rest, as an
    // unfinished escape does.
    size_t cut = unfinishedRune(chunk);
    std::string_view data = chunk.substr(0, chunk.size() - cut);
    observeWhole(data, out);
    if (cut > 0) hold.append(chunk.substr(chunk.size() - cut));
  }

  void observeWhole(std::string_view data, std::vector<Command>& out) {
    while (!data.empty()) {
      size_t at = findEsc(data);
      if (at == std::string_view::npos) {
        handleText(data, out);
        break;
      }
      if (at > 0) handleText(data.substr(0, at), out);
      data = data.substr(at);
      Escape e = takeEscape(data);
      if (e.kind == EscKind::kUnfinished) {
        if (data.size() > kHoldLimit) {
          screen.paint(data);
          screen.note(data);
          takeConfirmed(out);
        } else {
          hold.assign(data);
        }
        break;
      }
      std::string_view seq = data.substr(0, e.length);
      if (e.kind == EscKind::kOsc133) {
        marker(e.payload, out);
      } else if (e.kind == EscKind::kOther && seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
        screen.note(seq);  // colours: nothing moves, nothing is decided
      } else if (e.kind == EscKind::kOther) {
        if (seq.size() == 8 && seq[2] == '?' && seq.substr(3, 4) == "2004") {
          if (seq[7] == 'h') {
            cap.promptMayStart();
            // Not when keys were typed ahead: their echo may stand there.
            if (!edit.wantsWritten()) screen.lineEditorStarts();
          }
          if (seq[7] == 'l') cap.forgetPromptStart();
        } else if ((seq == "\x1b[J" || seq == "\x1b[0J") && screen.ccol() == 0) {
          cap.promptMayStart();
        } else if (seq == "\x1b[K" || seq == "\x1b[0K") {
          cap.rowErased();
        }
        if (cap.running() && seq.size() <= 8 && seq[1] == '[' && seq.back() == 'C') cap.cursorForward(csiCount(seq));
        if (screen.noteEditing(seq)) edit.dropComposing();
        screen.paintEscape(seq);
        screen.note(seq);
        takeConfirmed(out);
      }
      data = data.substr(e.length);
    }
    screen.noteTailEnd();
    if (edit.lineAway()) edit.promptBack();
  }

  [[gnu::noinline]] void observeHeld(std::string_view chunk, std::vector<Command>& out) {
    std::string joined = std::move(hold);
    hold.clear();
    joined.append(chunk);
    observe(joined, out);
  }

  void input(std::string_view data, std::vector<Command>& out) {
    // Signal keys count only while a capture runs: mostly none does.
    if (!data.empty() && cap.running()) {
      cap.keysTyped(data);
      for (char c : data)
        if (c == '\x03' || c == '\x1a' || c == '\x1c') cap.signalKeyTyped(c);
    }
    edit.input(data);
    takeConfirmed(out);
  }

  // Marker mode: lines the shell ended but whose command never began, as
  // when the session ends right after Enter.
  void flushTyped(std::vector<Command>& out) {
    if (!ready || open || edit.typed().empty()) return;
    std::string text;
    for (const auto& l : edit.typed()) {
      if (!text.empty()) text.push_back('\n');
      text += l;
    }
    TimePoint at = edit.typedAt();
    edit.clearTyped();
    if (blankText(text) || (!fallback.empty() && fallback == text)) return;
    Command c;
    c.text = std::move(text);
    c.at = at;
    c.seq = NextCommandSeq();
    c.outputSet = true;
    out.push_back(std::move(c));
  }
};

RecorderPtr newRecorder(RecorderClock clock) { return std::make_unique<Recorder>(std::move(clock)); }

Recorder::Recorder(RecorderClock clock)
    : state(std::make_unique<State>(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); },
                                    echoWaiting_)) {}
Recorder::~Recorder() = default;

void Recorder::SetSize(int /*rows*/, int cols) {
  std::lock_guard lock(state->mu);
  if (cols > 0) {
    state->screen.setCols(cols);
    state->cap.setCols(cols);
  }
}

RecorderOutput Recorder::Output(std::string_view chunk) {
  // The copy is made outside the lock; built in place, not assigned.
  RecorderOutput r{std::string(chunk), {}};
  std::lock_guard lock(state->mu);
  state->observe(r.data, r.commands);
  return r;
}

std::vector<Command> Recorder::Input(std::string_view data) {
  std::vector<Command> out;
  std::lock_guard lock(state->mu);
  state->input(data, out);
  return out;
}

std::vector<Echo> Recorder::takeWaitingEchoes() {
  // An echo sealed while this runs is taken by the next call, as if this
  // call had come first.
  std::lock_guard lock(state->mu);
  std::vector<Echo> out = std::move(state->echoOut);
  state->echoOut.clear();
  state->echoWaiting.store(false, std::memory_order_relaxed);
  return out;
}

std::vector<Command> Recorder::Close() {
  std::vector<Command> out;
  std::lock_guard lock(state->mu);
  if (state->open || !state->inner.empty()) state->finishOpen(out);
  state->flushTyped(out);
  state->sealFollow();
  return out;
}

}  // namespace kelvaro::termview

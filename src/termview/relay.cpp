#include "termview/relay.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "termview/recorder.h"

namespace kelvaro::termview {

// ---- prompt tests ----

LineAt lastNonEmptyLine(std::string_view b) {
  while (!b.empty() && (b.back() == '\r' || b.back() == '\n')) b.remove_suffix(1);
  size_t lf = b.rfind('\n');
  size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  return {start, b.substr(start)};
}

bool isCtrlCEcho(std::string_view b) {
  std::string s = stripANSI(b);
  std::string_view t = trimSpace(s);
  return t == "^C" || t == "\x03";
}

bool isPromptLine(std::string_view line) {
  std::string s = stripANSI(line);
  std::string_view t = s;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
  if (t.empty() || t.size() > 256 || isCtrlCEcho(t)) return false;
  if (t.back() == '#' && t.find_first_of("@[") != std::string_view::npos) return true;
  for (std::string_view suffix : {"$ ", "# ", "% ", "> ", "$", "❯", "➜"})
    if (t.ends_with(suffix)) return true;
  return false;
}

std::optional<size_t> promptStart(std::string_view b) {
  LineAt last = lastNonEmptyLine(b);
  if (!isPromptLine(last.line)) return std::nullopt;
  if (last.start == 0) return 0;
  LineAt before = lastNonEmptyLine(b.substr(0, last.start));
  return isCtrlCEcho(before.line) ? before.start : last.start;
}

std::string promptTail(const std::deque<std::string>& q) {
  std::string joined;
  size_t lfs = 0;
  for (auto it = q.rbegin(); it != q.rend(); ++it) {
    joined.insert(0, *it);
    for (char c : *it) lfs += c == '\n';
    if (lfs > 1 || joined.size() > 65535) break;
  }
  auto start = promptStart(joined);
  return start ? joined.substr(*start) : std::string();
}

// ---- messages from the page ----

namespace {

// A \u escape of half a surrogate pair without its other half: valid JSON
// syntax that the parser refuses. A page sends one when the text it was
// given was broken; that loses the message, not the shell.
bool hasLoneSurrogate(std::string_view s) {
  auto unit = [&](size_t i) -> int {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    int u = unit(i);
    if (u < 0) {
      ++i;  // some other escape: skip its second byte
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return true;
    if (u >= 0xD800 && u <= 0xDBFF) {
      int low = unit(i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return true;
      i += 6;
    }
    i += 5;
  }
  return false;
}

}  // namespace

Result<std::optional<ClientMsg>> parseClientMsg(std::string_view msg) {
  auto j = nlohmann::json::parse(msg, nullptr, false);
  if (j.is_discarded()) {
    if (hasLoneSurrogate(msg)) return std::optional<ClientMsg>();
    return Error("malformed message from the page");
  }
  if (!j.is_object()) return std::optional<ClientMsg>();
  ClientMsg m;
  // A key given as null counts as absent; any other wrong type spoils the message.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto integer = [&]<class Int>(const char* key, Int& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    if (it->is_number_unsigned()) {
      auto v = it->template get<uint64_t>();
      if (v > static_cast<uint64_t>(hi)) return false;
      out = static_cast<Int>(v);
      return true;
    }
    if (!it->is_number_integer()) return false;
    auto v = it->template get<int64_t>();
    if (v < lo || v > hi) return false;
    out = static_cast<Int>(v);
    return true;
  };
  if (!text("t", m.t) || !text("d", m.d) || !integer("c", m.c) || !integer("r", m.r) || !integer("n", m.n))
    return std::optional<ClientMsg>();
  if (m.t.size() != 1 || m.n < 0) return std::optional<ClientMsg>();
  return std::optional<ClientMsg>(std::move(m));
}

// ---- output queue ----

Relay::Filtered Relay::filterOutput(std::string_view chunk) {
  int64_t gen = outputGen.load();
  if (!discarding.load() || isCtrlCEcho(chunk)) return {chunk, gen, true};
  auto start = promptStart(chunk);
  if (!start) return {{}, gen, false};
  discarding.store(false);
  // What came before the prompt is cut, its line break too.
  return {chunk.substr(*start), gen, true, true};
}

bool Relay::endsLine() {
  if (!q_.empty()) return q_.back().back() == '\n';
  return pendingBreak.load() || atLineStart.load();
}

void Relay::resumeIfDrained() {
  if (paused_ && queued_ + unacked_ <= ackLow_) {
    paused_ = false;
    room_.notify_all();
  }
}

bool Relay::enqueue(int64_t gen, std::string chunk, bool freshLine) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return closed_ || gen < outputGen.load() || (queued_ < maxQueued_ && !paused_); });
  if (closed_) return false;
  if (gen < outputGen.load() || chunk.empty()) return true;
  if (freshLine && !endsLine()) chunk.insert(0, "\r\n");
  queued_ += chunk.size();
  q_.push_back(std::move(chunk));
  if (acking_ && queued_ + unacked_ >= ackHigh_) paused_ = true;
  cond_.notify_one();
  return true;
}

void Relay::acknowledge(uint64_t n) {
  std::lock_guard lock(mu_);
  acking_ = true;
  // A page never draws more than it was sent; a miscount must not wrap.
  unacked_ -= std::min<uint64_t>(n, unacked_);
  if (queued_ + unacked_ >= ackHigh_) paused_ = true;
  resumeIfDrained();
}

Relay::Batch Relay::takeBatch() {
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return closed_ || !q_.empty() || pendingBreak.load(); });
  Batch b;
  b.breakDue = pendingBreak.exchange(false);
  if (!q_.empty()) {
    std::string first = std::move(q_.front());
    q_.pop_front();
    queued_ -= first.size();
    if (!q_.empty() && first.size() < kChunk) {
      b.bytes.reserve(kChunk);
      b.bytes.append(first);
      while (!q_.empty() && b.bytes.size() < kChunk) {
        b.bytes.append(q_.front());
        queued_ -= q_.front().size();
        q_.pop_front();
      }
    } else {
      b.bytes = std::move(first);
    }
    room_.notify_all();
  }
  if (q_.empty()) std::deque<std::string>().swap(q_);
  // Counted here, before the write: the page may acknowledge these bytes
  // before the write call has returned.
  unacked_ += b.bytes.size() + (b.breakDue ? 2 : 0);
  // Noted here too, for the same reason: an interrupt that comes before
  // the write must know how the page's screen will end.
  if (!b.bytes.empty())
    atLineStart.store(b.bytes.back() == '\n');
  else if (b.breakDue)
    atLineStart.store(true);
  b.finished = closed_ && q_.empty() && !pendingBreak.load();
  return b;
}

void Relay::beginDiscard() {
  outputGen.fetch_add(1);
  discarding.store(true);
  std::lock_guard lock(mu_);
  std::string tail = promptTail(q_);
  std::deque<std::string>().swap(q_);
  queued_ = 0;
  if (!tail.empty()) {
    queued_ = tail.size();
    q_.push_back(std::move(tail));
    discarding.store(false);
  }
  if (!atLineStart.load()) pendingBreak.store(true);
  resumeIfDrained();
  cond_.notify_all();
  room_.notify_all();
}

void Relay::stop() {
  if (done.exchange(true)) return;
  std::lock_guard lock(mu_);
  closed_ = true;
  cond_.notify_all();
  room_.notify_all();
}

void Relay::finish() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cond_.notify_all();
  room_.notify_all();
}

Status Relay::writeTerm(const Sink& sink, std::string_view bytes) {
  // Noted before the write: the page may already show these bytes (and the
  // user press Ctrl-C) before the write call has returned. A failed write
  // ends the socket, so nothing relies on the flag after it.
  if (!bytes.empty()) atLineStart.store(bytes.back() == '\n');
  return sink(bytes);
}

void Relay::writeSocket(const Sink& sink) {
  for (;;) {
    Batch b = takeBatch();
    // A break followed by bytes leaves the line-start flag as the batch
    // set it: a prompt read while the break is on its way must not take the
    // screen for ending a line (the bytes may end mid-line, as "^C" does).
    if (b.breakDue && !(b.bytes.empty() ? writeTerm(sink, "\r\n") : sink("\r\n"))) return;
    if (!b.bytes.empty() && !writeTerm(sink, b.bytes)) return;
    if (b.finished) return;
  }
}

size_t Relay::queuedBytes() {
  std::lock_guard lock(mu_);
  return queued_;
}

size_t Relay::unacknowledged() {
  std::lock_guard lock(mu_);
  return unacked_;
}

}  // namespace kelvaro::termview

/*
 * Keeps the bridge's sessions in a map keyed by sid and moves shells into and out of them.
 * Attaching panes fills the map; ExpectShells and DeliverShell hand a session the shell opened
 * while its window starts, and a reconnect takes that one or puts a fresh one in place. The map
 * has one lock and each session its own; the code here holds one at a time and closes terminals
 * after letting go, so a slow close stalls no lookup.
 */
#include "termview/bridge.h"

#include <system_error>
#include <thread>

#include "base/text.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {

namespace {

void closeQuietly(const TerminalPtr& t) {
  if (t) (void)t->Close();
}

// Hook calls may block on the network, so each gets a task of its own.
void runHook(const CommandHook& hook, uint64_t team, uint64_t host, Command cmd) {
  try {
    // Captured by value, because the detached thread may outlive the session and the bridge.
    std::thread([hook, team, host, cmd = std::move(cmd)] {
      try {
        hook(team, host, cmd);
      } catch (...) {
        // A failing report loses that command, never the process.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the command is lost rather than the relay blocked.
  }
}

}  // namespace

// ---- Session ----

TerminalPtr Session::current() {
  std::lock_guard lock(mu_);
  return term_;
}

// Forgets only the terminal it is given: once a reconnect has put B in place of A, a late clear(A)
// leaves B alone.
void Session::clear(const TerminalPtr& t) {
  std::lock_guard lock(mu_);
  if (term_ == t) term_.reset();
}

TerminalPtr Session::take() {
  std::lock_guard lock(mu_);
  return std::move(term_);
}

Session::Meta Session::meta() {
  std::lock_guard lock(mu_);
  return {team_, host_, title_};
}

// Claims the session for one reconnect or switch. Each true needs a matching end(), or later
// attempts are refused.
bool Session::begin() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void Session::end() {
  std::lock_guard lock(mu_);
  busy_ = false;
}

bool Session::busy() {
  std::lock_guard lock(mu_);
  return busy_;
}

Session::Relayed Session::attachRelay(TerminalPtr& out) {
  std::lock_guard lock(mu_);
  if (!term_) return Relayed::noTerminal;
  // A socket of a terminal that a reconnect has replaced is on its way out
  // and does not count.
  if (relayed_ == term_) return Relayed::taken;
  relayed_ = term_;
  out = term_;
  return Relayed::ok;
}

// After a reconnect the new socket may already have claimed terminal B; the old socket's detach of
// A must not free that claim.
void Session::detachRelay(const TerminalPtr& t) {
  std::lock_guard lock(mu_);
  if (relayed_ == t) relayed_.reset();
}

// Gone is final. Otherwise a session dropped just before this call would go back to pending and
// accept a shell that nobody closes.
bool Session::expectEarly() {
  std::lock_guard lock(mu_);
  if (early_ == Early::gone) return false;
  early_ = Early::pending;
  return true;
}

// True means the session has taken over the result, errors included; on false the caller still has
// to close the shell.
bool Session::deliverEarly(Result<OpenedTerminal> r) {
  {
    std::lock_guard lock(mu_);
    if (early_ == Early::pending) {
      earlyShell_ = std::move(r);
      early_ = Early::ready;
      earlyCv_.notify_all();
      return true;
    }
    if (early_ == Early::unwanted) early_ = Early::none;
  }
  return false;
}

// Empty means that no early shell is to be had. A result is handed out once: the state returns to
// none, so a second reconnect does not wait.
std::optional<Result<OpenedTerminal>> Session::takeEarly() {
  std::unique_lock lock(mu_);
  // The opening runs under its own deadlines and always delivers, and a
  // drop wakes this too: the wait is bounded.
  earlyCv_.wait(lock, [&] { return early_ != Early::pending; });
  if (early_ != Early::ready) return std::nullopt;
  early_ = Early::none;
  std::optional<Result<OpenedTerminal>> out = std::move(earlyShell_);
  earlyShell_.reset();
  return out;
}

// A ready shell is closed here; a pending one has not arrived yet, so it is only marked and
// deliverEarly refuses it later.
void Session::dropEarly(bool gone) {
  std::optional<Result<OpenedTerminal>> unused;
  {
    std::lock_guard lock(mu_);
    if (early_ == Early::ready) {
      unused = std::move(earlyShell_);
      earlyShell_.reset();
      early_ = Early::none;
    } else if (early_ == Early::pending) {
      early_ = Early::unwanted;
    }
    if (gone) early_ = Early::gone;
    earlyCv_.notify_all();
  }
  if (unused && *unused) closeQuietly((*unused)->term);
}

void Session::replace(TerminalPtr t, uint64_t host, const std::string& title) {
  TerminalPtr old;
  {
    std::lock_guard lock(mu_);
    old = std::move(term_);
    term_ = t;
    host_ = host;
    if (!title.empty()) title_ = title;
  }
  if (old && old != t) closeQuietly(old);
}

// ---- State ----

SessionPtr Bridge::State::lookup(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = sessions.find(sid);
  return it == sessions.end() ? nullptr : it->second;
}

Directory Bridge::State::directory() {
  std::lock_guard lock(mu);
  return dir;
}

// All or nothing: every sid is checked before any is marked, under one lock. With A free and B
// held, the call fails and A stays free.
bool Bridge::State::markHeld(const std::vector<std::string>& sids) {
  std::lock_guard lock(mu);
  for (const auto& sid : sids) {
    auto it = sessions.find(sid);
    if (it == sessions.end() || it->second->held) return false;
  }
  for (const auto& sid : sids) sessions[sid]->held = true;
  return true;
}

// Removal comes before closing: a reconnect still opening a shell looks its sid up again
// afterwards, finds it missing and closes that shell itself.
void Bridge::State::drop(const std::vector<std::string>& sids, bool unheldOnly) {
  std::vector<SessionPtr> removed;
  {
    std::lock_guard lock(mu);
    for (const auto& sid : sids) {
      auto it = sessions.find(sid);
      if (it == sessions.end() || (unheldOnly && it->second->held)) continue;
      removed.push_back(std::move(it->second));
      sessions.erase(it);
    }
  }
  for (const auto& s : removed) {
    s->dropEarly(true);
    closeQuietly(s->take());
  }
}

void Bridge::State::release(const std::string& sid, const TerminalPtr& t) {
  if (auto s = lookup(sid)) s->clear(t);
  closeQuietly(t);
}

// Each command runs on its own thread, so reports can overlap or arrive out of order.
void Bridge::State::emitCommands(const SessionPtr& s, const std::vector<Command>& cmds) {
  if (cmds.empty() || !s) return;
  CommandHook hook;
  {
    std::lock_guard lock(mu);
    hook = onCommand;
  }
  if (!hook) return;
  auto m = s->meta();
  for (const auto& c : cmds)
    if (!isBlank(c.text)) runHook(hook, m.team, m.host, c);
}

void Bridge::State::emitEchoes(const SessionPtr& s, const std::vector<Echo>& echoes) {
  if (echoes.empty() || !s) return;
  CommandHook hook;
  {
    std::lock_guard lock(mu);
    hook = onCommand;
  }
  if (!hook) return;
  auto m = s->meta();
  for (const auto& e : echoes) {
    Command c;
    c.seq = e.seq;
    c.output = e.text;
    c.echo = true;
    runHook(hook, m.team, m.host, std::move(c));
  }
}

// Every sid and session is made before the lock is taken, so a failing newSID returns with the map
// untouched.
Result<std::string> Bridge::State::attach(const std::vector<Pane>& panes) {
  if (panes.empty()) return Error("没有可连接的主机");
  std::vector<std::string> sids;
  std::vector<SessionPtr> made;
  for (const auto& p : panes) {
    auto sid = newSID();
    if (!sid) return sid.error();
    sids.push_back(std::move(*sid));
    made.push_back(std::make_shared<Session>(p.term, p.team, p.host, cleanTitle(p.title)));
  }
  {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < sids.size(); ++i) sessions[sids[i]] = made[i];
  }
  return "http://" + addr + "/?" + pageQuery(panes, sids);
}

std::vector<EarlyShell> Bridge::State::expectShells(const std::string& pageUrl) {
  std::vector<EarlyShell> out;
  for (const auto& sid : sidsFromPage(pageUrl)) {
    auto s = lookup(sid);
    if (!s || s->current()) continue;
    auto m = s->meta();
    // A session without a host has nothing to open and a dropped one refuses; naming either would
    // have a shell opened in vain.
    if (m.host == 0 || !s->expectEarly()) continue;
    out.push_back({sid, m.team, m.host});
  }
  return out;
}

void Bridge::State::deliverShell(const std::string& sid, Result<OpenedTerminal> r) {
  // Kept before r is moved away, so a refused shell can still be closed. It is null when r holds
  // an error, which closeQuietly ignores.
  TerminalPtr t = r ? r->term : nullptr;
  auto s = lookup(sid);
  if (s && s->deliverEarly(std::move(r))) return;
  closeQuietly(t);
}

void Bridge::State::setDirectory(Directory d) {
  std::lock_guard lock(mu);
  dir = std::move(d);
}

void Bridge::State::setHook(CommandHook h) {
  std::lock_guard lock(mu);
  onCommand = std::move(h);
}

// With the map emptied first, a second call finds no sessions. Dropping the early shells wakes
// requests waiting in takeEarly.
void Bridge::State::close() {
  std::map<std::string, SessionPtr> old;
  {
    std::lock_guard lock(mu);
    old.swap(sessions);
  }
  for (const auto& [sid, s] : old) {
    s->dropEarly(true);
    closeQuietly(s->current());
  }
  if (server) closeServer(*server);
}

size_t Bridge::State::sessionCount() {
  std::lock_guard lock(mu);
  return sessions.size();
}

// ---- Bridge ----

Bridge::Bridge(std::shared_ptr<State> s) : state_(std::move(s)) {}

// Connection threads may still share the State, so letting go of the pointer alone would not end
// the sessions.
Bridge::~Bridge() { Close(); }

Result<std::unique_ptr<Bridge>> Bridge::Start() {
  auto state = std::make_shared<State>();
  auto server = startServer(state);
  if (!server) return server.error();
  state->server = std::move(*server);
  return std::unique_ptr<Bridge>(new Bridge(std::move(state)));
}

const std::string& Bridge::Addr() const { return state_->addr; }

void Bridge::SetDirectory(Directory dir) { state_->setDirectory(std::move(dir)); }

void Bridge::SetCommandHook(CommandHook hook) { state_->setHook(std::move(hook)); }

Result<std::string> Bridge::AttachPanes(const std::vector<Pane>& panes) { return state_->attach(panes); }

std::vector<EarlyShell> Bridge::ExpectShells(const std::string& pageUrl) { return state_->expectShells(pageUrl); }

void Bridge::DeliverShell(const std::string& sid, Result<OpenedTerminal> opened) {
  state_->deliverShell(sid, std::move(opened));
}

void Bridge::DropPage(const std::string& pageUrl) {
  auto sids = sidsFromPage(pageUrl);
  if (!sids.empty()) state_->drop(sids, false);
}

void Bridge::ExpireUnlessHeld(const std::string& pageUrl, std::chrono::milliseconds delay) {
  auto sids = sidsFromPage(pageUrl);
  if (sids.empty()) return;
  // A weak reference lets the state go away during the delay; the timer then does nothing. Whether
  // a session is held is checked when the delay ends.
  std::weak_ptr<State> weak = state_;
  try {
    std::thread([weak, sids = std::move(sids), delay] {
      std::this_thread::sleep_for(delay);
      if (auto s = weak.lock()) s->drop(sids, true);
    }).detach();
  } catch (const std::system_error&) {
    // No timer to be had: the sessions stay until their page is dropped or the bridge closes.
  }
}

void Bridge::Close() { state_->close(); }

}  // namespace kelvaro::termview

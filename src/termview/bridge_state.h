// The bridge's session table and the operations its routes and relays use.
// Internal to the bridge (and its tests); free of Beast.
//
// Locks: the bridge lock (State::mu) guards the table, the directory, the
// hook and every session's held flag; a session's own lock guards the rest
// of it. The bridge lock is always released before a session lock is taken,
// and terminals are closed outside all locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "termview/bridge.h"
#include "termtypes/terminal.h"

namespace kelvaro::termview {

// One pane of a terminal window.
class Session {
 public:
  Session(TerminalPtr term, uint64_t team, uint64_t host, std::string title)
      : term_(std::move(term)), team_(team), host_(host), title_(std::move(title)) {}

  struct Meta {
    uint64_t team = 0;
    uint64_t host = 0;
    std::string title;
  };

  TerminalPtr current();
  // Empties the terminal only if it is still t (a reconnect may have replaced it).
  void clear(const TerminalPtr& t);
  TerminalPtr take();
  Meta meta();
  // False when a reconnect or switch is already running, else marks one running.
  bool begin();
  void end();
  bool busy();  // whether a reconnect or switch is running
  // Puts t in place with host (and title when not empty), then closes the
  // previous terminal outside the lock unless it is t itself.
  void replace(TerminalPtr t, uint64_t host, const std::string& title);

  // One socket per terminal: a second socket would share the shell with
  // the first and end it when it goes.
  enum class Relayed { noTerminal, taken, ok };
  // Gives the current terminal and marks it relayed; taken when a socket
  // already relays the current terminal.
  Relayed attachRelay(TerminalPtr& out);
  // The socket of t has ended (or never started).
  void detachRelay(const TerminalPtr& t);

  // A shell opened while the window starts, for the session's first
  // reconnect. expectEarly marks one on its way (false once the session
  // is dropped); deliverEarly hands it over and gives false when nobody
  // will take it any more (the caller closes it). takeEarly waits for one
  // on its way; nullopt when none is expected.
  bool expectEarly();
  bool deliverEarly(Result<OpenedTerminal> r);
  std::optional<Result<OpenedTerminal>> takeEarly();
  // No reconnect takes it: a shell already there is closed, one on its way
  // is closed when it comes. With gone (the session was dropped) for good.
  void dropEarly(bool gone);

  bool held = false;  // guarded by the bridge lock

 private:
  std::mutex mu_;
  TerminalPtr term_;
  TerminalPtr relayed_;  // the terminal a live socket relays
  uint64_t team_;
  uint64_t host_;
  std::string title_;
  bool busy_ = false;
  enum class Early { none, pending, ready, unwanted, gone };
  Early early_ = Early::none;
  std::optional<Result<OpenedTerminal>> earlyShell_;
  std::condition_variable earlyCv_;
};
using SessionPtr = std::shared_ptr<Session>;

class Server;  // the HTTP server (bridge_server.h)

struct Bridge::State {
  std::string addr;
  std::shared_ptr<Server> server;

  SessionPtr lookup(const std::string& sid);
  Directory directory();
  // All or none: false, marking nothing, when one SID names no session or
  // one is already held.
  bool markHeld(const std::vector<std::string>& sids);
  // Removes the named sessions (with unheldOnly only those not held) and
  // closes their terminals; unknown SIDs are ignored.
  void drop(const std::vector<std::string>& sids, bool unheldOnly);
  // A socket ended: the session loses t unless it was replaced; t is closed.
  void release(const std::string& sid, const TerminalPtr& t);
  // Hand captured results to the hook, one task per call; team and host
  // are those of the session now.
  void emitCommands(const SessionPtr& s, const std::vector<Command>& cmds);
  void emitEchoes(const SessionPtr& s, const std::vector<Echo>& echoes);

  Result<std::string> attach(const std::vector<Pane>& panes);
  std::vector<EarlyShell> expectShells(const std::string& pageUrl);
  void deliverShell(const std::string& sid, Result<OpenedTerminal> r);
  void setDirectory(Directory d);
  void setHook(CommandHook h);
  void close();
  size_t sessionCount();

 private:
  std::mutex mu;
  std::map<std::string, SessionPtr> sessions;
  Directory dir;
  CommandHook onCommand;
};

// Provided by the HTTP server unit.
Result<std::shared_ptr<Server>> startServer(const std::shared_ptr<Bridge::State>& state);
void closeServer(Server& server);

}  // namespace kelvaro::termview

// The terminal bridge: a small HTTP and WebSocket server on 127.0.0.1 that
// owns the sessions of every terminal window (one session per pane, named by
// a random SID) and relays each pane's WebSocket to its shell.
//
// The desktop shell reaches it only through the operations below; the bridge
// calls back only through the Directory and the CommandHook.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "termtypes/terminal.h"

namespace kelvaro::termview {

class Bridge {
 public:
  // Listens on 127.0.0.1 with a port the system picks and serves in the
  // background. A failure to listen is returned and nothing is started.
  static Result<std::unique_ptr<Bridge>> Start();

  // Closes the bridge (as Close) if that has not happened yet.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // "127.0.0.1:<port>".
  const std::string& Addr() const;

  // Both callbacks may be empty; the routes that need them then fail.
  void SetDirectory(Directory dir);
  void SetCommandHook(CommandHook hook);

  // Registers one session per pane and returns the page URL that names them:
  // "http://<addr>/?host=..&label=..&sid=..&title=..". An empty list fails
  // with "没有可连接的主机"; on any failure nothing is registered.
  Result<std::string> AttachPanes(const std::vector<Pane>& panes);

  // Marks the page's sessions that have no shell yet as opening one now,
  // and names them (in pane order). The first reconnect of each waits for
  // the shell (or error) that DeliverShell hands over instead of opening
  // one of its own; its output waits in the shell until the page reads it.
  std::vector<EarlyShell> ExpectShells(const std::string& pageUrl);
  // A shell for ExpectShells' session sid. Closed at once when the session
  // is gone or was switched to another host meanwhile.
  void DeliverShell(const std::string& sid, Result<OpenedTerminal> opened);

  // Drops every session the URL's sid key names, held or not, and closes
  // their terminals.
  void DropPage(const std::string& pageUrl);

  // Returns at once; after the delay drops those of the URL's sessions that
  // no window holds by then.
  void ExpireUnlessHeld(const std::string& pageUrl, std::chrono::milliseconds delay);

  // Closes every session's terminal, then the HTTP server. Connections
  // already handed over (WebSockets, holds) end as their terminals close.
  // Idempotent.
  void Close();

  struct State;
  // For tests in this module: the shared state behind the bridge.
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  explicit Bridge(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

}  // namespace kelvaro::termview

// Terminal windows: panes registered at the bridge, the window process
// started, and the bridge's directory and command hook.
#include "base/text.h"
#include "desktop/shell/app.h"
#include "platform/spawn.h"
#include "termview/bridge.h"

namespace kelvaro::desktop {

namespace {

class realBridge final : public IBridge {
 public:
  explicit realBridge(std::shared_ptr<termview::Bridge> b) : b_(std::move(b)) {}
  Result<std::string> AttachPanes(const std::vector<termview::Pane>& panes) override { return b_->AttachPanes(panes); }
  void DropPage(const std::string& url) override { b_->DropPage(url); }
  void ExpireUnlessHeld(const std::string& url, std::chrono::milliseconds d) override { b_->ExpireUnlessHeld(url, d); }
  std::vector<termview::EarlyShell> ExpectShells(const std::string& url) override { return b_->ExpectShells(url); }
  void DeliverShell(const std::string& sid, Result<termview::OpenedTerminal> opened) override {
    b_->DeliverShell(sid, std::move(opened));
  }
  void SetDirectory(termview::Directory dir) override { b_->SetDirectory(std::move(dir)); }
  void SetCommandHook(termview::CommandHook hook) override { b_->SetCommandHook(std::move(hook)); }
  void Close() override { b_->Close(); }

 private:
  std::shared_ptr<termview::Bridge> b_;
};

const std::string kNoMark = "主机";

}  // namespace

std::shared_ptr<IBridge> bridgeOf(std::shared_ptr<termview::Bridge> bridge) {
  return std::make_shared<realBridge>(std::move(bridge));
}

std::string App::termTitle(uint64_t host) const {
  std::lock_guard lock(mu);
  for (const auto& t : terms) {
    if (t.id != host) continue;
    if (!t.mark.empty()) return t.mark;
    if (!t.ip.empty()) return t.ip;
    break;
  }
  return kNoMark;
}

void App::connect(uint64_t host) {
  uint64_t team;
  {
    std::lock_guard lock(mu);
    team = teamID;
  }
  termview::Pane pane{nullptr, termTitle(host), team, host};
  Status st = openTermWindow({pane});
  bannerMsg(st, "");
}

Status App::openTermWindow(const std::vector<termview::Pane>& panes) {
  if (!bridge) return Error("终端服务不可用");
  auto url = bridge->AttachPanes(panes);
  if (!url) return url.error();
  // Marked before the window can ask for its shells, opened once it is on
  // its way (a window that fails to start costs no credential).
  auto early = bridge->ExpectShells(*url);
  Status st = launcher ? launcher(*url) : launchTerm(*url);
  if (!st) {
    bridge->DropPage(*url);
    return st;
  }
  bridge->ExpireUnlessHeld(*url, kHoldWait);
  openEarly(std::move(early));
  return {};
}

// The credential and the SSH dial take about as long as the window's start:
// both run at once, and the page finds its shell connecting or connected. A
// window that never comes has its sessions dropped, which closes these shells.
void App::openEarly(std::vector<termview::EarlyShell> shells) {
  for (auto& e : shells)
    tasks.spawn([this, br = bridge, e = std::move(e)] {
      Result<termview::OpenedTerminal> opened = Error("无法连接主机");
      try {
        opened = openShellIn(e.team, e.host);
      } catch (...) {
        // The page is told as for any failed opening.
      }
      br->DeliverShell(e.sid, std::move(opened));
    });
}

// The page URL names the window's sessions; it goes to the child on its
// standard input ("--term -"), never in its arguments, which every local
// user can read in the process list.
Result<pid_t> startTermWindow(const std::string& exe, const std::string& pageUrl) {
  platform::SpawnOptions opts;
  opts.input = pageUrl + "\n";
  return platform::spawnDetached(exe, {exe, "--term", "-"}, opts);
}

Status App::launchTerm(const std::string& pageUrl) {
  auto exe = platform::selfExe();
  if (!exe) return exe.error();
  auto pid = startTermWindow(*exe, pageUrl);
  if (!pid) return pid.error();
  return {};
}

Result<std::vector<termview::Host>> App::listTermHosts(uint64_t team) {
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  if (!client) return kNoConnection;
  auto list = client->Terms(service::deadlineIn(kRequestDeadline), tok, team);
  if (!list) return list.error();
  std::vector<termview::Host> out;
  out.reserve(list->size());
  for (const auto& t : *list) out.push_back({t.id, t.mark, t.ip, t.user});
  return out;
}

Result<termview::OpenedTerminal> App::openShellIn(uint64_t team, uint64_t host) {
  std::string tok, mark;
  {
    std::lock_guard lock(mu);
    tok = token;
    if (team == teamID)
      for (const auto& t : terms)
        if (t.id == host) {
          mark = t.mark;
          break;
        }
  }
  // On failure the bridge shows only the error; the title matters once a
  // shell is there.
  if (!client) return kNoConnection;
  auto cred = client->Credential(service::deadlineIn(kRequestDeadline), tok, team, host);
  if (!cred) return cred.error();
  std::string title = !mark.empty() ? mark : !cred->ip.empty() ? cred->ip : kNoMark;
  auto conn = dial(*cred);
  if (!conn) return conn.error();
  auto sh = openShell(*conn);
  if (!sh) {
    (void)(*conn)->Close();
    return sh.error();
  }
  return termview::OpenedTerminal{*sh, title};
}

// ---- command reporting ----------------------------------------------------------

namespace {

template <class Map>
void capOldest(Map& m) {
  // Sequence numbers only grow: the smallest key is the oldest entry.
  while (m.size() > kEchoCap) m.erase(m.begin());
}

}  // namespace

void App::reportCommand(uint64_t team, uint64_t host, const termview::Command& cmd) {
  if (!client || team == 0 || host == 0) return;
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  if (tok.empty()) return;  // nobody signed in: not recorded
  if (cmd.echo) {
    applyEcho(tok, team, host, cmd.seq, cmd.output);
    return;
  }
  if (isBlank(cmd.text)) return;
  service::CommandInput in;
  in.command = cmd.text;
  in.outputSet = cmd.outputSet;
  if (cmd.outputSet) in.output = cmd.output;
  in.startedAt = service::Time::local(cmd.at);
  auto id = client->RecordCommand(service::deadlineIn(kRequestDeadline), tok, team, host, in);
  if (!id) id = client->RecordCommand(service::deadlineIn(kRequestDeadline), tok, team, host, in);
  if (!id) return;
  if (*id != 0 && cmd.echoWait) noteEchoID(tok, team, host, cmd.seq, *id);
}

// Each half remembers the session it came in; halves of two sessions never
// pair (a sign-out empties the maps, this covers a task already under way).
void App::noteEchoID(const std::string& tok, uint64_t team, uint64_t host, uint64_t seq, uint64_t id) {
  if (id == 0) return;
  std::optional<std::string> out;
  {
    std::lock_guard lock(echoMu);
    auto it = echoWait.find(seq);
    if (it != echoWait.end()) {
      if (it->second.token == tok) out = std::move(it->second.output);
      echoWait.erase(it);
    } else {
      echoID[seq] = echoRecord{id, tok};
      capOldest(echoID);
    }
  }
  if (out) putEcho(tok, team, host, id, *out);
}

void App::applyEcho(const std::string& tok, uint64_t team, uint64_t host, uint64_t seq, const std::string& output) {
  uint64_t id = 0;
  {
    std::lock_guard lock(echoMu);
    auto it = echoID.find(seq);
    if (it != echoID.end() && it->second.id != 0) {
      if (it->second.token == tok) id = it->second.id;
      echoID.erase(it);
    } else {
      echoWait[seq] = echoOutput{output, tok};
      capOldest(echoWait);
    }
  }
  if (id != 0) putEcho(tok, team, host, id, output);
}

void App::putEcho(const std::string& tok, uint64_t team, uint64_t host, uint64_t id, const std::string& output) {
  if (!client) return;
  (void)client->SetCommandOutput(service::deadlineIn(kRequestDeadline), tok, team, host, id, output);
}

void App::clearEchoes() {
  std::lock_guard lock(echoMu);
  echoID.clear();
  echoWait.clear();
}

// The bridge calls these on threads of its own, possibly after the record is
// gone: each call enters the record's task set first, and runs as one of its
// tasks (service calls stopped with it), or not at all once it has stopped.
void App::wireBridge() {
  if (!bridge) return;
  const Tasks::Door door = tasks.door();
  bridge->SetDirectory(termview::Directory{
      [this, door](uint64_t team) -> Result<std::vector<termview::Host>> {
        auto in = door.enter();
        if (!in) return Error(std::string(service::kErrNoConnection));
        service::CallStop watch(door.stopFlag());
        return listTermHosts(team);
      },
      [this, door](uint64_t team, uint64_t host) -> Result<termview::OpenedTerminal> {
        auto in = door.enter();
        if (!in) return Error(std::string(service::kErrNoConnection));
        service::CallStop watch(door.stopFlag());
        return openShellIn(team, host);
      },
  });
  bridge->SetCommandHook([this, door](uint64_t team, uint64_t host, const termview::Command& cmd) {
    auto in = door.enter();
    if (!in) return;
    service::CallStop watch(door.stopFlag());
    reportCommand(team, host, cmd);
  });
}

}  // namespace kelvaro::desktop

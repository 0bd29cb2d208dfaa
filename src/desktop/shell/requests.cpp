// The loaders of the shell's lists and the changing requests behind the
// pages' buttons: busy rule, deadlines, what is written back and which
// reloads follow in the same task.
#include "desktop/shell/app.h"

namespace kelvaro::desktop {

namespace {


const Error kNoTeam("团队无效");

// A list's answer written back, under mu: a failure goes to the banner and
// `failed` empties what it would have filled; a success fills it and takes
// away an earlier failure's banner.
template <class R, class Apply, class Fail>
void writeBackLocked(App& a, R& r, Apply apply, Fail failed) {
  if (!r) {
    a.noteBannerLocked(&r.error(), "");
    failed();
  } else {
    apply(std::move(*r));
    a.clearBannerIfBadLocked();
  }
}

}  // namespace

// ---- loaders ------------------------------------------------------------------------

void App::reloadTerms() {
  std::string tok;
  uint64_t team;
  {
    std::lock_guard lock(mu);
    tok = token;
    team = teamID;
  }
  if (tok.empty() || team == 0 || !client) {
    invalidate();
    return;
  }
  auto r = client->Terms(requestDeadline(), tok, team);
  {
    std::lock_guard lock(mu);
    // An answer for a team that is no longer current, or for a session that
    // ended, would show hosts under the wrong name.
    if (token == tok && teamID == team)
      writeBackLocked(*this, r, [&](std::vector<Term> v) { terms = std::move(v); }, [] {});
  }
  invalidate();
}

void App::reloadTeamList() {
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  if (tok.empty() || !client) {
    invalidate();
    return;
  }
  auto r = client->Teams(requestDeadline(), tok);
  {
    std::lock_guard lock(mu);
    if (token == tok) writeBackLocked(*this, r, [&](std::vector<Team> v) { teams = std::move(v); }, [] {});
  }
  invalidate();
}

void App::reloadMembers() {
  std::string tok;
  uint64_t team;
  int64_t gen;
  {
    std::lock_guard lock(mu);
    gen = ++memberGen;
    memberLoading = true;
    tok = token;
    team = teamID;
  }
  if (tok.empty() || team == 0 || !client) {
    // Nothing will answer this load: the page must not stay "loading".
    {
      std::lock_guard lock(mu);
      if (memberGen == gen) memberLoading = false;
    }
    invalidate();
    return;
  }
  auto r = client->Members(requestDeadline(), tok, team);
  {
    std::lock_guard lock(mu);
    if (memberGen != gen) return;  // a newer load owns the page
    writeBackLocked(
        *this, r, [&](std::vector<Member> v) { members = std::move(v); }, [&] { members = {}; });
    memberLoading = false;
  }
  invalidate();
}

// The three page loaders with a generation counter and the "团队无效" rule.
// A load starts a new generation under mu, with the session's token, the
// page's team (`teamLocked`, which also copies whatever else the fetch
// needs under the same lock) and "loading" on; only the newest generation
// writes its answer back.
namespace {

template <class TeamOf, class Fetch, class Apply, class Fail>
void genLoad(App& a, int64_t App::*genField, bool App::*loadingField, TeamOf teamLocked, Fetch fetch, Apply apply,
             Fail failed) {
  std::string tok;
  uint64_t team;
  int64_t gen;
  {
    std::lock_guard lock(a.mu);
    gen = ++(a.*genField);
    tok = a.token;
    team = teamLocked();
    a.*loadingField = true;
  }
  a.invalidate();
  if (tok.empty() || team == 0 || !a.client) {
    {
      std::lock_guard lock(a.mu);
      if (a.*genField == gen) {
        a.*loadingField = false;
        if (team == 0) a.noteBannerLocked(&kNoTeam, "");
      }
    }
    a.invalidate();
    return;
  }
  auto r = fetch(tok, team);
  {
    std::lock_guard lock(a.mu);
    if (a.*genField != gen) return;
    a.*loadingField = false;
    if (!r) {
      a.noteBannerLocked(&r.error(), "");
      failed();
    } else {
      apply(std::move(*r));
      if (a.bannerBad) a.clearBannerLocked();
    }
  }
  a.invalidate();
}

}  // namespace

void App::reloadHosts() {
  genLoad(
      *this, &App::hostGen, &App::hostLoading, [&] { return hostTeamID; },
      [&](const std::string& tok, uint64_t team) { return client->AllTerms(requestDeadline(), tok, team); },
      [&](std::vector<Term> v) { hostTerms = std::move(v); }, [&] { hostTerms = {}; });
}

void App::reloadPerm(uint64_t team) {
  uint64_t term = 0;
  genLoad(
      *this, &App::permGen, &App::permLoading,
      [&] {
        term = permTermID;
        return team;
      },
      [&](const std::string& tok, uint64_t team) {
        return term ? client->TermPermissions(requestDeadline(), tok, team, term) : client->Permissions(requestDeadline(), tok, team);
      },
      [&](service::PermView v) {
        permSections = std::move(v.sections);
        permMembers = std::move(v.members);
      },
      [] {});
}

void App::reloadAudit(const std::string& server, const std::string& user, const std::string& command,
                      const service::Time& from, const service::Time& to) {
  const CommandQuery q{server, user, command, from, to};
  genLoad(
      *this, &App::auditGen, &App::auditLoading, [&] { return auditTeamID; },
      [&](const std::string& tok, uint64_t team) { return client->Commands(requestDeadline(), tok, team, q); },
      [&](std::vector<CommandRecord> v) { auditRows = std::move(v); }, [&] { auditRows = {}; });
}

// ---- member requests ------------------------------------------------------------------

bool App::inviteMember(const std::string& addr) {
  std::string tok;
  uint64_t team;
  busyClaim claim = claimBusy(&tok, &team);
  if (!claim) return false;
  auto r = client ? client->InviteMember(requestDeadline(), tok, team, addr) : Result<Member>(Error("无法连接服务器"));
  if (!r) {
    bannerMsg(&r.error(), "");
    return true;
  }
  reloadMembers();
  {
    std::lock_guard lock(mu);
    clearInvite = true;
    clearBannerIfInfoLocked();
  }
  return true;
}

void App::finishMember(uint64_t id) {
  reloadMembers();
  reloadTeamList();
  {
    std::lock_guard lock(mu);
    closeMember = id;
    if (!bannerBad) banner.clear();
  }
}

namespace {

Status asStatus(const Status& s) { return s; }
template <class T>
Status asStatus(const Result<T>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

#define KELVARO_MEMBER_REQUEST(call)                                       \
  std::string tok;                                                         \
  uint64_t team;                                                           \
  busyClaim claim = claimBusy(&tok, &team);                                \
  if (!claim) return false;                                                \
  Status st = client ? asStatus(call) : Status(Error("无法连接服务器"));  \
  if (!st) {                                                               \
    bannerMsg(st);                                                         \
    return true;                                                           \
  }                                                                        \
  finishMember(id);                                                        \
  return true;

bool App::saveMember(uint64_t id, const std::string& nm, const std::string& title) {
  KELVARO_MEMBER_REQUEST(client->UpdateMember(requestDeadline(), tok, team, id, nm, title))
}

bool App::transferMember(uint64_t id) { KELVARO_MEMBER_REQUEST(client->TransferOwner(requestDeadline(), tok, team, id)) }

bool App::deleteMember(uint64_t id) { KELVARO_MEMBER_REQUEST(client->DeleteMember(requestDeadline(), tok, team, id)) }

#undef KELVARO_MEMBER_REQUEST

// ---- teams ------------------------------------------------------------------------------

bool App::addTeam(const std::string& teamName) {
  std::string tok;
  busyClaim claim = claimBusy(&tok);
  if (!claim) return false;
  if (!client) {
    bannerMsg(Status(Error("无法连接服务器")));
    return true;
  }
  auto d = requestDeadline();
  auto created = client->CreateTeam(d, tok, teamName);
  if (!created) {
    bannerMsg(&created.error(), "");
    return true;
  }
  auto list = client->Teams(d, tok);
  if (!list) {
    bannerMsg(&list.error(), "");
    return true;
  }
  std::string em, nm;
  {
    std::lock_guard lock(mu);
    teams = std::move(*list);
    teamID = created->id;
    clearTeamName = true;
    clearBannerLocked();
    em = email;
    nm = name;
  }
  saveSession(tok, em, nm, created->id, serviceURL);
  reloadTerms();
  return true;
}

bool App::withTeam(const teamOp& op) {
  std::string tok;
  uint64_t prev;
  busyClaim claim = claimBusy(&tok, &prev);
  if (!claim) return false;
  Status st = op(requestDeadline(), tok);
  if (!st) {
    bannerMsg(st);
    return true;
  }
  reloadTeams(tok, prev);
  return true;
}

bool App::setDefaultTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) {
    return client ? client->SetDefaultTeam(d, tok, team) : Status(Error("无法连接服务器"));
  });
}

bool App::quitTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) {
    return client ? client->QuitTeam(d, tok, team) : Status(Error("无法连接服务器"));
  });
}

bool App::breakupTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) {
    return client ? client->BreakupTeam(d, tok, team) : Status(Error("无法连接服务器"));
  });
}

bool App::renameTeam(uint64_t team, const std::string& teamName) {
  return withTeam([this, team, teamName](service::Deadline d, const std::string& tok) {
    return client ? asStatus(client->UpdateTeam(d, tok, team, teamName)) : Status(Error("无法连接服务器"));
  });
}

void App::reloadTeams(const std::string& tok, uint64_t prev) {
  if (!client) return;
  auto list = client->Teams(requestDeadline(), tok);
  if (!list) {
    bannerMsg(&list.error(), "");
    return;
  }
  uint64_t old, now;
  Page pg;
  std::string em, nm;
  {
    std::lock_guard lock(mu);
    if (token != tok) return;  // signed out meanwhile
    teams = *list;
    now = pickTeam(*list, prev);
    old = teamID;
    teamID = now;
    pg = page;
    clearBannerLocked();
    if (now == 0) {
      terms = {};
      members = {};
      memberLoading = false;
    }
    em = email;
    nm = name;
  }
  if (now != old) {
    saveSession(tok, em, nm, now, serviceURL);
    if (now != 0) {
      reloadTerms();
      if (pg == Page::Members) reloadMembers();
    }
  }
  invalidate();
}

// ---- hosts ------------------------------------------------------------------------------

uint64_t App::hostFormTeam() const {
  std::lock_guard lock(mu);
  return formTeam ? formTeam : teamID;
}

namespace {

service::TermInput termInput(const std::string& mark, const std::string& ip, int64_t port, const std::string& user,
                             const std::string& password) {
  service::TermInput in;
  in.mark = mark;
  in.ip = ip;
  in.port = port;
  in.user = user;
  in.password = password;
  return in;
}

}  // namespace

bool App::createTerm(uint64_t team, const std::string& mark, const std::string& ip, int64_t port,
                     const std::string& user, const std::string& password) {
  return updateTerm(team, 0, mark, ip, port, user, password);
}

// id 0 creates the host.
bool App::updateTerm(uint64_t team, uint64_t id, const std::string& mark, const std::string& ip, int64_t port,
                     const std::string& user, const std::string& password) {
  std::string tok;
  busyClaim claim = claimBusy(&tok);
  if (!claim) return false;
  updateTermClaimed(std::move(claim), tok, team, id, mark, ip, port, user, password);
  return true;
}

void App::updateTermClaimed(busyClaim claim, const std::string& tok, uint64_t team, uint64_t id,
                            const std::string& mark, const std::string& ip, int64_t port, const std::string& user,
                            const std::string& password) {
  if (!claim) return;
  if (team == 0) {
    bannerMsg(&kNoTeam, "");
    return;
  }
  if (!client) {
    bannerMsg(Status(Error("无法连接服务器")));
    return;
  }
  service::TermInput in = termInput(mark, ip, port, user, password);
  auto r = id == 0 ? client->CreateTerm(requestDeadline(), tok, team, in) : client->UpdateTerm(requestDeadline(), tok, team, id, in);
  if (!r) {
    bannerMsg(&r.error(), "");
    return;
  }
  {
    std::lock_guard lock(mu);
    clearPass = true;
    clearBannerLocked();
  }
  reloadChangedTerms(team);
}

void App::reloadChangedTerms(uint64_t team) {
  bool current, listed;
  {
    std::lock_guard lock(mu);
    current = teamID == team;
    listed = page == Page::TeamHosts && hostTeamID == team;
  }
  if (current) reloadTerms();
  if (listed) reloadHosts();
}

bool App::deleteHost(uint64_t team, uint64_t host) {
  std::string tok;
  uint64_t cur;
  busyClaim claim = claimBusy(&tok, &cur);
  if (!claim) return false;
  deleteHostClaimed(std::move(claim), tok, cur, team, host);
  return true;
}

void App::deleteHostClaimed(busyClaim claim, const std::string& tok, uint64_t cur, uint64_t team, uint64_t host) {
  if (!claim) return;
  Status st = client ? client->DeleteTerm(requestDeadline(), tok, team, host) : Status(Error("无法连接服务器"));
  if (!st) {
    bannerMsg(st);
    return;
  }
  {
    std::lock_guard lock(mu);
    clearBannerLocked();
  }
  reloadHosts();
  if (team == cur) reloadTerms();
}

}  // namespace kelvaro::desktop

// The loaders of the shell's lists and the changing requests behind the
// pages' buttons: busy rule, deadlines, what is written back and which
// reloads follow in the same task.
#include "desktop/shell/app.h"
#include "desktop/shell/requests.h"

namespace kelvaro::desktop {

namespace {

const Error kNoTeam("团队无效");

// A list's answer written back, under mu: a failure goes to the banner and
// `failed` empties what it would have filled; a success fills it and takes
// away an earlier failure's banner (with its toast time when `clearToast`).
template <class R, class Apply, class Fail>
void writeBackLocked(App& a, R& r, bool clearToast, Apply apply, Fail failed) {
  if (!r) {
    a.noteBannerLocked(&r.error(), "");
    failed();
  } else {
    apply(std::move(*r));
    if (!clearToast)
      a.clearBannerIfBadLocked();
    else if (a.bannerBad)
      a.clearBannerLocked();
  }
}

// A page list that a newer load can overtake: its generation counter and
// its loading flag, both fields of the record under mu. A load starts a new
// generation with "loading" on; only the newest generation writes back.
struct Loadable {
  int64_t App::*gen;
  bool App::*loading;
  // What a load of this list does besides its answer.
  bool redrawAtStart = true;  // the page shows "loading" at once
  bool noTeamBanner = true;   // no team to load: "团队无效"
  bool clearToast = true;     // a success clears an error banner with its toast time

  // Under mu: a new generation, loading on; its number.
  int64_t beginLocked(App& a) const {
    a.*loading = true;
    return ++(a.*gen);
  }
  // Under mu: ends generation g with loading off; false (nothing changed)
  // when a newer load owns the page.
  bool endLocked(App& a, int64_t g) const {
    if (a.*gen != g) return false;
    a.*loading = false;
    return true;
  }

  // The whole load, in the caller's task: `teamLocked` gives the team under
  // the same lock as the token (and copies whatever else the fetch needs);
  // `fetch(token, team)` asks the service; `apply` takes the answer and
  // `failed` empties the list after an error.
  // `begun`: a generation the caller already took with beginLocked (0: a
  // new one here).
  template <class TeamOf, class Fetch, class Apply, class Fail>
  void load(App& a, TeamOf teamLocked, Fetch fetch, Apply apply, Fail failed, int64_t begun = 0) const {
    std::string tok;
    uint64_t team;
    int64_t g;
    {
      std::lock_guard lock(a.mu);
      g = begun != 0 ? begun : beginLocked(a);
      tok = a.token;
      team = teamLocked();
    }
    if (redrawAtStart) a.invalidate();
    if (tok.empty() || team == 0 || !a.client) {
      // Nothing will answer this load: the page must not stay "loading".
      {
        std::lock_guard lock(a.mu);
        if (endLocked(a, g) && team == 0 && noTeamBanner) a.noteBannerLocked(&kNoTeam, "");
      }
      a.invalidate();
      return;
    }
    auto r = fetch(tok, team);
    {
      std::lock_guard lock(a.mu);
      if (!endLocked(a, g)) return;
      writeBackLocked(a, r, clearToast, apply, failed);
    }
    a.invalidate();
  }
};

const Loadable kMemberList{&App::memberGen, &App::memberLoading, false, false, false};
const Loadable kPermView{&App::permGen, &App::permLoading};
const Loadable kHostList{&App::hostGen, &App::hostLoading};
const Loadable kAuditRows{&App::auditGen, &App::auditLoading};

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
      writeBackLocked(*this, r, false, [&](std::vector<Term> v) { terms = std::move(v); }, [] {});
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
    if (token == tok) writeBackLocked(*this, r, false, [&](std::vector<Team> v) { teams = std::move(v); }, [] {});
  }
  invalidate();
}

void App::reloadMembers() {
  kMemberList.load(
      *this, [&] { return teamID; },
      [&](const std::string& tok, uint64_t team) { return client->Members(requestDeadline(), tok, team); },
      [&](std::vector<Member> v) { members = std::move(v); }, [&] { members = {}; });
}

void App::reloadHosts() {
  kHostList.load(
      *this, [&] { return hostTeamID; },
      [&](const std::string& tok, uint64_t team) { return client->AllTerms(requestDeadline(), tok, team); },
      [&](std::vector<Term> v) { hostTerms = std::move(v); }, [&] { hostTerms = {}; });
}

void App::reloadPerm(uint64_t team) {
  uint64_t term = 0;
  kPermView.load(
      *this,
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
  reloadAudit(0, server, user, command, from, to);
}

int64_t App::beginAuditLoad() {
  std::lock_guard lock(mu);
  return kAuditRows.beginLocked(*this);
}

void App::reloadAudit(int64_t gen, const std::string& server, const std::string& user, const std::string& command,
                      const service::Time& from, const service::Time& to) {
  const CommandQuery q{server, user, command, from, to};
  kAuditRows.load(
      *this, [&] { return auditTeamID; },
      [&](const std::string& tok, uint64_t team) { return client->Commands(requestDeadline(), tok, team, q); },
      [&](std::vector<CommandRecord> v) { auditRows = std::move(v); }, [&] { auditRows = {}; }, gen);
}

// ---- member requests ------------------------------------------------------------------

bool App::inviteMember(const std::string& addr) {
  return request(
      *this,
      [&](service::Deadline d, const std::string& tok, uint64_t team) {
        return client->InviteMember(d, tok, team, addr);
      },
      [&](const Member&) {
        reloadMembers();
        std::lock_guard lock(mu);
        clearInvite = true;
        clearBannerIfInfoLocked();
      });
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

bool App::saveMember(uint64_t id, const std::string& nm, const std::string& title) {
  return request(
      *this,
      [&](service::Deadline d, const std::string& tok, uint64_t team) {
        return client->UpdateMember(d, tok, team, id, nm, title);
      },
      [&](auto&&...) { finishMember(id); });
}

bool App::transferMember(uint64_t id) {
  return request(
      *this,
      [&](service::Deadline d, const std::string& tok, uint64_t team) {
        return client->TransferOwner(d, tok, team, id);
      },
      [&](auto&&...) { finishMember(id); });
}

bool App::deleteMember(uint64_t id) {
  return request(
      *this,
      [&](service::Deadline d, const std::string& tok, uint64_t team) {
        return client->DeleteMember(d, tok, team, id);
      },
      [&](auto&&...) { finishMember(id); });
}

// ---- teams ------------------------------------------------------------------------------

bool App::addTeam(const std::string& teamName) {
  struct created {
    Team team;
    std::vector<Team> list;
  };
  requestClaim c = claimRequest(*this);
  if (!c) return false;
  // The list is fetched under the creation's deadline; a failure of either
  // leaves the current team as it was.
  runRequest(
      *this, c,
      [&](service::Deadline d, const std::string& tok, uint64_t) -> Result<created> {
        auto t = client->CreateTeam(d, tok, teamName);
        if (!t) return t.error();
        auto list = client->Teams(d, tok);
        if (!list) return list.error();
        return created{std::move(*t), std::move(*list)};
      },
      [&](created r) {
        std::string em, nm;
        {
          std::lock_guard lock(mu);
          teams = std::move(r.list);
          teamID = r.team.id;
          clearTeamName = true;
          clearBannerLocked();
          em = email;
          nm = name;
        }
        saveSession(c.token, em, nm, r.team.id, serviceURL);
        reloadTerms();
      });
  return true;
}

bool App::withTeam(const teamOp& op) {
  requestClaim c = claimRequest(*this);
  if (!c) return false;
  // c.team is the team current before the operation.
  runRequest(
      *this, c, [&](service::Deadline d, const std::string& tok, uint64_t) { return op(d, tok); },
      [&] { reloadTeams(c.token, c.team); });
  return true;
}

bool App::setDefaultTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) { return client->SetDefaultTeam(d, tok, team); });
}

bool App::quitTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) { return client->QuitTeam(d, tok, team); });
}

bool App::breakupTeam(uint64_t team) {
  return withTeam([this, team](service::Deadline d, const std::string& tok) { return client->BreakupTeam(d, tok, team); });
}

bool App::renameTeam(uint64_t team, const std::string& teamName) {
  return withTeam([this, team, teamName](service::Deadline d, const std::string& tok) -> Status {
    auto r = client->UpdateTeam(d, tok, team, teamName);
    if (!r) return r.error();
    return {};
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
  requestClaim c = claimRequest(*this);
  if (!c) return false;
  updateTermClaimed(std::move(c.busy), c.token, team, id, mark, ip, port, user, password);
  return true;
}

void App::updateTermClaimed(busyClaim claim, const std::string& tok, uint64_t team, uint64_t id,
                            const std::string& mark, const std::string& ip, int64_t port, const std::string& user,
                            const std::string& password) {
  const requestClaim c{std::move(claim), tok, team};
  if (!c) return;
  if (team == 0) {
    bannerMsg(&kNoTeam, "");
    return;
  }
  const service::TermInput in = termInput(mark, ip, port, user, password);
  runRequest(
      *this, c,
      [&](service::Deadline d, const std::string& tok, uint64_t team) {
        return id == 0 ? client->CreateTerm(d, tok, team, in) : client->UpdateTerm(d, tok, team, id, in);
      },
      [&](auto&&) {
        {
          std::lock_guard lock(mu);
          clearPass = true;
          clearBannerLocked();
        }
        reloadChangedTerms(team);
      });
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
  requestClaim c = claimRequest(*this);
  if (!c) return false;
  deleteHostClaimed(std::move(c.busy), c.token, c.team, team, host);
  return true;
}

void App::deleteHostClaimed(busyClaim claim, const std::string& tok, uint64_t cur, uint64_t team, uint64_t host) {
  const requestClaim c{std::move(claim), tok, cur};
  if (!c) return;
  runRequest(
      *this, c,
      [&](service::Deadline d, const std::string& tok, uint64_t) { return client->DeleteTerm(d, tok, team, host); },
      [&] {
        {
          std::lock_guard lock(mu);
          clearBannerLocked();
        }
        reloadHosts();
        if (team == cur) reloadTerms();
      });
}

}  // namespace kelvaro::desktop

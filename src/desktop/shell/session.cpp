// Signing in and out, the session restore, the team switch, the page switch
// and the stored session (the file without the token; the token in the
// secret store).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "desktop/shell/app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secretstore.h"

namespace kelvaro::desktop {

namespace {

const char* kSessionFile = "session.json";

// explicit_bzero is used because an ordinary memset just before clear() may be dropped as a dead
// store. Only this string's current bytes are overwritten, so every copy of a secret needs its own
// wipe.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// The file's bytes for these values; the token never goes in.
std::string encodeSession(const diskSession& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["email"] = s.email;
  // An absent name reads back as empty, because readText skips missing keys.
  if (!s.name.empty()) j["name"] = s.name;
  j["team_id"] = s.teamID;
  j["url"] = s.url;
  // Compact output with UTF-8 left as it is. The replace handler turns invalid bytes into U+FFFD,
  // where the default handler would throw out of the writer's job.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A missing or null key succeeds and leaves `out` as it was; only a value of another type is an
// error.
Status readText(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Error(std::string("session: ") + key + ": not a text");
  out = it->get<std::string>();
  return {};
}

// The stored values and whether the file still carries a plain token.
Result<std::pair<diskSession, bool>> decodeSession(std::string_view bytes) {
  // With exceptions off, bad JSON comes back as a discarded value, so a damaged file ends as an
  // ordinary error.
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("session: not a JSON object");
  diskSession s;
  for (auto [key, out] : {std::pair{"token", &s.token}, std::pair{"email", &s.email}, std::pair{"name", &s.name},
                          std::pair{"url", &s.url}})
    if (Status st = readText(j, key, *out); !st) return st.error();
  if (auto it = j.find("team_id"); it != j.end() && !it->is_null()) {
    // The parser marks only non-negative integer literals as unsigned: 7 passes, while -1, 7.0 and
    // "7" are refused.
    if (!it->is_number_unsigned()) return Error("session: team_id: not an unsigned integer");
    s.teamID = it->get<uint64_t>();
  }
  // The key's presence counts, not its value, so a file with a null or empty token is rewritten
  // without the key too.
  bool legacy = j.contains("token");
  return std::pair{std::move(s), legacy};
}

}  // namespace

// ---- the stored session ---------------------------------------------------------

Result<std::string> App::sessionPath() const {
  if (!configDir) return Error("找不到用户配置目录");
  auto dir = configDir();
  if (!dir) return dir.error();
  return *dir + "/" + kSessionFile;
}

Result<std::string> App::userConfigFolder() {
  auto dir = platform::userConfigDir();
  // exchange(true) lets only the first refusal print, even when several threads ask at once. Other
  // failures are returned without a message.
  if (!dir && dir.error().is(platform::ErrConfigDirRefused) && !saidConfigDir.exchange(true)) {
    std::fprintf(stderr, "%s: the session is not stored\n", dir.error().message().c_str());
    std::fflush(stderr);
  }
  return dir;
}

// Success does not mean there is a token: with no secret store, or no entry for the URL, the
// session comes back with an empty one, and callers must test for that.
Result<diskSession> App::loadSession() {
  auto path = sessionPath();
  if (!path) return path.error();
  auto bytes = platform::readFileNoFollow(*path);
  if (!bytes) return bytes.error();
  auto dec = decodeSession(*bytes);
  // Wiped before the result is checked, so a file that fails to decode leaves no token in this
  // buffer either.
  wipe(*bytes);
  if (!dec) return dec.error();
  diskSession s = std::move(dec->first);
  if (dec->second) {
    // A file of an earlier version with the token in the clear: the token
    // moves to the secret store and the file is rewritten without it now.
    saveSession(s.token, s.email, s.name, s.teamID, s.url);
    // Returns with the token from the file instead of asking the store, since the save above is
    // only posted and may not have reached the store yet.
    return s;
  }
  s.token.clear();
  if (tokens) {
    // Tokens are filed by service URL, so the one found belongs to the service this session was
    // saved for.
    auto t = tokens->get(s.url);
    if (t) s.token = std::move(*t);
  }
  return s;
}

void App::saveSession(const std::string& tok, const std::string& em, const std::string& nm, uint64_t team,
                      const std::string& url) {
  diskSession s{tok, em, nm, team, url};
  // The job captures copies of the store and the folder function, not `this`, so it reads no App
  // fields without mu.
  auto store = tokens;
  auto dirOf = configDir;
  sessionWriter.post([s = std::move(s), store, dirOf]() mutable {
    if (!dirOf) return;
    auto dir = dirOf();
    if (!dir) return;
    // Without a secret store the token is not kept at all.
    if (store) {
      // An empty token empties the whole store; otherwise only the entry for this URL is replaced.
      if (s.token.empty())
        (void)store->clearAll();
      else
        (void)store->put(s.url, s.token);
    }
    wipe(s.token);
    (void)platform::writeFileAtomic(*dir, kSessionFile, encodeSession(s), 0600);
  });
}

// Unlike saveSession, a missing folder does not end the job: the stored tokens are cleared even
// when the file cannot be located.
void App::clearSession() {
  auto store = tokens;
  auto dirOf = configDir;
  sessionWriter.post([store, dirOf] {
    if (dirOf)
      if (auto dir = dirOf()) ::unlink((*dir + "/" + kSessionFile).c_str());
    if (store) (void)store->clearAll();
  });
}

bool App::finishBeforeExit(std::chrono::milliseconds budget) {
  // One end time covers both waits. With a budget of 2000 ms and a flush that takes 1500, the
  // sign-out notices get the remaining 500. If nothing remains, wait_until still tests the count
  // once, so finished notices count as told.
  const auto end = std::chrono::steady_clock::now() + budget;
  const bool written = sessionWriter.flush(budget);
  bool told;
  {
    std::unique_lock lock(noticeMu);
    told = noticeCv.wait_until(lock, end, [this] { return noticesOut == 0; });
  }
  if (!written) {
    std::fprintf(stderr, "the session store did not finish in time: a stored session may remain\n");
    std::fflush(stderr);
  }
  return written && told;
}

// ---- sign-in ----------------------------------------------------------------------

uint64_t App::pickTeam(const std::vector<Team>& list, uint64_t preferred) {
  // The order is preferred, default, first, and 0 for an empty list. With teams 3, 5 (default) and
  // 9, preferring 9 gives 9, while preferring 4 or 0 gives 5.
  for (const auto& t : list)
    if (t.id == preferred && preferred != 0) return t.id;
  for (const auto& t : list)
    if (t.isDefault) return t.id;
  return list.empty() ? 0 : list.front().id;
}

// True means only that the task was started; its outcome arrives later through authNote, authInfo
// or the home screen. False means another request held busy and nothing was sent.
bool App::submitAuth(bool registering) {
  std::string em = emailEd.text(), pw = passEd.text(), nm = nameEd.text();
  {
    std::lock_guard lock(mu);
    if (busy) {
      wipe(pw);
      return false;
    }
    // Set under the same lock as the test, so two quick submits cannot both pass. The task's
    // busyClaim takes the flag over from here.
    busy = true;
    authNote.clear();
    authInfo.clear();
  }
  invalidate();
  spawn([this, registering, em, pw, nm]() mutable {
    busyClaim claim(this);
    std::optional<Error> failed;
    auto d = service::deadlineIn(kRequestDeadline);
    if (!client) {
      failed = kNoConnection;
    } else if (registering) {
      Status st = client->Register(d, em, nm, pw);
      if (st) {
        std::lock_guard lock(mu);
        authInfo = "验证邮件已发送，请打开邮件中的链接后再登录。";
        authNote.clear();
        pendingLogin = true;
      } else {
        failed = st.error();
      }
    } else {
      auto s = client->Login(d, em, pw);
      if (s) {
        // enterHome also loads the hosts in this task, so busy stays held until that load has
        // ended.
        enterHome(s->token, s->user.email, s->user.name, s->teams);
        wipe(s->token);
      } else {
        failed = s.error();
      }
    }
    wipe(pw);
    // The failure text is written as part of giving up busy, so the form does not become free
    // before its error is there.
    claim.release([&] {
      if (failed) {
        authNote = failed->message();
        authInfo.clear();
      }
    });
  });
  return true;
}

// The fields must be set before reloadTerms, which copies the token and team from them and drops
// an answer that no longer matches. With no team to show, the Teams page opens instead of the host
// cards.
void App::enterHome(const std::string& tok, const std::string& em, const std::string& nm,
                    const std::vector<Team>& list) {
  uint64_t team = pickTeam(list, 0);
  {
    std::lock_guard lock(mu);
    ++sessionEpoch;
    token = tok;
    email = em;
    name = nm;
    if (!nm.empty()) fillProfile = nm;
    teams = list;
    teamID = team;
    page = team == 0 ? Page::Teams : Page::HostCards;
    screen = Screen::Home;
    banner.clear();
    bannerBad = false;
    authNote.clear();
  }
  saveSession(tok, em, nm, team, serviceURL);
  reloadTerms();
}

void App::restore() {
  uint64_t epoch;
  {
    std::lock_guard lock(mu);
    // Taken before the file and the network are touched, so any sign-in or sign-out during the
    // restore shows up as a different number later.
    epoch = sessionEpoch;
  }
  auto s = loadSession();
  // The URL test keeps a token saved for one service from being sent to another. Each of these
  // cases simply leaves the sign-in screen.
  if (!s || s->token.empty() || s->url != serviceURL || !client) {
    invalidate();
    return;
  }
  if (client->refusesSecrets()) {
    // The stored token would travel in the clear: the user is told why the
    // session did not come back, and nothing is sent.
    wipe(s->token);
    {
      std::lock_guard lock(mu);
      if (sessionEpoch == epoch && token.empty() && authNote.empty()) authNote = service::kErrPlainHTTP;
    }
    invalidate();
    return;
  }
  // One deadline spans both calls below, so a slow team list leaves less time for the profile.
  auto d = service::deadlineIn(kRestoreDeadline);
  auto list = client->Teams(d, s->token);
  // The stored session is not cleared here, so a later start can try it again.
  if (!list) {
    invalidate();
    return;
  }
  std::string em = s->email, nm = s->name;
  // The profile is optional: if it fails, the stored name and email stand. An empty email in the
  // answer does not replace the stored one.
  if (auto me = client->Profile(d, s->token)) {
    nm = me->name;
    if (!me->email.empty()) em = me->email;
  }
  uint64_t team;
  {
    std::lock_guard lock(mu);
    // A sign-in (or a sign-out) happened meanwhile: the user's newer choice stands.
    if (sessionEpoch != epoch || !token.empty()) {
      wipe(s->token);
      return;
    }
    ++sessionEpoch;
    token = s->token;
    email = em;
    name = nm;
    if (!nm.empty()) fillProfile = nm;
    teams = *list;
    // The stored team wins if it is still in the list; otherwise pickTeam falls back to the
    // default or the first.
    teamID = team = pickTeam(*list, s->teamID);
    screen = Screen::Home;
    if (team == 0) page = Page::Teams;
  }
  if (nm != s->name || em != s->email) saveSession(s->token, em, nm, team, serviceURL);
  wipe(s->token);
  reloadTerms();
}

void App::reportOpen() {
  std::string tok;
  // Without a matching session the report still goes out, with an empty token.
  if (auto s = loadSession(); s && s->url == serviceURL) tok = std::move(s->token);
  if (client && client->refusesSecrets()) wipe(tok);  // the report goes, the token does not
  if (client) (void)client->Visit(service::deadlineIn(kRestoreDeadline), tok);
  wipe(tok);
}

void App::logout() {
  if (!leaveEditorFirst([this] { logout(); })) return;  // unsaved edits: ask first
  closeFiles();
  std::string old;
  {
    std::lock_guard lock(mu);
    // A restore under way cannot notice a sign-out by the token alone, which is empty before and
    // after; the changed epoch makes it drop its result.
    ++sessionEpoch;
    old = std::move(token);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    token.clear();
    email.clear();
    name.clear();
    fillProfile.clear();
    clearProfilePass = false;
    profileNameOK = profilePassOK = TimePoint{};
    teams = {};
    teamID = 0;
    terms = {};
    members = {};
    permSections = {};
    permMembers = {};
    permLoading = false;
    permTermID = 0;
    hostTerms = {};
    hostLoading = false;
    hostTeamID = 0;
    auditRows = {};
    auditLoading = false;
    auditTeamID = 0;
    page = Page::HostCards;
    screen = Screen::SignIn;
    banner.clear();
    bannerBad = false;
    authNote.clear();
  }
  // Records of this user are never completed under the next one's token.
  clearEchoes();
  profileTab = 0;
  teamActionID = 0;
  auditDetailOn = teamRenameOn = teamConfirmOn = teamCreateOn = hostConfirmOn = false;
  addOn = false;
  (void)secretEd.setText("");
  secretVisible = false;
  // The split dialog's picks were the last user's; a running connect still
  // ends through its own result, which is then dropped.
  splitOn = false;
  splitSel.clear();
  permTeamID = 0;
  permTitle.clear();
  permOpen = -1;
  clearSession();
  for (Editor* ed : {&profileNameEd, &profileOldEd, &profileNewEd, &profileAgainEd}) (void)ed->setText("");
  profileOldVisible = profileNewVisible = profileAgainVisible = false;
  // Nobody at the desktop signs back in with what was typed before; the
  // editor wipes the masked text it held.
  (void)passEd.setText("");
  (void)secretEd.setText("");
  secretVisible = false;
  invalidate();
  // The local sign-out is already complete here; the service is told afterwards and its answer is
  // ignored.
  if (!old.empty() && client) {
    {
      std::lock_guard lock(noticeMu);
      // Counted before the task is spawned, so finishBeforeExit cannot see zero while a notice is
      // still waiting to start.
      ++noticesOut;
    }
    spawn([this, old]() mutable {
      (void)client->Logout(service::deadlineIn(kNoticeDeadline), old);
      wipe(old);
      {
        // Changed under the mutex that the waiter holds while testing the count, so the wake-up
        // below cannot be missed.
        std::lock_guard lock(noticeMu);
        --noticesOut;
      }
      noticeCv.notify_all();
    });
  }
  wipe(old);
}

// ---- team switch and page switch ----------------------------------------------------

void App::selectTeam(uint64_t id) {
  if (!leaveEditorFirst([this, id] { selectTeam(id); })) return;  // unsaved edits: ask first
  FileConnPtr detached;
  std::string tok, em, nm;
  bool onMembers = false, leftFiles = false;
  {
    std::lock_guard lock(mu);
    if (id == teamID) return;
    bool known = false;
    for (const auto& t : teams) known = known || t.id == id;
    // An id outside the team list is ignored without a message, so callers must check teamID to
    // learn whether the switch happened.
    if (!known) return;
    memberEditID = 0;
    memberTab = 0;
    memberConfirmOn = false;
    teamID = id;
    if (page == Page::Members) {
      members = {};
      // Set here because the member list's load does not redraw at its start; the invalidate()
      // below is what shows "loading". Emptying the list under the same lock as the team change
      // keeps the old members from appearing under the new team.
      memberLoading = true;
      onMembers = true;
    }
    if (page == Page::Files) {
      detached = detachFilesLocked();
      page = Page::HostCards;
      leftFiles = true;
    }
    tok = token;
    em = email;
    nm = name;
  }
  if (detached) {
    // Closed in a task, outside mu; the captured pointer keeps the connection alive until then.
    spawn([detached] { detached->Close(); });
  }
  if (leftFiles) resetFileUI();
  saveSession(tok, em, nm, id, serviceURL);
  invalidate();
  // An answer still on its way for the previous team is dropped by reloadTerms, which compares the
  // team again before writing.
  spawn([this] { reloadTerms(); });
  if (onMembers) spawn([this] { reloadMembers(); });
}

void App::openTeamHome(uint64_t id) {
  teamActionID = 0;
  selectTeam(id);
  bool current;
  {
    std::lock_guard lock(mu);
    // selectTeam may return without switching, for an unknown id or unsaved edits, and the page
    // must then stay. If the team was already current, the page still opens.
    current = teamID == id;
  }
  if (current) openPage(Page::HostCards);
}

void App::openPage(Page p) {
  if (p != Page::Files && !leaveEditorFirst([this, p] { openPage(p); })) return;  // unsaved edits: ask first
  if (p != Page::Files) closeFiles();
  accountOpen = addOn = splitOn = inviteOn = teamCreateOn = teamRenameOn = teamConfirmOn = auditDetailOn =
      memberConfirmOn = hostConfirmOn = false;
  // A typed SSH password never outlives the host form.
  (void)secretEd.setText("");
  secretVisible = false;
  teamActionID = memberEditID = 0;
  memberTab = profileTab = 0;
  permOpen = -1;
  for (Editor* ed : {&profileOldEd, &profileNewEd, &profileAgainEd}) (void)ed->setText("");
  profileOldVisible = profileNewVisible = profileAgainVisible = false;
  std::string nm;
  {
    std::lock_guard lock(mu);
    nm = name;
    page = p;
    banner.clear();
    bannerBad = false;
    // Lists are emptied and marked loading in the same step as the page change, so the first frame
    // shows no rows from an earlier visit. Teams is left out and keeps its old list until the new
    // one arrives.
    switch (p) {
      case Page::Members:
        members = {};
        memberLoading = true;
        break;
      case Page::TeamPerm:
      case Page::HostPerm:
        permSections = {};
        permMembers = {};
        permLoading = true;
        break;
      case Page::TeamHosts:
        hostTerms = {};
        hostLoading = true;
        break;
      case Page::Audit:
        auditRows = {};
        auditLoading = true;
        break;
      default:
        break;
    }
  }
  if (p == Page::Profile) (void)profileNameEd.setText(nm);
  invalidate();
  // Kept outside the locked block because beginAuditLoad takes mu itself.
  switch (p) {
    case Page::Members:
      spawn([this] { reloadMembers(); });
      break;
    case Page::Teams:
      spawn([this] { reloadTeamList(); });
      break;
    case Page::TeamPerm:
    case Page::HostPerm:
      // The team is fixed at the moment of opening; the host id is read later, under mu, inside
      // reloadPerm.
      spawn([this, team = permTeamID] { reloadPerm(team); });
      break;
    case Page::TeamHosts:
      spawn([this] { reloadHosts(); });
      break;
    case Page::Audit:
      // The generation is taken now, not when the task runs, so the order of opening decides which
      // load is newest. If openings take 4 and then 5 and load 4 answers last, endLocked sees 5
      // and drops it. The filters are copied for the same moment.
      spawn([this, g = beginAuditLoad(), s = auditServerQ, u = auditUserQ, c = auditCommandQ, f = auditFromQ,
             t = auditToQ] { reloadAudit(g, s, u, c, f, t); });
      break;
    default:
      break;
  }
}

}  // namespace kelvaro::desktop

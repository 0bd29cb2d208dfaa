#include "desktop/shell/app.h"

#include "config/config.h"
#include "desktop/ui/runtime.h"
#include "platform/paths.h"
#include "platform/secretstore.h"
#include "platform/spawn.h"

namespace kelvaro::desktop {

// ---- tasks ------------------------------------------------------------------

Tasks::~Tasks() { waitIdle(std::chrono::seconds(60)); }

void Tasks::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  auto done = [this] {
    std::lock_guard lock(mu_);
    if (--running_ == 0) cv_.notify_all();
  };
  // A task's failure must not end the process; its own guards have
  // already put the record back in order.
  auto run = [fn = std::move(fn), done]() mutable {
    try {
      fn();
    } catch (...) {
    }
    done();
  };
  auto shared = std::make_shared<decltype(run)>(std::move(run));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (...) {
    // No thread to be had: run it here rather than drop it, so that a
    // claimed busy flag is still released.
    (*shared)();
  }
}

bool Tasks::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

size_t Tasks::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// ---- the session writer -----------------------------------------------------

SerialWriter::~SerialWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (th_.joinable()) th_.join();
}

void SerialWriter::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (!th_.joinable()) th_ = std::thread([this] { loop(); });
  cv_.notify_all();
}

void SerialWriter::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
}

bool SerialWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return jobs_.empty() && !running_; });
}

// ---- the record ---------------------------------------------------------------

busyClaim::~busyClaim() { release({}); }

void busyClaim::release(const std::function<void()>& alsoLocked) {
  App* a = app_;
  if (!a) return;
  app_ = nullptr;
  {
    std::lock_guard lock(a->mu);
    a->busy = false;
    if (alsoLocked) alsoLocked();
  }
  a->invalidate();
}

App::~App() {
  // Tasks hold the record; let them end before it goes.
  tasks.waitIdle(std::chrono::seconds(60));
  sessionWriter.flush(std::chrono::seconds(30));
}

snap App::snapshot() const {
  std::lock_guard lock(mu);
  snap s;
  s.screen = screen;
  s.email = email;
  for (const auto& t : teams)
    if (t.id == teamID) {
      s.teamName = t.name;
      break;
    }
  s.teamID = teamID;
  s.teams = teams;
  s.teamCount = static_cast<int64_t>(teams.size());
  s.terms = terms;
  s.banner = banner;
  s.bannerBad = bannerBad;
  s.toastUntil = toastUntil;
  s.busy = busy;
  s.authNote = authNote;
  s.authInfo = authInfo;
  s.pendingLogin = pendingLogin;
  s.updateAvailable = updateAvailable;
  s.clearPass = clearPass;
  s.page = page;
  s.members = members;
  s.memberLoading = memberLoading;
  s.permLoading = permLoading;
  s.permSections = permSections;
  s.permMembers = permMembers;
  s.hostTeamID = hostTeamID;
  s.hostTerms = hostTerms;
  s.hostLoading = hostLoading;
  s.auditRows = auditRows;
  s.auditLoading = auditLoading;
  s.clearInvite = clearInvite;
  s.clearTeamName = clearTeamName;
  s.clearProfilePass = clearProfilePass;
  s.fillProfile = fillProfile;
  s.profileNameOK = profileNameOK;
  s.profilePassOK = profilePassOK;
  s.closeMember = closeMember;
  s.fileOn = fileOn;
  s.fileTitle = fileTitle;
  s.fileDetail = fileDetail;
  s.filePath = filePath;
  s.fileListed = fileListed;
  s.fileEntries = fileEntries;
  s.fileErr = fileErr;
  s.fileLoading = fileLoading;
  s.fileBusy = fileBusy;
  s.fileSeq = fileSeq;
  s.fileMovePath = fileMovePath;
  s.fileMoveDirs = fileMoveDirs;
  s.fileMoveErr = fileMoveErr;
  s.fileMoveLoading = fileMoveLoading;
  s.fileMoveEpoch = fileMoveEpoch;
  s.fileUpload = fileUpload;  // a record of its own, with its own error lines
  s.fileEditOn = fileEditOn;
  s.fileEditName = fileEditName;
  s.fileEditPath = fileEditPath;
  s.fileEditBody = fileEditBody;
  s.fileEditErr = fileEditErr;
  s.fileEditLoading = fileEditLoading;
  s.fileEditSaving = fileEditSaving;
  s.fileEditSeq = fileEditSeq;
  return s;
}

void App::invalidate() const {
  if (ui::Scheduler* s = win.load(std::memory_order_acquire)) s->requestRedraw();
}

void App::spawn(std::function<void()> fn) { tasks.spawn(std::move(fn)); }

busyClaim App::claimBusy(std::string* tokenOut, uint64_t* teamOut) {
  std::lock_guard lock(mu);
  if (busy) return {};
  busy = true;
  if (tokenOut) *tokenOut = token;
  if (teamOut) *teamOut = teamID;
  return busyClaim(this);
}

namespace {

// Empties an editor; a masked one's old text is wiped by the editor itself.
void emptyEditor(Editor& ed) { (void)ed.setText(""); }

}  // namespace

void App::applyOneShots(const snap& s) {
  if (s.clearPass) {
    emptyEditor(secretEd);
    secretVisible = false;
    std::lock_guard lock(mu);
    clearPass = false;
  }
  if (s.clearProfilePass) {
    emptyEditor(profileOldEd);
    emptyEditor(profileNewEd);
    emptyEditor(profileAgainEd);
    profileOldVisible = profileNewVisible = profileAgainVisible = false;
    std::lock_guard lock(mu);
    clearProfilePass = false;
  }
  if (!s.fillProfile.empty()) {
    (void)profileNameEd.setText(s.fillProfile);
    std::lock_guard lock(mu);
    if (fillProfile == s.fillProfile) fillProfile.clear();
  }
  if (s.clearInvite) {
    emptyEditor(inviteEd);
    std::lock_guard lock(mu);
    clearInvite = false;
  }
  if (s.clearTeamName) {
    emptyEditor(teamNameEd);
    std::lock_guard lock(mu);
    clearTeamName = false;
  }
  if (s.closeMember != 0) {
    if (memberEditID == s.closeMember) {
      memberEditID = 0;
      memberTab = 0;
      memberConfirmOn = false;
    }
    std::lock_guard lock(mu);
    if (closeMember == s.closeMember) closeMember = 0;
  }
}

// ---- banner -------------------------------------------------------------------

void App::noteBannerLocked(const Error* err, const std::string& msg) {
  if (err) {
    banner = err->message();
    bannerBad = true;
    toastUntil = now() + kToastTime;
  } else {
    banner = msg;
    bannerBad = false;
    toastUntil = {};
  }
}

void App::bannerMsg(const Error* err, const std::string& msg) {
  {
    std::lock_guard lock(mu);
    noteBannerLocked(err, msg);
  }
  invalidate();
}

void App::bannerMsg(const Status& st, const std::string& msg) { bannerMsg(st ? nullptr : &st.error(), msg); }

void App::dismissError() {
  {
    std::lock_guard lock(mu);
    if (bannerBad) clearBannerLocked();
  }
  invalidate();
}

void App::clearBannerIfBadLocked() {
  if (!bannerBad) return;
  banner.clear();
  bannerBad = false;
}

void App::clearBannerIfInfoLocked() {
  if (bannerBad) return;
  banner.clear();
  toastUntil = {};
}

void App::clearBannerLocked() {
  banner.clear();
  bannerBad = false;
  toastUntil = {};
}

// ---- construction ---------------------------------------------------------------

namespace {

void singleLine(Editor& ed, bool submit) {
  ed.singleLine = true;
  ed.submit = submit;
}

}  // namespace

std::unique_ptr<App> newApp(std::shared_ptr<const service::Client> client, std::shared_ptr<IBridge> bridge,
                            std::string serviceURL) {
  auto a = std::make_unique<App>();
  a->client = std::move(client);
  a->bridge = std::move(bridge);
  a->serviceURL = std::move(serviceURL);

  for (Editor* ed : {&a->emailEd, &a->passEd, &a->nameEd, &a->markEd, &a->ipEd, &a->portEd, &a->userEd,
                     &a->secretEd, &a->inviteEd, &a->teamNameEd, &a->teamRenameEd, &a->memberSearchEd,
                     &a->teamSearchEd, &a->memberNameEd, &a->memberTitleEd, &a->profileNameEd,
                     &a->profileOldEd, &a->profileNewEd, &a->profileAgainEd})
    singleLine(*ed, true);
  for (Editor* ed : {&a->passEd, &a->secretEd, &a->profileOldEd, &a->profileNewEd, &a->profileAgainEd})
    ed->mask = U'\u2022';
  (void)a->portEd.setText("22");
  for (Editor* ed : {&a->searchEd, &a->hostSearchEd, &a->auditServerEd, &a->auditUserEd, &a->auditCommandEd,
                     &a->permEd[0], &a->permEd[1], &a->permEd[2]})
    singleLine(*ed, false);
  singleLine(a->fileNameEd, true);
  singleLine(a->fileMoveEd, true);
  for (Editor* ed : {&a->auditHourEd, &a->auditMinEd}) {
    singleLine(*ed, true);
    ed->maxLen = 2;
    ed->filter = U"0123456789";
    ed->alignment = ui::EditAlign::Middle;
  }
  a->permOpen = -1;

  // The real services; tests replace them before use.
  a->clock = [] { return ui::Clock::now(); };
  App* app = a.get();
  a->launcher = [app](const std::string& url) { return app->launchTerm(url); };
  a->opener = [](const std::string& addr) { return platform::openInBrowser(addr); };
  a->dial = [](const service::Credential& c) {
    return sshsess::Dial(c.ip, static_cast<int>(c.port), c.user, c.password);
  };
  a->openShell = [](const sshsess::ConnPtr& conn) -> Result<termview::TerminalPtr> {
    auto sh = conn->Shell();
    if (!sh) return sh.error();
    return termview::TerminalPtr(*sh);
  };
  a->tokens = platform::secretServiceStore();
  a->configDir = [app] { return app->userConfigFolder(); };
  return a;
}

}  // namespace kelvaro::desktop

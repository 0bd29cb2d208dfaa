/*
 * Runs the app's background work and keeps the record that the screens draw from. Tasks counts its
 * detached threads so that stop() can wait for them, while SerialWriter runs posted jobs in order
 * on one thread. The record's lock, mu, guards what tasks and frames share: a frame copies it with
 * snapshot(), and applyOneShots() then carries the one-time requests in that copy over to the
 * editors. claimBusy() lets one busy action in at a time. newApp() builds the record and connects
 * it to its services.
 */
#include "desktop/shell/app.h"

#include "config/config.h"
#include "desktop/ui/runtime.h"
#include "platform/paths.h"
#include "platform/secretstore.h"
#include "platform/spawn.h"

namespace kelvaro::desktop {

// ---- tasks ------------------------------------------------------------------

struct Tasks::Core {
  // Held by shared pointer from Tasks, its doors, its entries and the running threads, so the lock
  // and the count outlive Tasks if one of them does.
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
  bool closed = false;
  std::atomic<bool> stop{false};  // watched by the service calls of the tasks
};

Tasks::Tasks() : core_(std::make_shared<Core>()) {}

Tasks::~Tasks() { stop(); }

// A door may be kept longer than the Tasks it came from; after the stop, enter() just returns an
// empty entry.
Tasks::Door Tasks::door() const {
  Door d;
  d.core_ = core_;
  return d;
}

Tasks::Entry Tasks::Door::enter() const {
  Entry e;
  if (!core_) return e;
  // The test and the count share one lock. Otherwise stop() could see zero between them and return
  // while a task is about to start.
  std::lock_guard lock(core_->mu);
  if (core_->closed) return e;
  ++core_->running;
  e.core_ = core_;
  return e;
}

const std::atomic<bool>* Tasks::Door::stopFlag() const { return core_ ? &core_->stop : nullptr; }

void Tasks::Entry::leave() {
  // Taking the pointer out makes a second leave() harmless. It is declared before the lock, so the
  // mutex is released before the last reference to it can go.
  std::shared_ptr<Core> c = std::move(core_);
  if (!c) return;
  std::lock_guard lock(c->mu);
  if (--c->running == 0) c->cv.notify_all();
}

void Tasks::spawn(std::function<void()> fn) {
  // Taken on the caller's thread, so the task counts before its thread exists and a stop() right
  // after spawn() waits for it.
  Entry in = door().enter();
  // Stopped: the task is dropped, and what it holds (a busy claim) is
  // released here.
  if (!in) return;
  // A task's failure must not end the process; its own guards have
  // already put the record back in order.
  auto run = [fn = std::move(fn), in = std::move(in), core = core_]() mutable {
    {
      service::CallStop watch(&core->stop);
      try {
        fn();
      } catch (...) {
      }
      // What the task holds goes before it counts as ended: a claim's
      // release still touches the record.
      fn = nullptr;
    }
    in.leave();
  };
  // The closure is shared because a failed thread start must still find it intact for the run in
  // the catch block.
  auto shared = std::make_shared<decltype(run)>(std::move(run));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (...) {
    // No thread to be had: run it here rather than drop it, so that a
    // claimed busy flag is still released.
    (*shared)();
  }
}

// Only waits and does not close the door: new tasks can still come in. Returns false if some are
// running when the time is up.
bool Tasks::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mu);
  return core_->cv.wait_for(lock, timeout, [this] { return core_->running == 0; });
}

size_t Tasks::running() const {
  std::lock_guard lock(core_->mu);
  return core_->running;
}

// Closing first means the count can only fall from here on. The wait has no time limit, so a task
// must not call this itself: it would wait for its own end. A second call is harmless.
void Tasks::stop() {
  std::unique_lock lock(core_->mu);
  core_->closed = true;
  core_->stop.store(true);
  core_->cv.wait(lock, [this] { return core_->running == 0; });
}

bool Tasks::stopped() const {
  std::lock_guard lock(core_->mu);
  return core_->closed;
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

// The thread starts with the first job, so a writer that is never used costs none.
void SerialWriter::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (!th_.joinable()) th_ = std::thread([this] { loop(); });
  cv_.notify_all();
}

void SerialWriter::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    // A stop does not drop queued jobs: the loop leaves only when the queue is empty, so the
    // destructor's join waits for all of them.
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    // Jobs run unlocked so that post() and flush() are not held up by a slow one. running_ covers
    // the time when the queue is already empty but its last job has not finished.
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

// Ends the claim once; later calls and the destructor find app_ empty. alsoLocked runs in the same
// locked section that clears busy, so readers see both changes together, and it must not lock mu
// itself.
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
  // Tasks and the bridge's calls hold the record: none may start or run
  // once it is gone. The file session is closed first, which ends the
  // transfers and listings waiting on it; the service calls end on the stop.
  FileConnPtr conn;
  {
    std::lock_guard lock(mu);
    // Moved out under the lock but closed outside it, so transfers that end because of the close
    // can still take mu.
    conn = std::move(fileConn);
  }
  if (conn) conn->Close();
  tasks.stop();
  // Comes after the stop, since a task that was still running could have posted another job. The
  // wait is limited to 30 seconds.
  sessionWriter.flush(std::chrono::seconds(30));
}

// Copies the field groups under one lock, so the values in a frame belong together and drawing
// needs no lock. teamName keeps its default when no team matches teamID.
snap App::snapshot() const {
  std::lock_guard lock(mu);
  snap s;
  static_cast<AccountFields&>(s) = *this;
  static_cast<OneShotFields&>(s) = *this;
  static_cast<PageFields&>(s) = *this;
  static_cast<FileFields&>(s) = *this;
  static_cast<EditorFields&>(s) = *this;
  for (const auto& t : teams)
    if (t.id == teamID) {
      s.teamName = t.name;
      break;
    }
  s.teamCount = static_cast<int64_t>(teams.size());
  return s;
}

// Can be called from a task's thread, hence the atomic pointer. Without a window there is nothing
// to redraw.
void App::invalidate() const {
  if (ui::Scheduler* s = win.load(std::memory_order_acquire)) s->requestRedraw();
}

void App::spawn(std::function<void()> fn) { tasks.spawn(std::move(fn)); }

// Returns an empty claim if another action is busy, and then leaves both outputs untouched. Token
// and team are read under the lock that sets busy, so they match each other.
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

// The editors are changed outside the lock, which is taken only to clear each request. A request
// is cleared after it has been carried out, so it stays in the record until then.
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
    // A task may have set a newer text since the snapshot. If the copy says A and the record now
    // says B, B stays for the next frame.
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
    // The request names a member, so an editor that has since been opened for someone else is left
    // open.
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
  // Needs mu held. An error replaces msg with its own message and gets an end time; plain news
  // clears that time.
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

// On success msg is shown as plain news; on failure the error's text is shown and msg is not used.
void App::bannerMsg(const Status& st, const std::string& msg) { bannerMsg(st ? nullptr : &st.error(), msg); }

void App::dismissError() {
  {
    std::lock_guard lock(mu);
    // Plain news stays: only an error can be dismissed this way.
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
  // Limits what can be typed to two digits; whether they form a valid time is not checked here.
  for (Editor* ed : {&a->auditHourEd, &a->auditMinEd}) {
    singleLine(*ed, true);
    ed->maxLen = 2;
    ed->filter = U"0123456789";
    ed->alignment = ui::EditAlign::Middle;
  }
  a->permOpen = -1;

  // The real services; tests replace them before use.
  a->clock = [] { return ui::Clock::now(); };
  // The callbacks below are stored in the record itself, so a plain pointer lasts as long as they
  // do. Moving the unique_ptr out to the caller does not change the address.
  App* app = a.get();
  a->launcher = [app](const std::string& url) { return app->launchTerm(url); };
  a->opener = [](const std::string& addr) { return platform::openInBrowser(addr); };
  a->dial = [](const service::Credential& c) {
    return sshsess::Dial(c.ip, static_cast<int>(c.port), c.user, c.password);
  };
  a->openShell = [](const sshsess::ConnPtr& conn) -> Result<termview::TerminalPtr> {
    auto sh = conn->Shell();
    // A failed shell is passed on as the error, so the caller gets either a terminal or the
    // reason.
    if (!sh) return sh.error();
    return termview::TerminalPtr(*sh);
  };
  a->tokens = platform::secretServiceStore();
  a->configDir = [app] { return app->userConfigFolder(); };
  return a;
}

}  // namespace kelvaro::desktop

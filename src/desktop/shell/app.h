// The desktop application's record: the state shared by the window thread
// and the background tasks (under `mu`), the command-output pairing (under
// `echoMu`, never taken together with `mu`), and the widget state of every
// screen and page, which only the window thread touches and never locks.
//
// Every frame copies the shared fields into a `snap` in one critical section
// and draws from that copy. Tasks write results under `mu` and then call
// invalidate() outside it. Lists and the editor's body are replaced whole,
// never changed in place.
//
// Start-up of the desktop role: newApp(client, bridgeOf(bridge), url), then
// wireBridge(); the window thread stores its scheduler in `win` and spawns
// reportOpen, restore and fetchPublishedVersion, in that order; each frame
// takes snapshot() and then applyOneShots(). Before the process ends,
// finishBeforeExit(), so that a sign-out's removal of the stored session is
// done.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/pick.h"
#include "desktop/shell/files.h"
#include "desktop/shell/files_conn.h"
#include "desktop/shell/page.h"
#include "desktop/ui/editor.h"
#include "desktop/ui/input.h"
#include "desktop/ui/layout.h"
#include "desktop/widgets/widgets.h"
#include "service/client/client.h"
#include "service/records.h"
#include "sshsess/sshsess.h"
#include "termtypes/terminal.h"

namespace kelvaro::ui {
class Scheduler;
}
namespace kelvaro::platform {
class TokenStore;
}
namespace kelvaro::termview {
class Bridge;
}

namespace kelvaro::desktop {

using service::CommandQuery;
using service::CommandRecord;
using service::Member;
using service::PermSection;
using service::Team;
using service::Term;
using ui::Clickable;
using ui::Editor;
using ui::ListState;
using ui::TimePoint;

// An immutable list shared between the record and its snapshots: loaders
// put a new one in place, nobody changes one, so a snapshot copies a pointer
// and still shows the old list or the new one whole, never a mixture.
template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(std::vector<T> v) : p_(v.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(v))) {}
  const std::vector<T>& vec() const { return p_ ? *p_ : none(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*p_)[i]; }
  auto begin() const { return vec().begin(); }
  auto end() const { return vec().end(); }
  // Same list object (a loader's answer not replaced since).
  bool same(const Shared& o) const { return p_ == o.p_; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> e;
    return e;
  }
  std::shared_ptr<const std::vector<T>> p_;
};

// The widget state of one listing index on the file page: the whole row or
// tile, and the name inside a list row.
struct filePageRow {
  Clickable click, name;
  int drag = 0, drop = 0;  // identities of the drag source and the folder's drop area
  ui::FPoint dragAt;       // where the press began (window px)
  bool tracking = false;   // a press here is followed for a drag
};

// One label and value line of the file properties dialog.
struct filePropLine {
  std::string Label;
  std::string Value;
};

// The three buttons of one host card.
struct rowButtons {
  Clickable term, files, edit;
};

// The one-slot result queue of a split connect: the task puts its result
// without waiting, the window thread polls it each frame; each connect makes
// a new one. `epoch` and `team` are the session and team it was started in.
struct splitSlot {
  uint64_t epoch = 0;
  uint64_t team = 0;
  void put(Status st) {
    std::lock_guard lock(mu);
    value = std::move(st);
  }
  std::optional<Status> take() {
    std::lock_guard lock(mu);
    std::optional<Status> v = std::move(value);
    value.reset();
    return v;
  }

 private:
  std::mutex mu;
  std::optional<Status> value;
};

// The terminal bridge as the shell uses it, so that tests can put a fake in
// its place. bridgeOf() wraps the real one.
class IBridge {
 public:
  virtual ~IBridge() = default;
  virtual Result<std::string> AttachPanes(const std::vector<termview::Pane>& panes) = 0;
  virtual void DropPage(const std::string& pageUrl) = 0;
  virtual void ExpireUnlessHeld(const std::string& pageUrl, std::chrono::milliseconds delay) = 0;
  // Sessions whose shells the shell opens while their window starts; a
  // bridge that cannot wait for them names none, and its pages open their
  // own shells.
  virtual std::vector<termview::EarlyShell> ExpectShells(const std::string&) { return {}; }
  virtual void DeliverShell(const std::string&, Result<termview::OpenedTerminal> opened) {
    if (opened && opened->term) (void)opened->term->Close();
  }
  virtual void SetDirectory(termview::Directory dir) = 0;
  virtual void SetCommandHook(termview::CommandHook hook) = 0;
  virtual void Close() = 0;
};

// Starts a terminal window process on a page URL (not waited for).
using Launcher = std::function<Status(const std::string& pageUrl)>;
// Opens an address in the default browser (not waited for).
using Opener = std::function<Status(const std::string& addr)>;
// Opens an SSH connection (the real one is sshsess::Dial).
using Dialer = std::function<Result<sshsess::ConnPtr>(const service::Credential& cred)>;
// Opens an interactive shell on a connection.
using ShellOpener = std::function<Result<termview::TerminalPtr>(const sshsess::ConnPtr& conn)>;

// The background task runner: one thread per task, counted, so that tests
// (and the record's destructor) can wait until every task has ended. The
// calls other threads make into the record (the bridge's hooks) enter the
// set too. stop() ends it: nothing starts or enters afterwards, and the
// service calls of the tasks still running end early.
class Tasks {
  struct Core;

 public:
  Tasks();
  ~Tasks();
  void spawn(std::function<void()> fn);
  // Waits until no task is running; false when the time ran out.
  bool waitIdle(std::chrono::milliseconds timeout);
  size_t running() const;
  // Refuses new tasks and entries, raises the stop flag and waits until no
  // task runs. A task's service calls end on the flag, its other waits by
  // their own deadlines (a file chooser still open holds its task until the
  // dialog closes).
  void stop();
  bool stopped() const;

  // One call counted as a task while it lasts; false (nothing counted, the
  // call must not run) once the set has stopped.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& o) noexcept : core_(std::move(o.core_)) {}
    Entry& operator=(Entry&&) = delete;
    ~Entry() { leave(); }
    explicit operator bool() const { return core_ != nullptr; }
    void leave();

   private:
    friend class Tasks;
    std::shared_ptr<Core> core_;
  };
  // What a callback held by another thread keeps instead of the record: it
  // outlives the record, so a call that comes after the record is gone is
  // refused, never run.
  class Door {
   public:
    Entry enter() const;
    // The flag the entered call's service calls watch (service::CallStop).
    const std::atomic<bool>* stopFlag() const;

   private:
    friend class Tasks;
    std::shared_ptr<Core> core_;
  };
  Door door() const;

 private:
  std::shared_ptr<Core> core_;
};

// Runs session file and secret store writes one at a time, in order, off the
// window thread (a keyring call may block on an unlock prompt).
class SerialWriter {
 public:
  ~SerialWriter();
  void post(std::function<void()> job);
  // Waits until every posted job has run; false when the time ran out.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is being run
  bool stop_ = false;
  std::thread th_;
};

// The five stored values of a session.
struct diskSession {
  std::string token;
  std::string email;
  std::string name;
  uint64_t teamID = 0;
  std::string url;
};

// A text shared between the record and its snapshots the way the lists
// are: a new value puts a new buffer in place, nobody changes one, so a
// snapshot copies a pointer, not the text (the editor's body: up to 2 MiB).
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string v) : p_(v.empty() ? nullptr : std::make_shared<const std::string>(std::move(v))) {}
  SharedText& operator=(std::string v) { return *this = SharedText(std::move(v)); }
  const std::string& str() const { return p_ ? *p_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  void clear() { p_.reset(); }
  // Same buffer (not replaced since).
  bool same(const SharedText& o) const { return p_ == o.p_; }
  const std::string* buffer() const { return p_.get(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend std::string operator+(const SharedText& a, std::string_view b) { return a.str() + std::string(b); }
  friend std::ostream& operator<<(std::ostream& o, const SharedText& t) { return o << t.str(); }

 private:
  static const std::string& none() {
    static const std::string e;
    return e;
  }
  std::shared_ptr<const std::string> p_;
};

// The shared fields, under App::mu, in groups that App and its per-frame
// snapshot both hold: the snapshot copies each group whole.

// The signed-in user, the current team, the banner and the screen.
struct AccountFields {
  Screen screen = Screen::SignIn;  // any value but Home draws sign-in
  std::string email;
  uint64_t teamID = 0;
  Shared<Team> teams;
  Shared<Term> terms;
  std::string banner;
  bool bannerBad = false;
  TimePoint toastUntil{};  // zero: none
  bool busy = false;
  std::string authNote, authInfo;
  bool pendingLogin = false;
  bool updateAvailable = false;
  Page page = Page::HostCards;
};

// One-shots: set by tasks, applied and cleared by the frame.
struct OneShotFields {
  bool clearPass = false;
  bool clearInvite = false;
  bool clearTeamName = false;
  bool clearProfilePass = false;
  std::string fillProfile;
  uint64_t closeMember = 0;
};

// What the team pages show (members, permissions, hosts, audit, profile).
struct PageFields {
  Shared<Member> members;
  bool memberLoading = false;
  bool permLoading = false;
  Shared<PermSection> permSections;
  Shared<Member> permMembers;
  uint64_t hostTeamID = 0;
  bool hostLoading = false;
  Shared<Term> hostTerms;
  bool auditLoading = false;
  Shared<CommandRecord> auditRows;
  TimePoint profileNameOK{}, profilePassOK{};
};

// What the file page shows.
struct FileFields {
  int64_t fileSeq = 0;
  bool fileOn = false;
  std::string fileTitle, fileDetail, filePath, fileErr;
  bool fileLoading = false;
  bool fileBusy = false;
  Shared<fileItem> fileEntries;
  // The folder fileEntries were listed in. filePath changes as soon as
  // another folder is opened, the rows only once its listing arrives: a
  // row's path is joined to this folder, never to filePath.
  std::string fileListed;
  std::optional<fileProgress> fileUpload;  // a record of its own, copied whole
  std::string fileMovePath;
  Shared<fileItem> fileMoveDirs;
  std::string fileMoveErr;
  bool fileMoveLoading = false;
  int64_t fileMoveEpoch = 0;
};

// The file page's text editor.
struct EditorFields {
  bool fileEditOn = false;
  std::string fileEditName, fileEditPath;
  SharedText fileEditBody;
  std::string fileEditErr;
  bool fileEditLoading = false;
  bool fileEditSaving = false;
  int64_t fileEditSeq = 0;
};

// The per-frame copy of the shared fields. Neither the token nor the name.
struct snap : AccountFields, OneShotFields, PageFields, FileFields, EditorFields {
  std::string teamName;   // the current team's
  int64_t teamCount = 0;  // of teams
};

// Request deadlines.
inline constexpr std::chrono::seconds kRequestDeadline{20};
inline constexpr std::chrono::seconds kRestoreDeadline{12};
inline constexpr std::chrono::seconds kNoticeDeadline{8};
inline constexpr std::chrono::seconds kToastTime{4};
inline constexpr std::chrono::seconds kHoldWait{30};

// The deadline of a request started now.
inline service::Deadline requestDeadline() { return service::deadlineIn(kRequestDeadline); }
// The error of a request that finds no service client.
inline const Error kNoConnection{std::string(service::kErrNoConnection)};
// Pairing entries kept at most per map; the oldest go first.
inline constexpr size_t kEchoCap = 4096;

struct App;

// Holds `busy` for one changing request; its end clears it under `mu` and
// asks for a redraw, on every path (exceptions included).
class busyClaim {
 public:
  busyClaim() = default;
  explicit busyClaim(App* a) : app_(a) {}
  busyClaim(busyClaim&& o) noexcept : app_(o.app_) { o.app_ = nullptr; }
  busyClaim& operator=(busyClaim&&) = delete;
  ~busyClaim();
  explicit operator bool() const { return app_ != nullptr; }
  // Ends the claim now, running `alsoLocked` in the same critical section
  // that clears busy.
  void release(const std::function<void()>& alsoLocked);

 private:
  App* app_ = nullptr;
};

struct App : AccountFields, OneShotFields, PageFields, FileFields, EditorFields {
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- fixed after construction (read without a lock) ----
  // The window's frame scheduler; set once by the window thread before the
  // start-up tasks. invalidate() does nothing while it is unset.
  std::atomic<ui::Scheduler*> win{nullptr};
  std::shared_ptr<const service::Client> client;
  std::shared_ptr<IBridge> bridge;
  std::string serviceURL;

  // ---- services, set by newApp; tests put fakes in their place before use ----
  std::function<TimePoint()> clock;       // the UI clock (toast, stamps)
  Launcher launcher;                      // terminal window process
  Opener opener;                          // default browser
  Dialer dial;                            // SSH connection
  ShellOpener openShell;                  // interactive shell on it
  std::shared_ptr<platform::TokenStore> tokens;  // may be null: no secret store
  // The per-user configuration folder's resolver ("…/kelvaro").
  std::function<Result<std::string>()> configDir;
  std::atomic<bool> saidConfigDir{false};
  Tasks tasks;
  SerialWriter sessionWriter;
  // Sign-out notices still on their way; the process end waits a moment.
  std::mutex noticeMu;
  std::condition_variable noticeCv;
  int noticesOut = 0;

  // ---- shared core, under mu (beside the groups above) ----
  mutable std::mutex mu;
  std::string token;
  std::string name;
  // Moves at every sign-in and sign-out, so that a late restore never
  // replaces a session the user started meanwhile.
  uint64_t sessionEpoch = 0;

  // ---- page data, under mu (beside PageFields) ----
  int64_t memberGen = 0;
  int64_t permGen = 0;
  uint64_t permTermID = 0;  // the host of Page::HostPerm (0: team-wide)
  int64_t hostGen = 0;
  uint64_t auditTeamID = 0;
  int64_t auditGen = 0;
  // The file session (beside FileFields and EditorFields).
  FileConnPtr fileConn;
  uint64_t fileHost = 0;
  int64_t fileGen = 0;
  // The connection dropped: the next retry or folder open dials again,
  // keeping the path (fileDialing while that dial runs).
  bool fileRedial = false, fileDialing = false;
  uint64_t formTeam = 0;  // the team the host form was opened for; 0 the current

  // ---- the command-output pairing, under echoMu ----
  struct echoRecord {
    uint64_t id = 0;
    std::string token;
  };
  struct echoOutput {
    std::string output;
    std::string token;
  };
  std::mutex echoMu;
  std::map<uint64_t, echoRecord> echoID;    // seq -> record waiting for its output
  std::map<uint64_t, echoOutput> echoWait;  // seq -> output waiting for its record

  std::atomic<uint64_t> connecting{0};  // the host whose window is being launched

  // ---- widget state: window thread only, never locked ----
  // Sign-in form.
  Editor emailEd, passEd, nameEd;
  Clickable loginBtn, switchBtn;
  bool registerOn = false;
  int loginEmailHit = 0, loginPassHit = 0, loginNameHit = 0;
  Clickable loginPassReveal;
  bool loginPassVisible = false;
  // Update notice.
  Clickable updateBtn, updateBadge;
  int updateHold = 0;
  // Home screen, header, account menu, toast.
  ListState list;
  Editor searchEd;
  int searchHit = 0;
  std::map<uint64_t, rowButtons> rows;
  bool accountOpen = false;
  int menuScrim = 0;
  Clickable toastBtn;
  Clickable accountBtn, splitBtn, profileBtn, membersBtn, manageBtn, teamBtn, logoutBtn;
  // Take the presses on the menu card's blank parts and on its disabled row.
  int menuCardHold = 0, menuRowHold = 0;
  // Host cards.
  Clickable addOpenBtn;
  // Host form.
  bool addOn = false;
  uint64_t editID = 0;
  Editor markEd, ipEd, portEd, userEd, secretEd;
  int markHit = 0, ipHit = 0, portHit = 0, userHit = 0, secretHit = 0;
  Clickable secretReveal;
  bool secretVisible = false;
  Clickable addBtn, addCancelBtn;
  int addScrim = 0, addCard = 0;
  // Split-screen connect.
  bool splitOn = false;
  bool splitBusy = false;
  std::shared_ptr<splitSlot> splitResult;  // null: no connect runs
  std::vector<uint64_t> splitSel;          // picking order, at most 4
  ListState splitList;
  std::map<uint64_t, Clickable> splitHits;
  Clickable splitEnter, splitCancel;
  int splitScrim = 0, splitCard = 0;
  // Team host list.
  Editor hostSearchEd;
  int hostSearchHit = 0;
  GutterListState hostList;
  Clickable hostBack, hostAddBtn;
  std::map<uint64_t, Clickable> hostEditHits, hostPermHits, hostDelHits;
  bool hostConfirmOn = false;
  uint64_t hostConfirmID = 0, hostConfirmTeam = 0;
  std::string hostConfirmName;
  Clickable hostConfirmOK, hostConfirmCancel;
  int hostConfirmScrim = 0, hostConfirmCard = 0;
  // File manager.
  ListState fileList, fileMoveList, fileCrumbs;  // fileCrumbs runs horizontally
  Editor fileNameEd, fileMoveEd;
  bool fileNewTxtOn = false, fileMkdirOn = false, fileRenameOn = false, fileDeleteOn = false,
       filePropOn = false, fileMoveOn = false, fileEditAsk = false;
  bool fileMenuOn = false;
  std::vector<std::string> fileSel;  // entry names, byte for byte
  std::string fileAnchor;
  std::string fileClickName;
  TimePoint fileClickAt{};
  bool fileBoxOn = false, fileBoxHot = false, fileBoxAdd = false;
  std::vector<std::string> fileBoxBase;
  std::vector<fileItem> fileMoveItems;
  std::string fileMoveSrc, fileMoveFor;
  int64_t fileMoveWant = 0;
  Editor fileEditEd;
  bool fileSaveAsked = false;  // Ctrl+S or "保存" this frame: saved after the editor's layout
  int64_t fileEditSeen = 0, fileEditFocused = 0;
  // What the close question's "关闭" goes on with after closing the editor
  // (the road that was asked about); empty: nothing.
  std::function<void()> fileEditThen;
  // File page frame, views and editor view.
  std::vector<Clickable> fileCrumbBtns;  // one per crumb position, never shrunk
  std::string fileCrumbFor;
  int64_t fileSeenSeq = 0;
  int fileChrome = 0;  // px: toolbar plus transfer panel, this frame
  bool fileListMode = false;  // false: tiles
  Clickable fileViewTileBtn, fileViewListBtn;
  int fileBarHit = 0, fileBlank = 0, fileHeadHit = 0, fileKeyHit = 0;
  Clickable fileRetry;
  std::vector<filePageRow> fileRows;  // per listing index, never shrunk
  Clickable fileEditSave, fileEditClose, fileEditAskYes, fileEditAskNo;
  int fileEditAskScrim = 0;
  std::string fileRenameTarget;
  bool fileDragArmed = false;
  ui::FPoint fileDragPt;  // page px, whole
  ui::ISize filePageSize;
  ui::IPoint filePageOrigin;  // window px, as of the last frame
  int filePageHit = 0, fileOutsideHit = 0;
  // Context menu.
  bool fileMenuOpened = false;
  int fileMenuX = 0, fileMenuY = 0;
  std::string fileMenuName;
  int fileMenuScrim = 0, fileMenuPlate = 0;
  Clickable fileMenuDown, fileMenuRename, fileMenuDelete, fileMenuUpload, fileMenuNewTxt, fileMenuMkdir,
      fileMenuMove, fileMenuProp, fileMenuRefresh;
  // Rubber band (the points in the rows' viewport).
  ui::FPoint fileBoxFrom;
  ui::IPoint fileBoxAt, fileBoxTo;
  // Name and confirm dialogs, properties, move dialog.
  int fileNameHit = 0;
  Clickable fileMkdirSave, fileMkdirCancel, fileNewTxtSave, fileNewTxtCancel, fileRenameSave, fileRenameCancel,
      fileDeleteOK, fileDeleteCancel;
  int fileMkdirScrim = 0, fileNewTxtScrim = 0, fileRenameScrim = 0, fileDeleteScrim = 0;
  std::vector<filePropLine> filePropLines;
  Clickable filePropClose;
  int filePropScrim = 0;
  int fileMoveHit = 0, fileMoveScrim = 0;
  std::vector<Clickable> fileMoveRows;  // one per browser row, never shrunk
  Clickable fileMoveOK, fileMoveCancel, fileMoveUp;
  // Drag and drop within the listing.
  std::string fileDragFrom, fileDragPath, fileDragHover, fileDragOver;
  std::vector<std::string> fileDragNames;
  TimePoint fileDragArmedAt{};
  // Members and invitation.
  GutterListState memberList;
  ListState memberEditList;
  Editor memberSearchEd, memberNameEd, memberTitleEd;
  int memberSearchHit = 0, memberNameHit = 0, memberTitleHit = 0;
  std::map<uint64_t, Clickable> memberHits;
  uint64_t memberEditID = 0;
  int memberTab = 0;
  std::array<Clickable, 3> memberTabs;
  Clickable memberBackBtn, memberSaveBtn, memberOwnerBtn, memberDeleteBtn;
  bool memberConfirmOn = false;
  bool memberConfirmDel = false;  // a removal (else a hand-over)
  Clickable memberConfirmOK, memberConfirmNo;
  int memberConfirmScr = 0;
  Clickable inviteBtn;
  bool inviteOn = false;
  Editor inviteEd;
  int inviteHit = 0, inviteScrim = 0;
  Clickable inviteSaveBtn, inviteCancelBtn;
  // Teams.
  GutterListState teamList;
  Editor teamNameEd, teamRenameEd, teamSearchEd;
  int teamSearchHit = 0, teamNameHit = 0, teamRenameHit = 0;
  int teamSheetW = 0;  // px: the width last given to a sheet item
  std::map<uint64_t, Clickable> manageHits, teamMoreHits;
  Clickable teamAddBtn;
  uint64_t teamActionID = 0;
  int teamPopScrim = 0;
  Clickable teamActDefault, teamActRename, teamActPerm, teamActHosts, teamActAudit, teamActQuit, teamActBreak;
  bool teamCreateOn = false, teamRenameOn = false, teamConfirmOn = false;
  Clickable teamSaveBtn, teamCancelBtn, teamRenameSave, teamRenameCancel, teamConfirmOK, teamConfirmCancel;
  int teamScrim = 0, teamRenameScrim = 0, teamConfirmScrim = 0;
  uint64_t teamRenameID = 0, teamConfirmID = 0;
  bool teamConfirmQuit = false;
  // Permissions.
  ListState permList, permMenu;
  std::array<Editor, 3> permEd;
  std::array<int, 3> permHit{};
  std::array<ui::IRect, 3> permFieldAt{};  // the search fields, in the body's content
  int permOpen = -1;
  int permPopScrim = 0;
  uint64_t permTeamID = 0;
  std::string permTitle;
  Clickable permBack;
  std::map<uint64_t, Clickable> permDel;     // per grant
  std::map<std::string, Clickable> permAdd;  // per section key, domain type and parameter
  // Profile.
  ListState profileList;
  int profileTab = 0;
  std::array<Clickable, 2> profileTabs;
  Editor profileNameEd, profileOldEd, profileNewEd, profileAgainEd;
  int profileNameHit = 0, profileOldHit = 0, profileNewHit = 0, profileAgainHit = 0;
  Clickable profileOldReveal, profileNewReveal, profileAgainReveal;
  bool profileOldVisible = false, profileNewVisible = false, profileAgainVisible = false;
  Clickable profileNameSave, profilePassSave;
  // Audit.
  GutterListState auditList;
  ListState auditDetailList;
  Editor auditServerEd, auditUserEd, auditCommandEd, auditHourEd, auditMinEd;
  bool auditDetailOn = false;
  std::string auditServerQ, auditUserQ, auditCommandQ;
  service::Time auditFromQ, auditToQ;
  service::Time auditFrom, auditTo;  // the bounds chosen in the picker (local, whole minutes)
  std::string auditTimeNote;         // the range message last shown
  int auditServerHit = 0, auditUserHit = 0, auditCommandHit = 0;
  Clickable auditBack, auditRefresh;
  ui::IPoint auditFilterOrigin;
  int auditFilterH = 0;
  ui::IRect auditFromBox, auditToBox;  // in filter-bar pixels
  std::map<uint64_t, Clickable> auditDetailHits;
  // The picker: 0 closed, 1 the start bound, 2 the end bound.
  int auditPick = 0;
  int auditPickYear = 0, auditPickMonth = 0, auditPickDay = 0, auditPickHour = 0, auditPickMinute = 0;
  int auditHourHit = 0, auditMinHit = 0;
  Clickable auditFromBtn, auditToBtn, auditPickPrev, auditPickNext;
  std::array<Clickable, 42> auditDayBtn;
  Clickable auditHourUp, auditHourDown, auditMinUp, auditMinDown, auditPickClear, auditPickOK;
  int auditPickScrim = 0, auditPickCard = 0;
  // The detail view's copy of one record.
  std::string auditDetailCommand, auditDetailOutput;
  bool auditDetailSaved = false;
  Clickable auditDetailClose;
  int auditDetailScrim = 0;
  // The picker's "now" (today and an unset bound's start); tests set it.
  std::function<std::chrono::system_clock::time_point()> wallClock;

  // ---- the record ----
  // One critical section; the field groups copied whole, lists and the
  // editor's body shared, the transfer record copied.
  snap snapshot() const;
  // A redraw request; any thread, never under mu.
  void invalidate() const;
  // Starts fn as a background task of the record's set (nothing once the
  // record is being destroyed).
  void spawn(std::function<void()> fn);
  TimePoint now() const { return clock ? clock() : ui::Clock::now(); }
  // The one-shots of a frame's snapshot applied to the widgets, each then
  // cleared in the record under mu (fillProfile and closeMember only while
  // they still hold the snapshot's value). Window thread.
  void applyOneShots(const snap& s);
  // Claims busy; under the same lock copies the token and the current team.
  busyClaim claimBusy(std::string* tokenOut = nullptr, uint64_t* teamOut = nullptr);

  // ---- banner ----
  void noteBannerLocked(const Error* err, const std::string& msg);
  void bannerMsg(const Error* err, const std::string& msg);
  void bannerMsg(const Status& st, const std::string& msg = "");
  void dismissError();
  void clearBannerIfBadLocked();
  void clearBannerIfInfoLocked();
  void clearBannerLocked();

  // ---- pages ----
  void openPage(Page p);

  // ---- command audit (window thread, but reloadAudit) ----
  // Opens the audit page for a team the user owns or administers; else nothing.
  void openAudit(Team team);
  // Sends the filters as a new query when they differ from the last one.
  void syncAuditQuery();
  // The range message, once per change.
  void noteAuditTime(const std::string& text);
  // Starts a load of the stored query.
  void refreshAudit();
  // auditLoading, read under mu.
  bool auditBusy() const;
  void openAuditDetail(const CommandRecord& rec);
  void closeAuditDetail();

  // ---- account and session ----
  bool submitAuth(bool registering);
  void enterHome(const std::string& token, const std::string& email, const std::string& name,
                 const std::vector<Team>& teams);
  static uint64_t pickTeam(const std::vector<Team>& teams, uint64_t preferred);
  void restore();
  void reportOpen();
  void logout();
  void selectTeam(uint64_t id);
  void openTeamHome(uint64_t id);
  Result<std::string> sessionPath() const;
  // The user's own configuration folder (platform::userConfigDir); one that
  // is refused is said once on stderr, and no session is stored then.
  Result<std::string> userConfigFolder();
  Result<diskSession> loadSession();
  // Queued on the session writer; its error is not reported.
  void saveSession(const std::string& token, const std::string& email, const std::string& name,
                   uint64_t team, const std::string& url);
  void clearSession();
  // Before the process ends: the session writer's queue (a sign-out's
  // removal of the stored session and its token) and the sign-out notices
  // get at most `budget` together. False when something was cut off.
  bool finishBeforeExit(std::chrono::milliseconds budget);

  // ---- requests ----
  void reloadTerms();
  void reloadTeamList();
  void reloadMembers();
  void reloadHosts();
  void reloadPerm(uint64_t team);
  void reloadAudit(const std::string& server, const std::string& user, const std::string& command,
                   const service::Time& from, const service::Time& to);
  // The same load for a query the window thread has just taken: its
  // generation is counted there (`beginAuditLoad`), so the query typed last
  // owns the list whichever task runs first.
  int64_t beginAuditLoad();
  void reloadAudit(int64_t gen, const std::string& server, const std::string& user, const std::string& command,
                   const service::Time& from, const service::Time& to);
  bool inviteMember(const std::string& email);
  bool saveMember(uint64_t id, const std::string& name, const std::string& title);
  bool transferMember(uint64_t id);
  bool deleteMember(uint64_t id);
  void finishMember(uint64_t id);
  bool addTeam(const std::string& name);
  // The team the host form writes to: formTeam, else the current team. Read
  // when the user presses the button.
  uint64_t hostFormTeam() const;
  bool createTerm(uint64_t team, const std::string& mark, const std::string& ip, int64_t port,
                  const std::string& user, const std::string& password);
  bool updateTerm(uint64_t team, uint64_t id, const std::string& mark, const std::string& ip, int64_t port,
                  const std::string& user, const std::string& password);
  // The same on a claim of busy taken by the caller (the host form takes it
  // at the press, so that the press's check and the claim are one step).
  void updateTermClaimed(busyClaim claim, const std::string& tok, uint64_t team, uint64_t id, const std::string& mark,
                         const std::string& ip, int64_t port, const std::string& user, const std::string& password);
  bool deleteHost(uint64_t team, uint64_t host);
  // The same on the caller's claim, with its token and the current team
  // as of the claim.
  void deleteHostClaimed(busyClaim claim, const std::string& tok, uint64_t cur, uint64_t team, uint64_t host);
  void reloadChangedTerms(uint64_t team);
  using teamOp = std::function<Status(service::Deadline, const std::string& token)>;
  bool withTeam(const teamOp& op);
  bool setDefaultTeam(uint64_t team);
  bool quitTeam(uint64_t team);
  bool breakupTeam(uint64_t team);
  bool renameTeam(uint64_t team, const std::string& name);
  void reloadTeams(const std::string& token, uint64_t prev);

  // ---- file session ----
  // The session's dialer and the native pickers; tests put fakes here.
  FileDialer fileDial = sshFileDialer();
  platform::Picker* picker = &platform::nativePicker();
  FileConnPtr detachFilesLocked();
  void closeFiles();
  void resetFileUI();
  void openFiles(uint64_t host);  // a background task of its own
  void failFiles(int64_t gen, const Error& err);
  void openFilePath(const std::string& path);  // callers run these two as tasks
  void reloadFiles();
  void retryFiles();
  // Dials the session's host again (its credential fetched anew) after the
  // connection `dead` dropped, and lists path; runs in the caller's task.
  void redialFiles(const std::string& path, const FileConnPtr& dead);
  void refreshFiles(int64_t seq);
  // ---- file actions (window thread; the remote work runs as tasks) ----
  struct fileClaim {
    FileConnPtr conn;
    int64_t gen = 0;
    bool ok = false;
  };
  fileClaim beginFileAction();
  void finishFileAction(int64_t gen, const Status& result, bool reload);
  void createFolder(const std::string& name);
  void createTextFile(const std::string& name);
  void renameEntry(const std::string& oldName, const std::string& newName);
  void deleteEntries(const std::vector<fileItem>& entries, const std::vector<std::string>& names);
  void openMove(const std::vector<fileItem>& entries, const std::vector<std::string>& names,
                const std::string& src);
  void loadMoveDir(const std::string& path);
  void confirmMove(const std::string& typed, const std::string& browsed, const std::string& browseErr,
                   bool current);
  bool moveEntries(const std::string& src, const std::vector<fileItem>& items, const std::string& target);
  // ---- transfers (each flow one background task) ----
  void promptUpload();
  void runUploads(const FileConnPtr& conn, int64_t gen, const std::vector<sshsess::UploadJob>& jobs,
                  const std::vector<std::string>& lines);
  void promptDownload(const std::string& name);
  void promptDownloadDir(const std::string& name);
  // Under mu: the progress panel shows the end of a transfer of total items,
  // ok of them done; its failures stay listed and a banner counts them.
  // verb: "上传" or "下载".
  void endTransferLocked(int done, const std::vector<std::string>& lines, int64_t ok, int64_t total,
                         const std::string& verb);
  // ---- text editor ----
  void openFileEditor(const std::string& name);
  void loadFileEditor(const FileConnPtr& conn, int64_t gen, const std::string& path);
  void saveFileEditor(const std::string& text);
  bool editorDirty(const std::string& body);
  bool dismissEditor(const std::string& body);
  void closeEditor();
  // Under mu: the editor closed and emptied.
  void clearEditorLocked();
  bool canSaveEditor(const snap& s);
  // Every road away from a dirty editor asks first: false when the close
  // question was raised; its "关闭" then runs then().
  bool leaveEditorFirst(std::function<void()> then);

  // ---- team list, team actions and dialogs (window thread) ----
  Dims layoutTeamPage(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutManageTeam(const Theme& th, Ctx& ctx, const Team& t);
  void takeTeamAction(Ctx& ctx, const std::vector<Team>& visible);
  Dims layoutTeamActionPop(const Theme& th, Ctx& ctx, const std::vector<Team>& visible);
  Dims layoutTeamActionCard(const Theme& th, Ctx& ctx, const Team& t);
  Dims layoutTeamCreateModal(const Theme& th, Ctx& ctx);
  Dims layoutTeamRenameModal(const Theme& th, Ctx& ctx);
  Dims layoutTeamConfirmModal(const Theme& th, Ctx& ctx, const snap& s);
  // ---- members, invitation and member editing (window thread) ----
  Dims layoutMembers(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutMemberRow(const Theme& th, Ctx& ctx, bool owns, const Member& m);
  Dims layoutInviteModal(const Theme& th, Ctx& ctx);
  Clickable& memberHit(uint64_t id);
  void openMemberEdit(const Member& m);
  void closeMemberEdit();
  Dims layoutMemberEdit(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutMemberTabs(const Theme& th, Ctx& ctx);
  Dims layoutMemberBasic(const Theme& th, Ctx& ctx, const Member& m);
  Dims layoutMemberAction(const Theme& th, Ctx& ctx, Clickable& btn, std::string_view label, const Member& m);
  Dims layoutMemberConfirm(const Theme& th, Ctx& ctx);
  void submitMemberProfile(uint64_t id);

  // ---- profile page (window thread; the requests run as tasks) ----
  Dims layoutProfile(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutProfileTabs(const Theme& th, Ctx& ctx);
  Dims layoutProfileName(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutProfilePassword(const Theme& th, Ctx& ctx, const snap& s);
  void submitProfileName();
  void submitProfilePassword();
  void saveProfileName(const std::string& name);
  // Wipes both passwords before it returns.
  void saveProfilePassword(std::string& current, std::string& next);
  void applyProfileName(const service::User& user);
  void clearProfileErrorLocked();

  // ---- permission pages (window thread; the changes run as tasks) ----
  void openPerm(uint64_t team);
  void openHostPerm(uint64_t team, const Term& host);
  Dims layoutPerm(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutPermTitle(const Theme& th, Ctx& ctx);
  Dims layoutPermBody(const Theme& th, Ctx& ctx, const snap& s);
  Dims layoutPermCards(const Theme& th, Ctx& ctx, const snap& s);
  int layoutPermCard(const Theme& th, Ctx& ctx, const snap& s, size_t i, int top);
  int layoutPermBox(const Theme& th, Ctx& ctx, const snap& s, size_t i, int top, int left);
  Dims layoutPermHolder(const Theme& th, Ctx& ctx, const service::PermHolder& h);
  Clickable& permDelHit(uint64_t grant);
  Clickable& permAddHit(const std::string& key);
  Dims layoutPermSearch(const Theme& th, int i, int top, int left, Ctx& ctx);
  Dims layoutPermField(const Theme& th, int i, Ctx& ctx);
  Dims layoutPermPop(const Theme& th, int titleH, Ctx& ctx, const snap& s);
  // The team and the host of a change are taken together at the click.
  void deletePerm(uint64_t team, uint64_t host, uint64_t grant);
  void addPerm(uint64_t team, uint64_t host, const std::string& key, const std::string& type, uint64_t param);
  using permOp = std::function<Status(service::Deadline, const std::string& token)>;
  void changePerm(uint64_t team, uint64_t host, const permOp& op);

  // ---- terminals and command reporting ----
  std::string termTitle(uint64_t host) const;
  void connect(uint64_t host);
  Status openTermWindow(const std::vector<termview::Pane>& panes);
  Status launchTerm(const std::string& pageUrl);
  Result<std::vector<termview::Host>> listTermHosts(uint64_t team);
  Result<termview::OpenedTerminal> openShellIn(uint64_t team, uint64_t host);
  // Opens the named sessions' shells in tasks and hands them to the bridge.
  void openEarly(std::vector<termview::EarlyShell> shells);
  void reportCommand(uint64_t team, uint64_t host, const termview::Command& cmd);
  void noteEchoID(const std::string& token, uint64_t team, uint64_t host, uint64_t seq, uint64_t id);
  void applyEcho(const std::string& token, uint64_t team, uint64_t host, uint64_t seq, const std::string& output);
  void putEcho(const std::string& token, uint64_t team, uint64_t host, uint64_t id, const std::string& output);
  // Empties both pairing maps (sign-out).
  void clearEchoes();
  // Hands the bridge listTermHosts and openShellIn as its directory and
  // reportCommand as its command hook, each call entering the task set.
  void wireBridge();

  // ---- update check ----
  void fetchPublishedVersion();
  Status openURL(const std::string& addr);
  Status openOfficialSite();
};

// The one record, with its services set to the real ones.
std::unique_ptr<App> newApp(std::shared_ptr<const service::Client> client, std::shared_ptr<IBridge> bridge,
                            std::string serviceURL);

// Starts exe as a terminal window process: the arguments "--term -" and the
// page URL on its standard input; nothing else of ours is inherited.
Result<pid_t> startTermWindow(const std::string& exe, const std::string& pageUrl);

// The real bridge behind the shell's interface.
std::shared_ptr<IBridge> bridgeOf(std::shared_ptr<termview::Bridge> bridge);

// "v" + the program's version, trimmed, one leading "v" and then one "V" dropped.
std::string shownVersion();
std::string shownVersionOf(std::string_view version);

}  // namespace kelvaro::desktop

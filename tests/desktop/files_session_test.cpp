// The file session and its actions against a fake connection: late results
// of older sessions and listings, the one-action claim, the move browser's
// order, the editor's save and close, and the pickers' cancel.
#include "app/fixture.h"
#include "desktop/shell/files.h"
#include "files_fakes.h"

namespace kelvaro::desktop::testing {
namespace {

// Runs the app's file session against two in-memory connections, one for each host, so a test can
// fix the order in which answers arrive. SetUp signs in, fills the host list by hand and installs
// a dialer that picks the connection by IP. A test parks a dial or a server call on a latch,
// starts a competing step, then releases the latch and waits for the app to settle. Results are
// read from snapshots of the app and from the connection's call log.
class FileSession : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    who = user();
    team = svc.addTeam(who.user, "T");
    hostA = svc.addTerm(team, "alpha", "10.0.0.1", 22, "ua", "pa");
    hostB = svc.addTerm(team, "", "10.0.0.2", 22, "ub", "pb");
    signIn(who, team, Page::HostCards);
    {
      std::lock_guard l(app->mu);
      // The host list is written directly under the app's lock. The second host has an empty name,
      // which lets a test check what title is shown then.
      app->terms = std::vector<Term>{{hostA, "alpha", "10.0.0.1", 22, "ua"}, {hostB, "", "10.0.0.2", 22, "ub"}};
    }
    connA->tree["/"] = {fent("fromA", false)};
    // The file is given before the folder on purpose: the tests expect "dir" ahead of "fromB", so
    // the order shown has to come from the app and not from the server.
    connB->tree["/"] = {fent("fromB", false), fent("dir", true)};
    // Stands in for the SSH dialer. It notes the password, waits if the test has set a latch for
    // this IP, and then hands out the connection. connB is read at the moment of the dial, so a
    // test may swap in a new one between two dials.
    app->fileDial = [this](const std::string& ip, int, const std::string&, const std::string& pw) -> Result<FileConnPtr> {
      {
        // The lock ends before the latch wait below. Held across it, a parked dial to one host
        // would also block the dial to the other, and the overlap tests could not run.
        std::lock_guard l(dialMu);
        passwords.push_back(pw);
      }
      // The map is read without a lock, so a test has to put its latch in before it starts the
      // dial.
      if (auto it = dialLatch.find(ip); it != dialLatch.end()) it->second->wait();
      if (ip == "10.0.0.1") return FileConnPtr(connA);
      return FileConnPtr(connB);
    };
    app->picker = &picker;
  }
  // Opens a host as the card does and waits until its first listing stands.
  void openListed(uint64_t host) {
    app->openFiles(host);  // the whole open runs on the calling task
    auto s = app->snapshot();
    ASSERT_TRUE(s.fileOn && !s.fileLoading && s.fileErr.empty() && !s.fileEntries.empty())
        << "the first listing did not arrive: " << s.fileErr;
  }
  // The names of the current listing in the order the page shows them, so comparisons check
  // sorting as well as content.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (auto& e : app->snapshot().fileEntries) out.push_back(e.name);
    return out;
  }
  std::string banner() { return app->snapshot().banner; }

  Who who;
  uint64_t team = 0, hostA = 0, hostB = 0;
  std::shared_ptr<FakeConn> connA = std::make_shared<FakeConn>(), connB = std::make_shared<FakeConn>();
  // Keyed by IP; an address without an entry is dialed with no wait.
  std::map<std::string, std::shared_ptr<Latch>> dialLatch;
  std::mutex dialMu;
  // One entry for each dial, in order, so its size also serves as the count of dials made.
  std::vector<std::string> passwords;
  FakePicker picker;
};

TEST_F(FileSession, OpenShowsTitleDetailAndRoot) {
  openListed(hostA);
  auto s = app->snapshot();
  EXPECT_EQ(s.page, Page::Files);
  EXPECT_EQ(s.fileTitle, "alpha");
  EXPECT_EQ(s.fileDetail, "ua@10.0.0.1");
  EXPECT_EQ(s.filePath, "/");
  EXPECT_EQ(shown(), (std::vector<std::string>{"fromA"}));
  EXPECT_TRUE(s.banner.empty());
  // A host without a mark is titled with its IP once connected.
  openListed(hostB);
  EXPECT_EQ(app->snapshot().fileTitle, "10.0.0.2");
}

// Host A is parked inside the dial, before it has a connection. Host B is opened meanwhile, and
// A's connection then arrives with no session left to own it: it must be closed once, and B's
// listing, detail and connection must stay untouched.
TEST_F(FileSession, ALateConnectionOfAnOlderSessionIsClosed) {
  dialLatch["10.0.0.1"] = std::make_shared<Latch>();
  // Opening runs on the calling task, so it is spawned here; called directly, the test itself
  // would hang on the latch it has yet to release.
  app->spawn([this] { app->openFiles(hostA); });
  ASSERT_TRUE(dialLatch["10.0.0.1"]->reached()) << "A's dial did not start";
  EXPECT_EQ(app->snapshot().fileTitle, "alpha");
  // The title is known from the host list at once, while the user and address line stays empty
  // until the connection stands.
  EXPECT_TRUE(app->snapshot().fileDetail.empty());
  openListed(hostB);
  dialLatch["10.0.0.1"]->release();
  ASSERT_TRUE(waitFor([&] { return connA->closed() == 1; })) << "A's late connection was not closed";
  ASSERT_TRUE(settle());
  EXPECT_EQ(shown(), (std::vector<std::string>{"dir", "fromB"}));
  EXPECT_EQ(app->snapshot().fileDetail, "ub@10.0.0.2");
  EXPECT_EQ(connB->closed(), 0);
}

// Here A is already connected and parked in its first listing. Opening B must close A's connection
// before that listing returns, and the listing, once released, must not replace B's rows.
TEST_F(FileSession, ALateListingOfAnOlderSessionIsDropped) {
  auto latch = connA->hold("ReadDir /");
  app->spawn([this] { app->openFiles(hostA); });
  ASSERT_TRUE(latch->reached()) << "A's listing did not start";
  openListed(hostB);
  EXPECT_TRUE(waitFor([&] { return connA->closed() == 1; })) << "A was not closed by B's open";
  latch->release();
  ASSERT_TRUE(settle());
  EXPECT_EQ(shown(), (std::vector<std::string>{"dir", "fromB"}));
}

// Both reloads belong to the same session and folder, so neither the connection nor the path can
// tell them apart. What counts is which one was started last, not which one answers last.
TEST_F(FileSession, OfTwoOverlappingReloadsTheLastStartedWins) {
  openListed(hostB);
  auto first = connB->hold("ReadDir /");
  app->spawn([this] { app->reloadFiles(); });
  ASSERT_TRUE(first->reached());
  // The second reload answers at once with another listing.
  {
    std::lock_guard l(connB->mu);
    // With the latch out of the map the second reload passes straight through, while the first
    // stays parked on the latch held in the local variable.
    connB->latches.erase("ReadDir /");
    connB->tree["/"] = {fent("newer", false)};
  }
  app->spawn([this] { app->reloadFiles(); });
  ASSERT_TRUE(waitFor([&] { return shown() == std::vector<std::string>{"newer"}; }));
  {
    std::lock_guard l(connB->mu);
    // Changed once more before the release, so a late answer from the first reload could show up
    // as "older" and be told from "newer".
    connB->tree["/"] = {fent("older", false)};
  }
  first->release();
  ASSERT_TRUE(settle());
  EXPECT_EQ(shown(), (std::vector<std::string>{"newer"}));
  EXPECT_FALSE(app->snapshot().fileLoading);
}

// Closes the page while a folder is still being listed. The late answer must bring back neither
// rows nor the loading state, and the connection is closed exactly once.
TEST_F(FileSession, ClosingDuringAListingDropsItAndClosesTheConnection) {
  openListed(hostB);
  auto latch = connB->hold("ReadDir /dir");
  app->spawn([this] { app->openFilePath("/dir/"); });
  ASSERT_TRUE(latch->reached());
  // The path changes as soon as the folder is asked for, without its trailing slash, before the
  // listing arrives.
  EXPECT_EQ(app->snapshot().filePath, "/dir");
  app->closeFiles();
  latch->release();
  ASSERT_TRUE(settle());
  auto s = app->snapshot();
  EXPECT_FALSE(s.fileOn);
  EXPECT_TRUE(s.fileEntries.empty());
  EXPECT_FALSE(s.fileLoading);
  EXPECT_EQ(connB->closed(), 1);
  // The host and folder stay for a later retry; the credential's password
  // went to the dial only.
  EXPECT_EQ(passwords, (std::vector<std::string>{"pb"}));
}

// A parked Mkdir holds the claim on the session's one action. Create, rename and delete are then
// refused without a message, while moveEntries returns false and shows one. None of the refused
// calls may reach the server.
TEST_F(FileSession, OneActionAtATime) {
  openListed(hostB);
  auto mk = connB->hold("Mkdir /a");
  // The spaces around the name are dropped, so the server is asked for "/a".
  app->createFolder(" a ");
  ASSERT_TRUE(mk->reached());
  EXPECT_TRUE(app->snapshot().fileBusy);
  app->createFolder("b");
  app->createTextFile("c");
  app->renameEntry("fromB", "x");
  app->deleteEntries(app->snapshot().fileEntries.vec(), {"fromB"});
  EXPECT_TRUE(banner().empty()) << "a refused claim is silent";
  EXPECT_FALSE(app->moveEntries("/", {{"fromB", false}}, "/dir"));
  EXPECT_EQ(banner(), "正在处理，请稍候");
  mk->release();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(app->snapshot().fileBusy);
  auto log = connB->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Mkdir /a"), 1);
  // One ReadDir comes from opening the host and one from the reload after the folder was made.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& c) { return c.rfind("ReadDir", 0) == 0; }), 2)
      << "the success reloads once";
  // rfind with position 0 gives 0 when the entry starts with the text and npos otherwise. The
  // condition is therefore true just when the entry starts with none of the three prefixes.
  for (auto& c : log) EXPECT_TRUE(c.rfind("Mkdir /b", 0) && c.rfind("CreateNew", 0) && c.rfind("Rename", 0)) << c;
}

TEST_F(FileSession, NamesAndTheirMessages) {
  openListed(hostB);
  // A full-width space counts as blank too, so nothing is left of the name.
  app->createFolder("　");
  EXPECT_EQ(banner(), "名称不能为空");
  app->createFolder("a/b");
  EXPECT_EQ(banner(), "名称无效");
  app->createTextFile("fromB");  // fromB.txt is not listed: created
  ASSERT_TRUE(settle());
  {
    std::lock_guard l(connB->mu);
    // Adds the file on the server side; the client learns of it through the reload that follows,
    // and that listing is what the clash check below needs.
    connB->tree["/"].push_back(fent("notes.txt", false));
  }
  app->spawn([this] { app->reloadFiles(); });
  ASSERT_TRUE(settle());
  // Trimmed and given its extension, " notes " becomes "notes.txt", which is listed. The name is
  // refused before a request is sent, as the missing CreateNew entry in the log shows.
  app->createTextFile(" notes ");
  EXPECT_EQ(banner(), "「notes.txt」已存在");
  EXPECT_FALSE(app->snapshot().fileBusy);
  app->createTextFile("Notes");  // another case is no clash
  ASSERT_TRUE(settle());
  auto log = connB->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "CreateNew /fromB.txt"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "CreateNew /Notes.txt"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "CreateNew /notes.txt"), log.end());
  // Renaming to the same name does nothing at all, not even a reload.
  size_t before = connB->log().size();
  app->renameEntry("fromB", " fromB ");
  ASSERT_TRUE(settle());
  EXPECT_EQ(connB->log().size(), before);
  // A listed name is the server's own: one that could address another path
  // is never joined to one, while colons and backslashes are ordinary.
  for (const char* bad : {"..", ".", "a/b"}) {
    app->bannerMsg(nullptr, "");
    app->deleteEntries({}, {bad});
    EXPECT_EQ(banner(), "名称无效") << bad;
  }
  app->renameEntry("..", "fine");
  EXPECT_EQ(banner(), "名称无效");
  app->deleteEntries({}, {});
  EXPECT_EQ(banner(), "请先选择要删除的文件或文件夹");
  ASSERT_TRUE(settle());
  EXPECT_EQ(connB->log().size(), before);
  app->bannerMsg(nullptr, "");
  // With no entries passed in, neither name is known as a folder, so both are removed as files
  // with Remove and not RemoveAll.
  app->deleteEntries({}, {"backup 10:30.tar", "back\\slash"});
  ASSERT_TRUE(settle());
  app->renameEntry("colon:note.txt", "plain.txt");
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "");
  log = connB->log();
  // The exact calls in order: two deletions share a single reload at the end, and the rename is
  // followed by its own.
  EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()),
            (std::vector<std::string>{"Remove /backup 10:30.tar", "Remove /back\\slash", "ReadDir /",
                                      "Rename /colon:note.txt /plain.txt", "ReadDir /"}));
}

// The connection drops under the page: the listing shows the error, and
// both the retry and the next folder open dial the host again (with its
// credential asked anew), in the folder the user was in.
TEST_F(FileSession, ADroppedConnectionIsDialedAgainKeepingThePath) {
  connB->tree["/dir"] = {fent("inner", true)};
  connB->tree["/dir/inner"] = {fent("deep.txt", false)};
  openListed(hostB);
  app->openFilePath("/dir");
  ASSERT_EQ(app->snapshot().filePath, "/dir");
  // Counts the requests for a credential so far; the difference across a step shows whether the
  // password was fetched again or reused.
  auto credentials = [this] {
    size_t n = 0;
    for (const auto& r : svc.requests()) n += r.path.find("/credential") != std::string::npos;
    return n;
  };
  // One way to come back after a drop: the call to make and the folder that must be shown
  // afterwards. The first leaves the page in "/dir", which is where the second one starts.
  struct Road {
    const char* what;
    std::function<void()> act;
    std::string path;
  } roads[] = {
      {"retry", [this] { app->retryFiles(); }, "/dir"},
      {"a folder opened", [this] { app->spawn([this] { app->openFilePath("/dir/inner"); }); }, "/dir/inner"},
  };
  for (auto& road : roads) {
    SCOPED_TRACE(road.what);
    auto old = connB;
    old->dead = true;
    // The failure is set for the folder now shown, because that is the path the reload will ask
    // for.
    old->failing["ReadDir " + app->snapshot().filePath] = "Socket error: disconnected";
    app->spawn([this] { app->reloadFiles(); });
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->snapshot().fileErr, "Socket error: disconnected");
    auto fresh = std::make_shared<FakeConn>();
    fresh->tree = old->tree;
    // The next dial returns this connection. It has the same folders but not the failure, so a
    // good listing proves that the dead one is no longer used. The app has settled by now, so no
    // dial is reading the pointer.
    connB = fresh;
    // Taken just before the step, so the checks below count one new dial and one new credential
    // request for each round, whatever earlier rounds added.
    const size_t dials = passwords.size(), asked = credentials();
    road.act();
    ASSERT_TRUE(settle());
    auto s = app->snapshot();
    EXPECT_EQ(passwords.size(), dials + 1) << "dialed again";
    EXPECT_EQ(credentials(), asked + 1) << "the credential asked anew";
    EXPECT_EQ(s.filePath, road.path);
    EXPECT_TRUE(s.fileErr.empty()) << s.fileErr;
    EXPECT_FALSE(s.fileEntries.empty());
    EXPECT_EQ(old->closed(), 1) << "the dead connection is closed";
    // The new connection serves the actions.
    app->createFolder("made");
    ASSERT_TRUE(settle());
    auto log = fresh->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Mkdir " + road.path + "/made"), log.end());
  }
  // A live connection is only listed again.
  const size_t dials = passwords.size();
  app->retryFiles();
  ASSERT_TRUE(settle());
  EXPECT_EQ(passwords.size(), dials);
}

// Deletion follows the order of the names given, not that of the listing: the file goes, the
// folder fails, and "third" is not tried. No ReadDir follows either, as the log ends with the
// failed call.
TEST_F(FileSession, DeleteStopsAtTheFirstFailureAndKeepsTheListing) {
  openListed(hostB);
  connB->failing["RemoveAll /dir"] = "permission denied";
  auto entries = app->snapshot().fileEntries.vec();
  size_t before = connB->log().size();
  app->deleteEntries(entries, {"fromB", "dir", "third"});
  ASSERT_TRUE(settle());
  auto log = connB->log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()),
            (std::vector<std::string>{"Remove /fromB", "RemoveAll /dir"}));
  EXPECT_EQ(banner(), "permission denied");
  EXPECT_FALSE(app->snapshot().fileBusy);
}

// Two folders are asked for in the move browser and the second answers first. When the first
// answer comes in late it must change nothing, neither path nor rows.
TEST_F(FileSession, MoveBrowserShowsOnlyTheLastAnswer) {
  openListed(hostB);
  connB->tree["/a"] = {fent("ina", true)};
  connB->tree["/b"] = {fent("inb", true), fent("file", false)};
  auto la = connB->hold("ReadDir /a"), lb = connB->hold("ReadDir /b");
  app->openMove(app->snapshot().fileEntries.vec(), {"fromB"}, "/");
  ASSERT_TRUE(app->fileMoveOn);
  ASSERT_TRUE(settle());
  app->loadMoveDir(" /a ");
  app->loadMoveDir("/b/");
  ASSERT_TRUE(la->reached() && lb->reached());
  EXPECT_TRUE(app->snapshot().fileMoveLoading);
  lb->release();
  ASSERT_TRUE(waitFor([&] { return !app->snapshot().fileMoveLoading; }));
  la->release();
  ASSERT_TRUE(settle());
  auto s = app->snapshot();
  EXPECT_EQ(s.fileMovePath, "/b");
  ASSERT_EQ(s.fileMoveDirs.size(), 1u);
  // "/b" also holds a plain file; only the folder is offered, since a move needs a folder as its
  // target.
  EXPECT_EQ(s.fileMoveDirs[0].name, "inb");
  // The number of the answer shown equals that of the last request, which is how a current listing
  // is told from an outdated one.
  EXPECT_EQ(s.fileMoveEpoch, app->fileMoveWant);
  EXPECT_EQ(app->fileMoveEd.text(), "/b");
}

// Goes through the refusals of the move dialog with no connection behind it. The dialog stays open
// through them.
TEST_F(FileSession, MoveWithoutAConnection) {
  openListed(hostB);
  // Copied before closing, because closing the page empties the listing.
  auto entries = app->snapshot().fileEntries.vec();
  app->closeFiles();
  app->openMove(entries, {"fromB"}, "/");
  auto s = app->snapshot();
  EXPECT_EQ(s.fileMoveErr, "连接已关闭");
  // The target equals the source folder. That is reported first, although the listing error is set
  // and the last argument is false.
  app->confirmMove("/", s.fileMovePath, s.fileMoveErr, false);
  EXPECT_EQ(banner(), "目标就是当前目录");
  app->loadMoveDir("/dir");
  s = app->snapshot();
  app->confirmMove("/dir", s.fileMovePath, s.fileMoveErr, s.fileMoveEpoch == app->fileMoveWant);
  EXPECT_EQ(banner(), "连接已关闭");
  // The target differs from the folder last asked for, so it is refused as still in progress even
  // though the last argument says the listing is current.
  app->confirmMove("/elsewhere", s.fileMovePath, s.fileMoveErr, true);
  EXPECT_EQ(banner(), "正在处理，请稍候");
  EXPECT_TRUE(app->fileMoveOn);
}

// Closes the editor while its write is parked on the server. The late result must not bring the
// editor's text back, yet it must still release the claim, or later actions would be refused.
TEST_F(FileSession, EditorSaveAndCloseWhileSaving) {
  connB->tree["/"].push_back(fent("a.conf", false, 4));
  connB->bodies["/a.conf"] = "old\n";
  openListed(hostB);
  app->openFileEditor("a.conf");
  ASSERT_TRUE(settle());
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileEditOn);
  EXPECT_EQ(s.fileEditBody, "old\n");
  ASSERT_TRUE(app->fileEditEd.setText("new\n"));
  EXPECT_TRUE(app->editorDirty(s.fileEditBody));
  EXPECT_TRUE(app->canSaveEditor(s));
  auto w = connB->hold("WriteFile /a.conf");
  app->saveFileEditor(app->fileEditEd.text());
  ASSERT_TRUE(w->reached());
  EXPECT_TRUE(app->snapshot().fileEditSaving);
  // The text still differs from the saved body, but a second save is not offered while one is
  // running.
  EXPECT_FALSE(app->canSaveEditor(app->snapshot()));
  app->closeEditor();
  w->release();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_FALSE(s.fileBusy) << "the claim is released";
  EXPECT_FALSE(s.fileEditOn);
  EXPECT_TRUE(s.fileEditBody.empty()) << "the late result is dropped";
  app->createFolder("works");  // other actions work again
  ASSERT_TRUE(settle());
  auto log = connB->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Mkdir /works"), log.end());
}

// Files are refused in two stages: size, type and kind are checked against the listing at once,
// while the content can be judged only after it has been read. In no case may a write reach the
// server.
TEST_F(FileSession, EditorRefusals) {
  connB->tree["/"] = {fent("big.txt", false, kEditLimit + 1), fent("ok.txt", false, kEditLimit),
                      fent("pic.png", false, 1), fent("sub.txt", true), fent("bin.json", false, 3),
                      fent("app.log", false, 3), fent("gbk.txt", false, 2)};
  // The length is given because the literal holds a NUL; without it the string would end after
  // "a".
  connB->bodies["/bin.json"] = std::string("a\0b", 3);
  connB->bodies["/app.log"] = std::string("a\0b", 3);
  // 0xC4 opens a two-byte UTF-8 sequence and 0xE3 is no continuation byte, so this is not valid
  // UTF-8.
  connB->bodies["/gbk.txt"] = "\xc4\xe3";
  openListed(hostB);
  app->openFileEditor("big.txt");
  EXPECT_EQ(banner(), "文件超过 2 MiB，请下载后编辑");
  // A type that is not editable, a folder whose name looks like a text file, and a name that is
  // not in the listing get the same answer.
  for (const char* n : {"pic.png", "sub.txt", "ghost.txt"}) {
    app->bannerMsg(nullptr, "");
    app->openFileEditor(n);
    EXPECT_EQ(banner(), "该文件类型不支持编辑") << n;
  }
  EXPECT_FALSE(app->snapshot().fileEditOn);
  app->openFileEditor("bin.json");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->snapshot().fileEditErr, "该文件不是文本");
  EXPECT_EQ(banner(), "该文件不是文本");
  // A body the text area cannot show (a NUL, even in a .log; bytes that are
  // no UTF-8) is no text either: never an empty-looking editor.
  for (const char* n : {"app.log", "gbk.txt"}) {
    app->bannerMsg(nullptr, "");
    app->openFileEditor(n);
    ASSERT_TRUE(settle());
    auto s = app->snapshot();
    EXPECT_EQ(s.fileEditErr, "该文件不是文本") << n;
    EXPECT_EQ(banner(), "该文件不是文本") << n;
    EXPECT_EQ(s.fileEditBody, "") << n;
    // Never saved.
    (void)app->fileEditEd.setText("changed");
    EXPECT_FALSE(app->canSaveEditor(s)) << n;
    // Called directly, past the disabled button: the save itself must refuse as well and leave no
    // claim behind.
    app->saveFileEditor("changed");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(app->snapshot().fileBusy);
  }
  auto log = connB->log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& c) { return c.rfind("WriteFile", 0) == 0; }), 0);
}

// Logging out, changing the team and opening another page are each held back while the text is
// unsaved. Each new attempt replaces the one remembered, so confirming goes to the host cards and
// does not log out.
TEST_F(FileSession, EveryRoadAwayFromUnsavedEditsAsksFirst) {
  connB->tree["/"].push_back(fent("a.md", false, 1));
  connB->bodies["/a.md"] = "x";
  openListed(hostB);
  app->openFileEditor("a.md");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app->fileEditEd.setText("xy"));
  app->logout();
  EXPECT_TRUE(app->fileEditAsk);
  EXPECT_TRUE(app->snapshot().fileOn);
  EXPECT_EQ(app->snapshot().screen, Screen::Home);
  app->selectTeam(team);
  EXPECT_TRUE(app->snapshot().fileOn);
  app->openPage(Page::HostCards);
  EXPECT_EQ(app->snapshot().page, Page::Files);
  EXPECT_TRUE(app->snapshot().fileOn);
  EXPECT_FALSE(app->dismissEditor(app->snapshot().fileEditBody));
  // The question's "关闭" closes and goes on with the road last asked about.
  app->closeEditor();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(app->fileEditAsk);
  EXPECT_FALSE(app->snapshot().fileOn);
  EXPECT_EQ(app->snapshot().page, Page::HostCards);
}

// While another folder is being listed the previous folder's rows stay: a
// row downloaded or edited then is the one of the folder it was listed in.
TEST_F(FileSession, RowsShownDuringAListingOpenInTheirOwnFolder) {
  connB->tree["/"].push_back(fent("a.conf", false, 4));
  connB->bodies["/a.conf"] = "root\n";
  connB->tree["/dir"] = {fent("dir", true), fent("fromB", false)};
  openListed(hostB);
  auto held = connB->hold("ReadDir /dir");
  app->spawn([this] { app->openFilePath("/dir"); });
  ASSERT_TRUE(held->reached());
  auto s = app->snapshot();
  ASSERT_EQ(s.filePath, "/dir");
  // The folder the rows belong to is kept apart from the path being opened; the two differ until
  // the new listing arrives.
  ASSERT_EQ(s.fileListed, "/");
  ASSERT_EQ(shown(), (std::vector<std::string>{"dir", "a.conf", "fromB"}));

  picker.paths = {"/tmp/kelvaro-down"};
  app->promptDownload("fromB");
  app->openFileEditor("a.conf");
  // Polls the log instead of settling, since the listing of "/dir" is still parked at this point.
  EXPECT_TRUE(waitFor([&] {
    auto l = connB->log();
    return std::find(l.begin(), l.end(), "Read /a.conf") != l.end() &&
           std::find(l.begin(), l.end(), "Download /fromB /tmp/kelvaro-down") != l.end();
  })) << "the download and the editor went to the listed folder";
  EXPECT_EQ(app->snapshot().fileEditPath, "/a.conf");
  held->release();
  ASSERT_TRUE(settle());
  s = app->snapshot();
  EXPECT_EQ(s.fileListed, "/dir");
  EXPECT_EQ(shown(), (std::vector<std::string>{"dir", "fromB"}));

  // Once listed, the same names are the new folder's.
  app->promptDownload("fromB");
  ASSERT_TRUE(settle());
  auto log = connB->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Download /dir/fromB /tmp/kelvaro-down"), log.end());
}

// Cancelling a picker is no error and must leave no message, claim or server call. Other picker
// failures are shown, and neither kind may leave the session busy.
TEST_F(FileSession, PickerCancelIsSilentAndClaimsNothing) {
  openListed(hostB);
  picker.err = Error(platform::ErrPickCanceled, "canceled");
  app->promptUpload();
  app->promptDownload("fromB");
  app->promptDownloadDir("dir");
  ASSERT_TRUE(settle());
  // Shows that each of the three prompts did reach the picker, so the silence checked next comes
  // from the cancel.
  EXPECT_EQ(picker.calls, 3);
  EXPECT_TRUE(banner().empty());
  auto log = connB->log();
  EXPECT_EQ(log.size(), 1u) << "nothing but the first listing";
  picker.err = Error("无法打开选择窗口");
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "无法打开选择窗口");
  EXPECT_FALSE(app->snapshot().fileBusy);
  // A folder to download whose name could not be typed is refused.
  picker.err.reset();
  picker.paths = {"/tmp"};
  // A colon is fine in a name on the server, as the rename test shows, but this folder would have
  // to be created locally under that name.
  app->promptDownloadDir("a:b");
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "名称无效");
  // Nothing usable picked.
  picker.paths = {"/nonexistent-" + std::to_string(::getpid())};
  app->promptUpload();
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner(), "上传失败");
  auto s = app->snapshot();
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->total, 1);
  // A failed item counts as done too, so done reaches total even when nothing was uploaded.
  EXPECT_EQ(s.fileUpload->done, 1);
  ASSERT_EQ(s.fileUpload->errors.size(), 1u);
  EXPECT_FALSE(s.fileBusy);
}

}  // namespace
}  // namespace kelvaro::desktop::testing

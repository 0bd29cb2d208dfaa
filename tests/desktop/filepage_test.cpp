// The file page: its pure texts and geometry as tables, and headless frames
// of the page over the record with a fake connection: the listing's states,
// the crumbs, the views, the editor's view and its close question, the
// transfer panel and the shortcuts.
#include <cstdlib>
#include <ctime>

#include "files_page_fixture.h"

namespace kelvaro::desktop::testing {
namespace {

using ui::Key;
using ui::Mods;
using ui::test::HeadlessUi;

// ---- tables ----------------------------------------------------------------

TEST(FilePageTexts, FormatSize) {
  // The unit is chosen from the byte count before rounding, so one byte short of a megabyte still
  // reads 1024.0 KB. KB and MB show one decimal, GB two. 1280 bytes are exactly 1.25 KB, and the
  // tie goes to the even digit, 1.2. Folders and negative sizes get a dash.
  struct {
    int64_t n;
    bool dir;
    const char* want;
  } cases[] = {{0, false, "0 B"},          {1023, false, "1023 B"},        {1024, false, "1.0 KB"},
               {1280, false, "1.2 KB"},    {1792, false, "1.8 KB"},        {1048575, false, "1024.0 KB"},
               {1048576, false, "1.0 MB"}, {1073741823, false, "1024.0 MB"}, {1073741824, false, "1.00 GB"},
               {4096, true, "—"},          {-1, false, "—"}};
  for (auto& c : cases) EXPECT_EQ(formatSize(c.n, c.dir), c.want) << c.n;
}

TEST(FilePageTexts, FormatModKindAndMeta) {
  // The expected text is in UTC, so the zone is fixed first; tzset makes the C library read the
  // changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatMod({}), "—");
  EXPECT_EQ(formatMod(std::chrono::system_clock::from_time_t(1709802300)), "2024-03-07 09:05");
  // A folder's meta text is its kind alone, while a file's joins kind and size. An extension with
  // no kind of its own, here ".gz", falls back to the general file label.
  struct {
    fileItem e;
    const char* kind;
    const char* meta;
  } cases[] = {{{"src", true, 0}, "文件夹", "文件夹"},
               {{"a.txt", false, 2048}, "文本", "文本  ·  2.0 KB"},
               {{"a.tar.gz", false, 10}, "文件", "文件  ·  10 B"}};
  for (auto& c : cases) {
    EXPECT_EQ(fileKindLabel(c.e), c.kind) << c.e.name;
    EXPECT_EQ(fileTileMeta(c.e), c.meta) << c.e.name;
  }
}

TEST(FilePageTexts, CrumbsAndServerLabel) {
  // Flattens each crumb to "label=path" so that a whole trail compares as one list. The root crumb
  // has an empty label.
  auto labels = [](std::string_view p) {
    std::vector<std::string> out;
    for (auto& c : remoteCrumbs(p)) out.push_back(c.Label + "=" + c.Path);
    return out;
  };
  EXPECT_EQ(labels("/"), (std::vector<std::string>{"=/"}));
  // Doubled and trailing slashes make no crumbs of their own, and each path is built up cleanly
  // from the parts before it.
  EXPECT_EQ(labels("/var//log/"), (std::vector<std::string>{"=/", "var=/var", "log=/var/log"}));
  EXPECT_EQ(fileServerLabel("web", "root@10.0.0.1"), "web（root@10.0.0.1）");
  // A name of blanks counts as no name and gets the general word for a host. A blank address also
  // drops the brackets.
  EXPECT_EQ(fileServerLabel("  ", "u@h"), "主机（u@h）");
  EXPECT_EQ(fileServerLabel("", " "), "主机");
}

TEST(FilePageTexts, ControlAndBidiCharactersAreShownReplaced) {
  // The three bytes are U+FFFD in UTF-8. The literal is split because "b" would otherwise be read
  // as one more hex digit of the last escape.
  EXPECT_EQ(fileShownName("a\nb"), "a\xEF\xBF\xBD" "b");
  // Only the escape byte is replaced; the rest of the sequence stays as plain text.
  EXPECT_EQ(fileShownName("x\x1b[31m"), "x\xEF\xBF\xBD[31m");
  // U+202E turns the direction of the text after it, so the name would look as if it ended in
  // ".txt" while it really ends in ".exe".
  EXPECT_EQ(fileShownName("abc\u202Etxt.exe"), "abc\xEF\xBF\xBDtxt.exe");
  EXPECT_EQ(fileShownName("中文.txt"), "中文.txt");
}

TEST(FilePageGeometry, TileColumns) {
  struct {
    // At 1000 px the sides take 32, leaving 968. With a gap of 8 and a least width of 216, (968 +
    // 8) / 224 gives 4 columns, and (968 - 24) / 4 gives 236 each. Narrow pages still get one
    // column, and the width never falls to 0.
    int w, cols, width;
  } cases[] = {{1000, 4, 236}, {480, 2, 220}, {240, 1, 208}, {20, 1, 20}, {0, 1, 1}};
  for (auto& c : cases) {
    auto t = fileTileCols(c.w, 16, 216, 8);
    EXPECT_EQ(t.cols, c.cols) << c.w;
    EXPECT_EQ(t.width, c.width) << c.w;
  }
}

TEST(FilePageGeometry, RowAndTileHitTests) {
  // Item 2 is the first one in view and is scrolled 10 px out, so it spans y -10 to 30. Hence 29
  // still hits 2, 30 hits 3 and -11 hits 1. At 5000 the sum gives item 127, past the 100 entries,
  // so the answer is -1.
  fileHitGeom list;
  list.rowH = 40;
  list.first = 2;
  list.offset = 10;
  struct {
    float y;
    int want;
  } rows[] = {{0, 2}, {29, 2}, {30, 3}, {-1, 2}, {-11, 1}, {5000, -1}};
  for (auto& c : rows) EXPECT_EQ(fileItemAt(list, 100, {50, c.y}), c.want) << c.y;
  EXPECT_EQ(fileItemAt(list, 3, {50, 30}), -1) << "past the last entry";

  // Columns repeat every 236 + 8 = 244 px from x 16, so the second starts at 260 and x 252 to 259
  // is gap. Rows repeat every 72 px from y 8, with tiles 64 high, so y 72 to 79 is gap. With nine
  // tiles, the third row holds only tile 8.
  fileHitGeom t{true, 0, 0, 0, 4, 8, 72, 64, 16, 8, 236};
  struct {
    float x, y;
    int want;
  } tiles[] = {{16, 8, 0},      {251, 8, 0},  {252, 8, -1} /* gap */, {260, 8, 1},  {16, 72, -1} /* row gap */,
               {16, 80, 4},     {15, 10, -1}, {1000, 10, -1},         {16, 152, 8}, {260, 152, -1} /* none */};
  for (auto& c : tiles) EXPECT_EQ(fileItemAt(t, 9, {c.x, c.y}), c.want) << c.x << "," << c.y;
  // Scrolled into the list: item 0 is the spacer, so row r is item r+1.
  t.first = 2;
  // Tile 4 is in row 1, which is item 2 and so the first in view; it starts 5 px above the edge.
  // Without the spacer row 1 is item 1, one pitch of 72 higher: -5 - 72 = -77.
  t.offset = 5;
  EXPECT_EQ(fileItemRect(t, 4), (ui::IRect{16, -5, 252, 59}));
  t.spacer = 0;
  EXPECT_EQ(fileItemRect(t, 4), (ui::IRect{16, -77, 252, -13}));
}

TEST(FilePageGeometry, IconRects) {
  // The height is about four fifths of the width: 28 gives 22 and 32 gives 26. A requested size of
  // 4 still gives an 8 by 6 icon. The body starts above the tab's lower edge, so the two overlap
  // and no seam shows.
  struct {
    int s;
    ui::ISize size;
    ui::IRect tab, body;
  } cases[] = {{4, {8, 6}, {0, 1, 3, 3}, {0, 1, 8, 6}},
               {16, {16, 13}, {0, 2, 7, 5}, {0, 3, 16, 13}},
               {28, {28, 22}, {0, 3, 12, 8}, {0, 5, 28, 22}},
               {30, {30, 24}, {0, 3, 13, 9}, {0, 6, 30, 24}},
               {32, {32, 26}, {0, 4, 14, 10}, {0, 6, 32, 26}}};
  for (auto& c : cases) {
    auto g = folderIconRects(c.s);
    EXPECT_EQ(g.size, c.size) << c.s;
    EXPECT_EQ(g.tab, c.tab) << c.s;
    EXPECT_EQ(g.body, c.body) << c.s;
  }
  // The width is set to 30 and the height follows the ratio: 16 * 30 / 14 is 34.3, rounded to 34.
  EXPECT_EQ(scaledIconSize({14, 16}, 30), (ui::ISize{30, 34}));
  // The icon is centred in its slot: (36 - 30) / 2 = 3 and (36 - 24) / 2 = 6. An icon larger than
  // the slot starts at 0 and not at a negative offset.
  EXPECT_EQ(iconSlotOffset({30, 24}, 36), (ui::IPoint{3, 6}));
  EXPECT_EQ(iconSlotOffset({30, 34}, 36), (ui::IPoint{3, 1}));
  EXPECT_EQ(iconSlotOffset({40, 40}, 36), (ui::IPoint{0, 0}));
}

TEST(FilePageKeys, ShortcutTable) {
  using S = fileShortcut;
  // The base state has exactly one listed entry selected, so F2 and Enter would work unless a case
  // takes that away.
  fileKeyState base;
  base.path = "/a";
  base.entries = std::vector<fileItem>{{"d", true, 0}, {"f.txt", false, 3}};
  base.sel = {"d"};
  // Most Escape cases set two neighbouring layers, which together fix the closing order: close
  // question, move, properties, delete, rename, new folder, new text file, menu, editor. Loading
  // blocks only F5; a running action blocks F2 and the new folder, but neither F5 nor Enter. A
  // modifier too many turns a shortcut off.
  struct Case {
    const char* what;
    Key key;
    Mods mods;
    std::function<void(fileKeyState&)> set;
    S want;
  } cases[] = {
      {"esc nothing", Key::Escape, ui::ModNone, [](auto&) {}, S::None},
      {"esc ask over move", Key::Escape, ui::ModNone, [](auto& k) { k.editAsk = k.move = true; }, S::CloseEditAsk},
      {"esc move", Key::Escape, ui::ModNone, [](auto& k) { k.move = k.prop = true; }, S::CloseMove},
      {"esc prop", Key::Escape, ui::ModNone, [](auto& k) { k.prop = k.del = true; }, S::CloseProp},
      {"esc delete", Key::Escape, ui::ModNone, [](auto& k) { k.del = k.rename = true; }, S::CloseDelete},
      {"esc rename", Key::Escape, ui::ModNone, [](auto& k) { k.rename = k.mkdir = true; }, S::CloseRename},
      {"esc mkdir", Key::Escape, ui::ModNone, [](auto& k) { k.mkdir = k.newTxt = true; }, S::CloseMkdir},
      {"esc newtxt", Key::Escape, ui::ModNone, [](auto& k) { k.newTxt = k.menu = true; }, S::CloseNewTxt},
      {"esc menu", Key::Escape, ui::ModNone, [](auto& k) { k.menu = k.editorOn = true; }, S::CloseMenu},
      {"esc editor", Key::Escape, ui::ModNone, [](auto& k) { k.editorOn = true; }, S::DismissEditor},
      {"f5", Key::F5, ui::ModNone, [](auto&) {}, S::Reload},
      {"f5 loading", Key::F5, ui::ModNone, [](auto& k) { k.loading = true; }, S::None},
      {"f5 busy", Key::F5, ui::ModNone, [](auto& k) { k.busy = true; }, S::Reload},
      {"shift f5", Key::F5, ui::ModShift, [](auto&) {}, S::None},
      {"super f5", Key::F5, ui::ModSuper, [](auto&) {}, S::None},
      {"alt up", Key::Up, ui::ModAlt, [](auto& k) { k.loading = true; }, S::GoUp},
      {"alt up root", Key::Up, ui::ModAlt, [](auto& k) { k.path = "/"; }, S::None},
      {"up", Key::Up, ui::ModNone, [](auto&) {}, S::None},
      {"f2", Key::F2, ui::ModNone, [](auto&) {}, S::Rename},
      {"ctrl f2", Key::F2, ui::ModCtrl, [](auto&) {}, S::None},
      {"f2 two", Key::F2, ui::ModNone, [](auto& k) { k.sel = {"d", "f.txt"}; }, S::None},
      {"f2 unlisted", Key::F2, ui::ModNone, [](auto& k) { k.sel = {"gone"}; }, S::None},
      {"f2 busy", Key::F2, ui::ModNone, [](auto& k) { k.busy = true; }, S::None},
      {"enter", Key::Enter, ui::ModNone, [](auto& k) { k.loading = k.busy = true; }, S::Open},
      {"shift enter", Key::Enter, ui::ModShift, [](auto&) {}, S::None},
      {"enter none", Key::Enter, ui::ModNone, [](auto& k) { k.sel.clear(); }, S::None},
      {"ctrl shift n", Key::N, ui::ModCtrl | ui::ModShift, [](auto&) {}, S::NewFolder},
      {"ctrl alt shift n", Key::N, ui::ModCtrl | ui::ModShift | ui::ModAlt, [](auto&) {}, S::None},
      {"ctrl shift n busy", Key::N, ui::ModCtrl | ui::ModShift, [](auto& k) { k.busy = true; }, S::None},
      {"f5 under a dialog", Key::F5, ui::ModNone, [](auto& k) { k.rename = true; }, S::None},
      {"enter in the editor", Key::Enter, ui::ModNone, [](auto& k) { k.editorOn = true; }, S::None},
      {"f5 menu", Key::F5, ui::ModNone, [](auto& k) { k.menu = true; }, S::None},
  };
  for (auto& c : cases) {
    // Each case changes a fresh copy, so no flag carries over into the next.
    fileKeyState k = base;
    c.set(k);
    EXPECT_EQ(fileShortcutFor(c.key, c.mods, k), c.want) << c.what;
  }
}

// ---- headless frames ---------------------------------------------------------

class FilePage : public FileHostTest {
 protected:
  void SetUp() override {
    FileHostTest::SetUp();
    // The tree maps a folder's path to its listing, and bodies maps a file's path to its content.
    // The size 5 of notes.txt is the length of "hello".
    conn->tree["/"] = {fent("dir", true), fent("notes.txt", false, 5), fent("blob.bin", false, 9)};
    conn->tree["/dir"] = {fent("inner", false)};
    conn->bodies["/notes.txt"] = "hello";
  }
  // The entries are counted right after openFiles, with no wait between, so tests that start here
  // can rely on the listing being there.
  void openListed() {
    app->openFiles(host);
    ASSERT_EQ(app->snapshot().fileEntries.size(), 3u);
  }
  // The snapshot is taken inside the callback, so the frame shows the record as it is when laid
  // out. The close question comes after the page, which puts it on top and lets a question raised
  // by this very frame appear at once.
  const ui::FrameResult& frame() {
    return ui.frame([this](ui::Ctx& c) {
      snap s = app->snapshot();
      layoutFilePage(*app, th, c, s);
      if (app->fileEditAsk) layoutFileEditAsk(*app, th, c);
    });
  }
  // Input handled in one frame can change state that only a later frame draws, so several are run.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  const ui::AreaInfo* button(std::string_view label) {
    // The topmost of that name (a dialog's over the page's).
    const auto& all = ui.areas();
    // Areas laid out later lie on top, so the search runs from the back. It returns null when no
    // area has the label.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->semantics.description == label) return &*it;
    return nullptr;
  }
  // The position comes from the last frame laid out, so call settle or frame after changing state.
  // The press is only queued; the frame after it delivers it.
  void clickOn(const ui::AreaInfo* a) {
    ASSERT_NE(a, nullptr);
    ui.click(float(a->rect.x0 + 2), float(a->rect.y0 + 2));
    frame();
  }
  // Compares whole log entries, so reads of "/dir" do not count for "/".
  int reads(const std::string& p) {
    int n = 0;
    for (auto& c : conn->log()) n += c == "ReadDir " + p;
    return n;
  }
  bool shown(std::string_view t) { return ui.findText(t) != nullptr; }
  void openEditor() {
    app->openFileEditor("notes.txt");
    // The file is loaded in the background: idle waits for that to end, and the frames after it
    // bring the text into the editor.
    idle();
    settle();
    ASSERT_EQ(app->fileEditEd.text(), "hello");
  }
};

TEST_F(FilePage, ListingStates) {
  // Rows win over both other states: the connecting text and the error with its retry button
  // appear only while there are no rows. List mode keeps its column header even over an empty
  // folder.
  struct Case {
    const char* what;
    bool loading;
    std::string err;
    bool entries, list;
    std::vector<std::string> want, absent;
  } cases[] = {
      {"connecting", true, "", false, false, {"正在连接"}, {"此目录为空"}},
      {"error", false, "连接 x 失败: refused", false, false, {"连接 x 失败: refused", "重试"}, {"正在连接"}},
      {"empty tiles", false, "", false, false, {"此目录为空"}, {"名称"}},
      {"empty list keeps the header", false, "", false, true, {"此目录为空", "名称", "修改时间"}, {}},
      {"old rows stay while loading", true, "", true, true, {"dir", "notes.txt"}, {"正在连接"}},
      {"an error with rows keeps the rows", false, "bad", true, false, {"dir"}, {"bad", "重试"}},
  };
  for (auto& c : cases) {
    {
      // The record is set by hand, so a passing state such as loading with old rows holds still
      // while the frames run. The block ends the lock before they start.
      std::lock_guard l(app->mu);
      app->fileOn = true;
      app->filePath = "/";
      app->fileLoading = c.loading;
      app->fileErr = c.err;
      app->fileEntries = c.entries ? std::vector<fileItem>{{"dir", true, 0}, {"notes.txt", false, 5}} : std::vector<fileItem>{};
    }
    app->fileListMode = c.list;
    settle();
    for (auto& t : c.want) EXPECT_TRUE(shown(t)) << c.what << ": " << t;
    for (auto& t : c.absent) EXPECT_FALSE(shown(t)) << c.what << ": " << t;
  }
}

TEST_F(FilePage, RetryRunsTheRetry) {
  {
    std::lock_guard l(app->mu);
    app->fileOn = true;
    app->fileHost = host;
    app->filePath = "/";
    app->fileErr = "SSH 登录失败: no";
  }
  settle();
  // Nothing has been read yet, because the failed state was set by hand. The retry may dial again
  // or read the folder, and either one raises the sum checked below.
  const int before = dials;
  clickOn(button("重试"));
  idle();
  EXPECT_GT(dials + reads("/"), before) << "retry reached the session";
}

TEST_F(FilePage, CrumbsOpenEarlierFoldersAndReloadTheLast) {
  openListed();
  app->openFilePath("/dir");
  settle();
  EXPECT_TRUE(shown("web（ub@10.0.0.2）"));
  ASSERT_TRUE(shown("dir"));
  const int dirReads = reads("/dir");
  // The folder shown holds only "inner", so the button named "dir" can only be the crumb.
  clickOn(button("dir"));
  idle();
  EXPECT_EQ(reads("/dir"), dirReads + 1) << "the last crumb reloads";
  EXPECT_EQ(app->snapshot().filePath, "/dir");
  // The crumb for the root carries the server's label.
  clickOn(button("web（ub@10.0.0.2）"));
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/");
}

TEST_F(FilePage, ViewSwitchAndTileRectsMatchTheHitTest) {
  openListed();
  settle();
  EXPECT_FALSE(app->fileListMode) << "tiles first";
  // Every tile's clickable sits where the hit test puts it (toolbar 48 px).
  const fileHitGeom g = fileTileGeom(ui::Ctx{}, 1000, app->fileList.position);
  for (int i = 0; i < 3; ++i) {
    const ui::AreaInfo* a = ui.area(&app->fileRows[i].click);
    ASSERT_NE(a, nullptr) << i;
    ui::IRect r = fileItemRect(g, i);
    // The hit test counts from the top of the listing, and the clickable from the top of the
    // window, so the toolbar's height is added.
    EXPECT_EQ(a->rect, (ui::IRect{r.x0, r.y0 + 48, r.x1, r.y1 + 48})) << i;
  }
  EXPECT_EQ(g.cols, 4);
  EXPECT_EQ(g.tileW, 236);
  EXPECT_TRUE(shown("文本  ·  5 B"));
  clickOn(button("列表"));
  settle();
  EXPECT_TRUE(app->fileListMode);
  EXPECT_TRUE(shown("名称"));
  EXPECT_TRUE(shown("文件夹"));
}

TEST_F(FilePage, TileRectsMatchTheHitTestWhenScrolled) {
  std::vector<sshsess::FileEntry> many;
  // Numbers from 1000 up keep all names the same length, so sorting by name keeps the order of the
  // index.
  for (int i = 0; i < 200; ++i) many.push_back(fent("f" + std::to_string(1000 + i), false, i));
  conn->tree["/"] = many;
  app->openFiles(host);
  settle();
  for (int px : {0, 30, 75, 500}) {
    // Back to the top first, so that each distance is measured from there and does not add to the
    // one before.
    app->fileList.scrollTo(0);
    frame();
    app->fileList.scrollBy(px);
    frame();
    frame();
    const fileHitGeom g = fileTileGeom(ui::Ctx{}, 1000, app->fileList.position);
    int seen = 0;
    for (int i = 0; i < 200; ++i) {
      const ui::AreaInfo* a = ui.area(&app->fileRows[i].click);
      // Tiles out of view have no area or an empty one, and there is nothing to compare.
      if (!a || a->rect.empty()) continue;
      ui::IRect r = fileItemRect(g, i);
      // A tile partly under the toolbar is cut at 48: one from -5 to 59 in the listing spans 43 to
      // 107 in the window and is expected as 48 to 107.
      r = {r.x0, std::max(r.y0 + 48, 48), r.x1, std::min(r.y1 + 48, 600)};  // clipped to the listing
      EXPECT_EQ(a->rect, r) << "tile " << i << " at " << px;
      ++seen;
    }
    // Keeps the loop from passing with next to nothing compared: more than two full rows of four
    // must have been seen.
    EXPECT_GT(seen, 8) << px;
  }
}

TEST_F(FilePage, ClickRightOfAShortNameOnlySelectsAndADoubleClickOnTheNameOpens) {
  openListed();
  app->fileListMode = true;
  settle();
  // Row 0 ("dir") spans y 88..128; the name column is 5/12 of the row.
  ui.click(300, 100);
  frame();
  // 50 ms between the presses is short enough for a double click, so what differs from the later
  // pair is only where it lands.
  ui.advance(50);
  ui.click(300, 100);
  frame();
  idle();
  EXPECT_EQ(app->fileSel, (std::vector<std::string>{"dir"}));
  EXPECT_EQ(app->snapshot().filePath, "/") << "a double click off the name does not open";
  const ui::AreaInfo* name = ui.area(&app->fileRows[0].name);
  ASSERT_NE(name, nullptr);
  EXPECT_LT(name->rect.x1, 120) << "the name's clickable covers only icon, gap and name";
  // A long pause, so that the next press starts a new double click instead of continuing the last
  // one.
  ui.advance(1000);
  ui.click(float(name->rect.x0 + 2), float(name->rect.y0 + 2));
  frame();
  ui.advance(50);
  ui.click(float(name->rect.x0 + 2), float(name->rect.y0 + 2));
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/dir");
  // A press on the header clears the selection.
  settle();
  // The selection is set by hand. y 60 is in the header, between the toolbar's end at 48 and the
  // first row at 88.
  app->fileSel = {"inner"};
  ui.click(500, 60);
  frame();
  EXPECT_TRUE(app->fileSel.empty());
}

TEST_F(FilePage, EditorBarSaveAndTheCloseQuestion) {
  openListed();
  openEditor();
  EXPECT_TRUE(shown("notes.txt"));
  EXPECT_TRUE(shown("/notes.txt"));
  EXPECT_FALSE(shown("未保存"));
  // Ctrl+S on unchanged text does nothing.
  ui.key(Key::S, ui::ModCtrl);
  frame();
  idle();
  // The fake connection keeps the last body written to it, so an empty one means that no save was
  // sent.
  EXPECT_EQ(conn->writtenBody, "");
  // The text area has the focus: typing and Tab go in.
  ASSERT_TRUE(app->fileEditEd.focused());
  // Tab usually moves the focus on, but in the text area it must go in as a character. The caret
  // is at the end of the loaded text, so "x" follows it.
  ui.key(Key::Tab);
  frame();
  ui.text("x");
  frame();
  frame();
  EXPECT_EQ(app->fileEditEd.text(), "hello\tx");
  EXPECT_TRUE(app->fileEditEd.focused()) << "Tab keeps the focus";
  EXPECT_TRUE(shown("未保存"));
  // Esc asks and keeps the edit; Esc again closes only the question.
  ui.key(Key::Escape);
  frame();
  EXPECT_TRUE(app->fileEditAsk);
  EXPECT_EQ(app->fileEditEd.text(), "hello\tx");
  // Lays the question out before the next Escape, so that this press is handled by the question
  // and not by the page.
  frame();
  ui.key(Key::Escape);
  frame();
  EXPECT_FALSE(app->fileEditAsk);
  EXPECT_TRUE(app->snapshot().fileEditOn);
  // Ctrl+S saves the edit.
  ui.key(Key::S, ui::ModCtrl);
  frame();
  idle();
  // The save ends in the background, so the unsaved mark goes away only in frames drawn after
  // idle.
  settle();
  EXPECT_EQ(conn->writtenBody, "hello\tx");
  EXPECT_FALSE(shown("未保存"));
}

TEST_F(FilePage, TheQuestionsRefusalForgetsTheRoadAndItsYesTakesIt) {
  openListed();
  openEditor();
  // Text inserted by the program makes the file unsaved too, so leaving must ask.
  app->fileEditEd.insert("!");
  settle();
  bool went = false;
  // False means that the way out is on hold: the function is kept in fileEditThen and the question
  // comes up.
  EXPECT_FALSE(app->leaveEditorFirst([&] { went = true; }));
  settle();
  const ui::AreaInfo* no = button("取消");
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(no->layer, 1) << "the question is modal";
  clickOn(no);
  EXPECT_FALSE(app->fileEditAsk);
  EXPECT_FALSE(app->fileEditThen) << "the refused road is forgotten";
  // The refusal emptied fileEditThen, so the function is handed in anew; the close button then
  // runs it and shuts the editor.
  EXPECT_FALSE(app->leaveEditorFirst([&] { went = true; }));
  settle();
  clickOn(button("关闭"));
  EXPECT_TRUE(went);
  EXPECT_FALSE(app->snapshot().fileEditOn);
}

TEST_F(FilePage, TwoEscInOneFrameCloseOneLayer) {
  openListed();
  settle();
  app->filePropOn = app->fileDeleteOn = true;
  // Both presses wait for the same frame. The first closes the properties; were the second handled
  // as well, the delete question would go unseen.
  ui.key(Key::Escape);
  ui.key(Key::Escape);
  frame();
  EXPECT_FALSE(app->filePropOn);
  EXPECT_TRUE(app->fileDeleteOn);
}

TEST_F(FilePage, ReturnOnAFolderOpensItWhileLoadingAndNewFolderWaitsForTheAction) {
  openListed();
  settle();
  app->fileSel = {"dir"};
  {
    std::lock_guard l(app->mu);
    // Both flags are set by hand, so no finishing load or action clears them during the frames.
    app->fileLoading = true;
    app->fileBusy = true;
  }
  frame();
  ui.key(Key::N, ui::ModCtrl | ui::ModShift);
  frame();
  EXPECT_FALSE(app->fileMkdirOn) << "not while an action runs";
  {
    std::lock_guard l(app->mu);
    // Only the action ends here. The page is still loading, which shows that Enter does not wait
    // for the listing.
    app->fileBusy = false;
  }
  ui.key(Key::Enter);
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/dir");
}

TEST_F(FilePage, TransferPanel) {
  openListed();
  struct Case {
    const char* what;
    // The leading flag is true for a download and false for an upload; the done and total counts
    // follow it. With a total of 0 the download reads as preparing. Only the first three of the
    // four errors are listed.
    fileProgress p;
    std::vector<std::string> want, absent;
  } cases[] = {
      {"download preparing", {true, 0, 0, 0, 0, "", {}}, {"准备下载"}, {}},
      {"upload with errors", {false, 2, 5, 0, 0, "a.txt", {"e1", "e2", "e3", "e4"}}, {"上传进度 2 / 5    a.txt", "e1", "e2", "e3"}, {"e4"}},
  };
  for (auto& c : cases) {
    {
      std::lock_guard l(app->mu);
      app->fileUpload = c.p;
    }
    settle();
    for (auto& t : c.want) EXPECT_TRUE(shown(t)) << c.what << ": " << t;
    for (auto& t : c.absent) EXPECT_FALSE(shown(t)) << c.what << ": " << t;
  }
  {
    std::lock_guard l(app->mu);
    // The progress is present but counts nothing and has no errors, so the panel adds no height
    // and the 48 px of the toolbar remain.
    app->fileUpload = fileProgress{false, 0, 0, 0, 0, "", {}};
  }
  settle();
  EXPECT_EQ(app->fileChrome, 48) << "an idle upload takes no room";
}

}  // namespace
}  // namespace kelvaro::desktop::testing

namespace kelvaro::desktop::testing {
namespace {

// Software-rendered pictures of the page's states, for looking at
// (KELVARO_SHOTS names the folder; skipped without it).
TEST_F(FilePage, Screens) {
  const char* dir = std::getenv("KELVARO_SHOTS");
  if (!dir) GTEST_SKIP() << "KELVARO_SHOTS not set";
  std::vector<sshsess::FileEntry> many;
  // Every third entry is a folder, and the files between them alternate between text and binary,
  // so all three kinds of icon come into the pictures.
  for (int i = 0; i < 30; ++i)
    many.push_back(fent(i % 3 == 0 ? "folder" + std::to_string(i) : "file" + std::to_string(i) + (i % 3 == 1 ? ".txt" : ".bin"),
                        i % 3 == 0, int64_t(i) * 1500));
  many.push_back(fent("a very long name that will not fit into one tile of the view at all.txt", false, 77));
  conn->tree["/"] = many;
  app->openFiles(host);
  // Frames are laid out before the picture is drawn, so changes and keys made just before the call
  // are already in it.
  auto shot = [&](const char* name) {
    settle();
    for (int i = 0; i < 4; ++i) ui.settle([this](ui::Ctx& c) {
      snap s = app->snapshot();
      layoutFilePage(*app, th, c, s);
      if (app->fileEditAsk) layoutFileEditAsk(*app, th, c);
    });
    ASSERT_TRUE(ui.rasterize().writePng(std::string(dir) + "/" + name + ".png")) << name;
  };
  shot("tiles-1000");
  ui.setScale(2);
  shot("tiles-scale2");
  // Later pictures use the same ui, so the scale goes back to 1.
  ui.setScale(1);
  app->fileListMode = true;
  app->fileSel = {"file1.txt"};
  shot("list");
  {
    std::lock_guard l(app->mu);
    app->fileUpload = fileProgress{false, 2, 5, 3000, 10000, "file1.txt", {"上传 a 失败: 权限不足", "上传 b 失败", "上传 c 失败", "上传 d 失败"}};
  }
  shot("panel-errors");
  {
    std::lock_guard l(app->mu);
    app->fileUpload.reset();
    // Rows would hide the error, so the list is emptied first. It stays empty for the picture of
    // the empty folder, where only the error is cleared.
    app->fileEntries = std::vector<fileItem>{};
    app->fileErr = "连接 10.0.0.2:22 失败: connection refused";
  }
  shot("connect-error");
  {
    std::lock_guard l(app->mu);
    app->fileErr.clear();
  }
  app->fileListMode = false;
  shot("empty");
  conn->tree["/"] = {fent("notes.txt", false, 5)};
  // The listing still holds the emptied rows, so it is read again before the editor opens a file
  // from it.
  app->reloadFiles();
  app->openFileEditor("notes.txt");
  idle();
  settle();
  ui.text("edited ");
  shot("editor-unsaved");
  // The key is only queued here; the frames inside shot deliver it and draw the question.
  ui.key(Key::Escape);
  shot("editor-ask");
}

}  // namespace
}  // namespace kelvaro::desktop::testing

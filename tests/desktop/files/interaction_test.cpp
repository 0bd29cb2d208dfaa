// The file page's interaction: the selection rules, the menu's entries and
// placement, the dialogs' texts and checks, the drag payload and the ghost's
// geometry as tables; then headless frames of the page with its dialog
// stack over the record with a fake connection.
#include <cstdlib>
#include <ctime>

#include "files_page_fixture.h"

namespace kelvaro::desktop::testing {
namespace {

using ui::Key;
using ui::Mods;
using ui::test::HeadlessUi;
using names = std::vector<std::string>;

// Builds a listing from name and folder-flag pairs. Size is 0 and the time is left unset, so it
// suits rules that look at name and kind alone; PropertyLines, which needs sizes and a time,
// builds its own entries.
std::vector<fileItem> items(std::initializer_list<std::pair<const char*, bool>> l) {
  std::vector<fileItem> out;
  for (auto& [n, d] : l) out.push_back({n, d, 0, {}});
  return out;
}

// ---- selection ---------------------------------------------------------------

TEST(FileSelection, ClickSequences) {
  // The order matters: a Shift range runs from the anchor to the clicked name along this listing,
  // in either direction.
  const auto listing = items({{"A", false}, {"B", false}, {"C", false}, {"D", false}, {"E", false}});
  struct Step {
    const char* name;
    Mods mods;
  };
  // Steps run in order on one App, then selection and anchor are compared. A Shift click leaves an
  // existing anchor where it is, while a Ctrl click moves it even when it deselects. Take "ctrl
  // shift is a range": E is clicked, Ctrl on A gives {A, E} with anchor A, and Ctrl+Shift on C
  // replaces all of that with A to C, so E drops out.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    names sel;
    std::string anchor;
  } cases[] = {
      {"click", {{"B", ui::ModNone}}, {"B"}, "B"},
      {"shift range", {{"B", ui::ModNone}, {"D", ui::ModShift}}, {"B", "C", "D"}, "B"},
      {"shift back", {{"B", ui::ModNone}, {"D", ui::ModShift}, {"A", ui::ModShift}}, {"A", "B"}, "B"},
      {"ctrl adds", {{"B", ui::ModNone}, {"C", ui::ModCtrl}}, {"B", "C"}, "C"},
      {"ctrl removes, anchor moves", {{"B", ui::ModNone}, {"C", ui::ModCtrl}, {"B", ui::ModCtrl}}, {"C"}, "B"},
      {"then shift", {{"B", ui::ModNone}, {"C", ui::ModCtrl}, {"B", ui::ModCtrl}, {"D", ui::ModShift}}, {"B", "C", "D"}, "B"},
      {"shift without anchor", {{"C", ui::ModShift}}, {"C"}, "C"},
      {"ctrl shift is a range", {{"E", ui::ModNone}, {"A", ui::ModCtrl}, {"C", ui::ModCtrl | ui::ModShift}}, {"A", "B", "C"}, "A"},
      {"plain click in a multi-selection", {{"A", ui::ModNone}, {"C", ui::ModShift}, {"B", ui::ModNone}}, {"B"}, "B"},
      {"range to an unlisted anchor", {{"X", ui::ModNone}, {"C", ui::ModShift}}, {"C"}, "X"},
  };
  // A fresh App for each case keeps a selection or anchor from leaking into the next one.
  for (auto& c : cases) {
    App a;
    ui::Ctx ctx;
    for (auto& s : c.steps) selectFileClick(a, ctx, listing, s.name, s.mods);
    EXPECT_EQ(a.fileSel, c.sel) << c.what;
    EXPECT_EQ(a.fileAnchor, c.anchor) << c.what;
  }
  // The first list keeps its order, and the second adds what is new: the repeated A and the empty
  // name are dropped.
  EXPECT_EQ(mergeSel({"A"}, {"C", "A", "", "D"}), (names{"A", "C", "D"}));
}

TEST(FileSelection, OpenClicksRememberFiveHundredMilliseconds) {
  const ui::TimePoint t0 = ui::Clock::now();
  // Times are offsets from one fixed instant and are passed in, so the test never sleeps and does
  // not depend on machine speed.
  auto ms = [&](int v) { return t0 + std::chrono::milliseconds(v); };
  // The first click is always at 0 ms; c2 is the toolkit's own click count for the second one and
  // want is the count the page makes of it. A count of 2 from the toolkit is taken over, a
  // modifier brings it back to 1, and a second click stamped earlier than the first starts a new
  // sequence instead of counting as a very quick double.
  struct Case {
    const char* what;
    int second;
    int c2;
    Mods m2;
    int want;
  } cases[] = {{"450 ms", 450, 1, ui::ModNone, 2},   {"550 ms", 550, 1, ui::ModNone, 1},
               {"toolkit double", 100, 2, ui::ModNone, 2}, {"ctrl", 100, 1, ui::ModCtrl, 1},
               {"before the first", -10, 1, ui::ModNone, 1}};
  for (auto& c : cases) {
    App a;
    EXPECT_EQ(fileOpenClicks(a, "f", 1, ui::ModNone, ms(0)), 1) << c.what;
    EXPECT_EQ(fileOpenClicks(a, "f", c.c2, c.m2, ms(c.second)), c.want) << c.what;
  }
  App a;
  fileOpenClicks(a, "f", 1, ui::ModNone, ms(0));
  EXPECT_EQ(fileOpenClicks(a, "g", 1, ui::ModNone, ms(100)), 1) << "another name";
  // The click on "g" at 100 ms began a new sequence, so this one completes the pair. Completing it
  // uses the memory up, which is why the click at 300 ms counts as 1 although it comes just 100 ms
  // later.
  EXPECT_EQ(fileOpenClicks(a, "g", 1, ui::ModNone, ms(200)), 2);
  EXPECT_EQ(fileOpenClicks(a, "g", 1, ui::ModNone, ms(300)), 1) << "a third click starts over";
  EXPECT_EQ(fileOpenClicks(a, "g", 0, ui::ModNone, ms(300)), 0);
}

TEST(FileSelection, NamesInBoxTestEveryEntry) {
  std::vector<fileItem> listing;
  for (int i = 0; i < 50; ++i) listing.push_back({"n" + std::to_string(i), false, 0, {}});
  // With 40-px rows, row 10 first and 5 px of it scrolled away, row 10 covers y -5 to 35 and row
  // 11 starts at 35. Rows above the view get negative positions: row 8 ends at -45 and row 9
  // starts there, so a box from -50 to -44 catches both.
  fileHitGeom list;
  list.rowH = 40;
  list.first = 10;
  list.offset = 5;
  struct Case {
    const char* what;
    ui::IRect r;
    names want;
  } rows[] = {
      {"one row", {3, 0, 4, 1}, {"n10"}},
      {"a row's edge", {3, 35, 4, 36}, {"n11"}},
      {"above the view", {0, -50, 1, -44}, {"n8", "n9"}},
      {"far right still counts", {900000, 40, 900001, 41}, {"n11"}},
      {"below the last", {0, 5000, 10, 5010}, {}},
      {"empty", {0, 0, 0, 0}, {}},
  };
  // Boxes are half-open and list rows ignore x, so a box from y 35 to 36 takes n11 and not n10,
  // and one at x 900000 still counts.
  for (auto& c : rows) EXPECT_EQ(fileNamesInBox(listing, c.r, list), c.want) << c.what;
  // The box covers rows 10 to 49 of the 50, which is 40 names; rows that are not laid out on
  // screen must be found by arithmetic, not by their click areas.
  EXPECT_EQ(fileNamesInBox(listing, {0, 0, 1, 2000}, list).size(), 40u) << "hidden rows below";

  // Four columns of tiles. By the cases below, the first tile covers x 16 to 252 and y 8 to 72,
  // the next column starts at x 260 and the next row at y 80. A box wholly inside one of the gaps
  // selects nothing, while x 250 to 262 spans a gap and takes the tiles on both sides.
  fileHitGeom t{true, 0, 0, 0, 4, 8, 72, 64, 16, 8, 236};
  struct TCase {
    const char* what;
    ui::IRect r;
    names want;
  } tiles[] = {
      {"one tile", {20, 10, 30, 20}, {"n0"}},
      {"the gap between tiles", {252, 10, 259, 20}, {}},
      {"the spacer", {20, 0, 30, 8}, {}},
      {"across two tiles", {250, 10, 262, 20}, {"n0", "n1"}},
      {"the row gap", {20, 72, 30, 80}, {}},
  };
  for (auto& c : tiles) EXPECT_EQ(fileNamesInBox(listing, c.r, t), c.want) << c.what;
  // The corners may come in any order and are sorted. An extent of zero is widened to 1 px, so a
  // straight vertical or horizontal drag still makes a box that can hit something.
  EXPECT_EQ(dragRect({5, 9}, {5, 2}), (ui::IRect{5, 2, 6, 9}));
  EXPECT_EQ(dragRect({7, 3}, {1, 3}), (ui::IRect{1, 3, 7, 4}));
}

// ---- menu ----------------------------------------------------------------------

TEST(FileMenu, EnabledRules) {
  // The answer is spelled as one string so that a case checks presence, order and enabled state at
  // once. "100|000010" reads: download on, rename and delete off, then of the six entries just the
  // properties on.
  struct Case {
    const char* what;
    bool busy, loading;
    names sel;
    std::string target;
    // 下载 重命名 删除 | 上传 新建文本文件 新建文件夹 移动到… 属性 刷新 ("-": not shown)
    std::string want;
  } cases[] = {
      {"one file", false, false, {"f"}, "f", "111|111111"},
      {"three selected", false, false, {"f", "d", "g"}, "f", "101|111111"},
      {"loading, file", false, true, {"f"}, "f", "100|000010"},
      {"loading, folder", false, true, {"d"}, "d", "000|000010"},
      {"busy", true, false, {"f"}, "f", "000|000011"},
      {"background", false, false, {}, "", "---|111-11"},
      {"target gone", false, false, {"gone"}, "gone", "---|111-11"},
      {"unlisted single selection", false, false, {"gone"}, "f", "101|111111"},
  };
  for (auto& c : cases) {
    App a;
    snap s;
    s.fileBusy = c.busy;
    s.fileLoading = c.loading;
    // One folder and two files, so that cases can tell a folder target from a file target. "gone"
    // is in no listing and stands for an entry that vanished after it was picked.
    s.fileEntries = std::vector<fileItem>{{"d", true, 0, {}}, {"f", false, 3, {}}, {"g", false, 1, {}}};
    a.fileSel = c.sel;
    a.fileMenuName = c.target;
    std::string got;
    auto bar = fileMenuBar(a, s);
    // On the background, or when the target and the selection are both gone, the menu has no icon
    // bar, written as three dashes.
    if (bar.empty()) got = "---";
    for (auto& m : bar) got += m.enabled ? '1' : '0';
    got += '|';
    auto specs = fileMenuSpecs(a, s);
    bool move = false;
    for (auto& m : specs) {
      // Separator lines are entries of the same list but have no enabled state worth checking.
      if (m.rule) continue;
      if (m.act == menuMove) move = true;
      // The move entry comes before the properties, so reaching the properties without having seen
      // it proves that it was left out, and the dash keeps the later columns aligned.
      if (m.act == menuProp && !move) got += '-';
      got += m.enabled ? '1' : '0';
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(FileMenu, PlacementClamp) {
  // The panel keeps 4 px from the layer's edges. At 990,590 it is pulled back to 1000-228-4 = 768
  // and 600-300-4 = 296. Where the layer is smaller than the panel, that sum goes negative
  // (200-228-4 = -32) and the near edge wins, so the menu's top left corner stays visible.
  struct Case {
    ui::ISize layer, panel;
    ui::IPoint at, want;
  } cases[] = {
      {{1000, 600}, {228, 300}, {100, 100}, {100, 100}},
      {{1000, 600}, {228, 300}, {990, 590}, {768, 296}},
      {{200, 600}, {228, 300}, {150, 10}, {4, 10}},
      {{1000, 200}, {228, 300}, {10, 150}, {10, 4}},
      {{1000, 600}, {228, 300}, {-20, -5}, {4, 4}},
  };
  for (auto& c : cases) EXPECT_EQ(fileMenuPlace(c.layer, c.panel, c.at), c.want) << c.at.x << "," << c.at.y;
}

// ---- dialogs -------------------------------------------------------------------

TEST(FileDialogs, DeleteQuestion) {
  const auto e = items({{"d1", true}, {"d2", true}, {"f1", false}, {"f2", false}});
  struct Case {
    names sel;
    const char* want;
  } cases[] = {
      {{}, "确定删除？"},
      {{"d1"}, "确定删除文件夹「d1」？将删除整个文件夹及其内容。"},
      {{"d1", "d2"}, "确定删除选中的 2 个文件夹？将删除整个文件夹及其内容。"},
      {{"f1", "d1", "f2"}, "确定删除选中的 3 项（含文件夹）？文件夹将连同其内容一并删除。"},
      {{"f1"}, "确定删除文件「f1」？"},
      {{"f1", "f2"}, "确定删除选中的 2 个文件？"},
      {{"gone"}, "确定删除文件「gone」？"},
  };
  // The wording depends on what the names are in the listing: all folders, all files, or mixed. A
  // name that is not listed is worded as a file.
  for (auto& c : cases) EXPECT_EQ(deleteConfirm(e, c.sel), c.want);
}

TEST(FileDialogs, PropertyLines) {
  // The modification time is printed in local time, so the zone is pinned and tzset makes the C
  // library read it again. Without this the expected 09:05 would hold in some zones and fail in
  // others. The setting stays for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // An entry without a time shows a dash. The sizes are chosen around the 1024 step: 1000 stays in
  // bytes, 2000/1024 gives 2.0 KB, and the three files together give 3000/1024 = 2.9 KB.
  std::vector<fileItem> e{{"src", true, 0, std::chrono::system_clock::from_time_t(1709802300)},
                          {"a.txt", false, 1000, {}},
                          {"b.bin", false, 2000, {}},
                          {"c", false, 0, {}},
                          {"d2", true, 0, {}}};
  auto flat = [](const std::vector<filePropLine>& l) {
    std::string s;
    for (auto& x : l) s += x.Label + "=" + x.Value + ";";
    return s;
  };
  // An empty target describes the folder itself, even if something is selected. With several names
  // selected the sizes are added up, but a folder among them turns the sum into a dash. An
  // unlisted target falls back to the selection: one listed name is described as itself, several
  // names are counted as files of size 0, and a single unlisted name ends at the folder.
  struct Case {
    const char* what;
    std::string dir, target;
    names sel;
    const char* want;
  } cases[] = {
      {"root background", "/", "", {}, "名称=/;类型=文件夹;位置=/;大小=—;修改时间=—;"},
      {"trailing slash", "/srv/app/", "", {"a.txt"}, "名称=app;类型=文件夹;位置=/srv/app;大小=—;修改时间=—;"},
      {"a folder", "/w", "src", {"src"}, "名称=src;类型=文件夹;位置=/w/src;大小=—;修改时间=2024-03-07 09:05;"},
      {"a text file", "/w", "a.txt", {}, "名称=a.txt;类型=文本;位置=/w/a.txt;大小=1000 B;修改时间=—;"},
      {"three files", "/w", "a.txt", {"a.txt", "b.bin", "c"}, "名称=选中 3 项;类型=3 个文件;位置=/w;大小=2.9 KB;修改时间=—;"},
      {"folders and a file", "/w", "src", {"src", "d2", "c"}, "名称=选中 3 项;类型=2 个文件夹，1 个文件;位置=/w;大小=—;修改时间=—;"},
      {"two folders", "/w", "src", {"src", "d2"}, "名称=选中 2 项;类型=2 个文件夹;位置=/w;大小=—;修改时间=—;"},
      {"unlisted target, one listed", "/w", "gone", {"b.bin"}, "名称=b.bin;类型=文件;位置=/w/b.bin;大小=2.0 KB;修改时间=—;"},
      {"unlisted target, several", "/w", "gone", {"x", "y"}, "名称=选中 2 项;类型=2 个文件;位置=/w;大小=0 B;修改时间=—;"},
      {"unlisted target, one unlisted", "/w", "gone", {"x"}, "名称=w;类型=文件夹;位置=/w;大小=—;修改时间=—;"},
  };
  for (auto& c : cases) EXPECT_EQ(flat(filePropLines(c.dir, e, c.target, c.sel)), c.want) << c.what;
}

TEST(FileDialogs, MovePromptAndHint) {
  EXPECT_EQ(movePrompt(items({{"d", true}})), "将文件夹「d」移动到");
  EXPECT_EQ(movePrompt(items({{"f", false}})), "将文件「f」移动到");
  EXPECT_EQ(movePrompt(items({{"a", false}, {"b", true}, {"c", false}})), "将选中的 3 项移动到");
  const auto it = items({{"d", true}});
  // The second value says whether the move may go ahead; the text is shown either way. The typed
  // path is trimmed and normalised before the comparison, so " /w " is recognised as the current
  // folder.
  EXPECT_EQ(moveHint("/w", it, " /w "), (std::pair<std::string, bool>{"目标就是当前目录", false}));
  EXPECT_EQ(moveHint("/w", it, "/w/d/x"), (std::pair<std::string, bool>{"不能把「d」移动到它自身或它的子目录", false}));
  // An empty field means the root and is a valid target, not an error.
  EXPECT_EQ(moveHint("/w", it, ""), (std::pair<std::string, bool>{"移动到 /", true}));
  EXPECT_EQ(moveHint("/w", it, "/t//u/"), (std::pair<std::string, bool>{"移动到 /t/u", true}));
}

// ---- drag payload and ghost ------------------------------------------------------

TEST(FileDrag, Payload) {
  EXPECT_EQ(encodeDragMove("/srv/app", {"a.txt", "b"}), "/srv/app\na.txt\nb");
  // The line break is the payload's separator, so a name containing one, or a carriage return,
  // cannot be carried and is left out, as is an empty name. The folder is normalised on the way.
  EXPECT_EQ(encodeDragMove("/srv//app/", {"", "x\ny", "r\r", "ok"}), "/srv/app\nok");
  auto [dir, n] = decodeDragMove("/srv/app\na.txt\nb");
  EXPECT_EQ(dir, "/srv/app");
  EXPECT_EQ(n, (names{"a.txt", "b"}));
  // Decoding repeats the checks of encoding instead of relying on the sender: the folder is
  // normalised to "/b", and the empty line and "x" with its carriage return are dropped, leaving
  // "y".
  auto [d2, n2] = decodeDragMove("/a/../b/\n\nx\r\ny\n");
  EXPECT_EQ(d2, "/b");
  EXPECT_EQ(n2, (names{"y"}));
  auto [d3, n3] = decodeDragMove("");
  EXPECT_EQ(d3, "");
  EXPECT_TRUE(n3.empty());

  // Grabbing a selected entry drags the whole selection, grabbing any other drags that entry
  // alone. A sole name with a line break is returned as it is here; encodeDragMove is what leaves
  // it out.
  struct Case {
    names sel;
    std::string name;
    names want;
  } picks[] = {{{"a", "b"}, "b", {"a", "b"}}, {{"a", "b"}, "c", {"c"}}, {{"x\ny"}, "x\ny", {"x\ny"}},
               {{}, "", {}},                  {{"a", "", "b\r"}, "a", {"a"}}};
  for (auto& c : picks) EXPECT_EQ(dragMoveNames(c.sel, c.name), c.want) << c.name;

  const auto e = items({{"d", true}, {"e", true}, {"f", false}});
  // A target must be a listed folder that is not itself being dragged, and there must be something
  // to drag. One dragged name equal to the target refuses the whole drop, even if the others could
  // be moved.
  struct Drop {
    const char* what;
    names dragged;
    std::string target;
    bool want;
  } drops[] = {{"file into folder", {"f"}, "d", true},   {"onto itself", {"d"}, "d", false},
               {"target among the dragged", {"d", "f"}, "d", false}, {"a file target", {"d"}, "f", false},
               {"an unlisted target", {"f"}, "x", false}, {"no names", {}, "d", false},
               {"another folder", {"d", "f"}, "e", true}};
  for (auto& c : drops) EXPECT_EQ(dragDropAllowed("/srv", e, c.dragged, c.target), c.want) << c.what;
  EXPECT_TRUE(dragDropAllowed("/srvx", e, {"f"}, "d")) << "a sibling's prefix is not a child";
}

TEST(FileDrag, GhostGeometry) {
  // Each channel moves toward white by the share a: 240 + 15 * 0.46 = 246.9, rounded to 247. The
  // share is capped at 1, so 2 gives plain white, and the alpha of 40 is kept.
  struct Soft {
    ui::Color c;
    float a;
    ui::Color want;
  } softs[] = {{ui::rgb(240, 180, 41), 0.46f, ui::rgb(247, 215, 139)},
               {ui::rgb(92, 110, 130), 0, ui::rgb(92, 110, 130)},
               {ui::rgba(10, 20, 30, 40), 2, ui::rgba(255, 255, 255, 40)},
               {ui::rgb(154, 160, 166), 0.42f, ui::rgb(196, 200, 203)}};
  for (auto& s : softs) EXPECT_EQ(softenColor(s.c, s.a), s.want) << s.a;
  using std::chrono::milliseconds;
  EXPECT_FLOAT_EQ(liftProgress(milliseconds(0)), 0.35f);
  EXPECT_FLOAT_EQ(liftProgress(milliseconds(-5)), 0.35f);
  // The lift runs from 0.35 to 1 over 160 ms in a straight line, so half way it is 0.35 + 0.65 / 2
  // = 0.675. Times before the start and after the end are held at the end values.
  EXPECT_FLOAT_EQ(liftProgress(milliseconds(80)), 0.675f);
  EXPECT_FLOAT_EQ(liftProgress(milliseconds(160)), 1.0f);
  EXPECT_FLOAT_EQ(liftProgress(milliseconds(900)), 1.0f);

  // The 22-px square is centred in the 76 by 80 ghost, (76-22)/2 = 27 and (80-22)/2 = 29, and the
  // 8 by 10 text is centred in the square, at 27+7 and 29+6. A wider text stretches the badge: 30
  // plus 5 of padding on both sides gives 40.
  const dragBadge b = dragCountBadge(76, 80, 8, 10, 5, 22);
  EXPECT_EQ(b.square, (ui::IRect{27, 29, 49, 51}));
  EXPECT_EQ(b.text, (ui::IPoint{34, 35}));
  EXPECT_EQ(dragCountBadge(76, 80, 30, 10, 5, 22).square.width(), 40);
  // The ink is centred by its drawn bounds plus the 6 px, not by its box: (76-49-6)/2 is 10 in
  // whole pixels, and (80-34-6)/2 = 20 less the 6 px of blank above the ink gives 14.
  EXPECT_EQ(placeDragInk(76, 80, {0, 6, 49, 40}, 6), (ui::IPoint{10, 14}));

  ui::Ctx ctx;
  // The height would allow a folder 71 px wide, the width just 54, so the width decides here.
  const dragSlots s = dragMixedSlots(ctx, 76, 80, 8, 3, 2, 3);
  EXPECT_EQ(s.folderW, 54);  // min((80-16-6)*16/13, 76-16-6)
  EXPECT_EQ(s.fileW, 48);
  EXPECT_EQ(s.folders.width(), 54);

  std::vector<fileItem> e;
  for (int i = 0; i < 5; ++i) e.push_back({"d" + std::to_string(i), true, 0, {}});
  e.push_back({"f0", false, 0, {}});
  e.push_back({"f1", false, 0, {}});
  // Five folders are dragged but the pile holds three; both files fit.
  const dragPile p = dragPileIcons(e, {"d0", "f0", "d1", "d2", "d3", "f1", "d4"});
  EXPECT_EQ(p.folders.size(), 3u);
  EXPECT_EQ(p.files.size(), 2u);
  const dragPile q = dragPileIcons(e, {"f0", "d0", "gone"});
  ASSERT_EQ(q.files.size(), 2u);
  EXPECT_EQ(q.files[0].name, "f0") << "the first file lies in front";
  EXPECT_EQ(q.files[1].name, "gone") << "an unlisted name counts as a file";
  EXPECT_EQ(q.folders.size(), 1u);
  EXPECT_EQ(ghostOrigin(ctx, {200, 300}), (ui::IPoint{200 - 38 - 16, 300 - 82 - 8}));
}

// ---- headless frames -----------------------------------------------------------

class FileInteraction : public FileHostTest {
 protected:
  // The offset makes page and window coordinates differ, so code that mixes them up misses its
  // target in these tests.
  static constexpr int kTop = 100;  // the page lies below a 100-px strip

  FileInteraction() : FileHostTest({1000, 700}, false) {}
  // The base set-up comes first because it provides conn, app and host. The fake tree must be
  // filled before openFiles, which has read the listing by the time it returns, as the entry count
  // checked right after it shows.
  void SetUp() override {
    FileHostTest::SetUp();
    conn->tree["/"] = {fent("A", true), fent("B", true), fent("C", false, 3), fent("D", false, 4),
                       fent("E.txt", false, 5)};
    conn->tree["/A"] = {fent("sub", true), fent("x", false)};
    conn->tree["/B"] = {};
    app->openFiles(host);
    ASSERT_EQ(app->snapshot().fileEntries.size(), 5u);
    // rowY assumes the list view, so tests start there; those about tiles switch over themselves.
    app->fileListMode = true;
    settle();
  }
  // The page under a strip, with the file dialogs and the outside cursor
  // stacked as the home screen stacks them.
  const ui::FrameResult& frame() {
    return ui.frame([this](ui::Ctx& c) {
      // One snapshot serves the page and all dialogs of the frame, so they cannot disagree if a
      // background task changes the model in between.
      snap s = app->snapshot();
      {
        // The block ends the offset before the dialogs are laid out: they cover the whole window,
        // strip included, and must not be shifted by kTop.
        ui::OffsetScope off(c, 0, kTop);
        ui::Ctx page = c.with(ui::Constraints::tight({c.cs.max.x, c.cs.max.y - kTop}));
        layoutFilePage(*app, th, page, s);
      }
      ui::Ctx full = c.with(ui::Constraints::tight(c.cs.max));
      if (app->fileNewTxtOn) layoutFileNewTxt(*app, th, full);
      if (app->fileMkdirOn) layoutFileMkdir(*app, th, full);
      if (app->fileRenameOn) layoutFileRename(*app, th, full);
      if (app->fileDeleteOn) layoutFileDelete(*app, th, full, s);
      if (app->filePropOn) layoutFileProp(*app, th, full);
      if (app->fileMoveOn) layoutFileMove(*app, th, full, s);
      if (app->fileEditAsk) layoutFileEditAsk(*app, th, full);
      // Laid out after the page and over the full window, because it has to set the pointer's
      // shape where the page does not reach.
      layoutDragOutsideCursor(*app, th, full);
      if (hook) hook(c);
    });
  }
  // Runs at the end of a frame, for calls that need the frame's context. It is run on each frame
  // until it is cleared.
  std::function<void(ui::Ctx&)> hook;
  // The tile view, and a point inside the first tile.
  void tileView(float& x, float& y) {
    app->fileListMode = false;
    settle();
    // Click areas are looked up by the address of the state they belong to, so this works after a
    // frame has drawn the tile, hence the settle before it.
    const ui::AreaInfo* t = ui.area(&app->fileRows[0].click);
    ASSERT_NE(t, nullptr);
    x = float(t->rect.x0 + 20);
    y = float(t->rect.y0 + 20);
  }
  void settle() {
    // What one frame changes may show or take effect in a following one; a few frames bring
    // layout, areas and state to rest.
    for (int i = 0; i < 4; ++i) frame();
  }
  // Row i of the list view: y in the window (toolbar 48, header 40, rows 40).
  float rowY(int i) { return float(kTop + 48 + 40 + 40 * i + 20); }
  const ui::AreaInfo* button(std::string_view label) {
    const auto& all = ui.areas();
    // Searched from the back, so of two areas with the same label the one laid out last, which
    // lies on top, is taken. The menu's entry and the delete dialog's button share a label.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->semantics.description == label) return &*it;
    return nullptr;
  }
  void clickOn(std::string_view label) {
    const ui::AreaInfo* a = button(label);
    // A fatal check in a helper leaves the helper, not the test, so a missing button is reported
    // here and the test goes on.
    ASSERT_NE(a, nullptr) << label;
    ui.click(float(a->rect.x0 + 3), float(a->rect.y0 + 3));
    frame();
  }
  void rightClick(float x, float y) {
    ui.click(x, y, ui::Button::Secondary);
    frame();
  }
  bool shown(std::string_view t) { return ui.findText(t) != nullptr; }
  int calls(const std::string& key) {
    int n = 0;
    // The log holds one line per request, the verb and its paths, and is compared in full: "Rename
    // /C /B/C" does not match a longer path.
    for (auto& c : conn->log()) n += c == key;
    return n;
  }
  std::string banner() { return app->snapshot().banner; }
  // Presses and moves in equal steps with a frame after each, and leaves the button down so that
  // the state in mid-drag can be checked. The caller has to release.
  void drag(float x0, float y0, float x1, float y1, int steps = 4) {
    ui.press(x0, y0);
    frame();
    for (int i = 1; i <= steps; ++i) {
      ui.move(x0 + (x1 - x0) * float(i) / float(steps), y0 + (y1 - y0) * float(i) / float(steps));
      frame();
    }
  }

};

TEST_F(FileInteraction, ANameClickOpensAFolderAndShiftWithAnAnchorOnlySelects) {
  const ui::AreaInfo* name = ui.area(&app->fileRows[1].name);
  ASSERT_NE(name, nullptr);
  app->fileAnchor = "D";
  app->fileSel = {"D"};
  ui.keyDown(Key::Unknown);  // nothing
  // The events are built by hand so that they can carry a modifier.
  ui::RawEvent down;
  down.kind = ui::RawEvent::Kind::PointerDown;
  down.pos = {float(name->rect.x0 + 4), rowY(1)};
  down.mods = ui::ModShift;
  ui.feed(down);
  down.kind = ui::RawEvent::Kind::PointerUp;
  ui.feed(down);
  frame();
  // Waits for background work, so a folder opened by mistake would have changed the path by the
  // time it is checked.
  idle();
  EXPECT_EQ(app->fileSel, (names{"B", "C", "D"}));
  EXPECT_EQ(app->snapshot().filePath, "/") << "Shift with an anchor opens nothing";
  // Lets the double-click time pass, so the next press counts as a first click.
  ui.advance(1000);
  ui.click(float(name->rect.x0 + 4), rowY(0));
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/A") << "one click on a folder's name opens it";
}

TEST_F(FileInteraction, BackgroundPressWithASmallMoveClearsAndDrawsNoBand) {
  app->fileSel = {"C"};
  const float y = rowY(8);  // below the last row
  // Two pixels of travel are still a click: the press on the background clears the selection, but
  // no band starts.
  drag(500, y, 502, y, 2);
  EXPECT_TRUE(app->fileSel.empty());
  EXPECT_FALSE(app->fileBoxHot);
  ui.release(502, y);
  frame();
  EXPECT_FALSE(app->fileBoxOn);
  EXPECT_TRUE(app->fileSel.empty());
}

TEST_F(FileInteraction, ACtrlBandAddsToTheSelectionAndFollowsThePointer) {
  // Four files in place of the five entries, so row 2 is C, row 3 is D, and row 4 is already
  // background.
  conn->tree["/"] = {fent("A", false), fent("B", false), fent("C", false), fent("D", false)};
  app->reloadFiles();
  settle();
  app->fileSel = {"A"};
  app->fileAnchor = "A";
  // From below the rows, with Ctrl, up over D and C.
  ui::RawEvent down;
  down.kind = ui::RawEvent::Kind::PointerDown;
  down.pos = {600, rowY(5)};
  down.mods = ui::ModCtrl;
  ui.feed(down);
  frame();
  EXPECT_EQ(app->fileSel, (names{"A"})) << "a Ctrl press keeps the selection";
  for (float y : {rowY(4), rowY(3), rowY(2)}) {
    ui.move(600, y);
    frame();
  }
  // The band's names are added to the selection held at the press, and the result follows the
  // listing's order, not the order in which the band reached D and then C.
  EXPECT_EQ(app->fileSel, (names{"A", "C", "D"}));
  EXPECT_TRUE(app->fileBoxHot);
  EXPECT_TRUE(app->fileAnchor == "D");
  bool band = false;
  // The band has no click area to look up, so it is found by its fill colour; a change of that
  // colour has to be made here too.
  for (auto& sh : ui.last().shapes) band |= sh.color == ui::rgba(0, 113, 255, 56);
  EXPECT_TRUE(band) << "the band is drawn";
  // D's row reaches 20 px either way from its middle, so 15 px down is still on it. C leaves the
  // selection because each move starts again from the selection at the press, and A, which the
  // band never touched, stays.
  ui.move(600, rowY(3) + 15);  // back off C... to D's row
  frame();
  EXPECT_EQ(app->fileSel, (names{"A", "D"}));
  ui.release(600, rowY(3) + 15);
  frame();
  EXPECT_FALSE(app->fileBoxHot);
  EXPECT_EQ(app->fileSel, (names{"A", "D"}));
}

TEST_F(FileInteraction, ABandFromATileGapPastTheBottomSelectsHiddenTiles) {
  std::vector<sshsess::FileEntry> many;
  // Counting from 100 gives all names three digits, so sorting by text and by number agree.
  for (int i = 0; i < 40; ++i) many.push_back(fent("f" + std::to_string(100 + i), false));
  conn->tree["/"] = many;
  app->reloadFiles();
  app->fileListMode = false;
  settle();
  // Four columns of 236 px from x 16, 8 px apart: x 255 is a gap.
  const float top = float(kTop + 48);
  // The press falls between the first tile's right edge at 252 and the second column at 260, so it
  // counts as background. The band from x 255 to 300 touches the second column alone.
  drag(255, top + 20, 300, 900, 4);  // down past the window's bottom
  ASSERT_TRUE(app->fileBoxHot);
  names want;
  // With four columns the second one holds entries 1, 5, 9 up to 37, ten rows, of which the last
  // lie below the 700-px window.
  for (int i = 1; i < 40; i += 4) want.push_back("f" + std::to_string(100 + i));
  EXPECT_EQ(app->fileSel, want) << "every tile of the second column, hidden ones too";
  // The anchor is the last name in the band by listing order, so a later Shift click extends from
  // there.
  EXPECT_EQ(app->fileAnchor, "f137");
  ui.release(300, 900);
  frame();
  EXPECT_FALSE(app->fileBoxOn);
  // A press on a tile starts no band, whatever the modifiers.
  drag(100, top + 20, 100, top + 200, 3);
  EXPECT_FALSE(app->fileBoxOn);
  ui.release(100, top + 200);
  frame();
}

TEST_F(FileInteraction, TheMenuOpensMovesAndKeepsOpenOnADisabledEntry) {
  rightClick(300, rowY(2));
  ASSERT_TRUE(app->fileMenuOn);
  EXPECT_EQ(app->fileMenuName, "C");
  EXPECT_EQ(app->fileSel, (names{"C"}));
  EXPECT_TRUE(shown("重命名"));
  EXPECT_TRUE(shown("移动到…"));
  frame();
  EXPECT_TRUE(app->fileMenuOn) << "the opening press never closes it";
  rightClick(700, rowY(3));
  EXPECT_TRUE(app->fileMenuOn) << "moved, not closed";
  EXPECT_EQ(app->fileMenuName, "D");
  // A disabled entry: 重命名 with two selected.
  app->fileSel = {"C", "D"};
  // Entries are enabled from the current selection, so a frame is needed before the click can meet
  // the disabled state.
  frame();
  clickOn("重命名");
  EXPECT_TRUE(app->fileMenuOn);
  EXPECT_FALSE(app->fileRenameOn);
  // The background: no icon bar, no move.
  ui.click(900, rowY(9));
  frame();
  rightClick(300, rowY(9));
  EXPECT_TRUE(app->fileMenuOn);
  EXPECT_TRUE(app->fileSel.empty());
  EXPECT_FALSE(shown("重命名"));
  EXPECT_FALSE(shown("移动到…"));
  EXPECT_TRUE(shown("刷新"));
  // A primary press elsewhere closes it.
  ui.click(700, rowY(9));
  frame();
  EXPECT_FALSE(app->fileMenuOn);
}

TEST_F(FileInteraction, TheMenuIsClampedIntoThePage) {
  rightClick(995, 695);
  ASSERT_TRUE(app->fileMenuOn);
  const ui::AreaInfo* plate = ui.area(&app->fileMenuPlate);
  ASSERT_NE(plate, nullptr);
  // The clamp works in page coordinates and the area is in window coordinates. The page ends at
  // the window's corner, so with the 4-px margin the plate must end at 996 and 696; a forgotten
  // strip offset would show up here.
  EXPECT_EQ(plate->rect.x1, 1000 - 4);
  EXPECT_EQ(plate->rect.y1, 700 - 4);
  EXPECT_EQ(plate->rect.width(), 228);
}

TEST_F(FileInteraction, NewFolderThroughTheMenuAndEnter) {
  rightClick(300, rowY(9));
  clickOn("新建文件夹");
  ASSERT_TRUE(app->fileMkdirOn);
  frame();
  EXPECT_TRUE(shown("文件夹名称"));
  frame();
  EXPECT_FALSE(app->fileNameEd.focused()) << "the dialog opens without a focused field";
  // Enter on an empty field: the toast, the dialog stays.
  const ui::AreaInfo* field = ui.area(&app->fileNameHit);
  ASSERT_NE(field, nullptr);
  ui.click(float(field->rect.x0 + 5), float(field->rect.y0 + 5));
  frame();
  // The press is taken in one frame and the focus is in place for the next; Enter would be lost
  // without it.
  frame();
  EXPECT_TRUE(app->fileNameEd.focused()) << "a press on the field focuses it";
  ui.key(Key::Enter);
  frame();
  frame();
  EXPECT_TRUE(app->fileMkdirOn);
  EXPECT_EQ(banner(), "名称不能为空");
  // A slash would lead into another folder and ".." names the parent, so neither may become part
  // of a path.
  for (const char* bad : {"a/b", ".."}) {
    (void)app->fileNameEd.setText(bad);
    clickOn("创建");
    EXPECT_TRUE(app->fileMkdirOn) << bad;
    EXPECT_EQ(banner(), "名称无效") << bad;
  }
  (void)app->fileNameEd.setText("  logs ");
  ui.key(Key::Enter);
  frame();
  idle();
  EXPECT_FALSE(app->fileMkdirOn);
  // The blanks around the typed name are trimmed before the request, and a single Enter sends it
  // once.
  EXPECT_EQ(calls("Mkdir /logs"), 1);
}

TEST_F(FileInteraction, DialogsCloseByCancelEscAndScrimButNotByTheirCard) {
  app->fileSel = {"C"};
  rightClick(300, rowY(2));
  clickOn("删除");
  ASSERT_TRUE(app->fileDeleteOn);
  frame();
  EXPECT_TRUE(shown("确定删除文件「C」？"));
  // A press on the card's title keeps the dialog (the card takes it).
  const ui::DrawnText* title = ui.findText("确认删除");
  ASSERT_NE(title, nullptr);
  ui.click(title->pos.x + 2, title->pos.y + 4);
  frame();
  EXPECT_TRUE(app->fileDeleteOn);
  ui.key(Key::Enter);
  frame();
  EXPECT_TRUE(app->fileDeleteOn) << "Enter does nothing in a confirmation";
  // This point lies in the strip above the page, which shows that the scrim covers the whole
  // window.
  ui.click(5, 5);  // the scrim
  frame();
  EXPECT_FALSE(app->fileDeleteOn);
  frame();
  // Rename unchanged: closes, no request.
  rightClick(300, rowY(2));
  clickOn("重命名");
  ASSERT_TRUE(app->fileRenameOn);
  EXPECT_EQ(app->fileNameEd.text(), "C");
  frame();
  // The log's length is taken before confirming, so that any request at all would be noticed, not
  // just a rename.
  const size_t before = conn->log().size();
  clickOn("确定");
  idle();
  EXPECT_FALSE(app->fileRenameOn);
  EXPECT_EQ(conn->log().size(), before);
  // Delete for real.
  rightClick(300, rowY(2));
  clickOn("删除");
  frame();
  // The first click took the menu's entry, this one the dialog's button of the same label, after a
  // frame has drawn it.
  clickOn("删除");
  idle();
  EXPECT_EQ(calls("Remove /C"), 1);
}

TEST_F(FileInteraction, EscClosesTheEditorQuestionFirst) {
  // Both flags are set directly to have two dialogs open at once. One Escape may close just the
  // question, which is laid out last; the delete dialog beneath must not see the same key.
  app->fileDeleteOn = true;
  app->fileEditAsk = true;
  settle();
  ui.key(Key::Escape);
  frame();
  EXPECT_FALSE(app->fileEditAsk);
  EXPECT_TRUE(app->fileDeleteOn);
}

TEST_F(FileInteraction, PropertiesAreFrozenAtTheClick) {
  app->fileSel = {"C", "D"};
  rightClick(300, rowY(2));
  clickOn("属性");
  ASSERT_TRUE(app->filePropOn);
  frame();
  EXPECT_TRUE(shown("选中 2 项"));
  // C and D hold 3 and 4 bytes.
  EXPECT_TRUE(shown("7 B"));
  app->fileSel = {"A"};
  frame();
  EXPECT_TRUE(shown("选中 2 项")) << "frozen";
  clickOn("关闭");
  EXPECT_FALSE(app->filePropOn);
}

TEST_F(FileInteraction, MoveDialogBrowsesAndChecks) {
  app->fileSel = {"C"};
  rightClick(300, rowY(2));
  // The hold is placed before the click, so the request stops at the fake connection and the
  // loading state can be seen without a race.
  auto hold = conn->hold("ReadDir /");
  clickOn("移动到…");
  ASSERT_TRUE(app->fileMoveOn);
  frame();
  EXPECT_TRUE(shown("正在加载"));
  ASSERT_TRUE(hold->reached());
  hold->release();
  idle();
  settle();
  EXPECT_TRUE(shown("将文件「C」移动到"));
  EXPECT_TRUE(shown("目标就是当前目录"));
  EXPECT_TRUE(shown("A"));
  // The button can be pressed while the hint forbids the move; it then reports the reason and
  // keeps the dialog open.
  clickOn("移动到此处");
  EXPECT_EQ(banner(), "目标就是当前目录");
  EXPECT_TRUE(app->fileMoveOn);
  // 上级 at the root does nothing.
  const int64_t want = app->fileMoveWant;
  clickOn("上级");
  EXPECT_EQ(app->fileMoveWant, want);
  // Two rows answered out of order: only the last is shown.
  auto ha = conn->hold("ReadDir /A");
  auto hb = conn->hold("ReadDir /B");
  clickOn("A");
  ASSERT_TRUE(ha->reached());
  settle();
  // Called directly, since /A is still loading; this makes /B the later request.
  app->loadMoveDir("/B");
  ASSERT_TRUE(hb->reached());
  hb->release();
  // Not idle shows that the request for /A is still under way after /B was let go, so its answer
  // really arrives last. It must be discarded, or the browser would show "sub" under the path /B.
  ASSERT_TRUE(app->tasks.waitIdle(std::chrono::milliseconds(200)) == false);
  ha->release();
  idle();
  settle();
  EXPECT_EQ(app->snapshot().fileMovePath, "/B");
  EXPECT_TRUE(shown("没有子文件夹"));
  EXPECT_FALSE(shown("sub"));
  EXPECT_TRUE(shown("移动到 /B"));
  // A failing folder shows its error; confirming it reports it.
  conn->failing["ReadDir /nope"] = "no such folder";
  (void)app->fileMoveEd.setText("/nope");
  const ui::AreaInfo* box = ui.area(&app->fileMoveHit);
  ASSERT_NE(box, nullptr);
  // Puts the focus in the path field, so that Enter loads the typed folder.
  ui.click(float(box->rect.x0 + 5), float(box->rect.y0 + 5));
  frame();
  frame();
  ui.key(Key::Enter);
  frame();
  frame();
  idle();
  settle();
  EXPECT_TRUE(shown("no such folder"));
  clickOn("移动到此处");
  EXPECT_EQ(banner(), "no such folder");
  // Into /A for real.
  (void)app->fileMoveEd.setText("/A");
  frame();
  clickOn("移动到此处");
  idle();
  EXPECT_FALSE(app->fileMoveOn);
  EXPECT_EQ(calls("Rename /C /A/C"), 1);
}

TEST_F(FileInteraction, MoveBrowserWithoutASession) {
  app->closeFiles();
  settle();
  // The dialog's state is filled in by hand because the session is already closed, and the load
  // then has to report this instead of leaving the loading text up.
  app->fileMoveItems = items({{"C", false}});
  app->fileMoveSrc = "/";
  app->fileMoveOn = true;
  app->loadMoveDir("/");
  settle();
  EXPECT_TRUE(shown("连接已关闭"));
}

TEST_F(FileInteraction, ASmallMoveIsAClickAndAnArmedDragMovesIntoAFolder) {
  // 2 px: a click, no drag state.
  drag(400, rowY(2), 402, rowY(2), 1);
  ui.release(402, rowY(2));
  frame();
  EXPECT_FALSE(app->fileDragArmed);
  EXPECT_TRUE(app->fileDragFrom.empty());
  EXPECT_EQ(app->fileSel, (names{"C"}));
  // An unselected entry becomes the sole selection at arming.
  app->fileSel = {"D", "E.txt"};
  // Four pixels arm the drag where two did not. C was not part of the selection, so it replaces D
  // and E.txt.
  drag(400, rowY(2), 404, rowY(2), 1);
  EXPECT_TRUE(app->fileDragArmed);
  EXPECT_EQ(app->fileSel, (names{"C"}));
  EXPECT_EQ(app->fileDragNames, (names{"C"}));
  EXPECT_NE(ui.cursor(), ui::Cursor::Hand);
  // Over folder A: highlighted; over the file D: not.
  ui.move(400, rowY(0));
  frame();
  // The highlight is checked after a second frame, because a drop target learns of the pointer
  // over it from the areas already laid out.
  frame();
  EXPECT_EQ(app->fileDragOver, "A");
  ui.move(400, rowY(3));
  frame();
  EXPECT_EQ(app->fileDragOver, "");
  // Outside the page: the not-allowed cursor.
  ui.move(400, 50);
  // At y 50 the pointer is in the strip above the page, which starts at 100.
  frame();
  frame();
  EXPECT_TRUE(dragPointerOutside(*app));
  EXPECT_EQ(ui.cursor(), ui::Cursor::NotAllowed);
  // Released on a file: nothing moves, the drag ends.
  ui.move(400, rowY(3));
  frame();
  ui.release(400, rowY(3));
  frame();
  idle();
  EXPECT_FALSE(app->fileDragArmed);
  EXPECT_EQ(calls("Rename /C /D/C"), 0);
  // A selection dragged onto a folder.
  app->fileSel = {"C", "D"};
  // The drag starts on D, which is selected, so C goes along; the moves are then sent as one
  // request per name.
  drag(400, rowY(3), 400, rowY(1), 4);
  ASSERT_TRUE(app->fileDragArmed);
  EXPECT_EQ(app->fileDragNames, (names{"C", "D"}));
  EXPECT_EQ(app->fileDragOver, "B");
  ui.release(400, rowY(1));
  frame();
  idle();
  EXPECT_EQ(calls("Rename /C /B/C"), 1);
  EXPECT_EQ(calls("Rename /D /B/D"), 1);
  EXPECT_FALSE(app->fileDragArmed);
}

TEST_F(FileInteraction, DroppingAFolderOnItselfIsSilentAndANewListingEndsTheDrag) {
  app->fileSel = {};
  // Eight pixels are enough to arm the drag but stay on A's own row, so the release falls on the
  // dragged folder itself.
  drag(400, rowY(0), 400, rowY(0) + 8, 2);
  ASSERT_TRUE(app->fileDragArmed);
  EXPECT_EQ(app->fileDragOver, "") << "a dragged folder is no target";
  ui.release(400, rowY(0) + 8);
  frame();
  idle();
  EXPECT_EQ(banner(), "");
  // Two entries dropped on one of them: the move rule's message.
  app->fileSel = {"A", "C"};
  drag(400, rowY(2), 400, rowY(0), 3);
  // C was grabbed but A is dragged with it, so the drop on A is refused as a whole and, unlike the
  // drop of A alone, says why.
  ui.release(400, rowY(0));
  frame();
  EXPECT_EQ(banner(), "不能把「A」移动到它自身或它的子目录");
  // A new listing mid-drag.
  drag(400, rowY(2), 400, rowY(4), 3);
  ASSERT_TRUE(app->fileDragArmed);
  app->reloadFiles();
  // The frame after the reload notices the new listing and ends the drag, whose names may no
  // longer exist. The later release then has nothing to drop.
  frame();
  EXPECT_FALSE(app->fileDragArmed);
  ui.release(400, rowY(4));
  frame();
}

// Another folder opened: its crumbs show at once, the rows of "/" stay until
// its listing arrives. What is done to those rows meanwhile is done in "/".
TEST_F(FileInteraction, RowsLeftFromThePreviousFolderActInIt) {
  auto held = conn->hold("ReadDir /A");
  // Opened as a task, so the test's own thread stays free to draw frames while the listing is held
  // back.
  app->spawn([this] { app->openFilePath("/A"); });
  ASSERT_TRUE(held->reached());
  settle();
  ASSERT_EQ(app->snapshot().filePath, "/A");
  ASSERT_EQ(app->snapshot().fileEntries.size(), 5u);
  // C dragged onto B.
  drag(400, rowY(2), 400, rowY(1), 4);
  ASSERT_TRUE(app->fileDragArmed);
  ui.release(400, rowY(1));
  frame();
  // Waits for this one request, since idle would wait for the held listing of /A as well.
  EXPECT_TRUE(waitFor([&] { return calls("Rename /C /B/C") == 1; }));
  EXPECT_EQ(calls("Rename /A/C /A/B/C"), 0);
  // A click on B's name opens "/B", not "/A/B".
  const ui::AreaInfo* name = ui.area(&app->fileRows[1].name);
  ASSERT_NE(name, nullptr);
  ui.click(float(name->rect.x0 + 4), rowY(1));
  frame();
  EXPECT_TRUE(waitFor([&] { return app->snapshot().filePath == "/B"; })) << app->snapshot().filePath;
  // The answer for /A now comes after /B was opened; path, listed folder and rows must all stay
  // with /B.
  held->release();
  idle();
  auto s = app->snapshot();
  EXPECT_EQ(s.filePath, "/B");
  EXPECT_EQ(s.fileListed, "/B");
  EXPECT_TRUE(s.fileEntries.empty());
  EXPECT_EQ(calls("ReadDir /A/B"), 0);
}

TEST_F(FileInteraction, AnUnsafePayloadNameIsRefusedBeforeItIsJoined) {
  // A drag of our own kind whose payload names a path outside the folder,
  // started from the background and released on the folder A.
  int source = 0;
  ui.press(600, rowY(8));
  // A drag has to be started inside a frame, so the hook does it, once, and is cleared right
  // after. The address of source gives the drag its identity, and the variable outlives the drag.
  hook = [&](ui::Ctx& c) { c.in->startDrag(&source, kFileMoveMime, std::string("/\n../etc\nC")); };
  frame();
  hook = nullptr;
  ASSERT_TRUE(ui.input().dragging());
  ui.move(400, rowY(0));
  frame();
  ui.release(400, rowY(0));
  frame();
  idle();
  EXPECT_EQ(banner(), "名称无效");
  // No rename of any kind may be sent: the bad name refuses the whole drop, including C, which
  // could have been moved.
  for (auto& c : conn->log()) EXPECT_EQ(c.rfind("Rename", 0), std::string::npos) << c;
  // The model's move refuses it as well.
  EXPECT_FALSE(app->moveEntries("/", {{"../etc", false, 0, {}}}, "/A"));
}

TEST_F(FileInteraction, TheGhostStaysInsideThePage) {
  app->fileSel = {"A", "B", "C"};
  drag(400, rowY(1), 100, kTop + 20, 4);  // near the page's top-left corner
  ASSERT_TRUE(app->fileDragArmed);
  // Past the 160 ms of the lift, so the ghost is drawn at its final state.
  ui.advance(200);
  frame();
  int ghost = 0;
  for (auto& t : ui.last().texts)
    if (t.text == "3") {
      // The badge shows the number of dragged entries and is found by its text. The ghost lies up
      // and left of the pointer, so this close to the corner it would reach into the strip if it
      // were not clipped.
      ++ghost;
      EXPECT_GE(t.clip.y0, kTop) << "clipped to the page";
    }
  EXPECT_EQ(ghost, 1) << "the badge";
  ui.release(100, kTop + 20);
  frame();
}

// Software-rendered pictures (KELVARO_SHOTS names the folder).
TEST_F(FileInteraction, Screens) {
  const char* dir = std::getenv("KELVARO_SHOTS");
  if (!dir) GTEST_SKIP() << "KELVARO_SHOTS not set";
  auto shot = [&](const char* name) {
    // A few frames so that the picture shows the settled state, not the first layout.
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(ui.rasterize().writePng(std::string(dir) + "/" + name + ".png")) << name;
  };
  rightClick(990, 690);
  shot("menu-corner");
  ui.click(700, rowY(9));
  frame();
  rightClick(300, rowY(2));
  shot("menu-entry");
  ui.click(700, rowY(9));
  frame();
  drag(600, rowY(8), 300, rowY(2) + 5, 3);
  shot("band");
  ui.release(300, rowY(2) + 5);
  frame();
  app->fileSel = {"A", "C", "D"};
  drag(400, rowY(2), 500, rowY(1), 3);
  // Lets the lift finish, so the picture does not depend on timing.
  ui.advance(300);
  shot("ghost");
  ui.release(500, rowY(1));
  frame();
  idle();
  settle();
  app->fileListMode = false;
  app->fileSel = {"B", "D"};
  settle();
  // Starts 30 px down in the first row of tiles, below the 48-px toolbar and the 8-px spacer, and
  // ends 72 px, one row, lower.
  drag(300, float(kTop + 48 + 8 + 30), 800, float(kTop + 48 + 8 + 30 + 72), 3);
  ui.advance(300);
  shot("ghost-tiles");
  ui.release(800, float(kTop + 48 + 8 + 30 + 72));
  frame();
  idle();
  app->fileListMode = true;
  settle();
  (void)app->fileNameEd.setText("");
  app->fileMkdirOn = true;
  shot("mkdir");
  app->fileMkdirOn = false;
  (void)app->fileNameEd.setText("");
  app->fileNewTxtOn = true;
  shot("newtxt");
  app->fileNewTxtOn = false;
  app->fileRenameTarget = "C";
  (void)app->fileNameEd.setText("C");
  app->fileRenameOn = true;
  shot("rename");
  app->fileRenameOn = false;
  app->fileSel = {"A", "C"};
  app->fileDeleteOn = true;
  shot("delete");
  app->fileDeleteOn = false;
  snap s = app->snapshot();
  // The dialog draws stored lines that are normally taken at the click on the menu, so they are
  // filled in here before it is shown.
  app->filePropLines = filePropLines(s.filePath, s.fileEntries.vec(), "A", {"A"});
  app->filePropOn = true;
  shot("prop");
  app->filePropOn = false;
  app->openMove(s.fileEntries.vec(), {"C"}, "/");
  idle();
  shot("move");
}

}  // namespace
}  // namespace kelvaro::desktop::testing

namespace kelvaro::desktop::testing {
namespace {

TEST_F(FileInteraction, ATileOpensOnADoubleClickOnlyAndCtrlOpensNothing) {
  float x = 0, y = 0;
  // A fatal check inside tileView would not stop this test by itself, and x and y would stay 0.
  ASSERT_NO_FATAL_FAILURE(tileView(x, y));
  ui.click(x, y);
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/") << "one click only selects";
  EXPECT_EQ(app->fileSel, (names{"A"}));
  // Two Ctrl clicks 50 ms apart would be a double click by time alone. The modifier rules that
  // out, and the second click takes back what the first one toggled.
  for (Mods m : {ui::ModCtrl, ui::ModCtrl}) {
    ui::RawEvent e;
    e.kind = ui::RawEvent::Kind::PointerDown;
    e.pos = {x, y};
    e.mods = m;
    ui.feed(e);
    e.kind = ui::RawEvent::Kind::PointerUp;
    ui.feed(e);
    ui.advance(50);
    frame();
  }
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/") << "Ctrl clicks toggle and open nothing";
  ui.advance(1000);
  ui.click(x, y);
  frame();
  ui.advance(100);
  ui.click(x, y);
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/A");
}

// The page's own double-click memory (500 ms, past the toolkit's 400) goes
// by when the presses happened: a second click 450 ms after the first still
// opens the tile when the frame that takes it comes a second late.
TEST_F(FileInteraction, ATileOpensOnClicksThatASlowFrameTakesLate) {
  float x = 0, y = 0;
  ASSERT_NO_FATAL_FAILURE(tileView(x, y));
  ui.click(x, y);
  frame();
  // The stamp is 450 ms after the first click while the clock goes on by 1450. Judged by the
  // frame's time the pair would be far too slow, judged by the event's own time it is within 500
  // ms.
  const ui::TimePoint second = ui.now() + std::chrono::milliseconds(450);
  ui.advance(1450);
  for (auto kind : {ui::RawEvent::Kind::PointerDown, ui::RawEvent::Kind::PointerUp}) {
    ui::RawEvent e;
    e.kind = kind;
    e.pos = {x, y};
    e.time = second;
    ui.feed(e);
  }
  frame();
  idle();
  EXPECT_EQ(app->snapshot().filePath, "/A");
}

}  // namespace
}  // namespace kelvaro::desktop::testing

namespace kelvaro::desktop::testing {
namespace {

TEST_F(FileInteraction, EnterAfterAClickOpensTheClickedFile) {
  ui.click(400, rowY(4));  // E.txt, an editable file
  frame();
  // The click selects in one frame, and the next has the page ready to take the key.
  frame();
  EXPECT_EQ(app->fileSel, (names{"E.txt"}));
  ui.key(Key::Enter);
  frame();
  frame();
  // Opening reads the file in the background, so the editor's flag is checked after that work is
  // done.
  idle();
  EXPECT_TRUE(app->snapshot().fileEditOn) << "Enter opens the selected file in the editor";
}

}  // namespace
}  // namespace kelvaro::desktop::testing

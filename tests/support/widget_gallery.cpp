// Test support: a window showing the shared widgets (fields, password field,
// buttons, link, search box, sheet with head, rows and empty state, a form
// modal over the scrim and a pop card). It renders a few frames, writes a
// screenshot to the path given, checks a few pixels of known widgets and
// exits; the test suite runs it under Xvfb and keeps the picture as an
// artefact.
//   widget_gallery OUT.png [scale]
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/widgets/palette.h"
#include "desktop/widgets/theme.h"
#include "desktop/ui/host.h"
#include "desktop/widgets/widgets.h"

using namespace kelvaro;
using namespace kelvaro::desktop;
using namespace kelvaro::ui;

namespace {

// Holds what the widgets need from one frame to the next, and builds the page from it. The int
// tags and the clickables are known by their addresses, which main also uses to find the buttons'
// areas, so the object must stay in place while the window runs.
struct Gallery {
  Theme th;
  Editor email, pass, pass2, search, notes;
  int emailTag = 0, passTag = 0, pass2Tag = 0, searchTag = 0, scrimTag = 0;
  Clickable reveal, reveal2, primary, cancel, danger, link, outline, toolbar, ok, cancel2, back;
  // The two password fields start in opposite states, so one picture shows both.
  bool shown = false, shown2 = true;
  // Each list has a state of its own, so the full and the empty one do not share a position.
  GutterListState list, emptyList;
  // Four columns, in the order of the four cells that sheet passes for each row; change both
  // together.
  const std::vector<sheetCol> cols = {
      {"主机", 1, 0, false, 0}, {"地址", 1, 0, false, 0}, {"用户", 0, 90, false, 0}, {"操作", 0, 80, true, 0}};

  Gallery() {
    // The search and notes editors get no text, so their fields are drawn empty, with the hint.
    for (Editor* e : {&email, &pass, &pass2, &search, &notes}) e->singleLine = true;
    (void)email.setText("dev@kelvaro.test");
    (void)pass.setText("secret");
    (void)pass2.setText("secret");
  }

  Dims leftColumn(Ctx& c) {
    // Vertical space between items, in dp.
    auto v = [&](float dp) { return rigid(gap(0, dp)); };
    return column(c, Alignment::Start,
                  {rigid([&](Ctx& k) { return layoutRoundInput(k, th, email, &emailTag, "请输入邮箱"); }), v(12),
                   rigid([&](Ctx& k) { return layoutRoundInput(k, th, notes, &passTag, "空的输入框显示提示"); }),
                   v(12),
                   rigid([&](Ctx& k) {
                     return layoutRoundPasswordInput(k, th, pass, &pass2Tag, reveal, shown, "请输入密码");
                   }),
                   v(12),
                   rigid([&](Ctx& k) {
                     return layoutRoundPasswordInput(k, th, pass2, &pass2Tag, reveal2, shown2, "请输入密码");
                   }),
                   v(16), rigid([&](Ctx& k) { return layoutPrimaryButton(k, th, primary, "登录"); }), v(10),
                   rigid([&](Ctx& k) { return layoutCancelButton(k, th, cancel, "取消"); }), v(10),
                   rigid([&](Ctx& k) { return layoutDangerButton(k, th, danger, "移除成员"); }), v(10),
                   rigid([&](Ctx& k) { return layoutOutlineButton(k, th, outline, "查看详情"); }), v(6),
                   rigid([&](Ctx& k) { return center(k, layoutTextLink(th, link, "还没有账号？立即注册")); }),
                   v(10), rigid([&](Ctx& k) { return layoutSearchBox(k, th, search, &searchTag, "搜索主机"); })});
  }

  // Lays out a table as a list whose item 0 is the head. With rows = 30 the list has 31 items;
  // with rows = 0 it has 2, the head and the notice that there is nothing to show.
  Dims sheet(Ctx& c, GutterListState& st, int rows) {
    const int n = rows > 0 ? rows + 1 : 2;
    return layoutGutterList(c, th, st, n, [&, rows](Ctx& k, int i) -> Dims {
      // The head takes index 0, so the index of any later item is already the server's number,
      // counted from 1.
      if (i == 0) return layoutSheetHead(k, th, cols, k.dp(48));
      if (rows == 0) return layoutSheetEmpty(k, th, "暂无主机");
      std::string name = "服务器 " + std::to_string(i);
      std::string ip = "10.0.0." + std::to_string(i);
      // The cells refer to name and ip, locals of this callback, so they may only run during this
      // call.
      return layoutSheetRow(k, k.dp(48), palette::white, palette::rowRule, cols,
                            {[&](Ctx& x) {
                               return layoutLabeledTags(x, [&](Ctx& y) { return layoutSheetText(y, th, name, false); },
                                                        {[&](Ctx& y) { return layoutTag(y, th, i == 1 ? "默认" : "管理员"); }});
                             },
                             [&](Ctx& x) { return layoutSheetText(x, th, ip, false); },
                             [&](Ctx& x) { return layoutSheetText(x, th, "root", false); },
                             [&](Ctx& x) { return layoutSheetTextColor(x, th, "删除", palette::danger, 14); }});
    });
  }

  // Later drawing covers earlier drawing, so the order matters: background, page, pop card, then
  // the overlay with the modal. The pixel checks in main rely on the page's buttons lying beneath
  // the overlay.
  void frame(Ctx& c) {
    c.ops->fillRect(FRect{0, 0, float(c.cs.max.x), float(c.cs.max.y)}, th.bg);
    // Tight to the window, so the row fills it and its flexed part takes the width the left column
    // leaves.
    Ctx page = c.with(Constraints::tight(c.cs.max));
    row(page, Alignment::Start,
        {rigid([&](Ctx& k) {
           return Inset::uniform(24).layout(k, [&](Ctx& k2) {
             // Equal minimum and maximum widths fix the column at 320 dp; its height may be
             // anything up to the room there is.
             Ctx w = k2.with(Constraints{{k2.dp(320), 0}, {k2.dp(320), k2.cs.max.y}});
             return leftColumn(w);
           });
         }),
         flexed(1, [&](Ctx& k) {
           return layoutListPage(
               k,
               [&](Ctx& h) {
                 return layoutListTools(h, th, toolbar, "邀请新成员", search, &searchTag, "输入用户名，邮箱");
               },
               [&](Ctx& b) {
                 // The height is shared two to one between the full list and the empty one.
                 return column(b, Alignment::Start,
                               {flexed(2, [&](Ctx& x) { return sheet(x, list, 30); }),
                                flexed(1, [&](Ctx& x) { return sheet(x, emptyList, 0); })});
               });
         })});
    // A pop card near the top right, then a form modal over the scrim.
    {
      // The card may be 180 dp wide and starts 220 dp from the right edge, which leaves a margin
      // of at least 40 dp. In a window 1200 wide at scale 1 it starts at x = 980. The block ends
      // the offset before the overlay is laid out.
      OffsetScope off(c, float(c.cs.max.x - c.dp(220)), float(c.dp(70)));
      Ctx k = c.with(Constraints::loose({c.dp(180), c.dp(200)}));
      layoutPopCard(k, [&](Ctx& p) {
        return Inset::uniform(12).layout(p, [&](Ctx& q) {
          return column(q, Alignment::Start,
                        {rigid([&](Ctx& r) { return layoutInkText(r, th, Weight::Regular, th.fg, "设为默认团队", 14); }),
                         rigid(gap(0, 10)),
                         rigid([&](Ctx& r) { return layoutInkText(r, th, Weight::Regular, palette::danger, "退出团队", 14); }),
                         rigid(gap(0, 10)), rigid([&](Ctx& r) { return layoutPermBack(r, th, back); })});
        });
      });
    }
    // Uses the page's context, so the overlay gets the whole window and not the card's small room.
    layoutOverlay(page, &scrimTag, {}, [&](Ctx& k) {
      return layoutFormModal(k, th, "新建文件夹", [&](Ctx& b) {
        return column(b, Alignment::Start,
                      {rigid([&](Ctx& x) { return layoutRoundInput(x, th, notes, &emailTag, "文件夹名称"); }),
                       rigid(gap(0, 20)),
                       rigid([&](Ctx& x) { return layoutModalActions(x, th, cancel2, ok, "确定"); })});
      });
    });
  }
};

// Checks the picture: a few pixels of widgets whose place the last frame's
// input areas tell, and of the scrim. Prints each miss; true when none.
struct Sampler {
  // The pixels and areas are references, so a Sampler must not outlive the buffer and list it was
  // made from.
  const std::vector<uint8_t>& px;
  int w, h;
  const std::vector<AreaInfo>& areas;
  bool ok = true;

  // Gives the first area with this tag, or null when the widget registered none.
  const IRect* areaOf(const void* tag) const {
    for (const auto& a : areas)
      if (a.tag == tag) return &a.rect;
    return nullptr;
  }
  // The colour at (x, y) is want, each channel within tol.
  void expect(const char* what, int x, int y, Color want, int tol = 6) {
    // A point outside the picture counts as a miss and returns early, before px would be read out
    // of bounds.
    if (x < 0 || y < 0 || x >= w || y >= h) {
      std::fprintf(stderr, "widget_gallery: %s: (%d,%d) is outside the %dx%d picture\n", what, x, y, w, h);
      ok = false;
      return;
    }
    const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
    // Alpha is not compared. The bytes are widened to int before subtracting, so a difference may
    // be negative; with the default tolerance a wanted 100 accepts 94 to 106.
    if (std::abs(p[0] - want.r) > tol || std::abs(p[1] - want.g) > tol || std::abs(p[2] - want.b) > tol) {
      std::fprintf(stderr, "widget_gallery: %s at (%d,%d): got (%d,%d,%d), want (%d,%d,%d)\n", what, x, y, p[0], p[1],
                   p[2], want.r, want.g, want.b);
      ok = false;
    }
  }
  // Inside a pill button, past its round left end, on its middle line.
  void expectButton(const char* what, const void* tag, Color want) {
    // A widget without an area, or with an empty one, fails the check, so a button that was not
    // laid out cannot pass unnoticed.
    const IRect* r = areaOf(tag);
    if (!r || r->empty()) {
      std::fprintf(stderr, "widget_gallery: %s: no input area in the last frame\n", what);
      ok = false;
      return;
    }
    // The round end is half the height wide, so one full height in is past it. A button from
    // (100,40) to (300,80) is sampled at (140,60).
    expect(what, r->x0 + r->height(), (r->y0 + r->y1) / 2, want);
  }
};

// What a colour looks like under the scrim (black at alpha 85).
Color underScrim(Color c) {
  // Keeps 170/255 of each channel, and the 127 rounds to the nearest value: 255 becomes 170, and
  // 100 becomes 67 where plain division would give 66.
  auto ch = [](uint8_t v) { return uint8_t((v * (255 - 85) + 127) / 255); };
  return rgb(ch(c.r), ch(c.g), ch(c.b));
}

}  // namespace

// Returns 2 for a missing path, 1 when the window, the screenshot or a check fails, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: widget_gallery OUT.png [scale]\n");
    return 2;
  }
  const std::string out = argv[1];
  HostOptions opts;
  opts.title = "Kelvaro widgets";
  opts.widthDp = 1200;
  opts.heightDp = 760;
  opts.scale = argc > 2 ? std::strtof(argv[2], nullptr) : 1.0f;
  auto host = Host::create(opts);
  if (!host.ok()) {
    std::fprintf(stderr, "widget_gallery: %s\n", host.error().message().c_str());
    return 1;
  }
  Gallery g;
  // The theme is built on the runtime's fonts, so the host has to exist first, and the theme has
  // to be set before the first frame draws.
  g.th = NewTheme(&(*host)->runtime().fonts());
  int frames = 0;
  bool written = false, looks = false;
  Host& h = **host;
  h.setCapture(true);
  h.run([&](Ctx& c) {
    g.frame(c);
    ++frames;
    // The first five frames only draw and ask for another. The sixth reads the picture, writes it,
    // checks it and ends the run, whatever the outcome.
    if (frames == 6) {
      int w = 0, ht = 0;
      std::vector<uint8_t> px = h.readPixels(w, ht);
      // The buffer must hold four bytes for every pixel before it is written or sampled; if it
      // falls short, written stays false and the checks are skipped.
      if (w > 0 && ht > 0 && px.size() >= size_t(w) * size_t(ht) * 4)
        written = stbi_write_png(out.c_str(), w, ht, 4, px.data(), w * 4) != 0;
      if (written) {
        Sampler smp{px, w, ht, h.runtime().input().areas()};
        // The page lies under the scrim; the modal's own button above it.
        smp.expectButton("primary button under the scrim", &g.primary, underScrim(palette::accent));
        smp.expectButton("danger button under the scrim", &g.danger, underScrim(palette::danger));
        smp.expect("page background under the scrim", w - 3, ht - 3, underScrim(g.th.bg));
        // In a real window the pointer may happen to rest on this button, which then has its hover
        // colour, so the wanted colour follows the input state.
        bool hovered = h.runtime().input().hovered(&g.ok);
        smp.expectButton("modal's confirm button", &g.ok, hovered ? palette::accentHover : palette::accent);
        looks = smp.ok;
      }
      h.quit();
    } else {
      c.invalidate();
    }
  });
  // Tested before looks, which is also false when nothing was written, so the message names the
  // real cause.
  if (!written) {
    std::fprintf(stderr, "widget_gallery: no screenshot written\n");
    return 1;
  }
  if (!looks) {
    std::fprintf(stderr, "widget_gallery: the picture %s does not show the widgets as drawn\n", out.c_str());
    return 1;
  }
  return 0;
}

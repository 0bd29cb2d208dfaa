// Split-screen connect: two to four hosts in one terminal window.
#include <algorithm>

#include "desktop/hosts/hosts.h"
#include "desktop/widgets/palette.h"
#include "desktop/ui/ops.h"
#include "desktop/widgets/form_dialog.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

bool listed(const snap& s, uint64_t id) {
  return std::any_of(s.terms.begin(), s.terms.end(), [&](const Term& t) { return t.id == id; });
}

// Mark over IP, each placed by its ink, 2 dp apart.
Dims splitLines(Ctx& ctx, const Theme& th, const Term& t, Color markCol, Color ipCol) {
  const int w = ctx.cs.max.x;
  InkLabel top = layoutInkLabel(ctx, th, Weight::Regular, markCol, t.mark, 14);
  InkLabel bottom = layoutInkLabel(ctx, th, Weight::Regular, ipCol, t.ip, 12);
  const int h1 = top.ink.maxY - top.ink.minY, h2 = bottom.ink.maxY - bottom.ink.minY;
  // Subtracting minY puts the top of the ink, not of the line box, at y 0. The second label is
  // shifted the same way below h1 and the gap.
  place(ctx, top.rec, 0, -top.ink.minY);
  place(ctx, bottom.rec, 0, h1 + ctx.dp(2) - bottom.ink.minY);
  return {{w, h1 + ctx.dp(2) + h2}, 0};
}

Dims orderBadge(Ctx& ctx, const Theme& th, int n) {
  const std::string text = "屏" + std::to_string(n);
  InkLabel l = layoutInkLabel(ctx, th, Weight::Regular, palette::white, text, 11);
  // The pill must hold both the ink and the advance width, as a glyph can overhang either side.
  // With ink from -1 to 20 and a width of 19, the span is 21 and the label starts at pad + 1.
  const int left = std::min(l.ink.minX, 0), right = std::max(l.ink.maxX, l.width);
  const int pad = ctx.dp(10), v = ctx.dp(2);
  const int w = right - left + 2 * pad, h = l.ink.maxY - l.ink.minY + 2 * v;
  fillRoundedRect(ctx, FRect{0, 0, float(w), float(h)}, float(h) / 2, palette::accent);
  place(ctx, l.rec, pad - left, v - l.ink.minY);
  return {{w, h}, 0};
}

// Draws one host of the list. Whether it is picked or blocked is worked out from splitSel on each
// layout, so the row keeps no state beyond its Clickable.
Dims splitRow(App& a, const Theme& th, Ctx& ctx, const Term& t) {
  // Creates the entry on the row's first layout. takeSplitClicks looks clicks up in this same map
  // by host id.
  Clickable& hit = a.splitHits[t.id];
  const auto it = std::find(a.splitSel.begin(), a.splitSel.end(), t.id);
  const bool picked = it != a.splitSel.end();
  // With the selection full, only unpicked rows are blocked; a picked one must stay usable so that
  // it can be given up.
  const bool blocked = !picked && a.splitSel.size() >= kSplitMax;
  const int W = ctx.cs.max.x, H = ctx.dp(56);
  if (picked)
    ctx.ops->fillRect(FRect{0, 0, float(W), float(H)}, palette::selectedBg);
  else if (!blocked && hit.hovered(ctx))
    ctx.ops->fillRect(FRect{0, 0, float(W), float(H)}, palette::splitRowHover);
  const Color markCol = blocked ? palette::splitBlocked : palette::text;
  const Color ipCol = blocked ? palette::splitBlocked : palette::secondary;
  const int side = ctx.dp(16);
  Ctx inner = ctx.with(Constraints::loose({std::max(W - 2 * side, 0), H}));
  Recorded content = record(inner, [&](Ctx& c) {
    // The minimum width forces the row to the full width, while the height stays free so that the
    // content can be measured and centred below.
    Ctx k = c.with(Constraints{{c.cs.max.x, 0}, c.cs.max});
    return row(k, Alignment::Middle,
               {rigid([&](Ctx& c2) {
                  const float d = float(c2.dp(16)), r = d / 2;
                  if (picked) {
                    c2.ops->fillEllipse({r, r}, r, r, palette::accent);
                  } else {
                    c2.ops->fillEllipse({r, r}, r, r, palette::splitCheckOff);
                    // The white disc is 1 dp smaller in radius than the grey one under it, which
                    // leaves a ring 1 dp wide.
                    const float in = r - float(c2.dp(1));
                    c2.ops->fillEllipse({r, r}, in, in, palette::white);
                  }
                  return Dims{{int(d), int(d)}, 0};
                }),
                rigid(gap(12, 0)),
                flexed(1, [&](Ctx& c2) { return splitLines(c2, th, t, markCol, ipCol); }),
                rigid([&](Ctx& c2) {
                  if (!picked) return Dims{{0, 0}, 0};
                  // The position in the selection, counted from 1, is the screen number. It is
                  // valid only for a picked row, as the iterator is otherwise at the end.
                  return orderBadge(c2, th, int(it - a.splitSel.begin()) + 1);
                })});
  });
  place(ctx, content.rec, side, std::max((H - content.dims.size.y) / 2, 0));
  // A blocked row still takes its clicks; toggleSplit then ignores them because the selection is
  // full.
  hit.layoutArea(ctx, {W, H}, {Role::Button, t.mark}, blocked ? Cursor::Default : Cursor::Hand);
  return {{W, H}, 0};
}

// The enabled flag changes only the colour and the cursor. Clicks are collected either way, so the
// caller has to test the condition again before acting on one.
Dims actionButton(Ctx& ctx, const Theme& th, Clickable& click, std::string_view label, bool enabled) {
  const int W = ctx.cs.max.x, H = ctx.dp(40);
  const bool active = click.hovered(ctx) || click.focused(ctx);
  const Color fill = !enabled ? palette::splitDisabled : active ? palette::accentHover : palette::accent;
  fillRoundedRect(ctx, FRect{0, 0, float(W), float(H)}, float(H) / 2, fill);
  Ctx k = ctx.with(Constraints::tight({W, H}));
  center(k, [&](Ctx& c) { return layoutInkText(c, th, Weight::Regular, palette::white, label, 14); });
  click.layoutArea(ctx, {W, H}, {Role::Button, std::string(label)}, enabled ? Cursor::Hand : Cursor::Default);
  return {{W, H}, 0};
}

}  // namespace

// Leaves splitBusy and splitResult alone: a connect already under way keeps the button busy until
// finishSplitConnect takes its answer.
void openSplit(App& a) {
  a.splitSel.clear();
  a.splitOn = true;
  a.accountOpen = false;
  closeHostForm(a);
}

// Collects the answer of the connect started in layoutSplitModal. It can be called at any time:
// without a slot, or while the slot is still empty, it changes nothing. Once there is an answer
// the dialog closes, whether the connect worked or not.
void finishSplitConnect(App& a) {
  if (!a.splitResult) return;
  std::optional<Status> r = a.splitResult->take();
  if (!r) return;
  // Keeps the slot alive past the reset of splitResult, because its epoch and team are still
  // compared below.
  const auto slot = std::move(a.splitResult);
  a.splitResult = nullptr;
  a.splitOn = false;
  a.splitBusy = false;
  a.splitSel.clear();
  bool stale;
  {
    std::lock_guard lock(a.mu);
    // The slot carries the epoch and team from when the connect began; a change in either makes
    // the answer stale.
    stale = a.sessionEpoch != slot->epoch || a.teamID != slot->team;
  }
  // An answer for another user or team is not shown.
  if (!*r && !stale)
    a.bannerMsg(*r);
  else
    a.invalidate();
}

// Brings the selection up to date before the dialog is drawn. Hosts that are gone leave first,
// which frees their places for the clicks handled after them.
void takeSplitClicks(App& a, Ctx& ctx, const snap& s) {
  // A pick whose host went away would hold a slot nobody can see.
  std::erase_if(a.splitSel, [&](uint64_t id) { return !listed(s, id); });
  for (const Term& t : s.terms) {
    auto it = a.splitHits.find(t.id);
    // A host whose row has not been laid out yet has no entry. Using find rather than [] avoids
    // creating one here.
    if (it == a.splitHits.end()) continue;
    while (it->second.clicked(ctx)) toggleSplit(a.splitSel, t.id);
  }
}

// Runs on a background task, so it works from its own copy of the ids and reads the team under the
// lock. The panes follow the order in which the hosts were picked.
Status connectSplit(App& a, const std::vector<uint64_t>& ids) {
  uint64_t team;
  {
    std::lock_guard lock(a.mu);
    team = a.teamID;
  }
  std::vector<termview::Pane> panes;
  for (uint64_t id : ids) panes.push_back(termview::Pane{nullptr, a.termTitle(id), team, id});
  return a.openTermWindow(panes);
}

// Input is handled before anything is drawn: row clicks, then cancel, then enter. The frame
// therefore already shows their effect, and an enter in the same frame counts the hosts just
// picked.
Dims layoutSplitModal(App& a, const Theme& th, Ctx& ctx, const snap& s) {
  if (!a.splitOn) return {{0, 0}, 0};
  takeSplitClicks(a, ctx, s);
  bool cancel = false, enter = false;
  while (a.splitCancel.clicked(ctx)) cancel = true;
  while (a.splitEnter.clicked(ctx)) enter = true;
  // Cancel does nothing during a connect; the dialog then stays until finishSplitConnect closes
  // it.
  if (cancel && !a.splitBusy) {
    a.splitOn = false;
    a.splitSel.clear();
    a.invalidate();
    return {{0, 0}, 0};
  }
  // This is the real guard of the button: it needs at least two hosts and no connect in progress,
  // so a double click starts only one.
  if (enter && !a.splitBusy && a.splitSel.size() >= 2) {
    // The task gets a copy, since splitSel can change or be cleared while the connect runs.
    std::vector<uint64_t> ids = a.splitSel;
    a.splitBusy = true;
    // Shared by the task, which puts the answer in, and the record, which takes it out. The epoch
    // and team are noted before the task starts, so that a later switch can be noticed.
    auto slot = std::make_shared<splitSlot>();
    {
      std::lock_guard lock(a.mu);
      slot->epoch = a.sessionEpoch;
      slot->team = a.teamID;
    }
    a.splitResult = slot;
    // The reference to the record stays valid because App's destructor waits for running tasks.
    // The answer goes in before invalidate(), so the redraw it asks for can already find it.
    a.spawn([&a, slot, ids = std::move(ids)] {
      slot->put(connectSplit(a, ids));
      a.invalidate();
    });
    a.invalidate();
  }
  // Read after the clicks were handled, so the button turns busy in the very frame that starts the
  // connect.
  const bool busy = a.splitBusy;
  const bool enabled = !busy && a.splitSel.size() >= 2;
  return layoutOverlay(ctx, &a.splitScrim, nullptr, [&](Ctx& c) {
    int w = c.dp(460), h = c.dp(520);
    // Keeps 48 dp of the window free when the card would not fit: at 1 px per dp, a 480 px wide
    // window gives a card of 432. A window of 48 dp or less keeps the full size, as n would not be
    // positive.
    if (const int n = c.cs.max.x - c.dp(48); n > 0 && n < w) w = n;
    if (const int n = c.cs.max.y - c.dp(48); n > 0 && n < h) h = n;
    Ctx card = c.with(Constraints::tight({w, h}));
    Recorded rec = record(card, [&](Ctx& c1) {
      return layoutSurface(
          c1,
          [&](Ctx& c2) {
            Ctx k = c2.with(Constraints::tight(c2.cs.max));
            const std::string hint = splitHint(a.splitSel.size());
            return column(
                k, Alignment::Start,
                {rigid([&](Ctx& c3) { return layoutModalTitle(c3, th, "分屏连接"); }),
                 rigid([&](Ctx& c3) {
                   return Inset{12, 22, 8, 22}.layout(c3, [&](Ctx& c4) {
                     return layoutInkText(c4, th, Weight::Regular, palette::secondary, hint, 14);
                   });
                 }),
                 flexed(1,
                        [&](Ctx& c3) {
                          // Fills all the height the title, hint and buttons leave, so the empty
                          // notice is centred in the same space the list would take.
                          Ctx m = c3.with(Constraints::tight(c3.cs.max));
                          if (s.terms.empty())
                            return center(m, [&](Ctx& c4) {
                              return layoutInkText(c4, th, Weight::Regular, palette::secondary, "暂无可用主机", 14);
                            });
                          ListStyle style;
                          return list(m, a.splitList, style, int(s.terms.size()),
                                      [&](Ctx& c4, int i) { return splitRow(a, th, c4, s.terms[size_t(i)]); });
                        }),
                 rigid([&](Ctx& c3) { return layoutHairline(c3); }), rigid([&](Ctx& c3) {
                   return Inset{12, 20, 12, 20}.layout(c3, [&](Ctx& c4) {
                     return layoutFormButtonRow(
                         c4, [&](Ctx& b) { return layoutCancelButton(b, th, a.splitCancel, "取消"); },
                         [&](Ctx& b) { return actionButton(b, th, a.splitEnter, busy ? "连接中" : "进入分屏", enabled); });
                   });
                 })});
          },
          12);
    });
    addArea(c, &a.splitCard, rec.dims.size);
    place(c, rec.rec, 0, 0);
    return rec.dims;
  });
}

}  // namespace kelvaro::desktop

// The search fields of the first three permission sections and their
// candidate pop-up: the roles and members that may still be given the
// permission, filtered as the user types; a click grants it.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "desktop/teams/admin.h"
#include "desktop/hosts/hosts.h"
#include "desktop/widgets/palette.h"
#include "desktop/widgets/widgets.h"

namespace kelvaro::desktop {

using namespace ui;

namespace {

// Lets the user search for a role or member and grant it a permission. layoutPermSearch draws a
// field and stores its rectangle in permFieldAt; layoutPermPop later uses that rectangle to place
// the card, so the field must be laid out first. permOpen holds the index of the open section, or
// -1, and ties the two together. The card's rows come from permCandidates, and a click on one
// closes the pop-up and spawns addPerm. These three strings are the type values compared with the
// existing holders and sent with the grant.
const char* const kEveryone = "everyone";
const char* const kOwner = "team_owner";
const char* const kSingle = "single_user";


Label label(const Theme& th, float sp, Color col) {
  Label l;
  l.font = th.font(Weight::Regular);
  l.sizeSp = sp;
  l.color = col;
  l.maxLines = 1;
  return l;
}

// An empty query matches everything, so an untouched field lists all remaining candidates.
bool holds(std::string_view hay, std::string_view q) { return q.empty() || hay.find(q) != std::string_view::npos; }

// One row of the pop-up.
struct permMenuRow {
  // With both flags false the row is a candidate and choice is filled; title is used by header
  // rows only.
  bool header = false;
  bool empty = false;
  std::string title;
  permChoice choice;
};

// Points up while open and down while closed, in a box s wide and half as high. The minimum sizes
// keep it visible at small scales.
void paintChevron(Ctx& ctx, bool open) {
  const float s = float(std::max(ctx.dp(7), 5));
  const float stroke = float(std::max(ctx.dp(2), 1));
  Path p;
  if (open)
    p.moveTo({0, s / 2}).lineTo({s / 2, 0}).lineTo({s, s / 2});
  else
    p.moveTo({0, 0}).lineTo({s / 2, s / 2}).lineTo({s, 0});
  ctx.ops->strokePath(p, stroke, Paint(palette::permFieldBorder));
}

}  // namespace

// ---- rules ----------------------------------------------------------------------------

std::string permChoiceText(const permChoice& c) { return c.Extra.empty() ? c.Name : c.Name + " (" + c.Extra + ")"; }

permCandidateLists permCandidates(const std::vector<Member>& members, std::string_view text,
                                  const PermSection& section) {
  const std::string lowered = lowerText(text);
  // q is a view into lowered, which therefore has to stay alive until the end of the function. A
  // typed " LI " is searched as "li".
  const std::string_view q = trimSpace(lowered);
  std::vector<uint64_t> heldMembers;
  std::vector<std::string> heldRoles;
  for (const auto& h : section.holders) {
    // Single users are told apart by id, every other holder by its type alone.
    if (h.type == kSingle)
      heldMembers.push_back(h.userId);
    else
      heldRoles.push_back(h.type);
  }
  auto roleHeld = [&](const char* t) { return std::find(heldRoles.begin(), heldRoles.end(), t) != heldRoles.end(); };
  permCandidateLists out;
  // This role is also found through its extra text, so typing "当前" still lists it although its
  // name lacks those characters.
  if (!roleHeld(kEveryone) && (holds(lowerText("所有成员"), q) || holds("当前团队所有成员", q)))
    out.roles.push_back({kEveryone, 0, "所有成员", "当前团队所有成员"});
  if (!roleHeld(kOwner) && holds(lowerText("团队负责人"), q)) out.roles.push_back({kOwner, 0, "团队负责人", ""});
  for (const Member& m : members) {
    if (std::find(heldMembers.begin(), heldMembers.end(), m.id) != heldMembers.end()) continue;
    // Either the name or the email may match; both are lowered to agree with the lowered query.
    if (!holds(lowerText(m.name), q) && !holds(lowerText(m.email), q)) continue;
    out.members.push_back({kSingle, m.id, m.name, m.email});
  }
  return out;
}

// Gives for instance "k/single_user/42" for a member and "k/everyone/0" for a role, so one
// member's rows in two sections keep separate click state.
std::string permAddKey(const std::string& sectionKey, const permChoice& c) {
  return sectionKey + "/" + c.Type + "/" + std::to_string(c.Param);
}

int permPopTop(int y, int fieldH, int cardH, int pageH, int g) {
  int top = y + fieldH + g;
  // Moves above the field only if the card overflows below and fits above. With field height 40,
  // card 272, page 600 and gap 4, y = 500 gives 544 below, ending at 816, so the card goes to 224.
  // On a page 400 high with y = 200 the space above would start at -76, so it stays at 244.
  if (pageH < top + cardH && y - g - cardH >= 0) top = y - g - cardH;
  return std::max(top, 0);
}

// ---- search row and field -------------------------------------------------------------

Dims App::layoutPermSearch(const Theme& th, int i, int top, int left, Ctx& ctx) {
  const int rowW = std::max(ctx.cs.max.x, 1);
  const int fx = ctx.dp(12), fy = ctx.dp(8);
  Ctx f = ctx.with(Constraints{{0, 0}, {std::max(rowW - ctx.dp(24), 1), ctx.cs.max.y}});
  Dims d;
  {
    OffsetScope off(ctx, float(fx), float(fy));
    d = layoutPermField(th, i, f);
  }
  // Stored in the coordinates of top and left, before scrolling; layoutPermPop adds the title
  // height and takes off the scroll offset.
  permFieldAt[size_t(i)] = IRect{left + fx, top + fy, left + fx + d.size.x, top + fy + d.size.y};
  return {{rowW, fy + d.size.y + fy}, 0};
}

Dims App::layoutPermField(const Theme& th, int i, Ctx& ctx) {
  Editor& ed = permEd[size_t(i)];
  int* tag = &permHit[size_t(i)];
  int w = ctx.dp(300);
  // 300 dp wide at most, narrowed to the space offered.
  if (ctx.cs.max.x > 0 && ctx.cs.max.x < w) w = ctx.cs.max.x;
  w = std::max(w, 1);
  const int h = ctx.dp(40);
  // Presses on the field open or close its pop-up; the editor takes the
  // keyboard focus only through them.
  if (ctx.in) {
    // Several presses within one frame count as a single toggle.
    bool pressed = false;
    for (const Event& e : ctx.in->events(tag))
      if (e.kind == Event::Kind::Press) pressed = true;
    if (pressed) {
      // Closing through the field drops the typed text and the focus, whereas opening starts the
      // list at its top and focuses the editor.
      if (permOpen == i) {
        permOpen = -1;
        (void)ed.setText("");
        ctx.in->requestFocus(nullptr);
      } else {
        permOpen = i;
        permMenu.scrollTo(0);
        ctx.in->requestFocus(&ed);
      }
      ctx.invalidate();
    }
  }
  // Read after the presses are handled, so the border and chevron show the new state in this same
  // frame.
  const bool open = permOpen == i;
  paintRoundedRect(ctx, FRect{0, 0, float(w), float(h)}, float(ctx.dp(4)), float(ctx.dp(1)), palette::white,
                   open ? palette::accent : palette::permFieldBorder);
  {
    const int il = ctx.dp(12), ir = ctx.dp(28);
    // The editor is clipped short of the right edge to keep long text from running under the
    // chevron.
    const int iw = std::max(w - il - ir, 0);
    OffsetScope off(ctx, float(il), 0);
    ClipScope clip(ctx, FRect{0, 0, float(iw), float(h)});
    Ctx k = ctx.with(Constraints::tight({iw, h}));
    if (ed.empty()) layoutFieldPlaceholder(k, th, "搜索角色、成员", 14, palette::permHint);
    const std::string sample = editorSample(&ed, "搜索角色、成员");
    layoutFieldEditor(k, th, sample, [&](Ctx& c) { return layoutPlainEditor(c, th, ed, 14); }, 14);
  }
  {
    OffsetScope off(ctx, float(w - ctx.dp(20)), float((h - ctx.dp(7)) / 2));
    paintChevron(ctx, open);
  }
  // Covers the whole field, chevron included, so a press anywhere on it toggles the pop-up.
  addArea(ctx, tag, {w, h}, Cursor::Hand);
  return {{w, h}, 0};
}

// ---- pop-up -------------------------------------------------------------------------------

Dims App::layoutPermPop(const Theme& th, int titleH, Ctx& ctx, const snap& s) {
  const ISize page = ctx.cs.max;
  // Expects permOpen to be zero or more, since it is used as an index below. An index past the
  // snapshot's sections or past the three searchable ones closes the pop-up.
  if (permOpen >= int(s.permSections.size()) || permOpen > 2) {
    permOpen = -1;
    return {};
  }
  const int i = permOpen;
  const IRect r = permFieldAt[size_t(i)];
  // No usable rectangle has been stored for the field, so nothing is drawn but the section stays
  // open.
  if (r.width() <= 0 || r.height() <= 0) return {};
  // The offset is usable only while the list's first element is at the top. Otherwise a huge value
  // puts the field far above the page, and the check below closes the pop-up.
  const int scrolled = permList.position.first == 0 ? permList.position.offset : 1 << 20;
  // For example, a field at 200 under a title 56 high, scrolled by 30, is at 226 on the page.
  const int y = r.y0 + titleH - scrolled;
  // Scrolled out of view: closed, the text and the focus kept.
  if (titleH > y + r.height() || page.y < y) {
    permOpen = -1;
    return {};
  }
  bool dismissed = false;
  // Laid out before the card, so the card's rows lie over it and it gets the presses outside them.
  layoutClickCatcher(ctx, &permPopScrim, [&] { dismissed = true; });
  if (dismissed) {
    (void)permEd[size_t(i)].setText("");
    permOpen = -1;
    if (ctx.in) ctx.in->requestFocus(nullptr);
    invalidate();
    return {};
  }

  const PermSection& sec = s.permSections[size_t(i)];
  // Computed anew each frame, which is how the rows follow the typing and drop holders present in
  // the snapshot.
  const permCandidateLists cands = permCandidates(s.permMembers.vec(), permEd[size_t(i)].text(), sec);
  std::vector<permMenuRow> rows;
  if (cands.roles.empty() && cands.members.empty()) rows.push_back({false, true, "", {}});
  if (!cands.roles.empty()) {
    rows.push_back({true, false, "角色", {}});
    for (const auto& c : cands.roles) rows.push_back({false, false, "", c});
  }
  if (!cands.members.empty()) {
    rows.push_back({true, false, "成员", {}});
    for (const auto& c : cands.members) rows.push_back({false, false, "", c});
  }

  const int w = r.width();
  // Every row is one line: its height follows from the line's height and
  // its insets, so the list can be made as high as its rows.
  Ctx measureCtx = ctx.with(Constraints::loose({w, page.y}));
  const int line12 =
      record(measureCtx, [&](Ctx& c) { return label(th, 12, palette::permGroupText).layout(c, "成员"); }).dims.size.y;
  const int line14 =
      record(measureCtx, [&](Ctx& c) { return label(th, 14, palette::permChoiceText).layout(c, "成员"); }).dims.size.y;
  // The insets here must equal the vertical ones in element (10, 6 and 9), or the card's height no
  // longer matches its rows.
  auto rowH = [&](const permMenuRow& m) {
    if (m.empty) return line14 + 2 * ctx.dp(10);
    if (m.header) return line12 + 2 * ctx.dp(6);
    return line14 + 2 * ctx.dp(9);
  };
  int total = 0;
  for (const auto& m : rows) total += rowH(m);
  // Longer lists scroll within 272 dp.
  const int listH = std::max(std::min(total, ctx.dp(272)), 1);

  bool chosen = false;
  auto element = [&](Ctx& c, int n) -> Dims {
    const permMenuRow& m = rows[size_t(n)];
    const int rw = std::max(c.cs.max.x, 1);
    Ctx k = c.with(Constraints{{rw, 0}, {rw, c.cs.max.y}});
    if (m.empty)
      return Inset{10, 15, 10, 15}.layout(k, [&](Ctx& q) { return label(th, 14, palette::secondary).layout(q, "无结果"); });
    if (m.header) {
      // Recorded first because the fill needs the text's height and has to be painted beneath it.
      Recorded t = record(k, [&](Ctx& q) {
        return Inset{6, 15, 6, 15}.layout(
            q, [&](Ctx& q2) { return label(th, 12, palette::permGroupText).layout(q2, m.title); });
      });
      c.ops->fillRect(FRect{0, 0, float(rw), float(t.dims.size.y)}, palette::permGroupFill);
      place(c, t.rec, 0, 0);
      return {{rw, t.dims.size.y}, 0};
    }
    Clickable& click = permAddHit(permAddKey(sec.key, m.choice));
    bool clicked = false;
    while (click.clicked(c)) clicked = true;
    // At most one candidate is granted per frame, even if several rows report clicks.
    if (clicked && !chosen) {
      chosen = true;
      // The team and the host are the page's at the click.
      const uint64_t team = permTeamID;
      uint64_t host;
      {
        // permTermID is shared under mu, so it is copied in a short locked scope before the worker
        // starts.
        std::lock_guard lock(mu);
        host = permTermID;
      }
      permOpen = -1;
      (void)permEd[size_t(i)].setText("");
      if (c.in) c.in->requestFocus(nullptr);
      // The key, type and parameter are copied, as the rows and the snapshot reference do not
      // outlive this frame.
      spawn([this, team, host, key = sec.key, type = m.choice.Type, param = m.choice.Param] {
        addPerm(team, host, key, type, param);
      });
      c.invalidate();
    }
    const bool hot = click.hovered(c);
    const std::string text = permChoiceText(m.choice);
    return click.layout(
        k,
        [&](Ctx& q) {
          Recorded t = record(q, [&](Ctx& q2) {
            return Inset{9, 15, 9, 15}.layout(
                q2, [&](Ctx& q3) { return label(th, 14, palette::permChoiceText).layout(q3, text); });
          });
          if (hot) q.ops->fillRect(FRect{0, 0, float(rw), float(t.dims.size.y)}, palette::permChoiceHover);
          place(q, t.rec, 0, 0);
          return Dims{{rw, t.dims.size.y}, 0};
        },
        Semantics{Role::Button, text}, Cursor::Hand);
  };

  Ctx cardCtx = ctx.with(Constraints{{w, 0}, {w, page.y}});
  // The card is recorded before it is placed because its final height decides whether it goes
  // below or above the field. Row clicks are handled during this pass.
  Recorded card = record(cardCtx, [&](Ctx& c) {
    return layoutPopCard(c, [&](Ctx& c2) {
      ListStyle style;
      style.bar = gutterBarStyle(th);
      style.bar.floating = true;
      Ctx l = c2.with(Constraints::tight({std::max(c2.cs.max.x, 1), listH}));
      return ui::list(l, permMenu, style, int(rows.size()), element);
    });
  });
  // After a choice the recorded card is dropped, so the pop-up disappears at once.
  if (chosen) return {};
  const int top = permPopTop(y, r.height(), card.dims.size.y, page.y, ctx.dp(4));
  place(ctx, card.rec, r.x0, top);
  return {};
}

// ---- addition -------------------------------------------------------------------------------

void App::addPerm(uint64_t team, uint64_t host, const std::string& key, const std::string& type, uint64_t param) {
  changePerm(team, host, [this, team, host, key, type, param](service::Deadline d, const std::string& tok) -> Status {
    // A zero host grants the permission on the team itself; any other value grants it on that
    // host.
    return host ? client->AddTermPermission(d, tok, team, host, key, type, param)
                : client->AddPermission(d, tok, team, key, type, param);
  });
}

}  // namespace kelvaro::desktop

/*
 * Turns the raw events fed between frames into lists of events per tag, and keeps the hover,
 * pointer grabs, focus and drag and drop that decide who gets them. A frame goes beginFrame,
 * layout, endFrame: beginFrame routes the queue against the areas and key filters of the previous
 * layout, widgets then read their lists while registering areas and filters anew, and endFrame
 * takes over the new areas. A widget therefore gets its first events one frame after it first
 * registers. Clickable and Draggable sit on top, using their own address as tag, and turn these
 * lists into clicks and drags.
 */
#include "desktop/ui/input.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kelvaro::ui {

// The key's numeric value is the index, so the table must follow the order of the Key enumerators:
// a key added there without a name here would shift the names after it.
const char* keyName(Key k) {
  static const char* names[] = {
      "Unknown", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
      "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "F1", "F2",
      "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Left", "Right", "Up", "Down", "Home",
      "End", "PageUp", "PageDown", "Enter", "Escape", "Tab", "Space", "Backspace", "Delete", "Insert"};
  size_t i = size_t(k);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "Unknown";
}

// A filter on Key::Unknown takes any key but Tab, which is left for focus traversal. Optional
// modifiers are masked out and the rest must equal the required ones exactly: with Ctrl required
// and Shift optional, Ctrl+Shift+K matches and Ctrl+Alt+K does not. A modifier must not be both
// required and optional, as such a filter matches nothing.
bool KeyFilter::matches(Key k, Mods m) const {
  if (key == Key::Unknown && k == Key::Tab) return false;
  if (key != Key::Unknown && key != k) return false;
  return Mods(m & ~optional) == required;
}

// What lasts beyond one call refers to areas by tag, not by pointer, because endFrame replaces the
// whole area list.
struct Input::Impl {
  struct FilterRec {
    Tag tag;
    KeyFilter f;
    int layer;
  };
  Platform* platform = nullptr;
  // beginFrame swaps queue into routing, so that events it holds back can go into queue again
  // while routing is walked.
  std::vector<RawEvent> queue, routing;
  std::vector<AreaInfo> areas;  // the last frame's, topmost last
  int areaTop = 0;              // their topmost modal layer
  std::unordered_map<Tag, std::vector<Event>> events;
  std::vector<FilterRec> filters, nextFilters;  // registration order
  // buildLayer counts the modal layers opened during the layout; beginFrame moves it to filterTop
  // together with the filters it belongs to.
  int filterTop = 0, buildLayer = 0;
  std::vector<Tag> hover, hoverScratch;   // hovered tags, topmost first
  // Filled from the whole chain under a press. These tags get the drags and the release even when
  // the pointer has left their areas.
  std::vector<Tag> grabs;   // tags holding the pointer
  std::vector<const AreaInfo*> chainScratch;
  Button grabButton = Button::None;
  FPoint pressPos;
  FPoint pointer{-1e9f, -1e9f};
  bool pointerIn = false;
  Mods mods = ModNone;
  Tag focus = nullptr;
  bool focusRequested = false;
  Tag requestedFocus = nullptr;
  bool fieldFocusOffered = false;
  // Focus or hover changed after the widgets could have drawn it, so wantsFrame asks for another
  // frame.
  bool changed = false;
  uint64_t frame = 0;
  TimePoint now{};
  Metric metric;
  // multi-click
  Tag lastClickTag = nullptr;
  TimePoint lastClickTime{};
  FPoint lastClickPos;
  int clickCount = 0;
  // drag and drop
  bool dnd = false;
  Tag dndSource = nullptr;
  std::string dndMime;
  DragData dndData;
  Tag dropTarget = nullptr;
  bool dragCursorSet = false;
  Cursor dragCursor = Cursor::Default;
  // text input
  bool wantText = false;
  bool textOn = false;
  IRect caret;
  Cursor cursor = Cursor::Default;

  // A tag with several areas resolves to its topmost one, and event positions are relative to
  // that.
  const AreaInfo* find(Tag t) const {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it)
      if (it->tag == t) return &*it;
    return nullptr;
  }

  // The position is relative to the area's corner: with x0 at 100, a pointer at 130 gives 30. A
  // tag without an area, such as one with only key filters, keeps the default pos. The time is
  // now, which beginFrame sets to that of the raw event being routed.
  Event make(Event::Kind k, Tag t, FPoint win) {
    Event e;
    e.kind = k;
    e.windowPos = win;
    if (const AreaInfo* a = find(t)) e.pos = {win.x - float(a->rect.x0), win.y - float(a->rect.y0)};
    e.mods = mods;
    e.time = now;
    return e;
  }
  void send(Tag t, Event e) { events[t].push_back(std::move(e)); }

  // The areas under p that a pointer event reaches: top down, stopping
  // after the first one that does not pass through.
  const std::vector<const AreaInfo*>& chain(FPoint p) {
    // The returned list is shared scratch of pointers into areas: it holds only until the next
    // chain call or until endFrame swaps the areas.
    chainScratch.clear();
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
      if (!it->rect.contains(p)) continue;
      chainScratch.push_back(&*it);
      if (!it->passThrough) break;
    }
    return chainScratch;
  }

  void hoveredNow(std::vector<Tag>& out) {
    out.clear();
    if (pointerIn)
      for (auto* a : chain(pointer))
        if (std::find(out.begin(), out.end(), a->tag) == out.end()) out.push_back(a->tag);
  }

  // Only differences are sent, leaves before enters: going from [A, B] to [B, C], A gets Leave, C
  // gets Enter and B nothing.
  void updateHover() {
    hoveredNow(hoverScratch);
    for (Tag t : hover)
      if (std::find(hoverScratch.begin(), hoverScratch.end(), t) == hoverScratch.end())
        send(t, make(Event::Kind::Leave, t, pointer));
    for (Tag t : hoverScratch)
      if (std::find(hover.begin(), hover.end(), t) == hover.end()) send(t, make(Event::Kind::Enter, t, pointer));
    hover.swap(hoverScratch);
  }

  void setFocus(Tag t) {
    if (t == focus) return;
    if (focus) send(focus, make(Event::Kind::FocusOut, focus, pointer));
    focus = t;
    if (focus) send(focus, make(Event::Kind::FocusIn, focus, pointer));
    changed = true;
  }

  // The modal layer of a tag: its area's, else (a focused editor not drawn
  // this frame) that of its key filters.
  int layerOf(Tag t) const {
    if (const AreaInfo* a = find(t)) return a->layer;
    int l = -1;
    for (auto& r : filters)
      if (r.tag == t) l = std::max(l, r.layer);
    // A tag with neither an area nor a filter counts as being on the top area layer.
    return l < 0 ? areaTop : l;
  }
  // Keys and text reach the focus only when no modal layer lies above it, whether opened by areas
  // or by filters: a focus on layer 0 stops receiving as soon as either top is 1.
  bool focusLive() const { return focus && layerOf(focus) >= std::max(areaTop, filterTop); }

  void cancelGrabs() {
    for (Tag t : grabs) send(t, make(Event::Kind::Cancel, t, pointer));
    grabs.clear();
    grabButton = Button::None;
    endDrag(false);
  }

  // The target gets Drop or DropLeave, then the source DragDone or DragCancel; a release over no
  // target cancels. The data function runs only for a delivered drop, so a cancelled drag never
  // produces its data.
  void endDrag(bool drop) {
    if (!dnd) return;
    const bool delivered = drop && dropTarget;
    if (dropTarget) {
      if (delivered) {
        Event e = make(Event::Kind::Drop, dropTarget, pointer);
        e.mime = dndMime;
        e.text = dndData ? dndData() : std::string();
        send(dropTarget, e);
      } else {
        send(dropTarget, make(Event::Kind::DropLeave, dropTarget, pointer));
      }
    }
    if (dndSource) {
      Event e = make(delivered ? Event::Kind::DragDone : Event::Kind::DragCancel, dndSource, pointer);
      e.mime = dndMime;
      send(dndSource, e);
    }
    dnd = false;
    dropTarget = nullptr;
    dndSource = nullptr;
    dndData = nullptr;
  }

  // The target is the topmost area under the pointer whose dropMime equals the drag's; the source
  // cannot be its own target.
  void updateDrop() {
    if (!dnd) return;
    Tag target = nullptr;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
      if (!it->rect.contains(pointer)) continue;
      if (!it->dropMime.empty() && it->dropMime == dndMime && it->tag != dndSource) {
        target = it->tag;
        break;
      }
      if (!it->passThrough && it->tag != dndSource && it->dropMime.empty()) {
        // An opaque area without drops above any target hides it.
        bool under = false;
        for (auto jt = it + 1; jt != areas.rend(); ++jt)
          if (jt->rect.contains(pointer) && jt->dropMime == dndMime) under = true;
        if (!under) break;
      }
    }
    // Enter and leave are sent only when the target changes, not for each move over the same one.
    if (target == dropTarget) return;
    if (dropTarget) send(dropTarget, make(Event::Kind::DropLeave, dropTarget, pointer));
    dropTarget = target;
    if (dropTarget) {
      Event e = make(Event::Kind::DropEnter, dropTarget, pointer);
      e.mime = dndMime;
      send(dropTarget, e);
    }
  }

  // Focus traversal over the focusable areas of the topmost modal layer,
  // in registration order.
  void moveFocus(bool back) {
    // Borrows the hover scratch, which carries nothing from one call to the next.
    std::vector<Tag>& order = hoverScratch;
    order.clear();
    for (auto& a : areas)
      if (a.focusable && a.layer == areaTop && std::find(order.begin(), order.end(), a.tag) == order.end())
        order.push_back(a.tag);
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus);
    size_t idx;
    // A focus outside the list, or none, starts at the first area, or at the last when going back.
    if (it == order.end())
      idx = back ? order.size() - 1 : 0;
    else {
      size_t cur = size_t(it - order.begin());
      // The size is added before subtracting because the index is unsigned: with three areas, back
      // from 0 gives (0 + 3 - 1) % 3 = 2 instead of wrapping below zero.
      idx = back ? (cur + order.size() - 1) % order.size() : (cur + 1) % order.size();
    }
    Tag next = order[idx];
    order.clear();
    setFocus(next);
  }

  bool focusTakes(Key k, Mods m) const {
    for (auto& r : filters)
      if (r.tag == focus && r.f.matches(k, m)) return true;
    return false;
  }

  // The order is the rule here: Esc during a drag, the focused tag's filters, Tab traversal, then
  // filters that need no focus. An editor that filters Tab thus gets it before the focus moves on.
  // The first taker ends the search, and a key that nobody takes is dropped.
  void key(const RawEvent& r, bool down) {
    mods = r.mods;
    Event e = make(down ? Event::Kind::Key : Event::Kind::KeyRelease, nullptr, pointer);
    e.key = r.key;
    e.mods = r.mods;
    e.repeat = r.repeat;
    // Esc ends a drag and drop (and its gesture) before anyone sees it.
    if (down && dnd && r.key == Key::Escape) {
      cancelGrabs();
      return;
    }
    if (focusLive() && focusTakes(r.key, r.mods)) {
      send(focus, e);
      return;
    }
    // Only Tab and Shift+Tab move the focus; Ctrl+Tab goes on to the filters below.
    if (down && r.key == Key::Tab && (r.mods & ~ModShift) == 0) {
      moveFocus(r.mods & ModShift);
      return;
    }
    // Filters that do not need the focus, of the topmost layer only: the
    // latest registration wins.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
      if (!it->f.focusOnly && (it->layer == filterTop || it->f.overModal) && it->f.matches(r.key, r.mods)) {
        send(it->tag, e);
        return;
      }
  }

  void wheel(const RawEvent& r) {
    // Per axis, the innermost scrolling area under the pointer that can
    // move that way: the walk goes top down to the first opaque area, and
    // an inner area lies below the outer one's wheel area.
    const AreaInfo* ax = nullptr;
    const AreaInfo* ay = nullptr;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
      if (!it->rect.contains(pointer)) continue;
      if (it->scroll) {
        const uint8_t d = it->scrollDirs;
        // A later match overwrites an earlier one, which is how the innermost area wins. An inner
        // list already at its bottom lacks ScrollDown, so it leaves ay at the outer area and the
        // wheel moves that one.
        if ((r.scroll.x < 0 && (d & ScrollLeft)) || (r.scroll.x > 0 && (d & ScrollRight))) ax = &*it;
        if ((r.scroll.y < 0 && (d & ScrollUp)) || (r.scroll.y > 0 && (d & ScrollDown))) ay = &*it;
      }
      if (!it->passThrough && !it->wheelThrough) break;
    }
    // One area that takes both axes gets a single event with both; otherwise each area gets its
    // own axis and zero for the other.
    if (ax && ax == ay) {
      Event e = make(Event::Kind::Scroll, ax->tag, pointer);
      e.scroll = r.scroll;
      send(ax->tag, e);
      return;
    }
    if (ax) {
      Event e = make(Event::Kind::Scroll, ax->tag, pointer);
      e.scroll = {r.scroll.x, 0};
      send(ax->tag, e);
    }
    if (ay) {
      Event e = make(Event::Kind::Scroll, ay->tag, pointer);
      e.scroll = {0, r.scroll.y};
      send(ay->tag, e);
    }
  }

  void route(const RawEvent& r) {
    switch (r.kind) {
      case RawEvent::Kind::PointerMove: {
        pointer = r.pos;
        pointerIn = true;
        // While a button is held the hover is frozen: the holders get Drag, and no area gets Move,
        // Enter or Leave from motion.
        if (!grabs.empty()) {
          for (Tag t : grabs) {
            Event e = make(Event::Kind::Drag, t, pointer);
            e.button = grabButton;
            send(t, e);
          }
        } else {
          updateHover();
          for (Tag t : hover) send(t, make(Event::Kind::Move, t, pointer));
        }
        updateDrop();
        break;
      }
      case RawEvent::Kind::PointerDown: {
        pointer = r.pos;
        pointerIn = true;
        mods = r.mods;
        // Must come before hit is taken below: updateHover calls chain too and would overwrite the
        // list that hit refers to.
        updateHover();
        if (!grabs.empty()) break;  // a second button while one is held
        const auto& hit = chain(pointer);
        if (hit.empty()) {
          // A press on no area at all clears the focus.
          setFocus(nullptr);
          break;
        }
        Tag first = hit.front()->tag;
        // The slop is in pixels, scaled from dp. Each press is compared with the one before it,
        // not with the first of the series, so a series goes on as long as each gap is short
        // enough and each step stays within the slop on both axes.
        const float slop = Input::dragThresholdDp * metric.pxPerDp;
        if (first == lastClickTag && now - lastClickTime <= std::chrono::milliseconds(Input::multiClickMs) &&
            std::fabs(pointer.x - lastClickPos.x) <= slop && std::fabs(pointer.y - lastClickPos.y) <= slop)
          ++clickCount;
        else
          clickCount = 1;
        lastClickTag = first;
        lastClickTime = now;
        lastClickPos = pointer;
        grabButton = r.button;
        pressPos = pointer;
        for (auto* a : hit) grabs.push_back(a->tag);
        for (Tag t : grabs) {
          Event e = make(Event::Kind::Press, t, pointer);
          e.button = r.button;
          e.clicks = clickCount;
          send(t, e);
        }
        break;
      }
      case RawEvent::Kind::PointerUp: {
        pointer = r.pos;
        mods = r.mods;
        // Only the button that began the grab ends it.
        if (grabs.empty() || r.button != grabButton) break;
        for (Tag t : grabs) {
          Event e = make(Event::Kind::Release, t, pointer);
          e.button = r.button;
          e.clicks = clickCount;
          const AreaInfo* a = find(t);
          // Lets the receiver tell a click from a press that was dragged off and let go elsewhere.
          e.inside = a && a->rect.contains(pointer);
          send(t, e);
        }
        // The grabs go before updateHover so that the hover, frozen during the hold, catches up;
        // its enters and leaves follow the Release.
        grabs.clear();
        grabButton = Button::None;
        endDrag(true);
        updateHover();
        break;
      }
      case RawEvent::Kind::PointerLeave:
        pointerIn = false;
        // During a hold the hover stays as it was. The release does not set pointerIn again, so
        // its updateHover empties the hover if the pointer is still outside.
        if (grabs.empty()) updateHover();
        break;
      case RawEvent::Kind::Wheel:
        pointer = r.pos;
        pointerIn = true;
        mods = r.mods;
        wheel(r);
        break;
      case RawEvent::Kind::KeyDown: key(r, true); break;
      case RawEvent::Kind::KeyUp: key(r, false); break;
      case RawEvent::Kind::Text:
        if (focusLive()) {
          Event e = make(Event::Kind::Text, focus, pointer);
          e.text = r.text;
          send(focus, e);
        }
        break;
      case RawEvent::Kind::Editing:
        if (focusLive()) {
          Event e = make(Event::Kind::Editing, focus, pointer);
          e.text = r.text;
          e.cursor = r.cursor;
          send(focus, e);
        }
        break;
      case RawEvent::Kind::FocusLost:
        // Releases of held modifiers may go to another window, so none is assumed held. The focus
        // tag is kept, and typing resumes there when the window is active again.
        mods = ModNone;
        cancelGrabs();
        break;
    }
  }
};

Input::Input(Platform* platform) : d(new Impl) { d->platform = platform; }
Input::~Input() = default;

void Input::feed(RawEvent e) {
  // Moves that change nothing are not kept one by one while no frame runs:
  // the last stands for them.
  if (e.kind == RawEvent::Kind::PointerMove && !d->queue.empty() &&
      d->queue.back().kind == RawEvent::Kind::PointerMove && !moveNeedsFrame(d->queue.back().pos)) {
    // moveNeedsFrame answers true during a hold and while anything but moves is queued, so merging
    // never drops a step of a gesture nor carries a move past a press.
    d->queue.back() = std::move(e);
    return;
  }
  d->queue.push_back(std::move(e));
}

bool Input::moveNeedsFrame(FPoint p) const {
  if (!d->grabs.empty() || d->dnd || !d->pointerIn) return true;
  // Anything else already queued is handled by the frame it asks for.
  for (const RawEvent& q : d->queue)
    if (q.kind != RawEvent::Kind::PointerMove) return true;
  // Built in the same order and without duplicates, as hoveredNow does, so that it equals hover
  // when nothing under the pointer changed.
  std::vector<Tag> under;
  for (auto* a : d->chain(p)) {
    if (a->tracksPointer) return true;
    if (std::find(under.begin(), under.end(), a->tag) == under.end()) under.push_back(a->tag);
  }
  return under != d->hover;
}

void Input::beginFrame(TimePoint now, const Metric& m) {
  ++d->frame;
  d->now = now;
  d->metric = m;
  // Comes first, because the focus change, hover update and routing below all send events meant
  // for this frame. The slots stay, to be used again.
  for (auto& [t, v] : d->events) v.clear();
  d->changed = false;
  d->wantText = false;
  d->dragCursorSet = false;
  d->fieldFocusOffered = false;
  d->filters.swap(d->nextFilters);
  d->nextFilters.clear();
  d->filterTop = d->buildLayer;
  d->buildLayer = 0;
  // Applied before routing, so that keys of this frame already go to the new focus.
  if (d->focusRequested) {
    d->focusRequested = false;
    d->setFocus(d->requestedFocus);
  }
  // Hover may change without motion when the areas moved under the pointer.
  if (d->grabs.empty()) d->updateHover();
  d->routing.swap(d->queue);
  d->queue.clear();
  // Keys and text that follow a press or release wait for the next frame:
  // the widget that took the click moves the focus only when this frame has
  // seen it, and text routed now would go to the old focus (a click into a
  // field and typing at once, on a slow frame, would lose the typing).
  bool clicked = false;
  size_t i = 0;
  for (; i < d->routing.size(); ++i) {
    const RawEvent& r = d->routing[i];
    const bool keyish = r.kind == RawEvent::Kind::KeyDown || r.kind == RawEvent::Kind::KeyUp ||
                        r.kind == RawEvent::Kind::Text || r.kind == RawEvent::Kind::Editing;
    // Everything from the first held key on waits, later pointer events included, which keeps the
    // order. For a press, a release and a typed letter, the first two are routed now and the
    // letter next frame.
    if (clicked && keyish) break;
    if (r.kind == RawEvent::Kind::PointerDown || r.kind == RawEvent::Kind::PointerUp) clicked = true;
    // An event without a time takes that of the one before it, or the frame's.
    if (r.time != TimePoint{}) d->now = r.time;
    d->route(r);
  }
  // Left in the queue, these make wantsFrame true, so the next frame follows without new input.
  for (; i < d->routing.size(); ++i) d->queue.push_back(std::move(d->routing[i]));
  d->routing.clear();
  d->now = now;
}

TimePoint EventClock::stamp(uint32_t serverMs, TimePoint now) {
  // The signed difference carries the 32-bit millisecond counter across its wrap: from 4294967290
  // to 4 is +10. It also lets a slightly older time count backwards. Two stamps must be less than
  // 2^31 ms apart.
  serverTotal = have ? serverTotal + int32_t(serverMs - lastServer) : int64_t(serverMs);
  lastServer = serverMs;
  const auto server = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(serverTotal));
  const Clock::duration seen = now.time_since_epoch() - server;
  // The smallest gap seen between local and server time comes from the event that was delayed
  // least. In ms: server 1000 seen at 5010 gives 4010, and 1100 seen at 5105 lowers it to 4005;
  // 1200 seen late at 5290 is then stamped 5205, when it happened rather than when it was read.
  offset = have ? std::min(offset, seen) : seen;
  TimePoint t = TimePoint(server + offset);
  // A lowered offset could put an event before its predecessor; stamps never run backwards.
  if (have) t = std::max(t, last);
  have = true;
  last = t;
  return t;
}

void Input::endFrame(std::vector<AreaInfo>& areas) {
  // The caller gets the old vector back, emptied, so both keep their storage from frame to frame.
  d->areas.swap(areas);
  areas.clear();
  d->areaTop = 0;
  for (auto& a : d->areas) d->areaTop = std::max(d->areaTop, a.layer);
  // Events kept for tags that are gone would pile up: drop their slots.
  if (d->events.size() > 4 * (d->areas.size() + 16)) d->events.clear();
  // A grab or focus whose area is gone ends (its owner stopped drawing it).
  for (auto it = d->grabs.begin(); it != d->grabs.end();) {
    // No Cancel is sent, as the next beginFrame would clear it before its owner could read it.
    // Clickable and Draggable notice the loss through held().
    if (!d->find(*it))
      it = d->grabs.erase(it);
    else
      ++it;
  }
  // A focused tag that drew no area keeps the focus as long as it registered a key filter in this
  // layout.
  bool filtered = false;
  for (auto& r : d->nextFilters)
    if (r.tag == d->focus) filtered = true;
  if (d->focus && !d->find(d->focus) && !filtered) {
    // Set directly rather than through setFocus: a FocusOut sent here would be cleared before it
    // is read.
    d->focus = nullptr;
    d->changed = true;
  }
  // A focus left under a modal layer is dropped: keys must not reach it.
  if (d->focus) {
    const AreaInfo* a = d->find(d->focus);
    if (a && a->layer < d->areaTop) {
      d->focus = nullptr;
      d->changed = true;
    }
  }
  // The hover target under a still pointer may differ with the new areas.
  if (d->grabs.empty() && d->pointerIn) {
    d->hoveredNow(d->hoverScratch);
    // Only asks for a frame; the Enter and Leave events themselves come from updateHover in the
    // next beginFrame.
    if (d->hoverScratch != d->hover) d->changed = true;
  }
  // Pointer shape: the first hovered area (top down) that names one; during
  // a drag the page may name its own.
  Cursor c = Cursor::Default;
  if (d->pointerIn) {
    for (auto* a : d->chain(d->pointer))
      if (a->cursor != Cursor::Default) {
        c = a->cursor;
        break;
      }
  }
  // The drag's own shape counts only if it was set in this frame's layout, so a page must name it
  // each frame.
  if (d->dnd && d->dragCursorSet) c = d->dragCursor;
  if (d->platform && c != d->cursor) d->platform->setCursor(c);
  d->cursor = c;
  if (d->platform) {
    // A changed caret clears textOn (wantTextInput), so it is announced again.
    if (d->wantText && !d->textOn) {
      d->platform->startTextInput(d->caret);
      d->textOn = true;
    } else if (!d->wantText && d->textOn) {
      d->platform->stopTextInput();
      d->textOn = false;
    }
  }
}

bool Input::wantsFrame() const { return d->changed || d->focusRequested || !d->queue.empty(); }

// The span looks into the live list, so it must not be kept past the next beginFrame, which
// empties it.
std::span<const Event> Input::events(Tag tag) const {
  auto it = d->events.find(tag);
  if (it == d->events.end()) return {};
  return it->second;
}

void Input::keyFilter(Tag tag, const KeyFilter& f) {
  // Keys of this frame were routed by last frame's filters; a tag that
  // registers for the first time still gets the keys from the next frame.
  d->nextFilters.push_back({tag, f, d->buildLayer});
}

// Nothing closes a layer before the next frame: key filters registered after this call belong to
// it, so the page beneath must register its own first.
void Input::beginModalLayer() { ++d->buildLayer; }
int Input::topLayer() const { return d->areaTop; }

bool Input::hovered(Tag tag) const {
  return std::find(d->hover.begin(), d->hover.end(), tag) != d->hover.end();
}
bool Input::held(Tag tag) const { return std::find(d->grabs.begin(), d->grabs.end(), tag) != d->grabs.end(); }
bool Input::focused(Tag tag) const { return tag && d->focus == tag; }
Tag Input::focusedTag() const { return d->focus; }
// Takes effect at the next beginFrame, so a widget can call it while reading its events. The last
// request of a frame wins, and a null tag clears the focus.
void Input::requestFocus(Tag tag) {
  d->focusRequested = true;
  d->requestedFocus = tag;
}
void Input::offerFieldFocus() { d->fieldFocusOffered = true; }
void Input::withdrawFieldFocus() { d->fieldFocusOffered = false; }
// The offer goes to the first that takes it; one left over is withdrawn by the next beginFrame.
bool Input::takeFieldFocus() {
  const bool offered = d->fieldFocusOffered;
  d->fieldFocusOffered = false;
  return offered;
}
bool Input::hadArea(Tag tag) const { return d->find(tag) != nullptr; }
FPoint Input::pointer() const { return d->pointer; }
Mods Input::mods() const { return d->mods; }

// Must be called in each frame that wants text: beginFrame clears the wish, and endFrame stops
// text input when it was not renewed.
void Input::wantTextInput(IRect caret) {
  d->wantText = true;
  if (!(caret == d->caret)) {
    d->caret = caret;
    d->textOn = false;  // re-announce the caret
  }
}

void Input::startDrag(Tag source, std::string mime, DragData data) {
  // A drag needs a held pointer, since the release or cancel of that hold is what ends it.
  if (d->grabs.empty()) return;
  d->dnd = true;
  d->dndSource = source;
  d->dndMime = std::move(mime);
  d->dndData = std::move(data);
  d->dropTarget = nullptr;
  d->updateDrop();
}
void Input::startDrag(Tag source, std::string mime, std::string data) {
  startDrag(source, std::move(mime), DragData([data = std::move(data)] { return data; }));
}
bool Input::dragging() const { return d->dnd; }
std::string Input::dragMime() const { return d->dnd ? d->dndMime : std::string(); }
bool Input::overDropTarget() const { return d->dnd && d->dropTarget != nullptr; }
void Input::setDragCursor(Cursor c) {
  d->dragCursorSet = true;
  d->dragCursor = c;
}

std::string Input::clipboardText() { return d->platform ? d->platform->clipboardText() : std::string(); }
void Input::setClipboardText(const std::string& s) {
  if (d->platform) d->platform->setClipboardText(s);
}

const std::vector<AreaInfo>& Input::areas() const { return d->areas; }
uint64_t Input::frameNumber() const { return d->frame; }

// ---------------------------------------------------------------------

void addModalArea(Ctx& ctx, Tag tag, ISize size) {
  // Comes before the dialog's content is laid out, so that the content's key filters fall on the
  // new layer.
  if (ctx.in) ctx.in->beginModalLayer();
  AreaSpec a;
  a.tag = tag;
  a.rect = {0, 0, size.x, size.y};
  a.modal = true;
  ctx.ops->area(std::move(a));
}

void addArea(Ctx& ctx, Tag tag, ISize size, Cursor cursor, Semantics sem, bool passThrough, bool focusable) {
  AreaSpec& a = ctx.ops->newArea();
  a.tag = tag;
  a.rect = {0, 0, size.x, size.y};
  a.cursor = cursor;
  a.semantics = std::move(sem);
  a.passThrough = passThrough;
  a.focusable = focusable;
}

// Closes the newest press of the history. The first ending stands: later calls change nothing
// until there is a new press.
void Clickable::endPress(TimePoint t, bool cancelled) {
  if (historyLen == 0) return;
  Press& p = history[historyHead];
  if (p.ended) return;
  p.ended = true;
  p.cancelled = cancelled;
  p.endTime = t;
}

// Reads the events once per frame number, so the queries below can each call it, in any order,
// without counting a click twice. Clicks that nobody took in the previous frame are discarded.
void Clickable::update(Ctx& ctx) {
  if (!ctx.in) return;
  const uint64_t f = ctx.in->frameNumber();
  if (f == seenFrame) return;
  seenFrame = f;
  queue.clear();
  for (const Event& e : ctx.in->events(this)) {
    switch (e.kind) {
      case Event::Kind::Press:
        if (hasButton(buttons, e.button)) {
          isPressed = true;
          pressButton = e.button;
          // The history is a ring: the head moves before the write, and once it is full the oldest
          // press is overwritten.
          historyHead = (historyHead + 1) % historySize;
          history[historyHead] = Press{e.time, {}, e.button, e.mods, e.pos, false, false};
          historyLen = std::min(historyLen + 1, historySize);
          if (e.button == Button::Primary) ctx.in->requestFocus(this);
        }
        break;
      case Event::Kind::Release:
        if (isPressed && e.button == pressButton) {
          // The time handed on is that of the press, not of the release.
          if (e.inside) queue.push_back({e.mods, e.clicks, e.pos, e.button, history[historyHead].time});
          endPress(e.time, !e.inside);
          isPressed = false;
        }
        break;
      case Event::Kind::Cancel:
        if (isPressed) endPress(e.time, true);
        isPressed = false;
        break;
      case Event::Kind::Key:
        // Repeats are left out, so holding Enter clicks once.
        if (keyClicks && !e.repeat && (e.key == Key::Enter || e.key == Key::Space))
          queue.push_back({e.mods, 1, {}, Button::Primary, e.time});
        break;
      default: break;
    }
  }
  // The hold ended unseen (the area was not drawn for a while): no press is left.
  if (isPressed && !ctx.in->held(this)) {
    endPress(ctx.now, true);
    isPressed = false;
  }
}

Dims Clickable::layoutArea(Ctx& ctx, ISize size, Semantics sem, Cursor cursor) {
  update(ctx);
  addArea(ctx, this, size, cursor, std::move(sem), passThrough, true);
  if (ctx.in && keyClicks) {
    ctx.in->keyFilter(this, {Key::Enter, ModNone, ModNone, true});
    ctx.in->keyFilter(this, {Key::Space, ModNone, ModNone, true});
  }
  return {size, 0};
}

Dims Clickable::layout(Ctx& ctx, WidgetRef content, Semantics sem, Cursor cursor) {
  // Drawn where it stands: a recording replayed at once at (0, 0) would
  // only add a step to every row.
  const Dims d = content(ctx);
  layoutArea(ctx, d.size, std::move(sem), cursor);
  return d;
}

// Takes one click per call, oldest first, and keeps it in last; two clicks in one frame need two
// calls.
bool Clickable::clicked(Ctx& ctx) {
  update(ctx);
  if (queue.empty()) return false;
  last = queue.front();
  queue.erase(queue.begin());
  return true;
}

int Clickable::pendingClicks(Ctx& ctx) {
  update(ctx);
  return int(queue.size());
}

bool Clickable::hovered(Ctx& ctx) {
  update(ctx);
  return ctx.in && ctx.in->hovered(this);
}

bool Clickable::pressed(Ctx& ctx) {
  update(ctx);
  return isPressed;
}

bool Clickable::focused(Ctx& ctx) const { return ctx.in && ctx.in->focused(this); }

void Clickable::requestFocus(Ctx& ctx) const {
  if (ctx.in) ctx.in->requestFocus(this);
}

// Call it once per frame while a drag may run: it registers the area that holds the grab, and it
// has no guard against reading the same events twice. Several moves in one frame collapse into the
// last position, and an Update can carry both started and ended.
Draggable::Update Draggable::layout(Ctx& ctx, ISize size, Cursor cursor) {
  Update u;
  if (ctx.in) {
    for (const Event& e : ctx.in->events(this)) {
      switch (e.kind) {
        case Event::Kind::Press:
          if (hasButton(buttons, e.button)) {
            down = true;
            active = false;
            start = e.windowPos;
            button = e.button;
            mods = e.mods;
            // Fixed at the press, so a change of scale during the hold does not move it.
            threshold = thresholdDp * ctx.metric.pxPerDp;
          }
          break;
        case Event::Kind::Drag:
          if (!down) break;
          u.pos = e.windowPos;
          // Measured from the press in window coordinates, as the area itself may move with the
          // drag. With a threshold of 10 px, a move by (6, 8) has length 10 and starts the drag.
          u.delta = {e.windowPos.x - start.x, e.windowPos.y - start.y};
          if (!active && std::hypot(u.delta.x, u.delta.y) >= threshold) {
            active = true;
            u.started = true;
          }
          break;
        case Event::Kind::Release:
          if (!down || e.button != button) break;
          // A release before the threshold was reached reports nothing, as no drag had started.
          if (active) {
            u.ended = true;
            u.pos = e.windowPos;
            u.delta = {e.windowPos.x - start.x, e.windowPos.y - start.y};
          }
          down = active = false;
          break;
        case Event::Kind::Cancel:
          if (active) {
            u.ended = true;
            u.cancelled = true;
          }
          down = active = false;
          break;
        // endDrag sends this after the source's Release, so it can arrive in the same Update as
        // ended.
        case Event::Kind::DragDone: u.dropDelivered = true; break;
        case Event::Kind::DragCancel: u.dropCancelled = true; break;
        default: break;
      }
    }
  }
  // The hold ended unseen (the area was not drawn for a while): the drag
  // ends as cancelled instead of lasting until the next press.
  if (ctx.in && down && !ctx.in->held(this)) {
    if (active) {
      u.ended = true;
      u.cancelled = true;
    }
    down = active = false;
  }
  u.dragging = active;
  u.button = button;
  u.mods = mods;
  addArea(ctx, this, size, cursor);
  return u;
}

}  // namespace kelvaro::ui

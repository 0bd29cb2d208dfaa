#include "desktop/ui/input.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kelvaro::ui {

const char* keyName(Key k) {
  static const char* names[] = {
      "Unknown", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
      "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "F1", "F2",
      "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Left", "Right", "Up", "Down", "Home",
      "End", "PageUp", "PageDown", "Enter", "Escape", "Tab", "Space", "Backspace", "Delete", "Insert"};
  size_t i = size_t(k);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "Unknown";
}

bool KeyFilter::matches(Key k, Mods m) const {
  if (key == Key::Unknown && k == Key::Tab) return false;
  if (key != Key::Unknown && key != k) return false;
  return Mods(m & ~optional) == required;
}

struct Input::Impl {
  Platform* platform = nullptr;
  std::vector<RawEvent> queue;
  std::vector<AreaInfo> areas;  // the last frame's, topmost last
  std::unordered_map<Tag, std::vector<Event>> events;
  std::unordered_map<Tag, std::vector<KeyFilter>> filters, nextFilters;
  std::vector<Tag> filterOrder, nextFilterOrder;  // registration order
  std::vector<Tag> hover;   // hovered tags, topmost first
  std::vector<Tag> grabs;   // tags holding the pointer
  Button grabButton = Button::None;
  FPoint pressPos;
  FPoint pointer{-1e9f, -1e9f};
  bool pointerIn = false;
  Mods mods = ModNone;
  Tag focus = nullptr;
  bool focusRequested = false;
  Tag requestedFocus = nullptr;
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
  std::string dndMime, dndData;
  Tag dropTarget = nullptr;
  // text input
  bool wantText = false;
  bool textOn = false;
  IRect caret;
  Cursor cursor = Cursor::Default;
  std::vector<Tag> seenThisFrame;

  const AreaInfo* find(Tag t) const {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it)
      if (it->tag == t) return &*it;
    return nullptr;
  }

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
  std::vector<const AreaInfo*> chain(FPoint p) const {
    std::vector<const AreaInfo*> out;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
      if (!it->rect.contains(p)) continue;
      out.push_back(&*it);
      if (!it->passThrough) break;
    }
    return out;
  }

  void updateHover() {
    std::vector<Tag> now_;
    if (pointerIn)
      for (auto* a : chain(pointer))
        if (std::find(now_.begin(), now_.end(), a->tag) == now_.end()) now_.push_back(a->tag);
    for (Tag t : hover)
      if (std::find(now_.begin(), now_.end(), t) == now_.end()) send(t, make(Event::Kind::Leave, t, pointer));
    for (Tag t : now_)
      if (std::find(hover.begin(), hover.end(), t) == hover.end()) send(t, make(Event::Kind::Enter, t, pointer));
    hover = std::move(now_);
  }

  void setFocus(Tag t) {
    if (t == focus) return;
    if (focus) send(focus, make(Event::Kind::FocusOut, focus, pointer));
    focus = t;
    if (focus) send(focus, make(Event::Kind::FocusIn, focus, pointer));
    changed = true;
  }

  void cancelGrabs() {
    for (Tag t : grabs) send(t, make(Event::Kind::Cancel, t, pointer));
    grabs.clear();
    grabButton = Button::None;
    endDrag(false);
  }

  void endDrag(bool drop) {
    if (!dnd) return;
    if (dropTarget) {
      if (drop) {
        Event e = make(Event::Kind::Drop, dropTarget, pointer);
        e.mime = dndMime;
        e.text = dndData;
        send(dropTarget, e);
      } else {
        send(dropTarget, make(Event::Kind::DropLeave, dropTarget, pointer));
      }
    }
    dnd = false;
    dropTarget = nullptr;
    dndSource = nullptr;
  }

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
    if (target == dropTarget) return;
    if (dropTarget) send(dropTarget, make(Event::Kind::DropLeave, dropTarget, pointer));
    dropTarget = target;
    if (dropTarget) {
      Event e = make(Event::Kind::DropEnter, dropTarget, pointer);
      e.mime = dndMime;
      send(dropTarget, e);
    }
  }

  // Focus traversal over the focusable areas in registration order.
  void moveFocus(bool back) {
    std::vector<Tag> order;
    for (auto& a : areas)
      if (a.focusable && std::find(order.begin(), order.end(), a.tag) == order.end()) order.push_back(a.tag);
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus);
    size_t idx;
    if (it == order.end())
      idx = back ? order.size() - 1 : 0;
    else {
      size_t cur = size_t(it - order.begin());
      idx = back ? (cur + order.size() - 1) % order.size() : (cur + 1) % order.size();
    }
    setFocus(order[idx]);
  }

  bool tagTakes(Tag t, Key k, Mods m, bool needFocus) const {
    auto it = filters.find(t);
    if (it == filters.end()) return false;
    for (auto& f : it->second)
      if (f.matches(k, m) && (!needFocus || !f.focusOnly || t == focus)) return true;
    return false;
  }

  void key(const RawEvent& r, bool down) {
    mods = r.mods;
    Event e = make(down ? Event::Kind::Key : Event::Kind::KeyRelease, nullptr, pointer);
    e.key = r.key;
    e.mods = r.mods;
    e.repeat = r.repeat;
    if (focus && tagTakes(focus, r.key, r.mods, true)) {
      send(focus, e);
      return;
    }
    if (down && r.key == Key::Tab && (r.mods & ~ModShift) == 0) {
      moveFocus(r.mods & ModShift);
      return;
    }
    // Filters that do not need the focus: the latest registration wins.
    for (auto it = filterOrder.rbegin(); it != filterOrder.rend(); ++it) {
      auto f = filters.find(*it);
      if (f == filters.end()) continue;
      for (auto& kf : f->second)
        if (!kf.focusOnly && kf.matches(r.key, r.mods)) {
          send(*it, e);
          return;
        }
    }
  }

  void route(const RawEvent& r) {
    switch (r.kind) {
      case RawEvent::Kind::PointerMove: {
        pointer = r.pos;
        pointerIn = true;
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
        updateHover();
        if (!grabs.empty()) break;  // a second button while one is held
        auto hit = chain(pointer);
        if (hit.empty()) {
          setFocus(nullptr);
          break;
        }
        Tag first = hit.front()->tag;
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
        for (auto* a : hit) {
          Event e = make(Event::Kind::Press, a->tag, pointer);
          e.button = r.button;
          e.clicks = clickCount;
          send(a->tag, e);
          grabs.push_back(a->tag);
        }
        break;
      }
      case RawEvent::Kind::PointerUp: {
        pointer = r.pos;
        mods = r.mods;
        if (grabs.empty() || r.button != grabButton) break;
        for (Tag t : grabs) {
          Event e = make(Event::Kind::Release, t, pointer);
          e.button = r.button;
          e.clicks = clickCount;
          const AreaInfo* a = find(t);
          e.inside = a && a->rect.contains(pointer);
          send(t, e);
        }
        grabs.clear();
        grabButton = Button::None;
        endDrag(true);
        updateHover();
        break;
      }
      case RawEvent::Kind::PointerLeave:
        pointerIn = false;
        if (grabs.empty()) updateHover();
        break;
      case RawEvent::Kind::Wheel: {
        pointer = r.pos;
        pointerIn = true;
        // Every scrolling area in the chain gets it; each takes its own axis.
        for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
          if (!it->rect.contains(pointer)) continue;
          if (it->scroll) {
            Event e = make(Event::Kind::Scroll, it->tag, pointer);
            e.scroll = r.scroll;
            send(it->tag, e);
          }
          if (!it->passThrough) break;
        }
        break;
      }
      case RawEvent::Kind::KeyDown: key(r, true); break;
      case RawEvent::Kind::KeyUp: key(r, false); break;
      case RawEvent::Kind::Text:
        if (focus) {
          Event e = make(Event::Kind::Text, focus, pointer);
          e.text = r.text;
          send(focus, e);
        }
        break;
      case RawEvent::Kind::Editing:
        if (focus) {
          Event e = make(Event::Kind::Editing, focus, pointer);
          e.text = r.text;
          e.cursor = r.cursor;
          send(focus, e);
        }
        break;
      case RawEvent::Kind::FocusLost:
        mods = ModNone;
        cancelGrabs();
        break;
    }
  }
};

Input::Input(Platform* platform) : d(new Impl) { d->platform = platform; }
Input::~Input() = default;

void Input::feed(RawEvent e) { d->queue.push_back(std::move(e)); }

void Input::beginFrame(TimePoint now, const Metric& m) {
  ++d->frame;
  d->now = now;
  d->metric = m;
  d->events.clear();
  d->changed = false;
  d->wantText = false;
  d->filters.swap(d->nextFilters);
  d->nextFilters.clear();
  d->filterOrder.swap(d->nextFilterOrder);
  d->nextFilterOrder.clear();
  if (d->focusRequested) {
    d->focusRequested = false;
    d->setFocus(d->requestedFocus);
  }
  // Hover may change without motion when the areas moved under the pointer.
  if (d->grabs.empty()) d->updateHover();
  auto q = std::move(d->queue);
  d->queue.clear();
  for (auto& r : q) {
    if (r.time != TimePoint{}) d->now = r.time;
    d->route(r);
  }
  d->now = now;
}

void Input::endFrame(std::vector<AreaInfo> areas) {
  d->areas = std::move(areas);
  // A grab or focus whose area is gone ends (its owner stopped drawing it).
  for (auto it = d->grabs.begin(); it != d->grabs.end();) {
    if (!d->find(*it)) {
      d->events[*it];  // nothing to deliver now; the owner is gone
      it = d->grabs.erase(it);
    } else {
      ++it;
    }
  }
  if (d->focus && !d->find(d->focus) && !d->nextFilters.count(d->focus)) {
    d->focus = nullptr;
    d->changed = true;
  }
  // The hover target under a still pointer may differ with the new areas.
  if (d->grabs.empty() && d->pointerIn) {
    std::vector<Tag> h;
    for (auto* a : d->chain(d->pointer)) h.push_back(a->tag);
    if (h != d->hover) d->changed = true;
  }
  // Pointer shape: the first hovered area (top down) that names one.
  Cursor c = Cursor::Default;
  if (d->pointerIn) {
    for (auto* a : d->chain(d->pointer))
      if (a->cursor != Cursor::Default) {
        c = a->cursor;
        break;
      }
  }
  if (d->dnd && d->dropTarget == nullptr) c = Cursor::NotAllowed;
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

bool Input::wantsFrame() const { return d->changed || d->focusRequested; }

std::span<const Event> Input::events(Tag tag) const {
  auto it = d->events.find(tag);
  if (it == d->events.end()) return {};
  return it->second;
}

void Input::keyFilter(Tag tag, const KeyFilter& f) {
  auto& v = d->nextFilters[tag];
  if (v.empty()) d->nextFilterOrder.push_back(tag);
  v.push_back(f);
  // Keys of this frame were routed by last frame's filters; a tag that
  // registers for the first time still gets the keys from the next frame.
}

bool Input::hovered(Tag tag) const {
  return std::find(d->hover.begin(), d->hover.end(), tag) != d->hover.end();
}
bool Input::held(Tag tag) const { return std::find(d->grabs.begin(), d->grabs.end(), tag) != d->grabs.end(); }
bool Input::focused(Tag tag) const { return tag && d->focus == tag; }
Tag Input::focusedTag() const { return d->focus; }
void Input::requestFocus(Tag tag) {
  d->focusRequested = true;
  d->requestedFocus = tag;
}
FPoint Input::pointer() const { return d->pointer; }
Mods Input::mods() const { return d->mods; }

void Input::wantTextInput(IRect caret) {
  d->wantText = true;
  if (!(caret == d->caret)) {
    d->caret = caret;
    d->textOn = false;  // re-announce the caret
  }
}

void Input::startDrag(Tag source, std::string mime, std::string data) {
  if (d->grabs.empty()) return;
  d->dnd = true;
  d->dndSource = source;
  d->dndMime = std::move(mime);
  d->dndData = std::move(data);
  d->dropTarget = nullptr;
  d->updateDrop();
}
bool Input::dragging() const { return d->dnd; }
std::string Input::dragMime() const { return d->dnd ? d->dndMime : std::string(); }

std::string Input::clipboardText() { return d->platform ? d->platform->clipboardText() : std::string(); }
void Input::setClipboardText(const std::string& s) {
  if (d->platform) d->platform->setClipboardText(s);
}

const std::vector<AreaInfo>& Input::areas() const { return d->areas; }
uint64_t Input::frameNumber() const { return d->frame; }

// ---------------------------------------------------------------------

void addArea(Ctx& ctx, Tag tag, ISize size, Cursor cursor, Semantics sem, bool passThrough, bool focusable) {
  AreaSpec a;
  a.tag = tag;
  a.rect = {0, 0, size.x, size.y};
  a.cursor = cursor;
  a.semantics = std::move(sem);
  a.passThrough = passThrough;
  a.focusable = focusable;
  ctx.ops->area(std::move(a));
}

void Clickable::update(Ctx& ctx) {
  if (!ctx.in) return;
  const uint64_t f = ctx.in->frameNumber();
  if (f == seenFrame) return;
  seenFrame = f;
  queue.clear();
  for (const Event& e : ctx.in->events(this)) {
    switch (e.kind) {
      case Event::Kind::Press:
        if (e.button == Button::Primary) {
          isPressed = true;
          ctx.in->requestFocus(this);
        }
        break;
      case Event::Kind::Release:
        if (isPressed && e.inside) queue.push_back({e.mods, e.clicks, e.pos});
        isPressed = false;
        break;
      case Event::Kind::Cancel: isPressed = false; break;
      case Event::Kind::Key:
        if (!e.repeat && (e.key == Key::Enter || e.key == Key::Space)) queue.push_back({e.mods, 1, {}});
        break;
      default: break;
    }
  }
  // The hold ended unseen (the area was not drawn for a while): no press is left.
  if (isPressed && !ctx.in->held(this)) isPressed = false;
}

Dims Clickable::layoutArea(Ctx& ctx, ISize size, Semantics sem, Cursor cursor) {
  update(ctx);
  addArea(ctx, this, size, cursor, std::move(sem), false, true);
  if (ctx.in) {
    ctx.in->keyFilter(this, {Key::Enter, ModNone, ModNone, true});
    ctx.in->keyFilter(this, {Key::Space, ModNone, ModNone, true});
  }
  return {size, 0};
}

Dims Clickable::layout(Ctx& ctx, const Widget& content, Semantics sem, Cursor cursor) {
  Recorded r = record(ctx, content);
  place(ctx, r.rec, 0, 0);
  layoutArea(ctx, r.dims.size, std::move(sem), cursor);
  return r.dims;
}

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

Draggable::Update Draggable::layout(Ctx& ctx, ISize size, Cursor cursor) {
  Update u;
  if (ctx.in) {
    const float threshold = Input::dragThresholdDp * ctx.metric.pxPerDp;
    for (const Event& e : ctx.in->events(this)) {
      switch (e.kind) {
        case Event::Kind::Press:
          if (e.button == Button::Primary) {
            down = true;
            active = false;
            start = e.windowPos;
          }
          break;
        case Event::Kind::Drag:
          if (!down) break;
          u.pos = e.windowPos;
          u.delta = {e.windowPos.x - start.x, e.windowPos.y - start.y};
          if (!active && std::hypot(u.delta.x, u.delta.y) >= threshold) {
            active = true;
            u.started = true;
          }
          break;
        case Event::Kind::Release:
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
  addArea(ctx, this, size, cursor);
  return u;
}

}  // namespace kelvaro::ui

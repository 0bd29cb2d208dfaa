// SDL2 window + OpenGL 3.2 core + ImGui's OpenGL3 renderer. Input is taken
// from SDL directly (not through ImGui) and routed by our Input.
#include "desktop/ui/host.h"

#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "desktop/ui/host_x11.h"
#include "platform/screen.h"

namespace kelvaro::ui {

namespace {

Uint32 wakeEventType() {
  static Uint32 type = SDL_RegisterEvents(1);
  return type;
}

bool initVideo() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (ok) {
      wakeEventType();
      // Drag and drop stays inside the window: with these events off, no
      // window announces itself to the desktop as a drop target.
      for (Uint32 t : {SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPBEGIN, SDL_DROPCOMPLETE}) SDL_EventState(t, SDL_DISABLE);
      enableServerEventTimes();
    }
  });
  return ok;
}

Mods modsOf(Uint16 m) {
  uint8_t r = 0;
  if (m & KMOD_CTRL) r |= ModCtrl;
  if (m & KMOD_SHIFT) r |= ModShift;
  if (m & KMOD_ALT) r |= ModAlt;
  if (m & KMOD_GUI) r |= ModSuper;
  return Mods(r);
}

Key keyOf(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return Key(int(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return Key(int(Key::Num0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return Key(int(Key::F1) + (k - SDLK_F1));
  switch (k) {
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_SPACE: return Key::Space;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_INSERT: return Key::Insert;
    default: return Key::Unknown;
  }
}

Button buttonOf(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return Button::Primary;
    case SDL_BUTTON_RIGHT: return Button::Secondary;
    case SDL_BUTTON_MIDDLE: return Button::Middle;
    default: return Button::None;
  }
}

struct SdlPlatform : Platform {
  SDL_Window* window = nullptr;
  SDL_Cursor* cursors[4] = {};
  // The input method is on (SDL starts it with the video); the text events
  // themselves stay on either way.
  bool imeOn = SDL_IsTextInputActive() == SDL_TRUE;
  SdlPlatform() {
    cursors[int(Cursor::Default)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors[int(Cursor::Text)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    cursors[int(Cursor::Hand)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursors[int(Cursor::NotAllowed)] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
  }
  ~SdlPlatform() override {
    for (auto* c : cursors)
      if (c) SDL_FreeCursor(c);
  }
  std::string clipboardText() override {
    char* t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
  }
  void setClipboardText(const std::string& s) override { SDL_SetClipboardText(s.c_str()); }
  void setCursor(Cursor c) override {
    if (cursors[int(c)]) SDL_SetCursor(cursors[int(c)]);
  }
  void startTextInput(IRect caret) override {
    SDL_Rect r{caret.x0, caret.y0, caret.width(), caret.height()};
    SDL_SetTextInputRect(&r);
    if (!imeOn) SDL_StartTextInput();
    imeOn = true;
  }
  void stopTextInput() override {
    if (imeOn) SDL_StopTextInput();
    imeOn = false;
    // Stopped, SDL drops typed text as it reads it, before any frame sees
    // it: the typing that follows a click into a field on a slow frame
    // comes before the field asks for text, and would be lost. Text is
    // kept; input hands it only to a focused field.
    SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
  }
};

}  // namespace

void Redrawer::operator()() const {
  if (sched) sched->requestRedraw();
}

struct Host::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::unique_ptr<SdlPlatform> platform;
  std::unique_ptr<Runtime> rt;
  float scale = 1;
  std::atomic<bool> quit{false};
  // A wake event is in the queue: redraw requests from many threads (a
  // transfer's progress) put one there at most, not one each.
  std::atomic<bool> wakeQueued{false};
  std::atomic<uint64_t> frames{0};
  bool shown = false;
  bool startHidden = false;
  bool capture = false;
  std::vector<uint8_t> pixels, firstPixels;
  int pw = 0, ph = 0, fw = 0, fh = 0;
  std::function<bool()> gate;
  bool gated = false;  // the gate was shut at the last input event
  // The atlas goes to the GPU as its one coverage channel, read back as
  // white with that coverage as alpha (texture swizzles, core since 3.3):
  // no 4-byte copy of it on either side. Older contexts take ImGui's
  // RGBA texture.
  bool coverageTex = false;
  bool deviceMade = false;
  GLuint fontTex = 0;
  int texW = 0, texH = 0;
  ~Impl() {
    if (rt) {
      ImGui::SetCurrentContext(rt->imgui());
      if (gl && fontTex) glDeleteTextures(1, &fontTex);
      if (gl) ImGui_ImplOpenGL3_Shutdown();
    }
    rt.reset();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
  }
};

Result<DisplayInfo> Host::queryDisplay() {
  if (!initVideo()) return Error(std::string("无法初始化显示: ") + SDL_GetError());
  DisplayInfo info;
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0)
    return Error(std::string("无法读取显示器信息: ") + SDL_GetError());
  info.workArea = {r.x, r.y, r.x + r.w, r.y + r.h};
  float ddpi = 0;
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0) ddpi = 0;
  info.scale = scaleForDpi(platform::EffectiveDpi(ddpi, platform::DesktopDpi()));
  return info;
}

float Host::scaleForDpi(double dpi) {
  // Quarter steps, as the platform's own scale settings go: X servers
  // report odd DPIs for plain screens.
  return std::clamp(float(std::round(dpi / 96.0 * 4) / 4), 1.0f, 4.0f);
}

Result<std::unique_ptr<Host>> Host::create(const HostOptions& opts) {
  return create(opts, FontCollection::system());
}

Result<std::unique_ptr<Host>> Host::create(const HostOptions& opts, FontCollection fonts) {
  auto disp = queryDisplay();
  if (!disp) return disp.error();
  auto d = std::make_unique<Impl>();
  d->scale = opts.scale > 0 ? opts.scale : disp->scale;
  d->startHidden = opts.hidden;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  const int w = std::max(1, roundPx(opts.widthDp * d->scale));
  const int h = std::max(1, roundPx(opts.heightDp * d->scale));
  d->window = SDL_CreateWindow(opts.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!d->window) return Error(std::string("无法创建窗口: ") + SDL_GetError());
  d->gl = SDL_GL_CreateContext(d->window);
  if (!d->gl) return Error(std::string("无法创建 OpenGL 上下文: ") + SDL_GetError());
  SDL_GL_MakeCurrent(d->window, d->gl);
  SDL_GL_SetSwapInterval(1);
  d->platform = std::make_unique<SdlPlatform>();
  d->platform->window = d->window;
  d->rt = std::make_unique<Runtime>(std::move(fonts), d->platform.get());
  ImGui::SetCurrentContext(d->rt->imgui());
  if (!ImGui_ImplOpenGL3_Init("#version 150")) return Error("无法初始化 OpenGL 渲染");
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  d->coverageTex = major > 3 || (major == 3 && minor >= 3);
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  if (maxTex > 0 && maxTex < 4096) d->rt->fonts().setMaxTextureSize(maxTex);
  // New glyphs are rasterised off the frame: a frame never waits for FreeType.
  d->rt->fonts().setGlyphWorker(true);
  d->rt->scheduler().setWaker([impl = d.get()] {
    if (impl->wakeQueued.exchange(true)) return;
    SDL_Event e{};
    e.type = wakeEventType();
    if (SDL_PushEvent(&e) != 1) impl->wakeQueued.store(false);
  });
  auto host = std::unique_ptr<Host>(new Host(std::move(d)));
  if (opts.minWidthDp > 0 || opts.minHeightDp > 0) host->setMinSizeDp(opts.minWidthDp, opts.minHeightDp);
  if (opts.centred) host->centre();
  return host;
}

Host::Host(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Host::~Host() = default;

DisplayInfo Host::display() const {
  auto r = queryDisplay();
  return r ? *r : DisplayInfo{};
}

Metric Host::metric() const { return {d->scale, d->scale}; }

void Host::setTitle(const std::string& title) { SDL_SetWindowTitle(d->window, title.c_str()); }

void Host::setSizeDp(float w, float h) {
  SDL_SetWindowSize(d->window, std::max(1, roundPx(w * d->scale)), std::max(1, roundPx(h * d->scale)));
}

void Host::setMinSizeDp(float w, float h) {
  SDL_SetWindowMinimumSize(d->window, std::max(1, roundPx(w * d->scale)), std::max(1, roundPx(h * d->scale)));
}

void Host::centre() { SDL_SetWindowPosition(d->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED); }

FPoint Host::fitToWorkAreaDp(float w, float h) const {
  DisplayInfo disp = display();
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(d->window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  return fitSizeDp(w, h, {disp.workArea.width() - left - right, disp.workArea.height() - top - bottom}, d->scale);
}

FPoint Host::fitSizeDp(float w, float h, ISize roomPx, float scale) {
  if (roomPx.x <= 0 || roomPx.y <= 0) return {w, h};
  if (!(scale > 0)) scale = 1;
  const float availW = std::floor(float(roomPx.x) / scale), availH = std::floor(float(roomPx.y) / scale);
  return {std::max(1.0f, std::min(w, availW)), std::max(1.0f, std::min(h, availH))};
}

void Host::requestRedraw() { d->rt->scheduler().requestRedraw(); }

Redrawer Host::redrawer() { return Redrawer(&d->rt->scheduler()); }

Runtime& Host::runtime() { return *d->rt; }

void Host::hide() {
  if (d->window) SDL_HideWindow(d->window);
}

void Host::quit() {
  d->quit.store(true);
  SDL_Event e{};
  e.type = wakeEventType();
  SDL_PushEvent(&e);
}

uint64_t Host::frameCount() const { return d->frames.load(); }

void Host::setCapture(bool on) { d->capture = on; }

void Host::setInputGate(std::function<bool()> blocked) { d->gate = std::move(blocked); }

std::vector<uint8_t> Host::readPixels(int& w, int& h) {
  w = d->pw;
  h = d->ph;
  return d->pixels;
}

std::vector<uint8_t> Host::readFirstPixels(int& w, int& h) {
  w = d->fw;
  h = d->fh;
  return d->firstPixels;
}

static std::vector<uint8_t> grab(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL rows run bottom-up.
  std::vector<uint8_t> out(px.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(px.data() + size_t(h - 1 - y) * w * 4, size_t(w) * 4, out.data() + size_t(y) * w * 4);
  return out;
}

void Host::uploadFonts() {
  const bool rebuilt = d->rt->prepareFonts();
  ImFontAtlas* atlas = d->rt->fonts().atlas();
  if (d->coverageTex && atlas->TexPixelsAlpha8 && !atlas->TexPixelsUseColors) {
    // The first real frame makes the texture whole from the atlas.
    if (!rebuilt && d->fontTex) return;
    const FontMgr::TexChange ch = d->rt->fonts().takeTexChange();
    uploadCoverage(ch.whole, ch.from, ch.to);
    return;
  }
  if (!rebuilt) return;
  const FontMgr::TexChange ch = d->rt->fonts().takeTexChange();
  if (d->fontTex) {
    glDeleteTextures(1, &d->fontTex);
    d->fontTex = 0;
    atlas->SetTexID(nullptr);
  }
  if (ch.whole || !atlas->TexID || !atlas->TexPixelsRGBA32) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return;
  }
  if (ch.to <= ch.from) return;
  // Glyphs added to free space: only their rows go to the texture.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, GLuint(reinterpret_cast<intptr_t>(atlas->TexID)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, ch.from, atlas->TexWidth, ch.to - ch.from, GL_RGBA, GL_UNSIGNED_BYTE,
                  atlas->TexPixelsRGBA32 + size_t(ch.from) * size_t(atlas->TexWidth));
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
}

void Host::uploadCoverage(bool whole, int from, int to) {
  ImFontAtlas* atlas = d->rt->fonts().atlas();
  if (!d->deviceMade) {
    // The backend makes its shaders and buffers here, and a font texture
    // with them: it is handed a one-pixel atlas for that, so that ours is
    // never converted to RGBA, and that texture goes at once.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas stand;
    stand.TexWidth = stand.TexHeight = 1;
    stand.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(4));
    *stand.TexPixelsRGBA32 = IM_COL32_WHITE;
    io.Fonts = &stand;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
    d->deviceMade = true;
  }
  const int W = atlas->TexWidth, H = atlas->TexHeight;
  const bool fresh = whole || !d->fontTex || !atlas->TexID || W != d->texW || H != d->texH;
  if (!fresh && to <= from) return;
  GLint last = 0, align = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (fresh) {
    if (!d->fontTex) glGenTextures(1, &d->fontTex);
    glBindTexture(GL_TEXTURE_2D, d->fontTex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, W, H, 0, GL_RED, GL_UNSIGNED_BYTE, atlas->TexPixelsAlpha8);
    d->texW = W;
    d->texH = H;
    atlas->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(d->fontTex)));
  } else {
    // Glyphs added to free space: only their rows go to the texture.
    glBindTexture(GL_TEXTURE_2D, d->fontTex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, from, W, to - from, GL_RED, GL_UNSIGNED_BYTE,
                    atlas->TexPixelsAlpha8 + size_t(from) * size_t(W));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  glBindTexture(GL_TEXTURE_2D, GLuint(last));
}

void Host::settleFirstFrame(const FrameFn& frame) {
  // Laid out unseen until the glyphs and sizes it asks for are in the
  // atlas (a few passes at most, each waiting for the glyph worker), so
  // the window's first picture already has them rather than replacement
  // marks.
  ImGui::SetCurrentContext(d->rt->imgui());
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(d->window, &w, &h);
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0 && !d->rt->fonts().dirty()) break;
    d->rt->fonts().finishGlyphs();
    d->rt->prepareFonts();
    d->rt->frame({w, h}, metric(), Clock::now(), frame);
  }
  // The texture is made whole from the atlas by the first real frame.
  d->rt->fonts().takeTexChange();
}

void Host::run(const FrameFn& frame, const std::function<void()>& onClose) {
  Input& in = d->rt->input();
  Scheduler& sched = d->rt->scheduler();
  settleFirstFrame(frame);
  if (!d->startHidden) SDL_ShowWindow(d->window);
  bool need = true;  // the first frame
  bool closed = false;
  // Input is stamped with the server's time of the event it came from: the
  // window-system event queued just before it.
  EventClock clock;
  std::optional<TimePoint> serverStamp;
  auto translate = [&](const SDL_Event& e) {
    RawEvent r;
    switch (e.type) {
      case SDL_SYSWMEVENT:
        if (auto t = serverEventTime(e)) serverStamp = clock.stamp(*t, Clock::now());
        else serverStamp.reset();
        return;
      case SDL_QUIT: closed = true; return;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: closed = true; return;
          case SDL_WINDOWEVENT_LEAVE: r.kind = RawEvent::Kind::PointerLeave; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: r.kind = RawEvent::Kind::FocusLost; break;
          default: need = true; return;  // exposed, resized, shown...
        }
        break;
      case SDL_MOUSEMOTION:
        r.kind = RawEvent::Kind::PointerMove;
        r.pos = {float(e.motion.x), float(e.motion.y)};
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        r.kind = e.type == SDL_MOUSEBUTTONDOWN ? RawEvent::Kind::PointerDown : RawEvent::Kind::PointerUp;
        r.pos = {float(e.button.x), float(e.button.y)};
        r.button = buttonOf(e.button.button);
        r.mods = modsOf(SDL_GetModState());
        if (r.button == Button::None) return;
        break;
      case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        r.kind = RawEvent::Kind::Wheel;
        r.pos = {float(x), float(y)};
        r.mods = modsOf(SDL_GetModState());
        // SDL gives notches (fractions of one from touchpads, as precise
        // values); every scrolling area takes pixels: a notch is the
        // platform's wheel lines at its line size.
        const float notch = wheelNotchPx(metric());
        float dx = -e.wheel.preciseX * notch, dy = -e.wheel.preciseY * notch;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
          dx = -dx;
          dy = -dy;
        }
        // SDL reports x to the right as positive, the areas as scrolling on.
        dx = -dx;
        if ((r.mods & ModShift) && dx == 0) std::swap(dx, dy);
        r.scroll = {dx, dy};
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        r.kind = e.type == SDL_KEYDOWN ? RawEvent::Kind::KeyDown : RawEvent::Kind::KeyUp;
        r.key = keyOf(e.key.keysym.sym);
        r.mods = modsOf(e.key.keysym.mod);
        r.repeat = e.key.repeat != 0;
        if (r.key == Key::Unknown) return;
        break;
      case SDL_TEXTINPUT:
        r.kind = RawEvent::Kind::Text;
        r.text = e.text.text;
        break;
      case SDL_TEXTEDITING:
        r.kind = RawEvent::Kind::Editing;
        r.text = e.edit.text;
        r.cursor = e.edit.start;
        break;
      default:
        // The redraw flag is read below, after this wake is gone: a request
        // from then on queues a new one.
        if (e.type == wakeEventType()) d->wakeQueued.store(false);
        return;
    }
    r.time = serverStamp ? *serverStamp : Clock::now();
    // A modal dialog of another toolkit is up: this window takes no input.
    // When the gate shuts, what was held or hovered is let go, as when the
    // focus moves away.
    if (r.kind != RawEvent::Kind::PointerLeave && r.kind != RawEvent::Kind::FocusLost) {
      const bool shut = d->gate && d->gate();
      if (shut && !d->gated) {
        RawEvent lost;
        lost.kind = RawEvent::Kind::FocusLost;
        lost.time = r.time;
        in.feed(lost);
        lost.kind = RawEvent::Kind::PointerLeave;
        in.feed(lost);
        need = true;
      }
      d->gated = shut;
      if (shut) return;
    }
    // A move over a still screen draws only when what is under the
    // pointer changes.
    const bool matters = r.kind != RawEvent::Kind::PointerMove || in.moveNeedsFrame(r.pos);
    in.feed(std::move(r));
    if (matters) need = true;
  };

  while (!closed && !d->quit.load()) {
    SDL_Event e;
    bool got;
    if (need || sched.takeRedraw()) {
      need = true;
      got = SDL_PollEvent(&e) != 0;
    } else if (auto t = sched.nextWake()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count();
      got = ms <= 0 ? SDL_PollEvent(&e) != 0 : SDL_WaitEventTimeout(&e, int(std::min<long long>(ms + 1, 1 << 30))) != 0;
    } else {
      got = SDL_WaitEvent(&e) != 0;
    }
    if (got) {
      translate(e);
      while (SDL_PollEvent(&e)) translate(e);
    }
    if (closed || d->quit.load()) break;
    const TimePoint now = Clock::now();
    if (sched.takeRedraw()) need = true;
    if (sched.takeDue(now)) need = true;
    if (!need) continue;
    need = false;

    ImGui::SetCurrentContext(d->rt->imgui());
    uploadFonts();
    ImGui_ImplOpenGL3_NewFrame();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(d->window, &w, &h);
    FrameResult res = d->rt->frame({w, h}, metric(), now, frame);
    // Sizes and glyphs this frame asked for are drawn by the next one,
    // whatever becomes of the wake-up that the request queued; glyphs on
    // the worker wake the loop when they are ready.
    if (d->rt->fonts().wantsFrame()) need = true;
    glViewport(0, 0, w, h);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(res.drawData);
    if (d->capture) {
      d->pixels = grab(w, h);
      d->pw = w;
      d->ph = h;
      if (d->firstPixels.empty()) {
        d->firstPixels = d->pixels;
        d->fw = w;
        d->fh = h;
      }
    }
    d->frames.fetch_add(1);
    SDL_GL_SwapWindow(d->window);
  }
  if (onClose) onClose();
}

}  // namespace kelvaro::ui

// Last: the X11 headers behind SDL_syswm.h define macros (None, Status...)
// that the code above must not see.
#include <SDL_syswm.h>

namespace kelvaro::ui {

uint64_t Host::nativeWindow() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!d->window || !SDL_GetWindowWMInfo(d->window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<uint64_t>(info.info.x11.window);
#endif
  return 0;
}

}  // namespace kelvaro::ui

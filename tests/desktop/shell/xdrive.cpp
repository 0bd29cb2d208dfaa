/*
 * Drives a real app on an X display and looks at the result as pixels. Input goes out through
 * xdotool, while windows, the pointer and the picture are read directly over Xlib. AppSession ties
 * this together: start() launches the app with a configuration folder of its own and finds its
 * window, and the later steps use the window and rectangle stored there. Since the app gives no
 * signal when it has drawn, steps poll the screen through eventually(), whose limits grow with
 * waitScale().
 */
#include "xdrive.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// Static: other parts of a test program may carry their own copy.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kelvaro::testing::xdrive {

using namespace std::chrono_literals;

// The tolerance is per channel and inclusive: with 6, a red of 213 matches 207 to 219.
bool Rgb::near(Rgb o, int tol) const {
  return std::abs(r - o.r) <= tol && std::abs(g - o.g) <= tol && std::abs(b - o.b) <= tol;
}

// Points outside the picture give a default colour, so callers may scan regions that reach past
// the screen edge. Rows are packed with 3 bytes a pixel: in a shot 100 wide, (5, 2) starts at byte
// 615.
Rgb Shot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
  return {p[0], p[1], p[2]};
}

namespace {

// The pointers lead into the strings of argv, which must outlive the result and stay unchanged.
// The closing null is how the spawn calls find the end.
std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Windows come and go while the tree is walked: a request on one that is
// gone must not end the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// A connection for the length of a scope; d is null when the display cannot be opened, so each
// user checks it. The error handler it installs applies to the whole process, not just to this
// connection.
struct Dpy {
  Dpy() { XSetErrorHandler(ignoreXError); }
  Display* d = XOpenDisplay(nullptr);
  ~Dpy() {
    if (d) XCloseDisplay(d);
  }
};

// Adds all windows below w, each parent before its children, but not w itself. A window that
// vanished during the walk makes the query fail and is skipped with its subtree.
void collect(Display* d, Window w, std::vector<Window>& out) {
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kids[i]);
    collect(d, kids[i], out);
  }
  if (kids) XFree(kids);
}

std::optional<long> windowPid(Display* d, Window w) {
  // True asks for the atom only if it already exists. If no client has ever used the name, no
  // window can carry the property.
  Atom prop = XInternAtom(d, "_NET_WM_PID", True);
  if (prop == None) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
      !data)
    return std::nullopt;
  // Xlib hands out 32-bit format properties as an array of long, even where long has 64 bits, so
  // the value must be read as a long.
  long pid = n ? *reinterpret_cast<long*>(data) : 0;
  XFree(data);
  return pid;
}

}  // namespace

// Returns the tool's exit code, or -1 if it could not be started, was ended by a signal or ran out
// of time. Callers such as setResources() can thus treat 0 as the only success.
int run(const std::vector<std::string>& argv) {
  auto v = cargv(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, v[0], nullptr, nullptr, v.data(), environ) != 0) return -1;
  // A tool that hangs (an X server gone away) is killed: the step fails.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30) * waitScale();
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &st, 0);
      std::fprintf(stderr, "xdrive: %s did not end within its time and was killed\n", v[0]);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Takes the whole root window, so coordinates in the shot are screen coordinates and anything
// covering the app is in the picture too. Gives nullopt when the display or the image cannot be
// had.
std::optional<Shot> screenshot(const std::string& keepAs) {
  // Read from the server itself: a tool that writes and decodes a PNG costs
  // a second or more of CPU per look on a loaded machine, and waits look
  // often.
  Dpy x;
  if (!x.d) return std::nullopt;
  const Window root = DefaultRootWindow(x.d);
  XWindowAttributes at{};
  if (!XGetWindowAttributes(x.d, root, &at) || at.width <= 0 || at.height <= 0) return std::nullopt;
  XImage* img = XGetImage(x.d, root, 0, 0, unsigned(at.width), unsigned(at.height), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  Shot s;
  s.w = at.width;
  s.h = at.height;
  s.rgb.resize(size_t(s.w) * s.h * 3);
  // A channel's value from its mask, scaled to 8 bits.
  const auto channel = [](unsigned long p, unsigned long mask) -> uint8_t {
    if (!mask) return 0;
    // With a 5-6-5 visual the red mask is 0xf800: the shift is 11 and the maximum 31, so 31
    // becomes 255 and 16 becomes 131. An empty mask has returned already, since counting its
    // trailing zeros is undefined.
    const int shift = __builtin_ctzl(mask);
    const unsigned long max = mask >> shift;
    return uint8_t(((p & mask) >> shift) * 255 / max);
  };
  // The fast path reads blue, green and red from fixed byte offsets, which is right only when all
  // these conditions hold. Any other layout goes through XGetPixel and the masks.
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                      img->green_mask == 0xff00 && img->blue_mask == 0xff;
  uint8_t* out = s.rgb.data();
  for (int y = 0; y < s.h; ++y) {
    if (direct) {
      // Rows may be padded, so the step is bytes_per_line and not width times 4.
      const auto* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * img->bytes_per_line;
      for (int xx = 0; xx < s.w; ++xx, out += 3) {
        out[0] = row[xx * 4 + 2];
        out[1] = row[xx * 4 + 1];
        out[2] = row[xx * 4];
      }
    } else {
      for (int xx = 0; xx < s.w; ++xx, out += 3) {
        const unsigned long p = XGetPixel(img, xx, y);
        out[0] = channel(p, img->red_mask);
        out[1] = channel(p, img->green_mask);
        out[2] = channel(p, img->blue_mask);
      }
    }
  }
  XDestroyImage(img);
  // Failing to keep the file is only reported; the shot itself is still good and is returned.
  if (!keepAs.empty() && !stbi_write_png(keepAs.c_str(), s.w, s.h, 3, s.rgb.data(), s.w * 3))
    std::fprintf(stderr, "xdrive: could not write %s\n", keepAs.c_str());
  return s;
}

// The child gets this process's environment with the entries of env put over it. A failed start
// shows as pid -1 in the result, which wait() and kill() take as nothing to do.
Process Process::spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    size_t eq = s.find('=');
    if (eq != std::string::npos) all[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  // The pointers lead into envs, which must therefore be complete by now; another push_back could
  // move the strings.
  auto ev = cargv(envs);
  auto av = cargv(argv);
  // A group of its own: the windows the app starts (terminal windows, web
  // processes) go with it when it is killed, and cannot outlive a test to
  // cover the next one's window.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, so kill() can reach all of it
  // through the negated pid.
  posix_spawnattr_setpgroup(&attr, 0);
  Process p;
  // Unlike run(), this does not search PATH, so argv[0] has to be a path to the program.
  if (posix_spawn(&p.pid, av[0], nullptr, &attr, av.data(), ev.data()) != 0) p.pid = -1;
  posix_spawnattr_destroy(&attr);
  return p;
}

// Gives nullopt when there is no process or it is still running at the limit; in the second case
// it may be called again. The limit is taken as it is, without waitScale().
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // Once collected, the pid may be given to another process, so it is forgotten at once and a
      // later kill() does nothing.
      pid = -1;
      // A death by signal is told apart from a normal end as a shell does it: signal 9 gives 137.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void Process::kill() {
  // The check matters because of the negation below: a pid of 0 would send the signal to the
  // test's own process group.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  pid = -1;
}

// Looks for a mapped, visible window with exactly this title. With a pid above 0 the window must
// also name that process, so a window of the same title left by another one is not taken.
std::optional<unsigned long> findWindow(const std::string& title, pid_t pid, std::chrono::milliseconds limit) {
  Dpy x;
  if (!x.d) return std::nullopt;
  std::optional<unsigned long> found;
  eventually(
      [&] {
        std::vector<Window> all;
        collect(x.d, DefaultRootWindow(x.d), all);
        for (Window w : all) {
          char* name = nullptr;
          if (!XFetchName(x.d, w, &name) || !name) continue;
          const bool same = title == name;
          XFree(name);
          if (!same) continue;
          // A window without the pid property gives nullopt, which compares unequal, so it is
          // passed over as well.
          if (pid > 0 && windowPid(x.d, w) != long(pid)) continue;
          XWindowAttributes at{};
          if (!XGetWindowAttributes(x.d, w, &at) || at.map_state != IsViewable) continue;
          found = w;
          return true;
        }
        return false;
      },
      limit);
  return found;
}

std::optional<Rect> windowRect(unsigned long win) {
  Dpy x;
  if (!x.d) return std::nullopt;
  XWindowAttributes at{};
  if (!XGetWindowAttributes(x.d, win, &at)) return std::nullopt;
  int rx = 0, ry = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own origin to the root gives the place on the screen.
  XTranslateCoordinates(x.d, win, DefaultRootWindow(x.d), 0, 0, &rx, &ry, &child);
  return Rect{rx, ry, rx + at.width, ry + at.height};
}

// Reads a single pixel in window coordinates, which is much cheaper than a full shot for tight
// polling. The channels are taken as 8 bits each in red, green, blue order. Gives nullopt when the
// window is gone or the point cannot be read.
std::optional<Rgb> windowPixel(unsigned long win, int x, int y) {
  // Static, so that repeated polls share one connection instead of opening a new one for each
  // look.
  static Dpy x11;
  if (!x11.d) return std::nullopt;
  XImage* img = XGetImage(x11.d, win, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return Rgb{uint8_t((p >> 16) & 0xff), uint8_t((p >> 8) & 0xff), uint8_t(p & 0xff)};
}

// Asks the app to close the way a window manager does, so its own close handling runs. True means
// only that the message was sent; the caller has to wait for the process to end.
bool closeWindow(unsigned long win) {
  Dpy x;
  if (!x.d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  const bool ok = XSendEvent(x.d, win, False, NoEventMask, &e) != 0;
  XFlush(x.d);
  return ok;
}

// Asked before a move: xdotool's synced move to where the pointer is would
// wait for a motion that never comes (some 15 s).
bool pointerAt(int x, int y) {
  Dpy d;
  if (!d.d) return false;
  Window root = 0, child = 0;
  // Starts from -1, a place the pointer cannot be at.
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(d.d, DefaultRootWindow(d.d), &root, &child, &rx, &ry, &wx, &wy, &mask) && rx == x && ry == y;
}

void click(int x, int y) {
  move(x, y);
  run({"xdotool", "click", "1"});
}

void focus(unsigned long win) { run({"xdotool", "windowfocus", "--sync", std::to_string(win)}); }

// Does nothing when the pointer is already there, so click() after a move() to the same point goes
// straight to the button press.
void move(int x, int y) {
  if (pointerAt(x, y)) return;
  run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

void typeText(const std::string& s) { run({"xdotool", "type", "--delay", "20", s}); }

void key(const std::string& name) { run({"xdotool", "key", name}); }

// Sets the X resource string on the root window, where programs on this display look it up. It
// replaces the former string as a whole.
bool setResources(const std::string& res) {
  return run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", res}) == 0;
}

#ifndef KELVARO_WAIT_SCALE
// The build can define a larger value to lengthen the waits.
#define KELVARO_WAIT_SCALE 1
#endif

// Asked anew on each call, so the load factor of the moment is multiplied in.
int waitScale() { return KELVARO_WAIT_SCALE * loadScale(); }

// The condition is tested before the clock, so it runs at least once even with a limit of zero and
// once more after the last sleep. The limit is checked only between tests, so a slow condition can
// run past it.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit * waitScale();
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::optional<Rect> boxOf(const Shot& s, Rect r, Rgb col, int tol) {
  // Starts inside out, with the low edges at the region's far side, so the first match sets all
  // four. The high edges are exclusive: matches at x = 5 and x = 9 give 5 to 10.
  Rect b{r.x1, r.y1, r.x0, r.y0};
  bool any = false;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      if (s.at(x, y).near(col, tol)) {
        any = true;
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  if (!any) return std::nullopt;
  return b;
}

// Finds horizontal lines such as borders, from top to bottom. Each row counts by its longest
// unbroken run of the colour, and neighbouring rows that reach minRun become one band. A 2 px
// border on rows 10 and 11 gives y0 = 10 and y1 = 12.
std::vector<Rect> bandsOf(const Shot& s, Rect r, Rgb col, int minRun, int tol) {
  std::vector<Rect> out;
  for (int y = r.y0; y < r.y1; ++y) {
    int best = 0, cur = 0, bestEnd = 0;
    for (int x = r.x0; x < r.x1; ++x) {
      cur = s.at(x, y).near(col, tol) ? cur + 1 : 0;
      if (cur > best) {
        best = cur;
        bestEnd = x + 1;
      }
    }
    if (best < minRun) continue;
    // y1 is exclusive, so it equals y exactly when the band ended on the row above.
    if (!out.empty() && out.back().y1 == y) {
      out.back().y1 = y + 1;
      out.back().x0 = std::min(out.back().x0, bestEnd - best);
      out.back().x1 = std::max(out.back().x1, bestEnd);
    } else {
      out.push_back({bestEnd - best, y, bestEnd, y + 1});
    }
  }
  return out;
}

bool has(const Shot& s, Rect r, Rgb col, int tol) {
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      if (s.at(x, y).near(col, tol)) return true;
  return false;
}


// If the temporary folder cannot be made, config_ stays empty and start() refuses to run, so the
// app does not fall back on the user's real configuration.
AppSession::AppSession(std::string artefacts) : artefacts_(std::move(artefacts)) {
  std::error_code ec;
  std::filesystem::create_directories(artefacts_, ec);
  char tmpl[] = "/tmp/kelvaro-drive-XXXXXX";
  if (mkdtemp(tmpl)) config_ = tmpl;
}

// The app is killed before its folder is removed, so it cannot write into the folder during the
// removal.
AppSession::~AppSession() {
  app_.kill();
  std::error_code ec;
  if (!config_.empty()) std::filesystem::remove_all(config_, ec);
}

// On failure it returns false and, if why is given, names the step that failed. The session's
// folder replaces an XDG_CONFIG_HOME passed in env and is the same on each start, so stored state
// carries over.
bool AppSession::start(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                       std::string* why) {
  if (config_.empty()) {
    if (why) *why = "no configuration folder";
    return false;
  }
  env["XDG_CONFIG_HOME"] = config_;
  app_ = Process::spawn(argv, env);
  if (app_.pid <= 0) {
    if (why) *why = "the app did not start";
    return false;
  }
  auto w = findWindow("Kelvaro", app_.pid, std::chrono::seconds(20));
  if (!w) {
    if (why) *why = "waited 20 s for the window \"Kelvaro\"";
    return false;
  }
  win_ = *w;
  auto r = windowRect(win_);
  if (!r) {
    if (why) *why = "the window's rectangle";
    return false;
  }
  // Measured once. area(), signIn() and firstCard() rely on it, so the window must not move or
  // change size afterwards.
  rect_ = *r;
  return true;
}

// A failed screenshot becomes an empty shot with w == 0. Code that compares two shots has to test
// for that, or the missing picture would pass for a change.
Shot AppSession::shot(const std::string& keep) {
  auto s = screenshot(keep.empty() ? "" : artefacts_ + "/" + keep);
  return s ? *s : Shot{};
}

Rect AppSession::area(int x0, int y0, int x1, int y1) const {
  return {rect_.x0 + x0, rect_.y0 + y0, rect_.x0 + x1, rect_.y0 + y1};
}

// Borders come in pairs, a field's top and bottom edge, and the field is the space between: edges
// on rows 100 and 140 give y 101 to 140. The sides are those of r, not of the border, and an edge
// without a partner is left out.
std::vector<Rect> AppSession::fieldsIn(const Shot& s, const Rect& r, int minRun) {
  auto edges = bandsOf(s, r, ink::fieldBorder, minRun, 3);
  std::vector<Rect> out;
  for (size_t i = 0; i + 1 < edges.size(); i += 2) out.push_back({r.x0, edges[i].y1, r.x1, edges[i + 1].y0});
  return out;
}

// True means the fields were filled and Return was pressed, not that the service accepted the
// sign-in; the caller has to wait for the next screen.
bool AppSession::signIn(const std::string& email, const std::string& password, std::string* why) {
  // The card may still move once its glyphs have loaded (slow builds take a
  // while): type, look whether the text shows where it was typed, and type
  // again where the field is now if it does not.
  const auto fields = [&] {
    std::vector<Rect> out;
    eventually(
        [&] {
          Shot s = shot();
          if (s.w == 0 || !s.at(rect_.x0 + 2, rect_.y0 + 2).near(ink::loginBg, 8)) return false;
          auto card = boxOf(s, rect_, ink::white, 0);
          if (!card) return false;
          out = fieldsIn(s, *card, card->width() / 2);
          // The card is taken as complete only with both fields and some pixels of the accent
          // colour, in its plain or hovered shade.
          return out.size() == 2 && (has(s, *card, ink::accent, 3) || has(s, *card, ink::accentHover, 3));
        },
        std::chrono::seconds(15), std::chrono::milliseconds(100));
    return out;
  };
  const auto typed = [&](size_t i, const std::string& text) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      auto f = fields();
      if (f.size() != 2) return false;
      focusField(f[i]);
      // Clears what an earlier attempt may have left, so that a repeat does not append to it.
      key("ctrl+a");
      key("BackSpace");
      typeText(text);
      const Rect at{f[i].x0 + 8, f[i].y0 + 2, f[i].cx(), f[i].y1 - 2};
      if (!eventually([&] { return has(shot(), at, ink::text, 25); }, std::chrono::seconds(3),
                      std::chrono::milliseconds(100)))
        continue;
      // Looks for the field again after typing. If its top edge has shifted, the keys may have
      // gone in while the card moved, and the attempt is repeated.
      auto g = fields();
      if (g.size() == 2 && g[i].y0 == f[i].y0) return true;
    }
    return false;
  };
  if (!typed(0, email)) {
    if (why) *why = "the e-mail does not show in the sign-in card's first field";
    return false;
  }
  if (!typed(1, password)) {
    if (why) *why = "the password's dots do not show in the sign-in card's second field";
    return false;
  }
  key("Return");
  return true;
}

// A click counts as taken when a pixel near the text colour shows inside the field. Each of the
// three clicks gets up to 5 s before scaling.
bool AppSession::focusField(const Rect& f) {
  // The inset keeps the field's border out of the search.
  const Rect inner{f.x0 + 8, f.y0 + 3, f.x1 - 8, f.y1 - 3};
  for (int i = 0; i < 3; ++i) {
    click(f.cx(), f.cy());
    if (eventually([&] { return has(shot(), inner, ink::text, 40); }, std::chrono::seconds(5),
                   std::chrono::milliseconds(50)))
      return true;
  }
  return false;
}

// The shot must be taken before the click, as it is the reference for the change. r is in screen
// coordinates; every second pixel both ways is compared, and a difference of up to 6 per channel
// is ignored.
bool AppSession::clickAndSee(int x, int y, const Rect& r) {
  const Shot before = shot();
  click(x, y);
  return eventually(
      [&] {
        Shot now = shot();
        if (now.w == 0 || before.w == 0) return false;
        for (int yy = r.y0; yy < r.y1; yy += 2)
          for (int xx = r.x0; xx < r.x1; xx += 2)
            if (!now.at(xx, yy).near(before.at(xx, yy), 6)) return true;
        return false;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(100));
}

std::optional<Rect> AppSession::firstCard(const Shot& s) const {
  const int x = rect_.x0 + 24;
  auto card = boxOf(s, {x, rect_.y0 + 100, x + 280, rect_.y1}, ink::cardFill, 2);
  // The height rules out smaller things that share the card's fill colour.
  if (card && card->height() >= 200) return card;
  return std::nullopt;
}

std::optional<Rect> AppSession::waitFirstCard(std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  std::optional<Rect> card;
  // The assignment is the condition itself, so after a timeout card holds the empty result of the
  // last look.
  eventually([&] { return bool(card = firstCard(shot())); }, limit, step);
  return card;
}

void AppSession::openFiles(const Rect& card) {
  const int pad = 14, btnH = 32;
  // Centre of the right one of two equal buttons with an 8 px gap. For a card 280 wide, 252 remain
  // inside the padding, each button is 122 wide and half of that is 61, so x is 75 px left of the
  // card's edge.
  const int x = card.x1 - pad - (card.width() - 2 * pad - 8) / 4;
  const int y = card.y1 - pad - btnH / 2;
  // Clicked once the button shows its hover (its next frame); a button
  // that showed it already changes nothing, and the caller's wait for the
  // page tells whether the click went in.
  const Shot before = shot();
  const Rect around{x - 24, y - 12, x + 24, y + 12};
  move(x, y);
  eventually(
      [&] {
        Shot now = shot();
        if (now.w == 0 || before.w == 0) return false;
        for (int yy = around.y0; yy < around.y1; ++yy)
          for (int xx = around.x0; xx < around.x1; ++xx)
            if (!now.at(xx, yy).near(before.at(xx, yy), 6)) return true;
        return false;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(50));
  click(x, y);
}

// nullopt means that the request could not be sent or that the app was still running at the limit.
// The limit is not scaled here, so callers multiply it by waitScale() themselves.
std::optional<int> AppSession::close(std::chrono::milliseconds limit) {
  if (!closeWindow(win_)) return std::nullopt;
  return app_.wait(limit);
}

}  // namespace kelvaro::testing::xdrive

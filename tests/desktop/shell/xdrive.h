// Drives the real app under X like a person: finds its window, clicks and
// types with xdotool, takes screenshots from the X server, closes the
// window as a window manager does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "load_scale.h"

namespace kelvaro::testing::xdrive {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool near(Rgb o, int tol = 6) const;
};

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const;
};

struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// Runs a program (no shell), waits for it, returns its exit status (-1 when
// it could not run).
int run(const std::vector<std::string>& argv);

// The whole screen as the X server has it, also written to `keepAs` (PNG)
// when given.
std::optional<Shot> screenshot(const std::string& keepAs = "");

// A started process of the app.
struct Process {
  pid_t pid = -1;
  // Starts argv with extra environment entries.
  static Process spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  // The exit status within the time, or nothing (the process still runs).
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Kills it and whatever it started that is still in its group.
  void kill();
};

// The top-level window of that title (of the given process when pid > 0),
// within the time.
std::optional<unsigned long> findWindow(const std::string& title, pid_t pid, std::chrono::milliseconds limit);
// The window's rectangle in screen pixels.
std::optional<Rect> windowRect(unsigned long win);
// One pixel of the window as it is on the screen (fast: no screenshot).
std::optional<Rgb> windowPixel(unsigned long win, int x, int y);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool closeWindow(unsigned long win);

// Whether the pointer is at (x, y) already.
bool pointerAt(int x, int y);
// Gives the window the keyboard focus, as a window manager does on a click.
void focus(unsigned long win);
void click(int x, int y);
void move(int x, int y);
void typeText(const std::string& s);
void key(const std::string& name);
// Sets the root window's resource string (e.g. "Xft.dpi:\t144\n").
bool setResources(const std::string& res);

using kelvaro::testing::loadScale;
// The factor every wait here stretches by: the build's time scale (more
// than one in the slower sanitizer builds) times the load factor. Limits
// given to these functions are a normal build's on a quiet machine.
int waitScale();

// Waits until pred holds, polling; false after the limit (times the scale).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

// The bounding box of the pixels of one colour inside r.
std::optional<Rect> boxOf(const Shot& s, Rect r, Rgb col, int tol = 4);
// Rows inside r whose longest run of the colour is at least minRun pixels,
// grouped into bands of consecutive rows.
std::vector<Rect> bandsOf(const Shot& s, Rect r, Rgb col, int minRun, int tol = 6);
// Whether the colour shows anywhere in r.
bool has(const Shot& s, Rect r, Rgb col, int tol = 4);


// Colours of the main window that drives look for.
namespace ink {
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb fieldBorder{221, 221, 221};
inline constexpr Rgb accent{0, 113, 255};
inline constexpr Rgb accentHover{0, 102, 230};
inline constexpr Rgb loginBg{220, 235, 255};
inline constexpr Rgb headerFrom{58, 47, 158};
inline constexpr Rgb text{34, 34, 34};
inline constexpr Rgb moreBg{58, 63, 70};       // a list row's more button
inline constexpr Rgb cardFill{246, 247, 248};  // a host card
inline constexpr Rgb picked{232, 242, 255};    // a selected row or tile
inline constexpr Rgb danger{211, 47, 47};      // error text and lines
inline constexpr Rgb success{26, 155, 92};     // a message that went through
inline constexpr Rgb badge{240, 59, 48};       // the update badge
inline constexpr Rgb permField{204, 204, 204};   // the holder pop-up's field
inline constexpr Rgb removeGrey{108, 117, 125};  // a holder's remove mark
inline constexpr Rgb groupFill{240, 240, 240};   // a permission group's head
}  // namespace ink

// One run of the app under test with its own configuration folder: its
// window, screenshots kept under an artefact folder, and the steps every
// drive takes (signing in, focusing a field, a click that shows something).
class AppSession {
 public:
  // Screenshots kept go to `artefacts` (created).
  explicit AppSession(std::string artefacts);
  ~AppSession();  // kills the app, removes the configuration folder
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // Starts argv (the configuration folder as XDG_CONFIG_HOME, plus env)
  // and waits for its window "Kelvaro"; false with `why` set otherwise.
  bool start(const std::vector<std::string>& argv, std::map<std::string, std::string> env, std::string* why);
  const std::string& config() const { return config_; }
  Process& process() { return app_; }
  unsigned long window() const { return win_; }
  const Rect& rect() const { return rect_; }

  // The screen (kept as artefacts/keep when given).
  Shot shot(const std::string& keep = "");
  // A window-relative rectangle on the screen.
  Rect area(int x0, int y0, int x1, int y1) const;
  // The input fields inside r: pairs of border bands at least minRun wide.
  static std::vector<Rect> fieldsIn(const Shot& s, const Rect& r, int minRun);
  // Waits for the sign-in card and signs in through its two fields.
  bool signIn(const std::string& email, const std::string& password, std::string* why);
  // Clicks into a field and waits for ink of the text colour in it (its
  // caret, or its text), clicking again if a loaded machine lost the click.
  bool focusField(const Rect& f);
  // Clicks at (x, y) and waits until something inside r changed.
  bool clickAndSee(int x, int y, const Rect& r);
  // The home screen's first host card in s (the card colour in the grid's
  // first column, a card's height), or nothing.
  std::optional<Rect> firstCard(const Shot& s) const;
  // Polls for the first host card within the limit (times the scale).
  std::optional<Rect> waitFirstCard(std::chrono::milliseconds limit, std::chrono::milliseconds step);
  // Points at a host card's file button (the right one of the two at its
  // bottom) and clicks it.
  void openFiles(const Rect& card);
  // Closes the window as a window manager does; the app's exit status
  // within the limit.
  std::optional<int> close(std::chrono::milliseconds limit);

 private:
  std::string artefacts_, config_;
  Process app_;
  unsigned long win_ = 0;
  Rect rect_;
};

}  // namespace kelvaro::testing::xdrive

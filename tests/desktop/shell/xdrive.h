// Drives the real app under X like a person: finds its window, clicks and
// types with xdotool, takes screenshots with ImageMagick's import, closes the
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

// The screen via `import -window root`, also written to `keepAs` when given.
std::optional<Shot> screenshot(const std::string& keepAs = "");

// A started process of the app.
struct Process {
  pid_t pid = -1;
  // Starts argv with extra environment entries.
  static Process spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  // The exit status within the time, or nothing (the process still runs).
  std::optional<int> wait(std::chrono::milliseconds limit);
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

// Gives the window the keyboard focus, as a window manager does on a click.
void focus(unsigned long win);
void click(int x, int y);
void move(int x, int y);
void typeText(const std::string& s);
void key(const std::string& name);
// Sets the root window's resource string (e.g. "Xft.dpi:\t144\n").
bool setResources(const std::string& res);

// The factor every wait here stretches by: more than one in the slower
// sanitizer builds. Limits given to these functions are a normal build's.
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

}  // namespace kelvaro::testing::xdrive

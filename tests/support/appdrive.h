// The real app driven under Xvfb against the service double (and, for the
// terminal road, a real sshd): start it, sign in, find the host cards, open
// a card's terminal and type a command there. Window tests of several
// screens share it; the pixel helpers are xdrive's.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "servicedouble.h"
#include "sshd/sshd.h"
#include "tests/desktop/shell/xdrive.h"

namespace kelvaro::testing::appdrive {

// The build's time scale (xdrive's): fixed pauses are multiplied by it;
// xdrive's waits stretch by it themselves.
int timeoutScale();

class AppDrive {
 public:
  // Screenshots kept go to <artifacts>/<folder>.
  explicit AppDrive(std::string folder);
  ~AppDrive();

  // A user, a team they own, and `hosts` hosts that point at a fresh sshd
  // (marks "<prefix>-a", "<prefix>-b", ...); then the service starts.
  // Empty when the sshd cannot run here (the reason, to skip with).
  std::string prepare(const std::string& email, const std::string& name, const std::string& password,
                      const std::string& teamName, int hosts, const std::string& prefix);
  // Starts the app and waits for its main window.
  void start();
  // The same with the service's address in KELVARO_SERVICE_URL in place of
  // --service, and extra environment entries.
  void startByEnv(const std::map<std::string, std::string>& env = {});
  // The sign-in card's two fields, typed into, then Enter.
  void signIn(const std::string& email, const std::string& password);
  // Waits for the first host card (at the given display scale).
  std::optional<xdrive::Rect> waitFirstCard(float scale = 1);
  // Signs in and waits for the home screen's header (signin-failed.png
  // when it does not come).
  void signInHome(const std::string& email, const std::string& password);
  // The card right of `card` in its row, once it shows.
  std::optional<xdrive::Rect> waitNextCard(const xdrive::Rect& card);
  // The card's file button, once it shows under the pointer as hovered.
  void openFiles(const xdrive::Rect& card);
  // The account menu's item n (0 profile, 1 members, 2 teams), once the
  // menu shows.
  void menuItem(int n);
  // Waits until r looks the same in two looks in a row (a screen still
  // loading glyphs or rows); false after the limit, naming what.
  bool still(const xdrive::Rect& r, const std::string& what, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for the main window to stay still, then keeps a screenshot.
  xdrive::Shot keep(const std::string& name);
  // Points at (x, y) and waits until the pixels around it change (a hover
  // that ImGui draws on its next frame): false after the limit; when the pointer is there already, true
  // after a small motion away and back. hoverClick
  // clicks then, also without one (its caller waits for the effect).
  bool hover(int x, int y, std::chrono::milliseconds limit = std::chrono::seconds(5));
  void hoverClick(int x, int y);
  // Clicks button b (3: the right one) at (x, y) and waits until something
  // inside r changed and stays still (a menu, a pop-up).
  bool clickShows(int x, int y, const xdrive::Rect& r, int b = 1);
  // The card's terminal button opens the terminal window of that title;
  // its id once the page asked for the host's credential.
  std::optional<unsigned long> openTerminal(const xdrive::Rect& card, const std::string& title, uint64_t host);
  // Gives the terminal the keyboard, types the line and Enter.
  void typeInTerminal(unsigned long term, const std::string& line);
  // Whether the service holds the command with output containing `echo`.
  bool waitRecorded(uint64_t host, const std::string& command, const std::string& echo,
                    std::chrono::milliseconds limit);
  // Prints the recorded commands and the request log (on a failure).
  void dump();
  // Writes the running app's threads' stacks (gdb) to the artefact `name`,
  // for a step it did not finish; false when that could not be done.
  bool keepStacks(const std::string& name);
  // Closes a terminal window and gives the main window the keyboard again.
  void closeTerminal(unsigned long term);

  xdrive::Shot shot(const std::string& keep = "");
  std::string artefact(const std::string& name);
  size_t count(const std::string& method, const std::string& path);
  std::string teamPath(const std::string& rest) const;
  // The shared steps of a run of the app (fields, clicks that show
  // something) and its configuration folder.
  xdrive::AppSession& session() { return session_; }
  const std::string& config() const { return session_.config(); }
  // Options of the sshd that prepare() starts; set them before.
  testsupport::SshdOptions sshdOptions;
  // A rectangle in window coordinates made screen coordinates.
  xdrive::Rect area(int x0, int y0, int x1, int y1) const;

  ServiceDouble service;
  std::unique_ptr<testsupport::Sshd> sshd;
  uint64_t user = 0, team = 0;
  std::vector<uint64_t> hosts;
  unsigned long win = 0;
  xdrive::Rect rect;

 private:
  std::string folder_;
  xdrive::AppSession session_;
};

}  // namespace kelvaro::testing::appdrive

// What the main window shows: the screen (signed out or in) and, on the home
// screen, the page. Both are plain numbers underneath, because a number that
// names no page still has a meaning: the home body draws the host cards.
#pragma once

#include <cstdint>
#include <ostream>

namespace kelvaro::desktop {

enum class Screen : int64_t {
  SignIn = 0,  // also drawn for any value that names no screen
  Home = 1,
};

enum class Page : int64_t {
  HostCards = 0,  // the current team's hosts; also any value that names no page
  Members = 1,
  Teams = 2,
  Files = 3,      // one host's files
  TeamPerm = 4,   // the team-wide permissions
  TeamHosts = 5,  // every host of one team, as a sheet
  HostPerm = 6,   // one host's permissions
  Profile = 7,
  Audit = 8,      // the command audit
};

// As numbers, so that a failed check or a log line reads like the field.
inline std::ostream& operator<<(std::ostream& o, Screen s) { return o << int64_t(s); }
inline std::ostream& operator<<(std::ostream& o, Page p) { return o << int64_t(p); }

}  // namespace kelvaro::desktop

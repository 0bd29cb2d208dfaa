// A recorded terminal session: what the page sent and what the shell sent
// back, in the order the recorder sees them, with the commands the shell
// itself reported running and the secrets typed in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::testing {

struct SessionEvent {
  char kind = 'o';  // 'i' input message, 'o' output chunk, 's' resize
  std::string data;
  int rows = 0, cols = 0;
};

struct SessionWant {
  std::string command;
  std::string output;
  bool anyOutput = false;  // the output is not checked
};

struct Session {
  std::string name;
  std::string shell;
  bool markers = false;
  std::vector<SessionWant> want;
  std::vector<std::string> secrets;
  std::vector<SessionEvent> events;
};

// Bytes as one line: printable ASCII stays, a backslash and everything else
// become \xHH.
std::string escapeBytes(std::string_view b);
std::string unescapeBytes(std::string_view s);

std::string writeSession(const Session& s);
// False with a message on a malformed file.
bool readSession(std::string_view text, Session& s, std::string& error);

}  // namespace kelvaro::testing

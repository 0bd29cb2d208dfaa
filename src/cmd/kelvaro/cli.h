// The entry point's logic, apart from the process so that tests can drive it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvaro::cli {

struct Deps {
  std::function<void(const std::string& serviceUrl)> runDesktop;  // never returns in the product
  std::function<Status(const std::string& pageUrl)> runWindow;
  std::function<Status()> loadEndpoints;
  std::function<std::string()> defaultServiceURL;
  std::function<std::optional<std::string>(const char* name)> getenv;
};

// Drops every argument after the program name that begins with "-psn_".
std::vector<std::string> filterArgs(std::vector<std::string> args);

// The usage text of the two flags.
std::string usage(const std::string& program);

// Flag, then KELVARO_SERVICE_URL, then the endpoints document, then the default.
std::string serviceURL(const std::string& flagValue, const Deps& deps, std::ostream& err);

// The whole start-up; returns the exit status.
int runMain(std::vector<std::string> args, const Deps& deps, std::ostream& err);

}  // namespace kelvaro::cli

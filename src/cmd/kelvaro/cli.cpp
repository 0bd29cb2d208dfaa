/*
 * Turns the command line into one of two actions, the desktop with a service URL or a window on
 * one page, and gives the process its exit status. runMain filters the arguments, parses the flags
 * and then calls the matching function in Deps, through which the environment, the endpoints and
 * both actions are reached. Status 2 means unusable arguments, 1 a window that failed and 0 the
 * rest.
 */
#include "cli.h"

#include "base/text.h"
#include "config/config.h"

namespace kelvaro::cli {

namespace {

struct Flags {
  std::string term;
  std::string service;
};

enum class Parse { Ok, Help, Failed };

// One or two dashes; "=value" or the next argument (even one that begins
// with "-"); stops at the first non-flag argument, "-" alone, or after "--".
Parse parseFlags(const std::vector<std::string>& args, Flags& flags, std::string& errorLine) {
  size_t i = 1;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the flags
    }
    std::string name = s.substr(dashes);
    // Rejects a third dash and an empty name, as in ---term or -=x.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      errorLine = "bad flag syntax: " + s;
      return Parse::Failed;
    }
    ++i;
    std::optional<std::string> value;
    // Only the first = splits, so --term=a=b gives the name term and the value a=b.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    std::string* target = name == "term" ? &flags.term : name == "service" ? &flags.service : nullptr;
    if (!target) {
      if (name == "help" || name == "h") return Parse::Help;
      errorLine = "flag provided but not defined: -" + name;
      return Parse::Failed;
    }
    if (!value) {
      if (i >= args.size()) {
        errorLine = "flag needs an argument: -" + name;
        return Parse::Failed;
      }
      value = args[i++];
    }
    *target = *value;
  }
  return Parse::Ok;
}

}  // namespace

std::vector<std::string> filterArgs(std::vector<std::string> args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i)
    if (i == 0 || args[i].compare(0, 5, "-psn_") != 0) out.push_back(std::move(args[i]));
  return out;
}

std::string usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -service string\n"
         "    \tBrovane URL; overrides " +
         config::EndpointsURL() +
         "\n"
         "  -term string\n"
         "    \topen the xterm window at this local page\n";
}

std::string serviceURL(const std::string& flagValue, const Deps& deps, std::ostream& err) {
  std::string_view flag = trimSpace(flagValue);
  if (!flag.empty()) return std::string(flag);
  if (auto env = deps.getenv("KELVARO_SERVICE_URL")) {
    std::string_view v = trimSpace(*env);
    if (!v.empty()) return std::string(v);
  }
  // A failed load is only reported; the default URL is still asked for and returned.
  if (Status st = deps.loadEndpoints(); !st) err << "remote endpoints: " << st.error().message() << "\n";
  return deps.defaultServiceURL();
}

int runMain(std::vector<std::string> args, const Deps& deps, std::ostream& err) {
  // The usage text needs args[0], so the list must hold a program name.
  if (args.empty()) args.push_back("kelvaro");
  args = filterArgs(std::move(args));
  for (size_t i = 1; i < args.size(); ++i) {
    // Looked for in every position before the flags are parsed, so it ends the start even as
    // another flag's value.
    if (args[i] == "--pick-upload") {
      err << "unsupported\n";
      return 2;
    }
  }
  Flags flags;
  std::string errorLine;
  switch (parseFlags(args, flags, errorLine)) {
    case Parse::Help:
      err << usage(args[0]);
      return 0;
    case Parse::Failed:
      err << errorLine << "\n" << usage(args[0]);
      return 2;
    case Parse::Ok:
      break;
  }
  if (flags.term.empty()) {
    // The service URL is worked out only on this path, so opening a window does not load the
    // endpoints.
    deps.runDesktop(serviceURL(flags.service, deps, err));
    return 0;
  }
  if (Status st = deps.runWindow(flags.term); !st) {
    err << st.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelvaro::cli

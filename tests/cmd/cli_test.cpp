#include "cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>

#include "config/config.h"
#include "servicedouble.h"

extern char** environ;

namespace kelvaro::cli {
namespace {

using testing::Reply;
using testing::ServiceDouble;
using namespace std::chrono_literals;

// What a run did, through stand-ins for both roles.
struct Outcome {
  int status = -1;
  std::string err;
  // Unset means the role was not started, which differs from a start with an empty text. The same
  // holds for windowPage.
  std::optional<std::string> desktopUrl;
  std::optional<std::string> windowPage;
  int endpointLoads = 0;
};

struct Fakes {
  std::map<std::string, std::string> env;
  Status endpoints;  // what the endpoints document gives
  Status window;     // what RunWindow gives
  std::function<Status()> loadEndpoints;  // when set, used instead of `endpoints`
};

Outcome run(std::vector<std::string> args, const Fakes& f = {}) {
  Outcome r;
  Deps d;
  d.runDesktop = [&](const std::string& url) { r.desktopUrl = url; };
  d.runWindow = [&](const std::string& page) {
    r.windowPage = page;
    return f.window;
  };
  d.loadEndpoints = [&] {
    ++r.endpointLoads;
    // loadEndpoints wins when both fields are set, so a test can run a real fetch in place of a
    // fixed result.
    return f.loadEndpoints ? f.loadEndpoints() : f.endpoints;
  };
  // The real config function is used because loadEndpoints hands back just a Status; a URL taken
  // from the document can reach runMain through this call.
  d.defaultServiceURL = [] { return config::DefaultServiceURL(); };
  d.getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = f.env.find(name);
    if (it == f.env.end()) return std::nullopt;
    return it->second;
  };
  // runMain expects the program name first, as in argv; it appears in the usage text.
  args.insert(args.begin(), "kelvaro");
  std::ostringstream err;
  r.status = runMain(args, d, err);
  r.err = err.str();
  return r;
}

const std::string kDefault = "http://127.0.0.1:7070";

TEST(Cli, ArgumentTable) {
  const std::string use = usage("kelvaro");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::optional<std::string> desktop;  // URL handed to the desktop role
    std::optional<std::string> window;   // page handed to the window role
  };
  // The rows fix these rules. "--pick-upload" is refused wherever it stands, even after "--".
  // Arguments that start with "-psn_" are dropped before parsing, so one may sit between a flag
  // and its value. The first argument that is not a flag ends parsing, which is why "foo --term
  // page" starts the desktop role. A repeated flag takes its last value, and an empty "--term"
  // counts as not given.
  const std::vector<Row> rows = {
      {{}, 0, "", kDefault, {}},
      {{"--pick-upload"}, 2, "unsupported\n", {}, {}},
      {{"--term", "page", "--pick-upload"}, 2, "unsupported\n", {}, {}},
      {{"--", "--pick-upload"}, 2, "unsupported\n", {}, {}},
      {{"file", "--pick-upload"}, 2, "unsupported\n", {}, {}},
      {{"--bogus", "--pick-upload"}, 2, "unsupported\n", {}, {}},
      {{"-psn_0_12345", "--term", "page"}, 0, "", {}, "page"},
      {{"--term", "-psn_1_2", "page"}, 0, "", {}, "page"},
      {{"--term", "page", "-psn_99"}, 0, "", {}, "page"},
      {{"-psn"}, 2, "flag provided but not defined: -psn\n" + use, {}, {}},
      {{"x-psn_1", "--term", "page"}, 0, "", kDefault, {}},
      {{"-h"}, 0, use, {}, {}},
      {{"-help"}, 0, use, {}, {}},
      {{"--help"}, 0, use, {}, {}},
      {{"--term", "page", "-h"}, 0, use, {}, {}},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n" + use, {}, {}},
      {{"--bogus=1"}, 2, "flag provided but not defined: -bogus\n" + use, {}, {}},
      {{"---term"}, 2, "bad flag syntax: ---term\n" + use, {}, {}},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + use, {}, {}},
      {{"--term"}, 2, "flag needs an argument: -term\n" + use, {}, {}},
      {{"-service"}, 2, "flag needs an argument: -service\n" + use, {}, {}},
      {{"-term", "page"}, 0, "", {}, "page"},
      {{"--term=page?sid=1&x=-y"}, 0, "", {}, "page?sid=1&x=-y"},
      {{"-term="}, 0, "", kDefault, {}},
      {{"--term", ""}, 0, "", kDefault, {}},
      {{"--service", "--term"}, 0, "", "--term", {}},
      {{"--service", "http://s:1", "--term", "page"}, 0, "", {}, "page"},
      {{"foo", "--term", "page"}, 0, "", kDefault, {}},
      {{"-", "--term", "page"}, 0, "", kDefault, {}},
      {{"--", "--term", "page"}, 0, "", kDefault, {}},
      {{"--term", "a", "--term", "b"}, 0, "", {}, "b"},
      {{"--service=  http://flag:1/  "}, 0, "", "http://flag:1/", {}},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& a : row.args) shown += "[" + a + "]";
    Outcome r = run(row.args);
    EXPECT_EQ(r.status, row.status) << shown;
    // The whole of stderr is compared, so an extra line fails the row as well.
    EXPECT_EQ(r.err, row.err) << shown;
    EXPECT_EQ(r.desktopUrl, row.desktop) << shown;
    EXPECT_EQ(r.windowPage, row.window) << shown;
  }
}

TEST(Cli, UsageNamesBothFlags) {
  // The text is spelled out in full, because other tests take their expected output from usage
  // itself and would not notice a change in it.
  EXPECT_EQ(usage("kelvaro"), "Usage of kelvaro:\n"
                              "  -service string\n"
                              "    \tBrovane URL; overrides " +
                                  config::EndpointsURL() +
                                  "\n"
                                  "  -term string\n"
                                  "    \topen the xterm window at this local page\n");
}

TEST(Cli, WindowRoleErrorsEndWithStatusOne) {
  Fakes f;
  f.window = Error("无法保持终端窗口");
  Outcome r = run({"--term", "http://127.0.0.1:1/?sid=a"}, f);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "无法保持终端窗口\n");
}

TEST(Cli, ServiceUrlOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Status endpoints;
    std::string url;
    // The document is to be loaded once when both flag and environment are blank, and not at all
    // otherwise.
    int loads;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"flag wins", {"--service", " http://flag:1 "}, {{"KELVARO_SERVICE_URL", "http://env:1"}}, {}, "http://flag:1", 0, ""},
      {"blank flag falls to env", {"--service", " \t "}, {{"KELVARO_SERVICE_URL", "  http://env:1\n"}}, {},
       "http://env:1", 0, ""},
      {"blank env falls to the document", {}, {{"KELVARO_SERVICE_URL", " \u3000 "}}, {}, kDefault, 1, ""},
      {"document failure", {}, {}, Error("boom"), kDefault, 1, "remote endpoints: boom\n"},
      {"window role resolves nothing", {"--term", "p", "--service", "  "}, {{"KELVARO_SERVICE_URL", "x"}}, {}, "", 0,
       ""},
  };
  for (const auto& row : rows) {
    Fakes f;
    f.env = row.env;
    f.endpoints = row.endpoints;
    Outcome r = run(row.args, f);
    // Even a failed document load ends with status 0: the message is printed and the default URL
    // is used.
    EXPECT_EQ(r.status, 0) << row.name;
    // The window row starts no desktop role, so its unset URL is compared as "".
    EXPECT_EQ(r.desktopUrl.value_or(""), row.url) << row.name;
    EXPECT_EQ(r.endpointLoads, row.loads) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
  }
}

// The endpoints document served for real, fetched through config.
struct Site {
  ServiceDouble d;
  // An ASSERT macro returns from its function, which a constructor does not allow, so EXPECT is
  // used here.
  Site() { EXPECT_TRUE(d.Start()); }
  Fakes fakes(std::chrono::milliseconds timeout = config::kEndpointsTimeout) {
    Fakes f;
    std::string addr = d.url() + "/endpoints.json";
    // The address is copied into the function, but the server behind it lives in this Site, which
    // must outlast the Fakes.
    f.loadEndpoints = [addr, timeout] { return config::loadRemoteEndpoints(addr, timeout); };
    return f;
  }
};

TEST(CliEndpoints, NoRequestWhenFlagEnvOrWindowDecides) {
  Site s;
  // The document offers a URL of its own, so a wrong order of sources would show in the results
  // and not just in the request count.
  s.d.script("GET", "/endpoints.json", Reply::Json(R"({"serviceURL":"http://doc:1"})"));
  Fakes f = s.fakes();
  f.env["KELVARO_SERVICE_URL"] = "http://env:1";
  EXPECT_EQ(run({}, f).desktopUrl, "http://env:1");
  EXPECT_EQ(run({"--service", "http://flag:1"}, f).desktopUrl, "http://flag:1");
  f.env.clear();
  Outcome w = run({"--term", "page", "--service", "http://flag:1"}, f);
  EXPECT_EQ(w.windowPage, "page");
  // Counts over all three runs above: none of them may contact the site.
  EXPECT_EQ(s.d.requestCount(), 0u);
}

TEST(CliEndpoints, FailuresPrintOneLineAndKeepTheDefault) {
  Site s;
  // Read before the rows run, so the test shows that a bad document leaves the current default
  // unchanged.
  const std::string before = config::DefaultServiceURL();
  struct Row {
    const char* name;
    Reply reply;
  };
  const Row rows[] = {
      {"status 500", Reply::Status(500, "down")},
      {"status 204", Reply::Json("", 204)},
      {"over 1 MiB", Reply::Json("{\"serviceURL\":\"http://x\",\"p\":\"" + std::string(1100000, 'p') + "\"}")},
      {"blank serviceURL", Reply::Json(R"({"serviceURL":"   "})")},
      {"null", Reply::Json("null")},
  };
  for (const auto& row : rows) {
    s.d.script("GET", "/endpoints.json", row.reply);
    // Without this the count below would include the requests of earlier rows.
    s.d.clearRequests();
    Outcome r = run({}, s.fakes());
    EXPECT_EQ(r.desktopUrl, before) << row.name;
    EXPECT_EQ(s.d.requestCount(), 1u) << row.name;
    // A blank or null document is readable and merely names no URL, so the default is kept without
    // a message.
    bool quiet = std::string(row.name) == "blank serviceURL" || std::string(row.name) == "null";
    if (quiet) {
      EXPECT_EQ(r.err, "") << row.name;
    } else {
      // rfind with position 0 tests for a prefix; the text after it differs by failure and is left
      // open.
      EXPECT_EQ(r.err.rfind("remote endpoints: ", 0), 0u) << row.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.name;
    }
  }
}

// The fetch's own time-out (5 s in the product, config's tests bound it) ends
// the wait; a short one here keeps the test from waiting 5 s of real time.
TEST(CliEndpoints, SilentSiteGivesTheDefaultAfterTheTimeout) {
  Site s;
  // The stall is much longer than the upper bound below, so a run that waited for the answer would
  // fail.
  s.d.script("GET", "/endpoints.json", Reply::Stall(20s));
  auto start = std::chrono::steady_clock::now();
  Outcome r = run({}, s.fakes(400ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.desktopUrl, kDefault);
  EXPECT_EQ(r.err.rfind("remote endpoints: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The lower bound leaves 10 ms for timer rounding. The upper bound stays below the product's 5
  // s, so it also shows that the short timeout passed in was the one in force.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 3400ms);
}

TEST(CliEndpoints, DocumentValueIsUsed) {
  Site s;
  // The result shows that spaces around the value are trimmed while its final slash is kept.
  s.d.script("GET", "/endpoints.json", Reply::Json(R"({"serviceURL":" http://doc.example:9/ "})"));
  Outcome r = run({}, s.fakes());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.desktopUrl, "http://doc.example:9/");
}

// ---- The real executable ----

struct Proc {
  // The exit status, or -1 when the process was killed or ended by a signal.
  int status;
  std::string err;
};

// Starts the executable, collects its stderr until the end and returns it with the exit status.
// Stdout is thrown away.
Proc spawn(const std::vector<std::string>& args) {
  int pipeFd[2];
  EXPECT_EQ(pipe(pipeFd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries these actions out in the order added: stderr goes to the pipe, then the
  // child's copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // KELVARO_BIN decides which file runs; args[0] is just the name the program sees, so usage texts
  // can be compared with "kelvaro".
  int rc = posix_spawn(&pid, KELVARO_BIN, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write end, or read would not report the end of the output after
  // the child exits.
  close(pipeFd[1]);
  EXPECT_EQ(rc, 0);
  std::string err;
  char buf[4096];
  // A CLI that hangs is killed and fails the test instead of blocking it.
  auto end = std::chrono::steady_clock::now() + 30s;
  bool hung = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{pipeFd[0], POLLIN, 0};
    // poll returns 0 when the time runs out. Both conditions mean the child still held its stderr
    // open after 30 s.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      break;
    }
    ssize_t n = read(pipeFd[0], buf, sizeof buf);
    // 0 means that no process holds the write end any more; a read error ends the loop too.
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  close(pipeFd[0]);
  if (hung) {
    ADD_FAILURE() << "gave up waiting for kelvaro " << (args.size() > 1 ? args[1] : "") << " to exit after 30 s";
    // Must come before waitpid, which would otherwise wait for a process that may not end.
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A run that hung reports -1 even if the child managed to exit before the signal reached it.
  return {WIFEXITED(st) && !hung ? WEXITSTATUS(st) : -1, err};
}

TEST(CliProcess, ExitStatusesAndStderr) {
  const std::string use = usage("kelvaro");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // A selection of the rules tested above, now through the real main with its own arguments and
  // stderr.
  const std::vector<Row> rows = {
      {{"kelvaro", "--pick-upload"}, 2, "unsupported\n"},
      {{"kelvaro", "--term", "page", "--", "--pick-upload"}, 2, "unsupported\n"},
      {{"kelvaro", "-h"}, 0, use},
      {{"kelvaro", "--help"}, 0, use},
      {{"kelvaro", "-psn_0_1", "--nope"}, 2, "flag provided but not defined: -nope\n" + use},
      {{"kelvaro", "--term"}, 2, "flag needs an argument: -term\n" + use},
      {{"kelvaro", "-psn"}, 2, "flag provided but not defined: -psn\n" + use},
      {{"kelvaro", "-help", "--term", "x"}, 0, use},
      {{"kelvaro", "---x"}, 2, "bad flag syntax: ---x\n" + use},
  };
  for (const auto& row : rows) {
    Proc p = spawn(row.args);
    EXPECT_EQ(p.status, row.status) << row.args[1];
    EXPECT_EQ(p.err, row.err) << row.args[1];
  }
}

TEST(CliProcess, WindowRoleFailureIsOneLineAndStatusOne) {
  // Nothing listens on port 1, so the window cannot hold its sessions.
  Proc p = spawn({"kelvaro", "--term", "http://127.0.0.1:1/?sid=00000000000000000000000000000000",
                  "--service", "http://127.0.0.1:1"});
  EXPECT_EQ(p.status, 1);
  // Stops the test here on empty output, since back() on an empty string is undefined.
  ASSERT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.back(), '\n');
  // The reason comes from the system's connect error, so the form of the output is checked and not
  // its words.
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
}

// Runs the executable with LD_DEBUG=files, which makes the loader name on
// stderr every library it maps, also those opened at run time, and returns
// that trace: all of it once the process ends, or what came until the loader
// started the module named by untilInit (the desktop role never ends).
std::string loaderTrace(const std::vector<std::string>& args, const std::string& untilInit = "") {
  std::vector<std::string> keep;
  // Inherited LD_DEBUG settings are left out. LD_DEBUG_OUTPUT, which the same prefix catches,
  // would send the trace to a file instead of stderr.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LD_DEBUG", 0) != 0) keep.push_back(*e);
  keep.push_back("LD_DEBUG=files");
  std::vector<char*> envp;
  // The pointers lead into the strings of keep, so keep must be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& v : keep) envp.push_back(v.data());
  envp.push_back(nullptr);
  int pipeFd[2];
  EXPECT_EQ(pipe(pipeFd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, KELVARO_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFd[1]);
  std::string trace;
  // The loader writes this text, followed by the module's path, when it is about to run that
  // module's initialisers.
  const std::string marker = "calling init: ";
  auto end = std::chrono::steady_clock::now() + 30s;
  bool reached = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{pipeFd[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) break;
    char buf[4096];
    ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    trace.append(buf, static_cast<size_t>(n));
    if (!untilInit.empty()) {
      // The search starts from the beginning after each read, because a chunk can end in the
      // middle of a marker or a path.
      size_t at = trace.find(marker);
      while (at != std::string::npos && !reached) {
        size_t eol = trace.find('\n', at);
        // The line has not arrived in full yet; the next read brings the rest.
        if (eol == std::string::npos) break;
        // Compares the end of the line, so the directory the module was loaded from does not
        // matter.
        reached = trace.compare(eol - untilInit.size(), untilInit.size(), untilInit) == 0;
        at = trace.find(marker, eol);
      }
      if (reached) break;
    }
  }
  close(pipeFd[0]);
  if (!untilInit.empty()) {
    EXPECT_TRUE(reached) << "the loader never started " << untilInit;
    // The process was not expected to end by itself, so it is killed before waitpid collects it.
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return trace;
}

TEST(CliProcess, OnlyTheWindowRoleMapsTheWebView) {
  struct Row {
    std::vector<std::string> args;
    // Left empty for runs that end by themselves, whose trace is then read to the end.
    std::string untilInit;  // the module that, once started, holds the role's libraries
    bool webView;
    bool gtk;
  };
  // Nothing listens on port 1: the window role fails its hold after it has
  // mapped its module; the desktop role is stopped once its module runs (its
  // file pickers bring GTK only when one is shown).
  const std::vector<Row> rows = {
      {{"kelvaro", "--help"}, "", false, false},
      {{"kelvaro", "--nope"}, "", false, false},
      {{"kelvaro", "--service", "http://127.0.0.1:1"}, "/kelvaro-desktop.so", false, false},
      {{"kelvaro", "--term", "http://127.0.0.1:1/?sid=00000000000000000000000000000000"}, "", true, true},
  };
  for (const auto& row : rows) {
    const std::string trace = loaderTrace(row.args, row.untilInit);
    const std::string what = row.args[1];
    // Guards the checks below: in an empty trace no library would be found, and the rows that
    // expect none would pass for nothing.
    EXPECT_NE(trace.find("file="), std::string::npos) << what << ": no loader trace";
    for (const char* lib : {"libwebkit2gtk", "libjavascriptcoregtk"}) {
      // Compares presence with the expected flag, so a missing library fails the window row just
      // as a surplus one fails the others.
      EXPECT_EQ(trace.find(lib) != std::string::npos, row.webView) << what << " " << lib;
    }
    EXPECT_EQ(trace.find("libgtk-3") != std::string::npos, row.gtk) << what << " libgtk-3";
  }
}

}  // namespace
}  // namespace kelvaro::cli

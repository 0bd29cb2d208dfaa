// What every test against the real sshd needs: the server, a private
// known_hosts folder, a work folder in the test user's home, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "sshd/sshd.h"
#include "sshsess/sshsess.h"

namespace kelvaro::sshsess::testing {

namespace fs = std::filesystem;
using testsupport::Sshd;

inline std::string uniq() {
  std::random_device rd;
  return std::to_string(rd() % 1000000000u);
}

inline std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string makeTemp(const char* prefix) {
  std::string t = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    cfgHome = makeTemp("kelvaro-cfg");
    ::setenv("XDG_CONFIG_HOME", cfgHome.c_str(), 1);
    sshd = std::make_unique<Sshd>();
    work = Sshd::user().home + "/t" + uniq();
    fs::create_directories(work);
    testsupport::chownToUser(work);
    local = makeTemp("kelvaro-local");
  }
  void TearDown() override {
    // What the server said, for a failure that depends on the machine.
    if (HasFailure() && sshd) std::cerr << "sshd log:\n" << sshd->log();
    sshd.reset();
    std::error_code ec;
    if (!work.empty()) {
      testsupport::runCommand("chmod -R u+rwx '" + work + "' 2>/dev/null");
      fs::remove_all(work, ec);
    }
    if (!local.empty()) fs::remove_all(local, ec);
    if (!cfgHome.empty()) fs::remove_all(cfgHome, ec);
  }

  Result<ConnPtr> dial(const std::string& host = "127.0.0.1") {
    return Dial(host, sshd->port(), Sshd::user().name, Sshd::user().password);
  }
  ConnPtr conn() {
    auto c = dial();
    if (!c) ADD_FAILURE() << c.error().message();
    return c ? *c : std::make_shared<Conn>();
  }
  std::string knownHosts() { return readAll(cfgHome + "/kelvaro/known_hosts"); }
  // A file in the remote tree, owned by the test user.
  void put(const std::string& rel, const std::string& data) {
    fs::path p = fs::path(work) / rel;
    fs::create_directories(p.parent_path());
    writeAll(p, data);
    testsupport::chownToUser(work);
  }

  std::string cfgHome, work, local;
  std::unique_ptr<Sshd> sshd;
};

}  // namespace kelvaro::sshsess::testing

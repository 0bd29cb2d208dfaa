// The directory's open callback for real: the credential from the service,
// an SSH connection to a real sshd and a shell on it.
#include "fixture.h"
#include "sshd/sshd.h"

namespace kelvaro::desktop::testing {
namespace {

TEST_F(AppTest, OpenShellInDialsTheCredentialAndGivesAWorkingShell) {
  if (auto why = testsupport::Sshd::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // our own known_hosts
  testsupport::Sshd sshd;
  const auto& u = testsupport::Sshd::user();
  auto w = user();
  uint64_t team = svc.addTeam(w.user, "T");
  uint64_t host = svc.addTerm(team, "", "127.0.0.1", sshd.port(), u.name, u.password);
  uint64_t bad = svc.addTerm(team, "wrong", "127.0.0.1", sshd.port(), u.name, "not-the-password");
  signIn(w, team, 0);
  auto opened = app->openShellIn(team, host);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->title, "127.0.0.1");
  ASSERT_TRUE(opened->term->Write("echo road-$((40+2))\n"));
  std::string out;
  char buf[4096];
  bool found = waitFor(
      [&] {
        auto n = opened->term->Read(buf, sizeof buf);
        if (n && *n > 0) out.append(buf, *n);
        return out.find("road-42") != std::string::npos;
      },
      10s);
  EXPECT_TRUE(found) << "the shell's answer";
  EXPECT_TRUE(opened->term->Close());
  auto refused = app->openShellIn(team, bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("SSH 登录失败"), std::string::npos) << refused.error().message();
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kelvaro::desktop::testing

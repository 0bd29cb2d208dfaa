// The double's own behaviour that other tests rely on: scripting, the log
// and the state rules behind the API.
#include "servicedouble.h"

#include <gtest/gtest.h>

#include "service/client/client.h"

namespace kelvaro::testing {
namespace {

using namespace std::chrono_literals;
using service::Client;
using service::deadlineIn;

// A used-up script, a delayed one and cleared scripts each have to leave the normal route in
// charge. Every call goes through the real client over loopback, so the checks see what other
// tests' clients would see.
TEST(ServiceDouble, ScriptsCountDelayAndFallBack) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  uint64_t u = d.addUser("a@kelvaro.test", "A", "pw1234");
  std::string token = d.issueToken(u);

  Reply once = Reply::Status(503, "busy");
  // The default of 0 would answer every match with 503. With 1 the first Profile call uses the
  // script up, and the second reaches the normal route and finds user A.
  once.times = 1;
  d.script("GET", "/me", once);
  auto first = c.Profile(deadlineIn(5s), token);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "busy");
  auto second = c.Profile(deadlineIn(5s), token);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->name, "A");

  // Delay passes through, so after 300 ms the normal route still answers, here with its own error
  // because no team has the id 999.
  d.script("*", "/teams/*", Reply::Delay(300ms));
  auto start = std::chrono::steady_clock::now();
  auto team = c.UpdateTeam(deadlineIn(5s), token, 999, "x");
  // The bound is 50 ms under the scripted delay, so small timing differences do not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  ASSERT_FALSE(team);
  EXPECT_EQ(team.error().message(), "团队不存在");

  d.clearScripts();
  // The log still holds the three earlier requests. Without clearing it, the size check below
  // would not see exactly one.
  d.clearRequests();
  auto teams = c.Teams(deadlineIn(5s), token);
  ASSERT_TRUE(teams);
  auto log = d.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/teams");
  EXPECT_FALSE(log[0].hasQuery);
}

// One story on shared state: each step builds on the accounts, team and roles left by the ones
// before, so the order matters.
TEST(ServiceDouble, StateRules) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  // Makes a new deadline for each call. A single one would have its 5 seconds shared by the whole
  // test.
  auto dl = [] { return deadlineIn(5s); };
  ASSERT_TRUE(c.Register(dl(), "owner@kelvaro.test", "Owner", "pw1234"));
  auto dup = c.Register(dl(), "owner@kelvaro.test", "Owner", "pw1234");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "该邮箱已注册");
  ASSERT_TRUE(c.Register(dl(), "m@kelvaro.test", "M", "pw1234"));
  auto bad = c.Login(dl(), "owner@kelvaro.test", "wrong");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "邮箱或密码错误");

  auto s = *c.Login(dl(), "owner@kelvaro.test", "pw1234");
  auto team = *c.CreateTeam(dl(), s.token, "ops");
  EXPECT_TRUE(team.isOwner);
  EXPECT_TRUE(team.isDefault);
  // Must come before M logs in, as the team list checked below is the one returned by that login.
  auto member = *c.InviteMember(dl(), s.token, team.id, "m@kelvaro.test");
  auto m = *c.Login(dl(), "m@kelvaro.test", "pw1234");
  ASSERT_EQ(m.teams.size(), 1u);
  EXPECT_FALSE(m.teams[0].admin);

  service::TermInput in{"web", "10.1.1.1", 22, "root", "p@ss"};
  EXPECT_FALSE(c.CreateTerm(dl(), m.token, team.id, in)) << "plain members cannot add hosts";
  auto host = *c.CreateTerm(dl(), s.token, team.id, in);
  // A plain member is refused when adding a host but can still read the credential of an existing
  // one.
  EXPECT_EQ(c.Credential(dl(), m.token, team.id, host.id)->password, "p@ss");

  ASSERT_TRUE(c.AddTermPermission(dl(), s.token, team.id, host.id, "term_connect", "single_user", member.id));
  auto view = *c.TermPermissions(dl(), s.token, team.id, host.id);
  // Relies on term_connect being the first section of the view.
  ASSERT_EQ(view.sections[0].holders.size(), 1u);
  EXPECT_EQ(view.sections[0].holders[0].name, "M");
  EXPECT_FALSE(c.AddPermission(dl(), s.token, team.id, "nope", "everyone", 0));

  // Ownership moves to M first, so the former owner leaves as a plain member. The old token stays
  // valid, and its team list is then empty.
  ASSERT_TRUE(c.TransferOwner(dl(), s.token, team.id, member.id));
  auto teams = *c.Teams(dl(), m.token);
  EXPECT_TRUE(teams[0].isOwner);
  ASSERT_TRUE(c.QuitTeam(dl(), s.token, team.id));
  EXPECT_TRUE(c.Teams(dl(), s.token)->empty());
  ASSERT_TRUE(c.Logout(dl(), m.token));
  auto gone = c.Profile(dl(), m.token);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "登录已过期，请重新登录");
}

TEST(ServiceDouble, DemoDataAndStop) {
  ServiceDouble d;
  d.loadDemo();
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  auto s = c.Login(deadlineIn(5s), "demo@kelvaro.test", "demo1234");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->teams.size(), 2u);
  EXPECT_EQ(*c.Version(deadlineIn(5s)), "1.3.1");
  d.Stop();
  // The same client is used again, so the failure comes from the closed listener and not from a
  // bad URL.
  auto after = c.Version(deadlineIn(5s));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "无法连接服务器");
}

// With a private sshd every demo host dials it: loopback, its port, its
// account; without, the hosts are the hand-written ones.
TEST(ServiceDouble, DemoHostsPointAtTheGivenSshd) {
  struct Case {
    const char* name;
    std::optional<ServiceDouble::DemoSsh> ssh;
  };
  const Case cases[] = {
      {"no sshd", std::nullopt},
      {"sshd", ServiceDouble::DemoSsh{40022, "kvdemo", "pw-x"}},
  };
  for (const auto& c : cases) {
    ServiceDouble d;
    d.loadDemo(c.ssh);
    // The lambda returns by value, so the terms are a copy that can be read after the lock is
    // released. No Start is needed, since the state is reached directly.
    auto terms = d.withState([](State& s) { return s.terms; });
    ASSERT_EQ(terms.size(), 3u) << c.name;
    for (const auto& t : terms) {
      if (!c.ssh) continue;
      EXPECT_EQ(t.ip, "127.0.0.1") << t.mark;
      EXPECT_EQ(t.port, 40022) << t.mark;
      EXPECT_EQ(t.user, "kvdemo") << t.mark;
      EXPECT_EQ(t.password, "pw-x") << t.mark;
    }
    if (!c.ssh) {
      EXPECT_EQ(terms[0].mark, "本机");
      EXPECT_EQ(terms[0].port, 22);
      EXPECT_EQ(terms[0].user, "root");
    }
    auto commands = d.withState([](State& s) { return s.commands; });
    ASSERT_EQ(commands.size(), 2u) << c.name;
    // Recorded commands have to name the same account as the hosts: kvdemo with the sshd, root
    // without.
    EXPECT_EQ(commands[0].sshUser, c.ssh ? "kvdemo" : "root") << c.name;
  }
}

}  // namespace
}  // namespace kelvaro::testing

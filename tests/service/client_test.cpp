/*
 * Exercises the service client against a local HTTP double: address checks, the rule on secrets
 * over plain http, the request of each operation, decoding, error texts and the ending of calls. A
 * test usually starts a ServiceDouble, points a Client at its url, and lets the double answer from
 * its own state or from a reply scripted for a method and path. It then looks at both ends: the
 * result the caller gets and the request the double recorded. Start has to come before url() is
 * used, and clearRequests before a count that must leave out earlier traffic.
 */
#include "service/client/client.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "scoped_tz.h"
#include "servicedouble.h"

namespace kelvaro::service {
namespace {

using testing::Reply;
using testing::ServiceDouble;
using namespace std::chrono_literals;

// A deadline is a fixed point in time, not a span, so each call takes a new one. One shared by a
// whole test would let the early calls use up the time of the later ones.
Deadline soon() { return deadlineIn(10s); }

// Gives the top-level keys in the order they were written, because ordered_json keeps that order
// where plain json would sort them. Parsing runs without exceptions: an empty or broken body
// becomes a discarded value, which is no object, and the list stays empty.
std::vector<std::string> keysOf(const std::string& body) {
  std::vector<std::string> keys;
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!j.is_object()) return keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A small team: alice owns it, bob is a member, carol is outside.
struct World {
  ServiceDouble d;
  uint64_t alice, bob, carol, team, host, grant, termGrant, command;
  std::string aliceToken, bobToken;
  // The double's address is taken after Start, so the member begins with a placeholder that New
  // accepts and is replaced on the constructor's last line.
  Client client = *Client::New("http://127.0.0.1:1");

  // Fills the double's state first and starts it last. Tests rely on these details: bob recorded
  // the one command, the one host is "web", and the passwords are the ones that the login tests
  // send.
  World() {
    alice = d.addUser("alice@kelvaro.test", "Alice", "secret1");
    bob = d.addUser("bob@kelvaro.test", "Bob", "secret2");
    carol = d.addUser("carol@kelvaro.test", "Carol", "secret3");
    team = d.addTeam(alice, "ops");
    d.addMember(team, bob);
    host = d.addTerm(team, "web", "10.0.0.1", 22, "root", "rootpw");
    command = d.addCommand(team, host, bob, "ls", "", "2026-01-02T08:00:00+08:00", 0);
    aliceToken = d.issueToken(alice);
    bobToken = d.issueToken(bob);
    // The grant is stored under the current nextId, and the return hands out that same number
    // while moving the counter on: with nextId 9 the grant gets 9, the lambda returns 9 and the
    // counter becomes 10. Leaving out the increment would give the next record the same id.
    grant = d.withState([&](testing::State& s) {
      s.grants.push_back({s.nextId, team, 0, "team_manage", "everyone", 0});
      return s.nextId++;
    });
    // This grant names the host, where the one above has 0 in that place and covers the team. Its
    // last field is bob's id, as "single_user" needs a holder and "everyone" does not.
    termGrant = d.withState([&](testing::State& s) {
      s.grants.push_back({s.nextId, team, host, "term_connect", "single_user", bob});
      return s.nextId++;
    });
    EXPECT_TRUE(d.Start());
    // The extra slash is there to be trimmed: kept, it would turn the target "/teams" into
    // "//teams" and the comparisons of targets would fail.
    client = *Client::New(d.url() + "/");
  }
};

// Blanks go first, the ideographic space U+3000 included, then the slashes at the end, so "/api/"
// keeps its path as "/api". An address is refused when scheme or host is absent, when the host
// holds a blank, or when the port is not a number. The refusals share one text.
TEST(ClientNew, TrimsAndRefusesBadAddresses) {
  struct Case {
    const char* in;
    const char* base;  // nullptr: refused
  };
  const Case cases[] = {
      {"  http://127.0.0.1:7070///  ", "http://127.0.0.1:7070"},
      {"\u3000https://svc.example/api/\u3000", "https://svc.example/api"},
      {"http://svc.example", "http://svc.example"},
      {"", nullptr},
      {"   ", nullptr},
      {"localhost:7070", nullptr},
      {"http://", nullptr},
      {"http:///path", nullptr},
      {"/teams", nullptr},
      {"file:///etc", nullptr},
      {"http:svc.example", nullptr},
      {"http://svc example", nullptr},
      {"http://svc.example:80x", nullptr},
      {"http://user@[::1]:8080/x", "http://user@[::1]:8080/x"},
  };
  for (const auto& c : cases) {
    auto r = Client::New(c.in);
    if (!c.base) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "Brovane 地址无效");
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->base(), c.base);
    }
  }
}

// One row per operation: the request it makes, against the double's state.
TEST(ClientTransport, PlainHTTPCountsAsRemoteUnlessTheNameIsLoopback) {
  struct Case {
    const char* url;
    bool remote;
  };
  // The whole 127 block counts as loopback, and 128 is already outside it. Letter case does not
  // matter in scheme or host, and user info is cut off first, so a loopback number before the "@"
  // does not hide the remote host after it. A name that merely begins with "localhost" is remote,
  // and so is the IPv4-mapped form of loopback. With https the host plays no part.
  const Case cases[] = {
      {"http://127.0.0.1:7070", false},
      {"http://127.9.8.7", false},
      {"http://localhost:7070/api", false},
      {"http://LocalHost", false},
      {"http://[::1]:7070", false},
      {"http://user:pw@127.0.0.1:7070", false},
      {"https://brovane.example", false},
      {"HTTPS://10.0.0.1", false},
      {"http://brovane.example", true},
      {"HTTP://brovane.example:80", true},
      {"http://10.0.0.1:7070", true},
      {"http://128.0.0.1", true},
      {"http://[::2]", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://localhost.example", true},
      {"http://127.0.0.1.example", true},
      {"http://127.0.0.1@brovane.example", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainRemoteURL(c.url), c.remote) << c.url;
    auto client = Client::New(c.url);
    ASSERT_TRUE(client) << c.url;
    EXPECT_EQ(client->refusesSecrets(), c.remote) << c.url;
    // The option lifts the refusal whatever the address, so this has to be false for the remote
    // rows too; for the others it was false already.
    ClientOptions allow;
    allow.allowPlainHTTP = true;
    EXPECT_FALSE(Client::New(c.url, allow)->refusesSecrets()) << c.url;
  }
}

TEST(ClientTransport, TheOptInIsExactlyOne) {
  for (auto [value, want] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1 ", false}, {"1", true}}) {
    // The null row stands for an unset variable, which setenv cannot express. Each row sets or
    // clears the variable itself, so no row depends on the one before. The value is compared
    // untrimmed: "1 " does not opt in.
    if (value) ::setenv("KELVARO_ALLOW_HTTP", value, 1);
    else ::unsetenv("KELVARO_ALLOW_HTTP");
    EXPECT_EQ(plainHTTPAllowed(), want) << (value ? value : "(unset)");
  }
  ::unsetenv("KELVARO_ALLOW_HTTP");
}

// The double answers on 127.0.0.1 but is reached by a name that is not
// loopback (the resolver is told where it is): no password and no token
// go out unless plain http was allowed.
TEST(ClientTransport, NoSecretGoesOverPlainHTTPToARemoteName) {
  World w;
  const std::string port = std::to_string(w.d.port());
  ClientOptions byName;
  // The entry reads name, port, address, and leads brovane.test to the double without DNS. Its
  // port has to be the one in the URL, or the entry would not match the connection.
  byName.resolve = {"brovane.test:" + port + ":127.0.0.1"};
  const std::string url = "http://brovane.test:" + port;
  Client remote = *Client::New(url, byName);
  ASSERT_TRUE(remote.refusesSecrets());
  w.d.clearRequests();

  auto login = remote.Login(soon(), "alice@kelvaro.test", "secret1");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(), kErrPlainHTTP);
  Status reg = remote.Register(soon(), "dan@kelvaro.test", "Dan", "secret4");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), kErrPlainHTTP);
  // Login and Register carried a password; these three carry a token. Teams returns a list, so its
  // error is wrapped in a Status to let the calls share one loop. All three have run by the time
  // the first is checked.
  for (Status st : {Status(remote.Teams(soon(), w.aliceToken).error()), remote.Visit(soon(), w.aliceToken),
                    remote.Logout(soon(), w.aliceToken)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kErrPlainHTTP);
  }
  EXPECT_EQ(w.d.requestCount(), 0u) << "nothing was sent";

  // What carries no secret still goes, to the name given.
  ASSERT_TRUE(remote.Visit(soon(), ""));
  // An empty token and a version query hold no secret, so both requests go out and the count is 2.
  // The last one shows the Host header with the name from the URL, although the connection went to
  // loopback.
  auto v = remote.Version(soon());
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(w.d.requestCount(), 2u);
  EXPECT_EQ(w.d.lastRequest().header("Host").value_or(""), "brovane.test:" + port);
  EXPECT_FALSE(w.d.lastRequest().header("Authorization"));

  // With the opt-in the same name works like any service.
  byName.allowPlainHTTP = true;
  Client allowed = *Client::New(url, byName);
  // The same login that was refused above now succeeds, and the token it returns is the one the
  // next call sends.
  auto s = allowed.Login(soon(), "alice@kelvaro.test", "secret1");
  ASSERT_TRUE(s) << s.error().message();
  auto teams = allowed.Teams(soon(), s->token);
  ASSERT_TRUE(teams) << teams.error().message();
  EXPECT_EQ(w.d.lastRequest().header("Host").value_or(""), "brovane.test:" + port);

  // Loopback http is as it always was.
  Client loop = *Client::New(w.d.url());
  EXPECT_FALSE(loop.refusesSecrets());
  ASSERT_TRUE(loop.Login(soon(), "alice@kelvaro.test", "secret1"));
  ASSERT_TRUE(loop.Teams(soon(), w.aliceToken));
}

TEST(ClientOperations, EveryOperationSendsItsRequest) {
  // A row pairs a call with the request it must produce. The call takes the World because its ids
  // exist only once that World is built, and the target is a function for the same reason.
  struct Row {
    const char* name;
    // QuitTeam is the one row run as bob, a plain member. The other rows use the token of alice,
    // who owns the team, or send none.
    bool asBob;
    std::function<Status(const Client&, const std::string&, World&)> call;
    const char* method;
    std::function<std::string(World&)> target;
    bool auth;
    std::vector<std::string> keys;  // empty: no body at all
  };
  auto T = [](World& w) { return std::to_string(w.team); };
  auto H = [](World& w) { return std::to_string(w.host); };
  // Drops the value of a result and keeps its error, so that operations with different reply types
  // fit the one Status signature of a row.
  auto ok = [](auto r) -> Status {
    if (!r) return r.error();
    return {};
  };
  // The fields that describe the client. Visit sends just these five; Login puts email and
  // password in front of them.
  const std::vector<std::string> info = {"system", "arch", "version", "timezone", "model"};
  TermInput in{"db", "10.0.0.2", 2222, "admin", "pw"};
  // The false says that no output was captured, and the body then has neither "output" nor
  // "output_set": the RecordCommand row expects "command" and "started_at" alone.
  CommandInput cmd{"uptime", "", false, Time::fromUnix(1767340800, 0, 28800)};
  const std::vector<Row> rows = {
      {"Register", false, [](auto& c, auto&, auto&) { return c.Register(soon(), "new@kelvaro.test", "New", "pw1234"); },
       "POST", [](World&) { return "/register"; }, false, {"email", "name", "password"}},
      {"Login", false, [&](auto& c, auto&, auto&) { return ok(c.Login(soon(), "alice@kelvaro.test", "secret1")); },
       "POST", [](World&) { return "/login"; }, false,
       {"email", "password", "system", "arch", "version", "timezone", "model"}},
      {"Visit", false, [](auto& c, auto& t, auto&) { return c.Visit(soon(), t); }, "POST",
       [](World&) { return "/visit"; }, true, info},
      {"VisitWithoutToken", false, [](auto& c, auto&, auto&) { return c.Visit(soon(), ""); }, "POST",
       [](World&) { return "/visit"; }, false, info},
      {"Logout", false, [](auto& c, auto& t, auto&) { return c.Logout(soon(), t); }, "POST",
       [](World&) { return "/logout"; }, true, {}},
      {"Profile", false, [&](auto& c, auto& t, auto&) { return ok(c.Profile(soon(), t)); }, "GET",
       [](World&) { return "/me"; }, true, {}},
      {"UpdateName", false, [&](auto& c, auto& t, auto&) { return ok(c.UpdateName(soon(), t, "Al")); }, "PUT",
       [](World&) { return "/me"; }, true, {"name"}},
      {"UpdatePassword", false,
       [](auto& c, auto& t, auto&) { return c.UpdatePassword(soon(), t, "secret1", "secret9"); }, "PUT",
       [](World&) { return "/me/password"; }, true, {"password", "new_password"}},
      {"Version", false, [&](auto& c, auto&, auto&) { return ok(c.Version(soon())); }, "GET",
       [](World&) { return "/version"; }, false, {}},
      {"Teams", false, [&](auto& c, auto& t, auto&) { return ok(c.Teams(soon(), t)); }, "GET",
       [](World&) { return "/teams"; }, true, {}},
      {"CreateTeam", false, [&](auto& c, auto& t, auto&) { return ok(c.CreateTeam(soon(), t, "dev")); }, "POST",
       [](World&) { return "/teams"; }, true, {"name"}},
      {"UpdateTeam", false, [&](auto& c, auto& t, auto& w) { return ok(c.UpdateTeam(soon(), t, w.team, "ops2")); },
       "PUT", [&](World& w) { return "/teams/" + T(w); }, true, {"name"}},
      {"SetDefaultTeam", false, [](auto& c, auto& t, auto& w) { return c.SetDefaultTeam(soon(), t, w.team); },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/default"; }, true, {}},
      {"QuitTeam", true, [](auto& c, auto& t, auto& w) { return c.QuitTeam(soon(), t, w.team); }, "POST",
       [&](World& w) { return "/teams/" + T(w) + "/quit"; }, true, {}},
      {"BreakupTeam", false, [](auto& c, auto& t, auto& w) { return c.BreakupTeam(soon(), t, w.team); }, "POST",
       [&](World& w) { return "/teams/" + T(w) + "/breakup"; }, true, {}},
      {"Members", false, [&](auto& c, auto& t, auto& w) { return ok(c.Members(soon(), t, w.team)); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/members"; }, true, {}},
      {"InviteMember", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.InviteMember(soon(), t, w.team, "carol@kelvaro.test")); },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/members"; }, true, {"email"}},
      {"UpdateMember", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.UpdateMember(soon(), t, w.team, w.bob, "Bobby", "SRE")); },
       "PUT", [&](World& w) { return "/teams/" + T(w) + "/members/" + std::to_string(w.bob); }, true,
       {"name", "user_title"}},
      {"TransferOwner", false, [](auto& c, auto& t, auto& w) { return c.TransferOwner(soon(), t, w.team, w.bob); },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/members/" + std::to_string(w.bob) + "/owner"; }, true,
       {}},
      {"DeleteMember", false, [](auto& c, auto& t, auto& w) { return c.DeleteMember(soon(), t, w.team, w.bob); },
       "DELETE", [&](World& w) { return "/teams/" + T(w) + "/members/" + std::to_string(w.bob); }, true, {}},
      {"Terms", false, [&](auto& c, auto& t, auto& w) { return ok(c.Terms(soon(), t, w.team)); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/terms"; }, true, {}},
      {"AllTerms", false, [&](auto& c, auto& t, auto& w) { return ok(c.AllTerms(soon(), t, w.team)); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/terms/all"; }, true, {}},
      {"CreateTerm", false, [&](auto& c, auto& t, auto& w) { return ok(c.CreateTerm(soon(), t, w.team, in)); },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/terms"; }, true,
       {"mark", "ip", "port", "user", "password"}},
      {"UpdateTerm", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.UpdateTerm(soon(), t, w.team, w.host, in)); }, "PUT",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w); }, true,
       {"mark", "ip", "port", "user", "password"}},
      {"DeleteTerm", false, [](auto& c, auto& t, auto& w) { return c.DeleteTerm(soon(), t, w.team, w.host); },
       "DELETE", [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w); }, true, {}},
      {"Credential", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.Credential(soon(), t, w.team, w.host)); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/credential"; }, true, {}},
      {"Permissions", false, [&](auto& c, auto& t, auto& w) { return ok(c.Permissions(soon(), t, w.team)); },
       "GET", [&](World& w) { return "/teams/" + T(w) + "/permissions"; }, true, {}},
      {"AddPermission", false,
       [](auto& c, auto& t, auto& w) { return c.AddPermission(soon(), t, w.team, "term_manage", "single_user", w.bob); },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/permissions"; }, true,
       {"permission", "domain_type", "domain_param"}},
      {"DeletePermission", false,
       [](auto& c, auto& t, auto& w) { return c.DeletePermission(soon(), t, w.team, w.grant); }, "DELETE",
       [&](World& w) { return "/teams/" + T(w) + "/permissions/" + std::to_string(w.grant); }, true, {}},
      {"TermPermissions", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.TermPermissions(soon(), t, w.team, w.host)); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/permissions"; }, true, {}},
      {"AddTermPermission", false,
       [](auto& c, auto& t, auto& w) {
         // "everyone" needs no parameter, yet domain_param is still expected in the body, with the
         // 0 given here.
         return c.AddTermPermission(soon(), t, w.team, w.host, "term_edit", "everyone", 0);
       },
       "POST", [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/permissions"; }, true,
       {"permission", "domain_type", "domain_param"}},
      {"DeleteTermPermission", false,
       [](auto& c, auto& t, auto& w) { return c.DeleteTermPermission(soon(), t, w.team, w.host, w.termGrant); },
       "DELETE",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/permissions/" + std::to_string(w.termGrant); },
       true, {}},
      {"Commands", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.Commands(soon(), t, w.team, CommandQuery{})); }, "GET",
       [&](World& w) { return "/teams/" + T(w) + "/commands"; }, true, {}},
      {"RecordCommand", false,
       [&](auto& c, auto& t, auto& w) { return ok(c.RecordCommand(soon(), t, w.team, w.host, cmd)); }, "POST",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/commands"; }, true,
       {"command", "started_at"}},
      {"SetCommandOutput", false,
       [](auto& c, auto& t, auto& w) { return c.SetCommandOutput(soon(), t, w.team, w.host, w.command, "out"); },
       "PUT",
       [&](World& w) { return "/teams/" + T(w) + "/terms/" + H(w) + "/commands/" + std::to_string(w.command); },
       true, {"output"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a World of its own, because rows such as BreakupTeam and DeleteTerm change the
    // state. In a shared one the later rows would ask for a team or host that is gone.
    World w;
    const std::string& token = row.asBob ? w.bobToken : w.aliceToken;
    Status st = row.call(w.client, token, w);
    EXPECT_TRUE(st) << st.error().message();
    // Exactly one request: a retry or a second lookup would show here, and lastRequest is then
    // sure to be the row's own.
    ASSERT_EQ(w.d.requestCount(), 1u);
    auto req = w.d.lastRequest();
    EXPECT_EQ(req.method, row.method);
    EXPECT_EQ(req.target, row.target(w));
    // For VisitWithoutToken the header has to be absent altogether, not sent as "Bearer " with
    // nothing behind it.
    if (row.auth) {
      EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer " + token);
    } else {
      EXPECT_FALSE(req.hasHeader("Authorization"));
    }
    // No keys means neither a body nor a content type, also for a POST such as Logout or QuitTeam.
    if (row.keys.empty()) {
      EXPECT_FALSE(req.hasHeader("Content-Type"));
      EXPECT_EQ(req.body, "");
    } else {
      EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
      // The comparison covers the order of the keys as well as their names, so moving a field in
      // the client's body fails the row.
      EXPECT_EQ(keysOf(req.body), row.keys) << req.body;
    }
    // With an Expect header a client may hold back the body until the server sends an interim
    // answer, so none may be present.
    EXPECT_FALSE(req.hasHeader("Expect"));
  }
}

TEST(ClientOperations, RepliesDecode) {
  World w;
  // 2^53 + 1 is 9007199254740993, the first whole number a double cannot hold. A decoder that went
  // through floating point would return 9007199254740992, and the id comparisons below would fail.
  w.d.setNextId((uint64_t{1} << 53) + 1);
  uint64_t wide = w.d.addTeam(w.alice, "wide", 10);

  auto session = w.client.Login(soon(), "alice@kelvaro.test", "secret1");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_FALSE(session->token.empty());
  EXPECT_EQ(session->user.id, w.alice);
  EXPECT_EQ(session->user.email, "alice@kelvaro.test");
  // The two teams are "ops" from World, added without a member limit and therefore unlimited, and
  // "wide" with its limit of 10.
  ASSERT_EQ(session->teams.size(), 2u);
  EXPECT_TRUE(session->teams[0].isOwner);
  EXPECT_TRUE(session->teams[0].isDefault);
  EXPECT_TRUE(session->teams[0].unlimited());
  EXPECT_EQ(session->teams[1].id, wide);
  EXPECT_EQ(session->teams[1].memberScale, 10);
  auto login = nlohmann::json::parse(w.d.lastRequest().body);
  EXPECT_EQ(login["version"], "1.3.1");
  EXPECT_EQ(login["system"], "linux");

  auto cred = w.client.Credential(soon(), w.aliceToken, w.team, w.host);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->ip, "10.0.0.1");
  EXPECT_EQ(cred->port, 22);
  EXPECT_EQ(cred->password, "rootpw");

  auto perms = w.client.TermPermissions(soon(), w.aliceToken, w.team, w.host);
  ASSERT_TRUE(perms);
  ASSERT_FALSE(perms->sections.empty());
  EXPECT_EQ(perms->sections[0].key, "term_connect");
  // The holder is bob's grant from World. Its id is that of the grant and its userId that of bob;
  // mixing up the two would go unnoticed if only one were checked.
  ASSERT_EQ(perms->sections[0].holders.size(), 1u);
  EXPECT_EQ(perms->sections[0].holders[0].id, w.termGrant);
  EXPECT_EQ(perms->sections[0].holders[0].userId, w.bob);
  EXPECT_EQ(perms->sections[0].holders[0].type, "single_user");
  EXPECT_EQ(perms->members.size(), 2u);

  // 1767340800 is 08:00 UTC on 2 January 2026, and the offset of 28800 seconds makes it 16:00 at
  // +08:00. The 500000000 nanoseconds are written as ".5", without the zeros behind it.
  CommandInput in{"cat /etc/os-release", "PRETTY_NAME=Debian\n", true, Time::fromUnix(1767340800, 500000000, 28800)};
  auto id = w.client.RecordCommand(soon(), w.aliceToken, w.team, w.host, in);
  ASSERT_TRUE(id);
  // The counter was raised above, so this id is past 2^53 too and shows that a bare number in a
  // reply is read without rounding.
  EXPECT_GT(*id, uint64_t{1} << 53);
  auto sent = nlohmann::json::parse(w.d.lastRequest().body);
  EXPECT_EQ(sent["started_at"], "2026-01-02T16:00:00.5+08:00");
  EXPECT_EQ(sent["output_set"], true);

  CommandQuery q;
  // Part of the command is enough to match. World's own "ls" does not contain it, which leaves the
  // single record just made.
  q.command = "os-release";
  auto list = w.client.Commands(soon(), w.aliceToken, w.team, q);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, *id);
  EXPECT_EQ((*list)[0].outputState, 1);
  EXPECT_EQ((*list)[0].sshUser, "root");
  EXPECT_EQ(formatRFC3339((*list)[0].startedAt), "2026-01-02T16:00:00.5+08:00");

  // bob is a member without the right to list all hosts. The service's own error text has to reach
  // the caller unchanged.
  auto denied = w.client.AllTerms(soon(), w.bobToken, w.team);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "没有权限");
}

// The first host in each reply is good and the second has the id 0, -1 or "3" as text. One such
// entry fails the whole list; the client neither skips it nor returns the good host alone.
TEST(ClientOperations, AHostListedWithIdZeroFailsLikeAnyBadIdentifier) {
  World w;
  for (const char* host : {R"({"id":0,"mark":"zero"})", R"({"id":-1,"mark":"neg"})", R"({"id":"3","mark":"text"})"}) {
    w.d.clearScripts();
    w.d.script("GET", "/teams/" + std::to_string(w.team) + "/terms",
               Reply::Json(std::string(R"({"terms":[{"id":4,"mark":"ok"},)") + host + "]}"));
    auto list = w.client.Terms(soon(), w.aliceToken, w.team);
    ASSERT_FALSE(list) << host;
    EXPECT_EQ(list.error().message(), kErrUndecodable) << host;
  }
}

// One long sequence in which later steps count on earlier ones: the new name "Alicia" comes back
// as the owner of the new team, and the invited carol makes the members three. Moving a step
// changes the numbers expected after it.
TEST(ClientOperations, RecordRepliesOfTheRemainingOperations) {
  World w;
  const auto& t = w.aliceToken;
  auto profile = w.client.Profile(soon(), t);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->id, w.alice);
  EXPECT_EQ(profile->name, "Alice");
  EXPECT_EQ(w.client.UpdateName(soon(), t, "Alicia")->name, "Alicia");
  EXPECT_EQ(*w.client.Version(soon()), "1.3.1");

  auto team = w.client.CreateTeam(soon(), t, "dev");
  ASSERT_TRUE(team);
  EXPECT_EQ(team->name, "dev");
  EXPECT_EQ(team->ownerId, w.alice);
  EXPECT_EQ(team->ownerName, "Alicia");
  EXPECT_EQ(w.client.UpdateTeam(soon(), t, team->id, "dev2")->name, "dev2");
  // "ops" from World and the team just created, which the rename did not double.
  EXPECT_EQ(w.client.Teams(soon(), t)->size(), 2u);

  auto invited = w.client.InviteMember(soon(), t, w.team, "carol@kelvaro.test");
  ASSERT_TRUE(invited);
  EXPECT_EQ(invited->id, w.carol);
  EXPECT_EQ(invited->email, "carol@kelvaro.test");
  EXPECT_FALSE(invited->owner);
  auto edited = w.client.UpdateMember(soon(), t, w.team, w.carol, "C.", "DBA");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->name, "C.");
  EXPECT_EQ(edited->userTitle, "DBA");
  EXPECT_GT(edited->modifyTime, 0);
  auto members = w.client.Members(soon(), t, w.team);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_TRUE((*members)[0].owner);

  TermInput in{"db", "10.0.0.2", 2222, "admin", "pw"};
  auto host = w.client.CreateTerm(soon(), t, w.team, in);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->mark, "db");
  EXPECT_EQ(host->port, 2222);
  // Only the mark changes; the update still sends the full set of fields, since it takes the same
  // input type as the creation.
  in.mark = "db2";
  EXPECT_EQ(w.client.UpdateTerm(soon(), t, w.team, host->id, in)->mark, "db2");
  auto terms = w.client.Terms(soon(), t, w.team);
  ASSERT_TRUE(terms);
  // "web" from World comes first and the new host second, so index 1 is the one with the user
  // "admin".
  ASSERT_EQ(terms->size(), 2u);
  EXPECT_EQ((*terms)[1].user, "admin");
  EXPECT_EQ(w.client.AllTerms(soon(), t, w.team)->size(), 2u);

  auto perms = w.client.Permissions(soon(), t, w.team);
  ASSERT_TRUE(perms);
  ASSERT_FALSE(perms->sections.empty());
  EXPECT_EQ(perms->sections[0].code, 1);
  // The single holder is the "everyone" grant that World pushed into the state.
  ASSERT_EQ(perms->sections[0].holders.size(), 1u);
  EXPECT_EQ(perms->sections[0].holders[0].type, "everyone");
  EXPECT_EQ(perms->members.size(), 3u);
  ASSERT_TRUE(w.client.DeletePermission(soon(), t, w.team, w.grant));
  EXPECT_TRUE(w.client.Permissions(soon(), t, w.team)->sections[0].holders.empty());
  // Deleting the grant a second time is an error with the service's text, not a silent success, so
  // callers have to expect it when two of them delete at once.
  auto again = w.client.DeletePermission(soon(), t, w.team, w.grant);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "授权不存在");

  // alice adds the output to a command that bob recorded. The record gets outputState 1 and keeps
  // bob as its user.
  ASSERT_TRUE(w.client.SetCommandOutput(soon(), t, w.team, w.host, w.command, "late output"));
  auto cmds = w.client.Commands(soon(), t, w.team, CommandQuery{});
  ASSERT_TRUE(cmds);
  ASSERT_EQ(cmds->size(), 1u);
  EXPECT_EQ((*cmds)[0].output, "late output");
  EXPECT_EQ((*cmds)[0].outputState, 1);
  EXPECT_EQ((*cmds)[0].userName, "Bob");
}

TEST(ClientOperations, CommandsQueryEncoding) {
  struct Case {
    const char* name;
    // The query's fields are server, user, command, from and to, in this order. On the wire the
    // keys are sorted by name instead, and empty ones are left out.
    CommandQuery q;
    const char* target;
  };
  // The offset is kept, so this goes out as 08:00:00+08:00 and is not turned into UTC. Its plus
  // sign has to be escaped as %2B, because a bare one would be read as a blank.
  const Time at8 = *parseRFC3339("2026-01-02T08:00:00+08:00");
  // The fraction is cut, not rounded: 30.999 seconds are sent as 30.
  const Time utc = *parseRFC3339("2026-01-03T10:20:30.999Z");
  const Case cases[] = {
      {"nothing", {}, "/teams/5/commands"},
      {"user with blank", {"", "a b", "", {}, {}}, "/teams/5/commands?user=a+b"},
      {"only from", {"", "", "", at8, {}}, "/teams/5/commands?from=2026-01-02T08%3A00%3A00%2B08%3A00"},
      {"all keys sorted", {"web 1", " u ", "ls -l|grep&x=1", at8, utc},
       "/teams/5/commands?command=ls+-l%7Cgrep%26x%3D1&from=2026-01-02T08%3A00%3A00%2B08%3A00&server=web+1"
       "&to=2026-01-03T10%3A20%3A30Z&user=+u+"},
      {"utf-8 text", {"", "", "查看", {}, {}}, "/teams/5/commands?command=%E6%9F%A5%E7%9C%8B"},
  };
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  d.script("GET", "/teams/*/commands", Reply::Json(R"({"commands":null})"));
  auto client = *Client::New(d.url());
  for (const auto& c : cases) {
    // The path is checked twice, as the builder makes it and as the double received it, so a
    // second escaping on the way out would show.
    EXPECT_EQ(commandsPath(5, c.q), c.target) << c.name;
    auto r = client.Commands(soon(), "t", 5, c.q);
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(d.lastRequest().target, c.target) << c.name;
  }
  // Letters, digits and "-_.~" stay as they are, a blank becomes "+", and the rest is written as
  // %XX.
  EXPECT_EQ(queryEscape("A-z_0.9~ +/:"), "A-z_0.9~+%2B%2F%3A");
}

TEST(ClientOperations, MissingListsAndValues) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  // A null list, a missing key, an empty body and a body of blanks all mean an empty list and a
  // success. Only a value of the wrong type is an error.
  for (const char* body : {R"({"teams":null})", "{}", "", "  \n"}) {
    d.script("GET", "/teams", Reply::Json(body));
    auto r = c.Teams(soon(), "t");
    ASSERT_TRUE(r) << body;
    EXPECT_TRUE(r->empty()) << body;
  }
  // The same holds one level down: "members" is missing at the top and "holders" inside the
  // section, and both come out empty.
  d.script("GET", "/teams/*/permissions", Reply::Json(R"({"sections":[{"key":"k","title":"T"}]})"));
  auto p = c.Permissions(soon(), "t", 1);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->sections.size(), 1u);
  EXPECT_TRUE(p->members.empty());
  EXPECT_TRUE(p->sections[0].holders.empty());

  // A missing id in the reply to a recorded command is a success with the id 0, so a caller has to
  // treat 0 as "no id known". This differs from a host list, where an id of 0 fails the decoding.
  for (const char* body : {"{}", R"({"id":null})", ""}) {
    d.script("POST", "/teams/*/terms/*/commands", Reply::Json(body));
    auto id = c.RecordCommand(soon(), "t", 1, 2, CommandInput{"ls", "", false, Time::fromUnix(0)});
    ASSERT_TRUE(id) << body;
    EXPECT_EQ(*id, 0u) << body;
  }

  // A version is the one value that may not be missing. It is trimmed first, so a blank one counts
  // as absent, like an empty object or a 204. A number is a type error and gets the other text.
  struct VersionCase {
    Reply reply;
    const char* want;  // version or error text
    bool ok;
  };
  const VersionCase versions[] = {
      {Reply::Json(R"({"version":" 1.4.0 "})"), "1.4.0", true},
      {Reply::Json(R"({"version":"  "})"), "Brovane 未返回版本", false},
      {Reply::Json(R"({})"), "Brovane 未返回版本", false},
      {Reply::Json("", 204), "Brovane 未返回版本", false},
      {Reply::Json(R"({"version":140})"), "Brovane 返回无法解析", false},
      // A lone surrogate escape costs one character, not the whole reply.
      {Reply::Json(R"({"version":"1.4\ud800"})"), "1.4\xef\xbf\xbd", true},
  };
  for (const auto& v : versions) {
    d.script("GET", "/version", v.reply);
    auto r = c.Version(soon());
    // This check has to stop the test before the next line, which takes either the value or the
    // error text depending on how the call ended.
    ASSERT_EQ(r.ok(), v.ok) << v.want;
    EXPECT_EQ(r ? *r : r.error().message(), v.want);
  }
}

TEST(ClientErrors, EveryPathGivesItsText) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  const std::string html = "<html><body>bad gateway</body></html>";
  struct Case {
    const char* name;
    Reply reply;
    // Two operations see the same reply because they need different things from it. Teams has to
    // decode a body; Logout looks at the status alone, so "not json", a wrong shape or an
    // oversized body with status 200 is still a success for it.
    const char* teams;   // Teams(): "" means success with an empty list
    const char* logout;  // Logout(): no result expected
  };
  // For a failed status the text comes from the "error" field when that is a non-empty string,
  // with the key matched in any letter case. Otherwise it is built from the status code and the
  // phrase the server sent: 502 with "Oops" gives "502 Oops", not the standard phrase.
  const Case cases[] = {
      {"204", Reply::Json("", 204), "", ""},
      {"blank 200", Reply::Json("  \r\n\t"), "", ""},
      {"not json", Reply::Text("not json"), "Brovane 返回无法解析", ""},
      {"error text", Reply::Status(403, "x"), "x", "x"},
      {"html 502", Reply::Text(html, 502), "Brovane 返回 502 Bad Gateway", "Brovane 返回 502 Bad Gateway"},
      {"own phrase", Reply::Status(502, "", "Oops"), "Brovane 返回 502 Oops", "Brovane 返回 502 Oops"},
      {"empty error", Reply::Json(R"({"error":""})", 400), "Brovane 返回 400 Bad Request",
       "Brovane 返回 400 Bad Request"},
      {"number error", Reply::Json(R"({"error":5})", 500), "Brovane 返回 500 Internal Server Error",
       "Brovane 返回 500 Internal Server Error"},
      {"case-folded error key", Reply::Json(R"({"Error":"y"})", 409), "y", "y"},
      {"redirect is not followed", Reply::Redirect("/elsewhere"), "Brovane 返回 302 Found",
       "Brovane 返回 302 Found"},
      {"over 4 MiB", Reply::Huge(5u << 20), "Brovane 返回无法解析", ""},
      {"dropped", Reply::Drop(), "无法连接服务器", "无法连接服务器"},
      {"wrong shape", Reply::Json(R"({"teams":{}})"), "Brovane 返回无法解析", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    d.script("GET", "/teams", k.reply);
    d.script("POST", "/logout", k.reply);
    auto teams = c.Teams(soon(), "t");
    // The empty text stands for success here, so a call that fails with an empty message would
    // look the same; the emptiness check below runs only when there is a value.
    EXPECT_EQ(teams ? std::string() : teams.error().message(), k.teams);
    if (teams) {
      EXPECT_TRUE(teams->empty());
    }
    Status out = c.Logout(soon(), "t");
    EXPECT_EQ(out ? std::string() : out.error().message(), k.logout);
  }
}

TEST(ClientErrors, ReplyLimitIsExactlyFourMiB) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  // Builds a valid reply of exactly n bytes. The head has 27 and the closing quote and brace 2, so
  // for n = 100 there are 71 letters of padding. An n below 29 would make the unsigned subtraction
  // wrap.
  auto sized = [](size_t n) {
    const std::string head = "{\"teams\":[{\"id\":1}],\"pad\":\"";
    return head + std::string(n - head.size() - 2, 'p') + "\"}";
  };
  d.script("GET", "/teams", Reply::Json(sized(kReplyLimit)));
  auto whole = c.Teams(soon(), "t");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->size(), 1u);
  // One byte over the limit and the reply counts as undecodable, although its JSON is complete and
  // its status is 200.
  d.script("GET", "/teams", Reply::Json(sized(kReplyLimit + 1)));
  auto cut = c.Teams(soon(), "t");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "Brovane 返回无法解析");
}

// Terminal text is not always UTF-8: the record still goes out, with U+FFFD.
TEST(ClientOperations, InvalidUtf8TravelsAsReplacement) {
  World w;
  // The two bytes are the start of a three-byte character that was cut off. Together they become
  // one U+FFFD, not one for each byte.
  const std::string bad = "echo \xe4\xb8", replaced = "echo \xef\xbf\xbd";
  CommandInput in{bad, std::string("bin\xff", 4), true, Time::fromUnix(1767340800)};
  auto id = w.client.RecordCommand(soon(), w.aliceToken, w.team, w.host, in);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_NE(*id, 0u);
  auto sent = w.d.lastRequest().json();
  ASSERT_TRUE(sent.is_object()) << w.d.lastRequest().body;
  EXPECT_EQ(sent["command"], replaced);
  EXPECT_EQ(sent["output"], "bin\xef\xbf\xbd");
  ASSERT_TRUE(w.client.SetCommandOutput(soon(), w.aliceToken, w.team, w.host, *id, "\xc3"));
  // The search uses the replaced text, since that is what the service received and stored. The
  // bytes as typed would themselves be replaced on the way out.
  auto list = w.client.Commands(soon(), w.aliceToken, w.team, CommandQuery{"", "", replaced, {}, {}});
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].output, "\xef\xbf\xbd");

  // The service's own error text with a bad byte is shown with U+FFFD, not dropped.
  w.d.script("GET", "/me", Reply::Json("{\"error\":\"bad \xff\"}", 400));
  // The first bad byte arrives raw inside a hand-written JSON body, the second through the
  // double's own error reply; both have to be shown the same way.
  auto me = w.client.Profile(soon(), w.aliceToken);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(), "bad \xef\xbf\xbd");
  w.d.script("GET", "/me", Reply::Status(400, "also bad \xff"));
  me = w.client.Profile(soon(), w.aliceToken);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(), "also bad \xef\xbf\xbd");
}

TEST(ClientErrors, DeeplyNestedRepliesAreRefusedNotFatal) {
  World w;
  // A parser that calls itself for each bracket could run out of stack at 200000 levels, and that
  // would end the process instead of failing the call. The three replies put the nesting at the
  // top, inside a list entry and inside an error.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  w.d.script("GET", "/teams/*/terms/*/credential", Reply::Json(deep));
  w.d.script("GET", "/teams/*/permissions", Reply::Json("{\"sections\":[{\"holders\":" + deep + "}]}"));
  auto cred = w.client.Credential(soon(), w.aliceToken, w.team, w.host);
  ASSERT_FALSE(cred);
  EXPECT_EQ(cred.error().message(), "Brovane 返回无法解析");
  auto perms = w.client.Permissions(soon(), w.aliceToken, w.team);
  ASSERT_FALSE(perms);
  EXPECT_EQ(perms.error().message(), "Brovane 返回无法解析");
  // With a failed status the unreadable body is no reason for the undecodable text: the caller
  // learns the status instead, as with an HTML error page.
  w.d.script("GET", "/teams", Reply::Json("{\"error\":" + deep + "}", 500));
  auto teams = w.client.Teams(soon(), w.aliceToken);
  ASSERT_FALSE(teams);
  EXPECT_EQ(teams.error().message(), "Brovane 返回 500 Internal Server Error");
}

TEST(ClientErrors, BrokenBodyGivesTheTransportText) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  // The header promises 100 bytes, but the body stops after 10. The service did answer, so this is
  // not a failed connection, and the body is never judged as JSON.
  d.script("GET", "/me", Reply::Raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                                    "{\"id\":1,\"n"));
  auto r = Client::New(d.url())->Profile(soon(), "t");
  ASSERT_FALSE(r);
  const std::string& text = r.error().message();
  EXPECT_FALSE(text.empty());
  // The wording belongs to the transport, so the test only states which of the client's fixed
  // texts it must not be.
  for (auto fixed : {kErrNoConnection, kErrUndecodable, kErrBadURL}) EXPECT_NE(text, fixed);
}

TEST(ClientErrors, NoServerAndForeignSchemes) {
  // A port that was just free: nothing listens there.
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  std::string url = d.url();
  d.Stop();
  // The foreign schemes carry a host and so pass New, which refused the file address without one.
  // They fail at the call, with the same text as a port where nobody listens.
  for (const std::string& base : {url, std::string("file://localhost/etc"), std::string("ftp://127.0.0.1:1"), std::string("gopher://127.0.0.1:1")}) {
    auto c = Client::New(base);
    ASSERT_TRUE(c) << base;
    auto r = c->Teams(soon(), "t");
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().message(), "无法连接服务器") << base;
  }
}

TEST(ClientErrors, ProxyTunnelThatFailsIsNoConnection) {
  // A proxy from the environment opens the tunnel and then hangs up: the
  // service never answered.
  ServiceDouble proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.script("CONNECT", "", Reply::Raw("HTTP/1.1 200 Connection established\r\n\r\n"));
  setenv("https_proxy", proxy.url().c_str(), 1);
  // Names under .invalid never resolve, so the proxy is the only party that can answer.
  auto r = Client::New("https://svc.invalid")->Teams(soon(), "t");
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // later tests going through a proxy that is gone.
  unsetenv("https_proxy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法连接服务器");
  // A single CONNECT shows that the proxy was really used and that the failed tunnel was not tried
  // again.
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.lastRequest().method, "CONNECT");
}

TEST(ClientErrors, DeadlineEndsTheCall) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  d.script("GET", "/teams", Reply::Stall(5s));
  auto start = std::chrono::steady_clock::now();
  auto r = c.Teams(deadlineIn(400ms), "t");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法连接服务器");
  // The lower bound leaves 50 ms for timer inaccuracy and shows that the call did wait. The upper
  // one lies well under the stall of 5 s, so the deadline ended the call and not the reply.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 3s);

  d.clearRequests();
  // With the deadline already past, the call fails without sending anything, which the count of 0
  // confirms.
  auto past = c.Teams(std::chrono::steady_clock::now() - 1s, "t");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "无法连接服务器");
  EXPECT_EQ(d.requestCount(), 0u);
}

// A thread's stop flag ends its call under way and refuses the next before
// anything is sent; the scope ends with its object, and other threads'
// calls never watch it.
TEST(ClientErrors, StopFlagEndsTheThreadsCalls) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  const std::string tok = d.issueToken(d.addUser("ann@kelvaro.test", "Ann", "secret1"));
  // The gate holds the reply back and counts the requests that reached it, so the test knows when
  // the call is under way without guessing at a sleep.
  auto gate = std::make_shared<testing::Gate>();
  d.script("GET", "/teams", Reply::Hold(gate));
  std::atomic<bool> stop{false};
  std::optional<Result<std::vector<Team>>> held;
  std::thread caller([&] {
    // The watch belongs to the thread that creates it, so it has to be made in here; made outside,
    // it would not cover this call.
    CallStop watch(&stop);
    EXPECT_EQ(CallStop::current(), &stop);
    held = c.Teams(deadlineIn(20s), tok);
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (gate->arrived() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gate->arrived(), 1);
  EXPECT_EQ(CallStop::current(), nullptr) << "another thread's flag";
  // Set only once the request has arrived. Earlier, the call could be refused before sending, and
  // the ending of a running call would go untested.
  stop = true;
  const auto t0 = std::chrono::steady_clock::now();
  caller.join();
  // The call had 20 s and the wait for its arrival took at most about 10, so a join in less than
  // 10 s cannot be the deadline running out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the held call waited for its deadline";
  ASSERT_TRUE(held);
  ASSERT_FALSE(*held);
  EXPECT_EQ(held->error().message(), "无法连接服务器");

  d.clearRequests();
  {
    // The flag is still true from above, so a new watch on it refuses the next call from the
    // start.
    CallStop watch(&stop);
    auto refused = c.Teams(soon(), tok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "无法连接服务器");
  }
  EXPECT_EQ(d.requestCount(), 0u) << "sent after the stop";
  EXPECT_EQ(CallStop::current(), nullptr);
  // The script for the team list still holds its replies, so the gate has to open before the last
  // call or that one would wait for its deadline.
  gate->open();
  EXPECT_TRUE(c.Teams(soon(), tok)) << "outside the scope the flag is not watched";
}

TEST(ClientErrors, TokenThatWouldSplitHeadersIsRefused) {
  ServiceDouble d;
  ASSERT_TRUE(d.Start());
  auto c = *Client::New(d.url());
  // A line break in the token would end the Authorization line and start a header of its own. The
  // call fails before anything is sent.
  auto r = c.Teams(soon(), "t\r\nX-Injected: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(d.requestCount(), 0u);
}

TEST(ClientConcurrency, SharedClientAcrossThreads) {
  // One client serves eight threads with no lock around it, so its calls may not share state that
  // changes.
  World w;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Results are counted, not asserted, inside the threads: 8 threads with 10 calls each have
      // to give 80, and a failed call or a list without exactly the one host lowers the sum.
      for (int k = 0; k < 10; ++k)
        if (auto r = w.client.Terms(soon(), w.aliceToken, w.team); r && r->size() == 1) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(ClientInfoTest, LocalValues) {
  ClientInfo info = localClientInfo();
  EXPECT_EQ(info.system, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "amd64");
#endif
  EXPECT_EQ(info.version, "1.3.1");
  EXPECT_FALSE(info.timezone.empty());

  struct Case {
    const char* zone;
    std::optional<std::string_view> tz;
    const char* abbr;
    const char* want;
  };
  // The zone name wins unless it is empty or "Local". Next comes the TZ text, trimmed: "
  // Europe/Berlin " gives "Europe/Berlin", while a value of blanks counts as none. The
  // abbreviation is the last resort, so "Local" with a blank TZ and "CET" gives "CET".
  const Case cases[] = {
      {"Asia/Shanghai", std::nullopt, "CST", "Asia/Shanghai"},
      {"Local", std::nullopt, "CST", "CST"},
      {"", std::nullopt, "UTC", "UTC"},
      {"Local", " Europe/Berlin ", "CET", "Europe/Berlin"},
      {"Local", "   ", "CET", "CET"},
      {"", "Asia/Tokyo", "JST", "Asia/Tokyo"},
  };
  for (const auto& c : cases) EXPECT_EQ(localTimezoneFrom(c.zone, c.tz, c.abbr), c.want) << c.zone;

  {
    // The same choice made from the real environment: with TZ set, its text is what the service is
    // told.
    ScopedTz tz("Asia/Tokyo");
    EXPECT_EQ(localTimezone(), "Asia/Tokyo");
  }
}

}  // namespace
}  // namespace kelvaro::service

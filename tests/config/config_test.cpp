/*
 * Checks how version texts are parsed and ordered, how the address of the endpoints document is
 * built, and how that document is fetched and applied. The version and address functions are pure
 * and run on fixed inputs. The fetch tests start a local service double, script a reply for
 * /endpoints.json and compare the value or the start of the error text. The load tests watch
 * DefaultServiceURL, which is shared by the whole process and not reset here. The one test that
 * changes it therefore stands last, because earlier tests expect the built-in address.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "servicedouble.h"

namespace kelvaro::config {
namespace {

using testing::Reply;
using testing::ServiceDouble;
using namespace std::chrono_literals;

TEST(Versions, ParseTable) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {"1.3.1", Version{1, 3, 1}},
      {"v1.3.1", Version{1, 3, 1}},
      {"V1.3.1", Version{1, 3, 1}},
      {"  v1.3.1 \t", Version{1, 3, 1}},
      {"\u3000v1.3.1\u3000", Version{1, 3, 1}},
      {"vV1.3.1", Version{1, 3, 1}},
      {"Vv1.3.1", std::nullopt},
      {"1.4", Version{1, 4, 0}},
      {"2", Version{2, 0, 0}},
      {"01.002.3", Version{1, 2, 3}},
      {"1.4.0-beta.2", Version{1, 4, 0}},
      {"1.4.0+7", Version{1, 4, 0}},
      {"1.4-rc.1.2.3", Version{1, 4, 0}},
      {"9223372036854775807.0.0", Version{INT64_MAX, 0, 0}},
      {"9223372036854775808", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1.x", std::nullopt},
      {"1. 2", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"vv1", std::nullopt},
      {"version 1", std::nullopt},
  };
  // The brackets make blank ends and the empty text visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.want) << "[" << c.text << "]";
}

// Parts compare as numbers, so 1.9.9 is below 1.10.0 although it sorts after it as text. If either
// side does not parse the answer is false, even for x against 9.9.9.
TEST(Versions, LessTable) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"1.3.1", "1.3.10", true}, {"1.3.1", "1.4", true},   {"1.3.1", "2.0-rc1", true},
      {"1.3.1", "1.3", false},   {"1.3.1", "1.3.1", false}, {"1.3.1", "v1.3.1", false},
      {"1.3.1", "x", false},     {"1.3.1", "", false},      {"x", "9.9.9", false},
      {"1.9.9", "1.10.0", true}, {"2.0.0", "1.99.99", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Endpoints, AddressAndDefaults) {
  // Raising AppVersion means changing this line too.
  EXPECT_EQ(AppVersion, "1.3.1");
  // The outer blanks go first, then every trailing slash, so the path is joined with exactly one.
  EXPECT_EQ(endpointsURLFor("  https://www.kelvaro.com///  "), "https://www.kelvaro.com/endpoints.json");
  EXPECT_EQ(endpointsURLFor("https://a.example"), "https://a.example/endpoints.json");
  EXPECT_EQ(EndpointsURL(), endpointsURLFor(OfficialSite()));
  EXPECT_EQ(OfficialSite().substr(0, 8), "https://");
  // Holds only while nothing in this process has loaded another address; LoadApplies does so, and
  // runs later in definition order.
  EXPECT_EQ(DefaultServiceURL(), "http://127.0.0.1:7070");
}

struct DocServer {
  ServiceDouble d;
  // A fatal ASSERT cannot be used in a constructor, so a failed start is recorded and the test
  // runs on.
  DocServer() { EXPECT_TRUE(d.Start()); }
  std::string address() const { return d.url() + "/endpoints.json"; }
};

// The fetch hands back the value as it stands: blanks are kept, and a null document or null value
// is a success with an empty text. Trimming and checking belong to the load.
TEST(Endpoints, FetchTable) {
  DocServer s;
  const std::string addr = s.address();
  // 1200000 bytes of padding put the cut at 1048576 inside the pad string, so what is left cannot
  // parse.
  const std::string huge = "{\"serviceURL\":\"http://x\",\"pad\":\"" + std::string(1200000, 'p') + "\"}";
  // A document of exactly n bytes.
  auto sized = [](size_t n) {
    // The head is 32 bytes and the closing quote and brace are 2, so n = 1048576 takes 1048542
    // bytes of padding. n must be at least 34, or the unsigned subtraction wraps.
    const std::string head = "{\"serviceURL\":\"http://x\",\"pad\":\"";
    return head + std::string(n - head.size() - 2, 'p') + "\"}";
  };
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::string want;  // the value, or the start of the error text
  };
  // Holds the limit as a number, while the sized rows follow kEndpointsBodyLimit, so a changed
  // limit shows up here.
  const std::string kCut = "decode endpoints: the document is cut at 1048576 bytes and is not complete JSON";
  // A refused status starts with the address, a bad body with the decode prefix. In the "not JSON"
  // row the 17th byte is the o of nope, the first that cannot continue null.
  const Case cases[] = {
      {"value", Reply::Json(R"({"serviceURL":" http://svc:1 ","other":1})"), true, " http://svc:1 "},
      {"case-folded key", Reply::Json(R"({"ServiceURL":"http://x"})"), true, "http://x"},
      {"null body", Reply::Json("null"), true, ""},
      {"null value", Reply::Json(R"({"serviceURL":null})"), true, ""},
      {"blank value", Reply::Json(R"({"serviceURL":"  "})"), true, "  "},
      {"204", Reply::Json("", 204), false, addr + ": 204 No Content"},
      {"404 own phrase", Reply::Status(404, "", "Nope"), false, addr + ": 404 Nope"},
      {"201", Reply::Json(R"({"serviceURL":"http://x"})", 201), false, addr + ": 201 Created"},
      {"empty body", Reply::Json(""), false, "decode endpoints: unexpected end of JSON at byte 0"},
      {"not JSON", Reply::Json("{\"serviceURL\": nope}"), false, "decode endpoints: invalid JSON at byte 17"},
      {"number", Reply::Json(R"({"serviceURL":5})"), false, "decode endpoints: "},
      {"list", Reply::Json("[]"), false, "decode endpoints: "},
      {"over 1 MiB", Reply::Json(huge), false, kCut},
      {"exactly 1 MiB", Reply::Json(sized(kEndpointsBodyLimit)), true, "http://x"},
      {"1 MiB and a byte", Reply::Json(sized(kEndpointsBodyLimit + 1)), false, kCut},
  };
  for (const auto& c : cases) {
    s.d.script("GET", "/endpoints.json", c.reply);
    auto r = fetchRemoteEndpoints(addr, 5s);
    // Fatal, because the lines below read the value or the error and need the result to be in that
    // state.
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r ? *r : r.error().message());
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      const std::string& msg = r.error().message();
      EXPECT_EQ(msg.substr(0, c.want.size()), c.want) << c.name << ": " << msg.substr(0, 200);
      // One short line, never the document's own bytes.
      EXPECT_LT(msg.size(), 200u) << c.name;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << c.name;
      // The padding is all p, so a run of three would betray document text in the message.
      EXPECT_EQ(msg.find("ppp"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(s.d.lastRequest().header("Accept").value_or(""), "application/json");
}

TEST(Endpoints, RedirectIsFollowed) {
  DocServer s;
  s.d.script("GET", "/endpoints.json", Reply::Redirect("/moved.json"));
  s.d.script("GET", "/moved.json", Reply::Json(R"({"serviceURL":"http://moved:1"})"));
  auto r = fetchRemoteEndpoints(s.address(), 5s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "http://moved:1");
}

TEST(Endpoints, RedirectOffTheWebIsRefused) {
  DocServer s;
  for (const char* target : {"file:///etc/hostname", "ftp://127.0.0.1:1/endpoints.json"}) {
    s.d.script("GET", "/endpoints.json", Reply::Redirect(target));
    auto r = fetchRemoteEndpoints(s.address(), 5s);
    ASSERT_FALSE(r) << target;
    // rfind with position 0 can match only at the start, so this is a prefix test. The message
    // names the address asked for, not the redirect's target.
    EXPECT_EQ(r.error().message().rfind(s.address() + ": ", 0), 0u) << r.error().message();
  }
}

TEST(Endpoints, UnreachableOrSilentSite) {
  DocServer s;
  s.d.script("GET", "/endpoints.json", Reply::Stall(10s));
  auto start = std::chrono::steady_clock::now();
  auto r = fetchRemoteEndpoints(s.address(), 300ms);
  EXPECT_FALSE(r);
  // Well under the 10 s stall, so it was the limit that ended the call and not a late reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r.error().message().rfind(s.address() + ": ", 0), 0u);

  // Taken while the double runs; after Stop nothing listens on that port and the connect itself
  // fails.
  std::string closed = s.address();
  s.d.Stop();
  auto refused = fetchRemoteEndpoints(closed, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind(closed + ": ", 0), 0u);
}

// The whole fetch is bounded, not only the connect: a site that takes the
// connection and never answers ends at the time-out given (5 s unless told;
// a short one here, so the test does not wait 5 s of real time).
static_assert(kEndpointsTimeout == 5000ms);
TEST(Endpoints, FullTimeoutEndsASilentSite) {
  DocServer s;
  s.d.script("GET", "/endpoints.json", Reply::Stall(20s));
  // Two limits show that the argument is obeyed, not some fixed time.
  for (auto limit : {250ms, 600ms}) {
    auto start = std::chrono::steady_clock::now();
    Status st = loadRemoteEndpoints(s.address(), limit);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(st) << limit.count();
    EXPECT_GE(took, limit - 10ms);
    EXPECT_LT(took, limit + 3s);
    EXPECT_EQ(DefaultServiceURL(), "http://127.0.0.1:7070");
  }
}

// Load applies only non-blank values that the client would take.
TEST(Endpoints, LoadApplies) {
  DocServer s;
  const std::string before = DefaultServiceURL();
  // A blank value is no failure: the load succeeds and leaves the address alone. The value without
  // a scheme further down is reported as an error.
  s.d.script("GET", "/endpoints.json", Reply::Json(R"({"serviceURL":"  "})"));
  EXPECT_TRUE(loadRemoteEndpoints(s.address()));
  EXPECT_EQ(DefaultServiceURL(), before);

  s.d.script("GET", "/endpoints.json", Reply::Json(R"({"serviceURL":"localhost:7070"})"));
  Status bad = loadRemoteEndpoints(s.address());
  ASSERT_FALSE(bad);
  EXPECT_EQ(DefaultServiceURL(), before);

  s.d.script("GET", "/endpoints.json", Reply::Status(500, "down"));
  EXPECT_FALSE(loadRemoteEndpoints(s.address()));
  EXPECT_EQ(DefaultServiceURL(), before);

  // In a raw string \t and \n reach the JSON parser as escapes, which turns them into a real tab
  // and newline for the load to trim.
  s.d.script("GET", "/endpoints.json", Reply::Json(R"({"serviceURL":"\thttps://svc.example/api\n"})"));
  EXPECT_TRUE(loadRemoteEndpoints(s.address()));
  EXPECT_EQ(DefaultServiceURL(), "https://svc.example/api");
}

}  // namespace
}  // namespace kelvaro::config

/*
 * Checks how records cross the JSON boundary and how their times are read, written and compared.
 * JSON literals go through parse() into fromJson, while records go out through toJson and
 * dumpJson, whose exact text is compared. Damaged text takes the other entry, parseJson, which has
 * to return an error or a repaired document. The Times tests cover the RFC 3339 functions and the
 * started_at field, and the last test walks the range rule of AuditRange. Tests pass no state to
 * each other: each builds its own records, and the one that changes TZ does so through ScopedTz.
 */
#include "service/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "scoped_tz.h"

namespace kelvaro::service {
namespace {

// Throws on malformed text, so it suits only literals with valid syntax. A typo in a literal then
// ends the test with an exception instead of passing for a refused decode.
nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

TEST(Records, TeamDecodesStrictTypesAndLenientPresence) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Rows 0 and 4 are decoded again by index after the loop, so new rows belong at the end. The
  // large numbers sit one past their type: 18446744073709551616 is 2^64, too big for uint64_t, and
  // 9223372036854775808 is 2^63, too big for int64_t. 1.0 is refused although it is whole, because
  // only JSON integers count.
  const Case cases[] = {
      {R"({"id":7,"name":"ops","owner_id":3,"owner_name":"Lin","is_owner":true,"create_time":-5,
          "default":true,"admin":false,"term_admin":true,"member_scale":-1,"extra":{"x":1}})", true},
      {R"({})", true},
      {R"(null)", true},
      {R"({"id":null,"name":null,"is_owner":null})", true},
      {R"({"ID":7,"NAME":"ops","Member_Scale":3})", true},
      {R"({"id":"7"})", false},
      {R"({"id":-1})", false},
      {R"({"id":1.5})", false},
      {R"({"create_time":1.0})", false},
      {R"({"id":18446744073709551616})", false},
      {R"({"create_time":9223372036854775808})", false},
      {R"({"is_owner":1})", false},
      {R"({"name":5})", false},
      {R"([])", false},
      {R"("team")", false},
  };
  for (const auto& c : cases) {
    Team t;
    // Planted before the decode, because a fresh Team already has an empty name and the check
    // after a failure could not tell a cleared record from an untouched one.
    t.name = "stale";
    Status st = fromJson(parse(c.body), t);
    EXPECT_EQ(st.ok(), c.ok) << c.body;
    if (!st) {
      EXPECT_EQ(t.name, "") << "a failed decode leaves nothing usable: " << c.body;
    }
  }
  Team t;
  ASSERT_TRUE(fromJson(parse(cases[0].body), t));
  EXPECT_EQ(t.id, 7u);
  EXPECT_EQ(t.ownerName, "Lin");
  EXPECT_TRUE(t.isOwner && t.isDefault && t.termAdmin && !t.admin);
  EXPECT_EQ(t.createTime, -5);
  // member_scale -1 means no limit, while the 3 decoded into upper below is an ordinary limit.
  EXPECT_TRUE(t.unlimited());
  Team upper;
  ASSERT_TRUE(fromJson(parse(cases[4].body), upper));
  EXPECT_EQ(upper.id, 7u);
  EXPECT_EQ(upper.name, "ops");
  EXPECT_EQ(upper.memberScale, 3);
  EXPECT_FALSE(upper.unlimited());
}

TEST(Records, EveryKeyOfTheOtherRecordsIsRead) {
  // Fields of one type get different values, so that two keys swapped in the decoder would show up
  // in the comparison.
  Member m;
  ASSERT_TRUE(fromJson(parse(R"({"id":4,"name":"n","email":"e","owner":true,"phone":"p","user_title":"t",
                                 "create_time":10,"modify_time":-1})"),
                       m));
  EXPECT_TRUE(m.id == 4 && m.name == "n" && m.email == "e" && m.owner && m.phone == "p" && m.userTitle == "t" &&
              m.createTime == 10 && m.modifyTime == -1);
  Term t;
  // A port of -3 decodes, and so does 0 for the credential below: fromJson does not hold ports to
  // the range a socket could use.
  ASSERT_TRUE(fromJson(parse(R"({"id":5,"mark":"web","ip":"h","port":-3,"user":"u"})"), t));
  EXPECT_TRUE(t.id == 5 && t.mark == "web" && t.ip == "h" && t.port == -3 && t.user == "u");
  Credential c;
  ASSERT_TRUE(fromJson(parse(R"({"ip":"h","port":0,"user":"u","password":"pw"})"), c));
  EXPECT_TRUE(c.ip == "h" && c.port == 0 && c.user == "u" && c.password == "pw");
  PermSection sec;
  ASSERT_TRUE(fromJson(parse(R"({"code":3,"key":"k","title":"T","desc":"D",
      "holders":[{"id":6,"user_id":7,"name":"N","type":"team_owner","read_only":true}]})"),
                       sec));
  ASSERT_EQ(sec.holders.size(), 1u);
  // Refers into sec.holders, so it is valid only while that vector is not resized.
  const PermHolder& h = sec.holders[0];
  EXPECT_TRUE(sec.code == 3 && sec.key == "k" && sec.title == "T" && sec.desc == "D");
  EXPECT_TRUE(h.id == 6 && h.userId == 7 && h.name == "N" && h.type == "team_owner" && h.readOnly);
  CommandRecord r;
  ASSERT_TRUE(fromJson(parse(R"({"id":1,"user_id":2,"user_name":"un","term_id":3,"mark":"m","ip":"i",
      "ssh_user":"su","command":"c","output":"o","output_state":1,"started_at":"2026-01-02T08:00:00Z"})"),
                       r));
  EXPECT_TRUE(r.id == 1 && r.userId == 2 && r.userName == "un" && r.termId == 3 && r.mark == "m" && r.ip == "i" &&
              r.sshUser == "su" && r.command == "c" && r.output == "o" && r.outputState == 1 &&
              r.startedAt.isSet());
  EXPECT_FALSE(fromJson(parse(R"({"port":"22"})"), c));
  // Decodes into the very element h refers to, so h no longer holds the values checked above once
  // this has run.
  EXPECT_FALSE(fromJson(parse(R"({"read_only":"yes"})"), sec.holders[0]));
}

// 0 is the "no host" value everywhere: a host record must name a real one.
TEST(Records, HostWithoutAnIdentifierIsRefused) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Team accepts {} and null, but a Term does not: a missing, null or zero id all come to 0 and
  // fail. The second row shows that a key in another case counts as an id and that the top of the
  // uint64_t range is a real one.
  const Case cases[] = {
      {R"({"id":1,"mark":"web"})", true},
      {R"({"ID":18446744073709551615})", true},
      {R"({"id":0,"mark":"web","ip":"10.0.0.1","port":22,"user":"root"})", false},
      {R"({"mark":"web"})", false},
      {R"({"id":null,"mark":"web"})", false},
      {R"({})", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    Term t;
    t.mark = "stale";
    Status st = fromJson(parse(c.body), t);
    EXPECT_EQ(st.ok(), c.ok) << c.body;
    if (!st) {
      EXPECT_EQ(t.mark, "") << c.body;
    }
  }
}

TEST(Records, ExactKeyWinsOverCaseFoldedOne) {
  User u;
  // The folded key stands first in the text, and "Name" also sorts before "name" in a json object,
  // so a decoder that took the first match would yield "folded".
  ASSERT_TRUE(fromJson(parse(R"({"Name":"folded","name":"exact"})"), u));
  EXPECT_EQ(u.name, "exact");
}

TEST(Records, WideIdentifiersRoundTripExactly) {
  // 2^53 + 1 is the first whole number a double cannot hold. Passed through one, 9007199254740993
  // would come back as 9007199254740992, so the test fails if any step turns identifiers into
  // floating point.
  const uint64_t big = (uint64_t{1} << 53) + 1, max = std::numeric_limits<uint64_t>::max();
  // startedAt stays unset, so the text written for an unset time must also be accepted on the way
  // back.
  CommandRecord r;
  r.id = max;
  r.userId = big;
  r.termId = big + 2;
  std::string text = dumpJson(toJson(r));
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
  CommandRecord back;
  ASSERT_TRUE(fromJson(parse(text), back));
  EXPECT_EQ(back.id, max);
  EXPECT_EQ(back.userId, big);
  EXPECT_EQ(back.termId, big + 2);
}

TEST(Records, EncodingKeepsFieldOrderAndKeys) {
  Team t;
  t.id = 1;
  t.memberScale = -1;
  // A plain nlohmann::json sorts its keys and would put admin first. The expected text starts with
  // id, so the encoder has to keep insertion order. Empty strings, zeros and false are written out
  // as well, unlike in CommandInput.
  EXPECT_EQ(dumpJson(toJson(t)),
            R"({"id":1,"name":"","owner_id":0,"owner_name":"","is_owner":false,"create_time":0,)"
            R"("default":false,"admin":false,"term_admin":false,"member_scale":-1})");
  Member m;
  m.userTitle = "t";
  EXPECT_EQ(dumpJson(toJson(m)),
            R"({"id":0,"name":"","email":"","owner":false,"phone":"","user_title":"t","create_time":0,)"
            R"("modify_time":0})");
  // Filled by position: reordering the members of the struct would silently move these values to
  // other keys.
  TermInput in{"web", "10.0.0.1", 22, "root", "pw"};
  EXPECT_EQ(dumpJson(toJson(in)), R"({"mark":"web","ip":"10.0.0.1","port":22,"user":"root","password":"pw"})");
  ClientInfo ci{"linux", "amd64", "1.3.1", "Asia/Shanghai", ""};
  EXPECT_EQ(dumpJson(toJson(ci)),
            R"({"system":"linux","arch":"amd64","version":"1.3.1","timezone":"Asia/Shanghai","model":""})");
}

TEST(Records, CommandInputLeavesOutEmptyOutputAndFalseFlag) {
  CommandInput in;
  in.command = "ls";
  // The arguments are seconds, nanoseconds and offset from UTC in seconds.
  in.startedAt = Time::fromUnix(1767312000, 0, 0);
  EXPECT_EQ(dumpJson(toJson(in)), R"({"command":"ls","started_at":"2026-01-02T00:00:00Z"})");
  in.output = "a\n";
  in.outputSet = true;
  EXPECT_EQ(dumpJson(toJson(in)),
            R"({"command":"ls","output":"a\n","output_set":true,"started_at":"2026-01-02T00:00:00Z"})");
}

TEST(Records, InvalidUtf8IsReplacedNotThrown) {
  CommandInput in;
  in.command = "echo \xe4\xb8";  // a character cut in two
  // The explicit length takes "bin" plus the two bad bytes.
  in.output = std::string("bin\xff\xfe", 5);
  in.startedAt = Time::fromUnix(0);
  std::string text;
  // dump() in nlohmann::json throws on invalid UTF-8 by default, so dumpJson has to ask for
  // replacement.
  ASSERT_NO_THROW(text = dumpJson(toJson(in)));
  EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos);
  auto back = parseJson(text);
  ASSERT_TRUE(back);
  CommandInput decoded;
  ASSERT_TRUE(fromJson(*back, decoded));
  // Each bad byte becomes its own U+FFFD, so two bytes turn into two three-byte sequences.
  EXPECT_EQ(decoded.output, "bin\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Records, ParseJsonReplacesInvalidUtf8AndReportsSyntax) {
  // The parser refuses a raw 0xff inside a string, so the text must be repaired before it gets
  // there.
  auto ok = parseJson("{\"output\":\"a\xff\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["output"], "a\xef\xbf\xbd");
  auto bad = parseJson("{\"a\":");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, which makes it a prefix test; the same
  // idiom serves throughout these tests.
  EXPECT_EQ(bad.error().message().rfind("json: ", 0), 0u);
  // The library opens its own messages with a bracketed exception name, which must not reach the
  // caller.
  EXPECT_EQ(bad.error().message().find("[json.exception"), std::string::npos);
}

TEST(Records, LoneSurrogateEscapesDecodeToReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {R"({"output":"a\ud800b"})", "a" + fffd + "b"},
      {R"({"output":"\udc00"})", fffd},
      {R"({"output":"x\uD83D"})", "x" + fffd},
      {R"({"output":"\ud800\ud800\ude00"})", fffd + "\xf0\x90\x88\x80"},
      {R"({"output":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      {R"({"output":"\\ud800"})", "\\ud800"},
      {R"({"output":"\"\ud800"})", "\"" + fffd},
      {R"({"output":"\u00e9"})", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto j = parseJson(c.json);
    ASSERT_TRUE(j) << c.json << ": " << j.error().message();
    CommandRecord r;
    ASSERT_TRUE(fromJson(*j, r)) << c.json;
    EXPECT_EQ(r.output, c.want) << c.json;
  }
  // A key outside any string is left to the parser.
  EXPECT_FALSE(parseJson(R"({"a":1} \ud800)"));
}

TEST(Records, NestedListsMissingOrNullAreEmpty) {
  PermView v;
  ASSERT_TRUE(fromJson(parse(R"({"sections":[{"key":"k","holders":null},{"key":"j"}]})"), v));
  ASSERT_EQ(v.sections.size(), 2u);
  EXPECT_TRUE(v.sections[0].holders.empty());
  EXPECT_TRUE(v.members.empty());
  EXPECT_FALSE(fromJson(parse(R"({"sections":{}})"), v));
  // The bad id sits two lists deep, so a failure in one holder has to travel up through its
  // section and fail the whole view.
  EXPECT_FALSE(fromJson(parse(R"({"sections":[{"holders":[{"id":-2}]}]})"), v));
  Session s;
  ASSERT_TRUE(fromJson(parse(R"({"token":"t","user":{"id":9}})"), s));
  EXPECT_EQ(s.user.id, 9u);
  EXPECT_TRUE(s.teams.empty());
}

TEST(Times, ParseAndFormat) {
  struct Case {
    const char* in;
    bool ok;
    int64_t unix;
    int32_t nanos;
    int32_t offset;
    const char* out;  // written form
  };
  // Seconds round down and nanos count upward from them: 1969-12-31T23:59:59.9Z is -1 plus
  // 900000000, not 0 minus a tenth. An offset is subtracted to reach UTC, so 08:00 at -05:30 is
  // 13:30Z, which is 1767340800 + 19800 = 1767360600.
  const Case cases[] = {
      {"2026-01-02T08:00:00Z", true, 1767340800, 0, 0, "2026-01-02T08:00:00Z"},
      {"2026-01-02T08:00:00+08:00", true, 1767312000, 0, 28800, "2026-01-02T08:00:00+08:00"},
      {"2026-01-02T08:00:00.5Z", true, 1767340800, 500000000, 0, "2026-01-02T08:00:00.5Z"},
      {"2026-01-02T08:00:00.123456789-05:30", true, 1767360600, 123456789, -19800,
       "2026-01-02T08:00:00.123456789-05:30"},
      {"2026-01-02T08:00:00.120000000Z", true, 1767340800, 120000000, 0, "2026-01-02T08:00:00.12Z"},
      {"2026-01-02t08:00:00z", true, 1767340800, 0, 0, "2026-01-02T08:00:00Z"},
      {"1969-12-31T23:59:59.9Z", true, -1, 900000000, 0, "1969-12-31T23:59:59.9Z"},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0, 0, "2024-02-29T00:00:00Z"},
      {"2025-02-29T00:00:00Z", false, 0, 0, 0, ""},
      {"2026-01-02 08:00:00Z", false, 0, 0, 0, ""},
      {"2026-01-02T08:00:00", false, 0, 0, 0, ""},
      {"2026-01-02T24:00:00Z", false, 0, 0, 0, ""},
      {"2026-13-02T08:00:00Z", false, 0, 0, 0, ""},
      {"2026-01-02T08:00:00.Z", false, 0, 0, 0, ""},
      {"2026-01-02T08:00:00+0800", false, 0, 0, 0, ""},
      {"2026-01-02T08:00:00Zjunk", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_EQ(t.ok(), c.ok) << c.in;
    // A failed parse holds no value, so the fields below must not be touched.
    if (!c.ok) continue;
    EXPECT_EQ(t->unixSeconds, c.unix) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.out) << c.in;
  }
  auto t = parseRFC3339("2026-01-02T08:00:00.75+08:00");
  ASSERT_TRUE(t);
  // The fraction is cut off, not rounded: .75 does not carry into 08:00:01.
  EXPECT_EQ(formatRFC3339Seconds(*t), "2026-01-02T08:00:00+08:00");
  EXPECT_EQ(formatRFC3339(Time{}), "");
}

TEST(Times, StartedAtNullIsUnsetAndWrongTypeFails) {
  CommandRecord r;
  ASSERT_TRUE(fromJson(parse(R"({"started_at":null})"), r));
  EXPECT_FALSE(r.startedAt.isSet());
  EXPECT_FALSE(fromJson(parse(R"({"started_at":12})"), r));
  EXPECT_FALSE(fromJson(parse(R"({"started_at":"yesterday"})"), r));
  ASSERT_TRUE(fromJson(parse(R"({"started_at":"2026-01-02T08:00:00.5+08:00"})"), r));
  EXPECT_EQ(formatRFC3339(r.startedAt), "2026-01-02T08:00:00.5+08:00");
  // The zero instant is "no time", whatever offset it is written in.
  for (const char* zero : {"0001-01-01T00:00:00Z", "0001-01-01T08:00:00+08:00"}) {
    // On the first pass r still holds the 2026 time, so the check also shows that decoding the
    // zero instant clears an earlier value.
    ASSERT_TRUE(fromJson(nlohmann::json{{"started_at", zero}}, r)) << zero;
    EXPECT_FALSE(r.startedAt.isSet()) << zero;
  }
  // One nanosecond past the zero instant is a real time, so the test for zero must look at nanos
  // too.
  ASSERT_TRUE(fromJson(parse(R"({"started_at":"0001-01-01T00:00:00.000000001Z"})"), r));
  EXPECT_TRUE(r.startedAt.isSet());
}

TEST(Times, LocalCarriesTheZoneOffset) {
  // Must come before Time::local, which reads the process time zone. The instant is 08:00Z, hence
  // 16:00 at eight hours (28800 s) east.
  ScopedTz tz("Asia/Shanghai");
  Time t = Time::local(std::chrono::system_clock::from_time_t(1767340800));
  EXPECT_EQ(t.offsetSeconds, 28800);
  EXPECT_EQ(formatRFC3339(t), "2026-01-02T16:00:00+08:00");
}

TEST(AuditRangeRule, Table) {
  // aLater is a single nanosecond after a, the smallest range that passes.
  const Time unset, a = Time::fromUnix(100), b = Time::fromUnix(200), aLater = Time::fromUnix(100, 1);
  const Time aElsewhere = Time::fromUnix(100, 0, 3600);  // same instant, other offset
  struct Case {
    Time from, to;
    bool ok;
  };
  // An unset end leaves that side open. Two set ends must be strictly increasing, compared as
  // instants: a and aElsewhere print differently but are equal, so they are refused.
  const Case cases[] = {{unset, unset, true}, {unset, b, true}, {a, unset, true}, {a, b, true},
                        {a, aLater, true},    {a, a, false},    {a, aElsewhere, false}, {b, a, false}};
  for (const auto& c : cases) {
    Status st = AuditRange(c.from, c.to);
    EXPECT_EQ(st.ok(), c.ok) << formatRFC3339(c.from) << " .. " << formatRFC3339(c.to);
    if (!st) {
      // Equal instants get the same message as reversed ones.
      EXPECT_EQ(st.error().message(), "开始时间不能晚于结束时间");
    }
  }
}

}  // namespace
}  // namespace kelvaro::service

// The host screens' pure rules: search, grid metrics, port parsing, host
// lines and addresses, split picking, the delete question.
#include <gtest/gtest.h>

#include "desktop/hosts/hosts.h"

namespace kelvaro::desktop {
namespace {

Shared<Term> hosts(std::vector<Term> v) { return Shared<Term>(std::move(v)); }

std::vector<uint64_t> ids(const Shared<Term>& l) {
  std::vector<uint64_t> out;
  for (const Term& t : l) out.push_back(t.id);
  return out;
}

TEST(HostRules, FilterTerms) {
  const Shared<Term> list = hosts({{1, "web-01", "10.0.0.5", 22, "deploy"},
                                   {2, "db", "10.0.1.7", 2222, "root"},
                                   {3, "Ärzte", "192.168.10.0", 22, ""},
                                   {4, "İstanbul", "172.16.0.1", 22, ""},
                                   {5, "", "10.0.9.9", 22, "web"}});
  struct Case {
    const char* q;
    std::vector<uint64_t> want;
  } cases[] = {
      {"  WEB  ", {1}},              // lower-cased, then trimmed; user not searched
      {"10.0", {1, 2, 3, 5}},        // IP matches, input order
      {"root", {}},                  // user is not searched
      {"2222", {}},                  // nor the port
      {"ä", {3}},                    // Unicode lower-casing
      {"ÄRZTE", {3}},
      {"\u3000db\u00a0", {2}},       // ideographic and no-break space trimmed
      {"i̇stanbul", {4}},             // full mapping: İ lower-cases to i + combining dot
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(filterTerms(list, c.q)), c.want) << c.q;
  // A blank query gives back the list object itself.
  for (const char* q : {"", "   ", "\u3000"}) EXPECT_TRUE(filterTerms(list, q).same(list)) << q;
}

TEST(HostRules, CardGridMetrics) {
  const ui::Metric one{1, 1}, two{2, 2};
  struct Case {
    ui::Metric m;
    int width;
    size_t n;
    int cols, cardW, rows;
  } cases[] = {
      {one, 648, 4, 2, 291, 2},         // avail 600: (600+18)/(248) = 2; (600-18)/2
      {one, 478 + 48, 5, 2, 230, 3},    // avail 478 fits two at the minimum; 5 hosts, 3 rows
      {one, 477 + 48, 3, 1, 477, 3},    // avail 477: one column the whole width
      {one, 1200, 10, 4, 274, 3},       // avail 1152: 4 columns of (1152-54)/4
      {one, 10, 1, 1, 1, 1},            // avail at least 1
      {two, 1200, 2, 2, 534, 1},        // 2 px/dp: every dp doubles
      {one, 648, 0, 2, 291, 0},
  };
  for (const auto& c : cases) {
    cardGrid g = cardGridOf(c.m, c.width, c.n);
    EXPECT_EQ(g.cols, c.cols) << c.width;
    EXPECT_EQ(g.cardW, c.cardW) << c.width;
    EXPECT_EQ(g.rows, c.rows) << c.width;
  }
}

TEST(HostRules, ParsePort) {
  struct Case {
    const char* in;
    int64_t want;  // 0: "端口不正确"
  } cases[] = {
      {"", 22},    {"   ", 22},  {" 2222 ", 2222}, {"+22", 22},   {"022", 22},  {"\t80", 80}, {"65535", 65535},
      {"\u300022\u3000", 22},   {"1", 1},         {"0", 0},     {"65536", 0}, {"-1", 0},    {"22a", 0},
      {"abc", 0},  {"+", 0},    {"-", 0},         {"99999999999999999999", 0}, {"2 2", 0},  {"0x16", 0},
      {"-0", 0},   {"+-1", 0},  {"２２", 0},
  };
  for (const auto& c : cases) {
    auto r = parsePort(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "端口不正确") << c.in;
    }
  }
}

TEST(HostRules, TermInputTrimsAllButThePassword) {
  auto in = termInput(" web ", " 10.0.0.1 ", " 2222 ", "\u3000root ", " p w ");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->mark, "web");
  EXPECT_EQ(in->ip, "10.0.0.1");
  EXPECT_EQ(in->port, 2222);
  EXPECT_EQ(in->user, "root");
  EXPECT_EQ(in->password, " p w ");
  // The port is checked first and its error is the only one.
  auto bad = termInput("", "", "x", "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "端口不正确");
  // Nothing else is checked: the service decides.
  EXPECT_TRUE(termInput("", "", "", "", ""));
}

TEST(HostRules, HostLinesAndAddresses) {
  struct Case {
    Term t;
    const char* line;
    const char* addr;
  } cases[] = {
      {{1, "m", "1.2.3.4", 22, "u"}, "u@1.2.3.4", "u@1.2.3.4:22"},
      {{1, "m", "1.2.3.4", 0, "u"}, "u@1.2.3.4", "u@1.2.3.4"},
      {{1, "m", "1.2.3.4", 2222, ""}, "1.2.3.4", "1.2.3.4:2222"},
      {{1, "m", "1.2.3.4", -1, ""}, "1.2.3.4", "1.2.3.4"},
      {{1, "m", "%s%n", 22, "%d"}, "%d@%s%n", "%d@%s%n:22"},  // taken as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostLine(c.t), c.line);
    EXPECT_EQ(hostAddr(c.t), c.addr);
  }
}

TEST(HostRules, ToggleSplitSequences) {
  struct Case {
    std::vector<uint64_t> presses;
    std::vector<uint64_t> want;
  } cases[] = {
      {{1, 2, 3, 1}, {2, 3}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4}},  // the fifth is refused
      {{1, 2, 3, 4, 5, 1, 5}, {2, 3, 4, 5}},
      {{1, 1}, {}},
      {{4, 3, 2}, {4, 3, 2}},  // picking order, not list order
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> sel;
    for (uint64_t id : c.presses) toggleSplit(sel, id);
    EXPECT_EQ(sel, c.want);
  }
  EXPECT_EQ(splitHint(0), "请选择 2～4 台服务器，按选择顺序排列（已选 0/4）");
  EXPECT_EQ(splitHint(3), "请选择 2～4 台服务器，按选择顺序排列（已选 3/4）");
}

TEST(HostRules, ConfirmText) {
  EXPECT_EQ(hostConfirmText("web"), "确定删除主机「web」？");
  EXPECT_EQ(hostConfirmText("1.2.3.4"), "确定删除主机「1.2.3.4」？");
  EXPECT_EQ(hostConfirmText(""), "确定删除主机「该主机」？");
  EXPECT_EQ(hostConfirmText("%s"), "确定删除主机「%s」？");
}

}  // namespace
}  // namespace kelvaro::desktop

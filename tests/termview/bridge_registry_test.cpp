// Session registry, page URL and hook hand-off of the bridge, in process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "bridge_fakes.h"
#include "termview/bridge.h"
#include "termview/bridge_state.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {
namespace {

using testing::FakeTerminal;
using namespace std::chrono_literals;

std::unique_ptr<Bridge> startBridge() {
  auto b = Bridge::Start();
  if (!b) ADD_FAILURE() << b.error().message();
  return std::move(b).value();
}

// Without a '?' find returns npos, which wraps to 0, and the whole string comes back.
std::string queryOf(const std::string& url) { return url.substr(url.find('?') + 1); }

// Compares the full query text, so the order of the keys and the escaping are fixed too, not just
// the decoded values.
TEST(BridgeUrl, PageUrlTable) {
  auto b = startBridge();
  struct Case {
    std::vector<Pane> panes;
    // "%s" stands for the SID list as the URL carries it.
    std::string query;
  };
  // The rows pin these rules: hosts and SIDs are joined with an escaped comma and titles with an
  // escaped newline; several panes get a label ending in their count, a single one its title; an
  // empty title drops the label but keeps "title=". A newline inside a title becomes a space,
  // since newlines separate the panes. The last row checks that the largest 64-bit host survives
  // in full.
  std::vector<Case> cases = {
      {{{nullptr, "web", 1, 12}, {nullptr, "db", 1, 34}},
       "host=12%2C34&label=%E5%88%86%E5%B1%8F+%C3%972&sid=%s&title=web%0Adb"},
      {{{nullptr, "two\nwords", 1, 7}}, "host=7&label=two+words&sid=%s&title=two+words"},
      {{{nullptr, "", 1, 3}}, "host=3&sid=%s&title="},
      {{{nullptr, "a", 1, 1}, {nullptr, "b", 1, 2}, {nullptr, "c", 1, 3}},
       "host=1%2C2%2C3&label=%E5%88%86%E5%B1%8F+%C3%973&sid=%s&title=a%0Ab%0Ac"},
      {{{nullptr, "web 1/α~x", 9, 18446744073709551615ull}},
       "host=18446744073709551615&label=web+1%2F%CE%B1~x&sid=%s&title=web+1%2F%CE%B1~x"},
  };
  const std::regex sidRe("^[0-9a-f]{32}$");
  for (const auto& c : cases) {
    auto url = b->AttachPanes(c.panes);
    ASSERT_TRUE(url) << url.error().message();
    ASSERT_TRUE(url->starts_with("http://" + b->Addr() + "/?")) << *url;
    auto sids = sidsFromPage(*url);
    ASSERT_EQ(sids.size(), c.panes.size());
    std::string joined;
    for (size_t i = 0; i < sids.size(); ++i) {
      EXPECT_TRUE(std::regex_match(sids[i], sidRe)) << sids[i];
      // SIDs are random, so the expected text is built from the ones just returned, joined as the
      // URL joins them: two SIDs give the first, "%2C", then the second.
      joined += (i ? "%2C" : "") + sids[i];
      auto s = b->state()->lookup(sids[i]);
      ASSERT_TRUE(s);
      // The sessions must line up with the panes: the SID at position i belongs to pane i, which
      // the page relies on to match its split views with hosts and titles.
      EXPECT_EQ(s->meta().host, c.panes[i].host);
      EXPECT_EQ(s->meta().title, cleanTitle(c.panes[i].title));
    }
    std::string want = c.query;
    want.replace(want.find("%s"), 2, joined);
    EXPECT_EQ(queryOf(*url), want);
  }
}

TEST(BridgeUrl, EmptyPaneListRegistersNothing) {
  auto b = startBridge();
  auto url = b->AttachPanes({});
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "没有可连接的主机");
  // The failed call must not leave a session behind, as no page would ever come to hold it.
  EXPECT_EQ(b->state()->sessionCount(), 0u);
}

TEST(BridgeUrl, SidsAreDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto sid = newSID();
    ASSERT_TRUE(sid);
    ASSERT_EQ(sid->size(), 32u);
    seen.insert(*sid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(BridgeUrl, SplitAndQueryDecoding) {
  // Blanks around an entry are trimmed and empty entries dropped, so stray commas do no harm.
  EXPECT_EQ(splitSIDs("a,, b ,c,"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitSIDs("").empty());
  EXPECT_TRUE(splitSIDs(" , ").empty());
  // Decoding comes before splitting: "x%2C+y" turns into "x, y" and then into x and y. Only the
  // first sid pair counts, so z is ignored.
  EXPECT_EQ(sidsFromPage("http://127.0.0.1:1/?host=1&sid=x%2C+y&sid=z"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(sidsFromPage("not a url").empty());
  EXPECT_TRUE(sidsFromPage("http://127.0.0.1:1/?host=1").empty());
  EXPECT_EQ(queryUnescape("a+b%2c%E5%88%86"), std::optional<std::string>("a b,分"));
  // A percent sign needs two hex digits after it; otherwise the whole string is refused, not
  // passed through in part.
  EXPECT_FALSE(queryUnescape("%zz"));
  EXPECT_FALSE(queryUnescape("abc%4"));
  // A pair that does not decode is skipped, the rest stays.
  auto q = parseQuery("bad=%zz&sid=ok&&=x&flag");
  EXPECT_EQ(firstValue(q, "sid"), std::optional<std::string>("ok"));
  EXPECT_FALSE(firstValue(q, "bad"));
  // A name without "=" is present with an empty value, which differs from a missing name.
  EXPECT_EQ(firstValue(q, "flag"), std::optional<std::string>(""));
  // A space becomes "+", and "-", "_", "." and "~" stay as they are, while "*" is escaped.
  EXPECT_EQ(queryEscape("a b,\n-_.~*"), "a+b%2C%0A-_.~%2A");
}

// An attached page as the registry tests need it: sids[i] and terms[i] belong to the same pane.
struct Window {
  std::string url;
  std::vector<std::string> sids;
  std::vector<std::shared_ptr<FakeTerminal>> terms;
};

// Pane i is titled "p" plus i and gets host 10 + i on team 1; later checks for "p0" and host 10
// rest on this.
Window attach(Bridge& b, int panes) {
  Window w;
  std::vector<Pane> list;
  for (int i = 0; i < panes; ++i) {
    w.terms.push_back(std::make_shared<FakeTerminal>());
    list.push_back({w.terms.back(), "p" + std::to_string(i), 1, static_cast<uint64_t>(10 + i)});
  }
  auto url = b.AttachPanes(list);
  EXPECT_TRUE(url);
  w.url = *url;
  w.sids = sidsFromPage(w.url);
  return w;
}

TEST(BridgeRegistry, HoldIsAllOrNone) {
  auto b = startBridge();
  auto& st = *b->state();
  auto w = attach(*b, 2);
  // One unknown SID: nothing is marked, so the real ones can still be held.
  EXPECT_FALSE(st.markHeld({w.sids[0], "00000000000000000000000000000000"}));
  // The real SID came first in the list, so marking entries one by one before all were checked
  // would show here.
  EXPECT_FALSE(st.lookup(w.sids[0])->held);
  EXPECT_TRUE(st.markHeld({w.sids[0]}));
  // One already held: the other is not marked either.
  EXPECT_FALSE(st.markHeld({w.sids[1], w.sids[0]}));
  // Again the free SID came before the one that makes the call fail, so a partial mark would be
  // left on it.
  EXPECT_FALSE(st.lookup(w.sids[1])->held);
  EXPECT_TRUE(st.markHeld({w.sids[1]}));
}

TEST(BridgeRegistry, ExpiryDropsOnlyUnheldSessions) {
  auto b = startBridge();
  auto unheld = attach(*b, 2);
  auto held = attach(*b, 1);
  ASSERT_TRUE(b->state()->markHeld(held.sids));
  // Both pages get the same delay, one right after the other, so the closing of the unheld
  // terminals also shows that the held page's expiry is about due.
  b->ExpireUnlessHeld(unheld.url, 500ms);
  b->ExpireUnlessHeld(held.url, 500ms);
  EXPECT_TRUE(b->state()->lookup(unheld.sids[0])) << "expiry must not act before its delay";
  for (auto& t : unheld.terms) EXPECT_TRUE(t->waitClosed());
  // Looking up right after the terminals closed relies on the sessions leaving the table before
  // their terminals are closed.
  EXPECT_FALSE(b->state()->lookup(unheld.sids[0]));
  EXPECT_FALSE(b->state()->lookup(unheld.sids[1]));
  // Leaves time for the held page's expiry to run; without the pause the checks below could pass
  // simply because it had not fired yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(b->state()->lookup(held.sids[0]));
  EXPECT_EQ(held.terms[0]->closeCount(), 0);
}

TEST(BridgeRegistry, DropPageDropsHeldSessionsAndCloseEmptiesTable) {
  auto b = startBridge();
  auto w1 = attach(*b, 2);
  auto w2 = attach(*b, 1);
  ASSERT_TRUE(b->state()->markHeld(w1.sids));
  b->DropPage(w1.url);
  // No wait here: DropPage must have closed the terminals by the time it returns, unlike expiry,
  // which works in the background. Being held doesn't protect a session from it.
  for (auto& t : w1.terms) EXPECT_EQ(t->closeCount(), 1);
  EXPECT_FALSE(b->state()->lookup(w1.sids[0]));
  b->DropPage("garbage");  // nothing to do
  EXPECT_TRUE(b->state()->lookup(w2.sids[0]));

  b->Close();
  EXPECT_EQ(w2.terms[0]->closeCount(), 1);
  EXPECT_EQ(b->state()->sessionCount(), 0u);
  EXPECT_FALSE(b->state()->lookup(w2.sids[0]));
  b->Close();  // idempotent
  // The count staying at 1 shows that the second Close found nothing left to close.
  EXPECT_EQ(w2.terms[0]->closeCount(), 1);
  // The listener is gone.
  EXPECT_FALSE(testing::canConnect(b->Addr()));
}

TEST(BridgeRegistry, ReplaceAndReleaseKeepTheNewerTerminal) {
  auto b = startBridge();
  auto w = attach(*b, 1);
  auto s = b->state()->lookup(w.sids[0]);
  auto old = w.terms[0];
  auto fresh = std::make_shared<FakeTerminal>();
  s->replace(fresh, 99, "");
  EXPECT_EQ(old->closeCount(), 1);
  EXPECT_EQ(s->meta().host, 99u);
  EXPECT_EQ(s->meta().title, "p0") << "an empty title keeps the old one";
  // Replacing a terminal with itself must update only host and title; closing the "old" one would
  // kill the shell in use.
  s->replace(fresh, 99, "new");  // same terminal: not closed
  EXPECT_EQ(fresh->closeCount(), 0);
  EXPECT_EQ(s->meta().title, "new");
  // The old socket ending releases the old terminal: the new one stays.
  b->state()->release(w.sids[0], old);
  // release acts only if the given terminal is still the session's current one. A socket that ends
  // late, after a switch, would otherwise take the new shell down with it.
  EXPECT_EQ(s->current(), fresh);
  b->state()->release(w.sids[0], fresh);
  EXPECT_EQ(s->current(), nullptr);
  EXPECT_EQ(fresh->closeCount(), 1);
  // begin admits one operation at a time: the second call is refused until end is called, after
  // which it succeeds again.
  EXPECT_TRUE(s->begin());
  EXPECT_FALSE(s->begin());
  s->end();
  EXPECT_TRUE(s->begin());
}

// A shell's Close may block on the network; closing one under the bridge
// lock or its session's lock would stall every route meanwhile. This
// terminal checks, from another thread, that both locks are free while it
// is being closed.
class LockProbingTerminal : public FakeTerminal {
 public:
  LockProbingTerminal(std::shared_ptr<Bridge::State> st) : st(std::move(st)) {}
  Status Close() override {
    // A session already destroyed has no lock to test, so then nothing is probed and the close
    // just goes ahead.
    if (auto s = session.lock()) {
      auto probe = std::make_shared<std::promise<void>>();
      // The probe needs its own thread, as the closing thread may be the one holding a lock. It is
      // detached because joining it would hang in exactly the case being looked for. It owns
      // copies of the state, the session and the promise, so it may outlive this call.
      std::thread([st = st, s, probe] {
        (void)st->sessionCount();  // the bridge lock
        (void)s->meta();           // the session lock
        probe->set_value();
      }).detach();
      // With both locks free the probe answers almost at once; 2 s without an answer counts as a
      // lock held during the close.
      if (probe->get_future().wait_for(2s) != std::future_status::ready) ++closedUnderLock;
    }
    // Comes after the probe on purpose: this raises the close count that waitClosed looks at, so
    // whoever sees the terminal closed also sees the final closedUnderLock.
    return FakeTerminal::Close();
  }
  std::shared_ptr<Bridge::State> st;
  std::weak_ptr<Session> session;  // weak: the session holds this terminal
  std::atomic<int> closedUnderLock{0};
};

// Walks through five ways a terminal gets closed: page drop, expiry, release by a socket,
// replacement and closing the bridge. Each uses its own session and probe, so a failure in one
// doesn't hide another.
TEST(BridgeRegistry, TerminalsAreClosedOutsideAllLocks) {
  auto b = startBridge();
  auto st = b->state();
  std::vector<std::shared_ptr<LockProbingTerminal>> terms;
  auto attachProbe = [&] {
    auto t = std::make_shared<LockProbingTerminal>(st);
    auto url = b->AttachPanes({{t, "p", 1, 1}});
    EXPECT_TRUE(url);
    auto sid = sidsFromPage(*url)[0];
    // Can be set only now, because the SID and its session come into being with AttachPanes; it
    // must precede the action that closes the terminal.
    t->session = st->lookup(sid);
    terms.push_back(t);
    return std::make_pair(*url, sid);
  };
  auto [dropUrl, dropSid] = attachProbe();
  b->DropPage(dropUrl);
  auto [expUrl, expSid] = attachProbe();
  b->ExpireUnlessHeld(expUrl, 1ms);
  auto [relUrl, relSid] = attachProbe();
  st->release(relSid, terms.back());
  auto [repUrl, repSid] = attachProbe();
  st->lookup(repSid)->replace(std::make_shared<FakeTerminal>(), 2, "");
  auto [closeUrl, closeSid] = attachProbe();
  b->Close();
  for (auto& t : terms) {
    // Expiry closes in the background, so its terminal may still be in its probe here; the 5 s
    // wait is longer than the probe's 2 s.
    EXPECT_TRUE(t->waitClosed());
    EXPECT_EQ(t->closedUnderLock, 0);
  }
}

TEST(BridgeRegistry, HookGetsCommandsInTasksOfTheirOwn) {
  auto b = startBridge();
  auto w = attach(*b, 1);
  auto s = b->state()->lookup(w.sids[0]);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::tuple<uint64_t, uint64_t, Command>> got;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  b->SetCommandHook([&, open](uint64_t team, uint64_t host, const Command& c) {
    // Waits before taking mu, so the stuck call can't block the other hook calls from recording
    // theirs.
    if (c.text == "slow") open.wait();
    std::lock_guard lock(mu);
    got.emplace_back(team, host, c);
    cv.notify_all();
  });

  auto cmd = [](std::string text, uint64_t seq) {
    Command c;
    c.text = std::move(text);
    c.seq = seq;
    return c;
  };
  Command slow = cmd("slow", 1), blank = cmd(" \t\n", 2), ls = cmd("ls", 3);
  b->state()->emitCommands(s, {slow, blank, ls});  // must not wait for the slow hook
  // Switches the host from 10 to 77 between the commands and the echoes. The commands must keep
  // the host they were emitted under, even the slow one, whose hook call finishes after the
  // switch.
  s->replace(std::make_shared<FakeTerminal>(), 77, "");
  b->state()->emitEchoes(s, {Echo{1, ""}, Echo{3, "out"}});
  b->state()->emitCommands(nullptr, {ls});  // a missing session: nothing
  {
    std::unique_lock lock(mu);
    // The three are "ls" and both echoes. They can arrive only if each hook call runs apart from
    // the slow one, which is still waiting at the gate.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return got.size() == 3; }));
  }
  gate.set_value();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return got.size() == 4; }));
  // Gives an unwanted fifth call, from the blank command or the missing session, time to show up
  // before the count is checked.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(got.size(), 4u) << "the blank command never reaches the hook";
  // Calls may arrive in any order, so they are looked up by sequence number plus the echo flag;
  // the number alone is not enough, as 1 and 3 each occur both as a command and as an echo.
  std::map<std::pair<uint64_t, bool>, std::tuple<uint64_t, uint64_t, Command>> bySeq;
  for (auto& g : got) bySeq[{std::get<2>(g).seq, std::get<2>(g).echo}] = g;
  EXPECT_EQ(std::get<1>(bySeq[{3, false}]), 10u);
  EXPECT_EQ(std::get<2>(bySeq[{3, false}]).text, "ls");
  EXPECT_EQ(std::get<1>(bySeq[{1, false}]), 10u);
  // Echoes after the switch carry the new host; an empty echo still goes.
  auto& e1 = std::get<2>(bySeq[{1, true}]);
  EXPECT_EQ(std::get<1>(bySeq[{1, true}]), 77u);
  // An echo reaches the hook as a Command with just its sequence number, flag and output filled
  // in; text, time and the other flags keep their defaults, so a hook must match it to its command
  // by seq.
  EXPECT_TRUE(e1.echo);
  EXPECT_EQ(e1.output, "");
  EXPECT_EQ(e1.text, "");
  EXPECT_FALSE(e1.outputSet);
  EXPECT_FALSE(e1.echoWait);
  EXPECT_EQ(e1.at, std::chrono::system_clock::time_point{});
  EXPECT_EQ(std::get<2>(bySeq[{3, true}]).output, "out");
  EXPECT_EQ(std::get<0>(bySeq[{3, true}]), 1u);
}

}  // namespace
}  // namespace kelvaro::termview

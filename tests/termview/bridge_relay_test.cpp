// The relay's queue, batching, interrupt discarding, prompt tests and page
// messages, without sockets: the writer's sink is injected.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bounded_wait.h"
#include "termview/relay.h"

namespace kelvaro::termview {
namespace {

using namespace std::chrono_literals;
using testing::waitFuture;

TEST(RelayPrompt, PromptLines) {
  struct Case {
    std::string line;
    bool prompt;
  };
  const std::vector<Case> cases = {
      {"user@h:~$ ", true},
      {"root@h:/#", true},
      {"[x]#", true},
      {"plain#", false},
      {"> ", true},
      {"❯", true},
      {"➜", true},
      {"~ % ", true},
      {"$", true},
      {"   \t$ \r\n", true},
      {"\x1b[1;32muser@h\x1b[0m:~$ ", true},
      {std::string(255, 'x') + "$ ", false},  // 257 bytes
      {std::string(254, 'x') + "$ ", true},   // 256 bytes
      {"^C", false},
      {"", false},
      {"   ", false},
      {"hello", false},
      {"$ \t", true},  // trailing tabs go, the blank stays
  };
  for (const auto& c : cases) EXPECT_EQ(isPromptLine(c.line), c.prompt) << "[" << c.line << "]";
}

TEST(RelayPrompt, CtrlCEchoAndLines) {
  EXPECT_TRUE(isCtrlCEcho("^C"));
  EXPECT_TRUE(isCtrlCEcho(" ^C\r\n"));
  EXPECT_TRUE(isCtrlCEcho("\x03"));
  EXPECT_TRUE(isCtrlCEcho("\x1b[31m^C\x1b[0m\r\n"));
  EXPECT_FALSE(isCtrlCEcho("^C^C"));
  EXPECT_FALSE(isCtrlCEcho("x^C"));

  auto l = lastNonEmptyLine("a\r\nbc\r\n\r\n");
  EXPECT_EQ(l.start, 3u);
  EXPECT_EQ(l.line, "bc");
  l = lastNonEmptyLine("a\n   \n");
  EXPECT_EQ(l.line, "   ") << "a blank-only line counts";
  l = lastNonEmptyLine("\r\n");
  EXPECT_EQ(l.start, 0u);
  EXPECT_EQ(l.line, "");

  EXPECT_EQ(promptStart("junk\r\n^C\r\nuser@h:~$ "), std::optional<size_t>(6));
  EXPECT_EQ(promptStart("junk\r\nuser@h:~$ "), std::optional<size_t>(6));
  EXPECT_EQ(promptStart("user@h:~$ "), std::optional<size_t>(0));
  EXPECT_EQ(promptStart("junk\r\nmore"), std::nullopt);
}

TEST(RelayPrompt, PromptTailWalksBackAtMostTwoLines) {
  // The prompt is split over two chunks: both are joined.
  EXPECT_EQ(promptTail({"line1\r\nline2\r\n", "^C\r\nuser@", "h:~$ "}), "^C\r\nuser@h:~$ ");
  // No prompt at the end: empty.
  EXPECT_EQ(promptTail({"user@h:~$ ", "ls\r\nfile\r\n"}), "");
  // The walk stops after more than one line feed, so an older "^C" is not reached.
  EXPECT_EQ(promptTail({"^C\r\n", "x\r\n", "user@h:~$ "}), "user@h:~$ ");
  EXPECT_EQ(promptTail({}), "");
}

TEST(RelayMsg, ClientMessages) {
  auto msg = [](std::string_view text) {
    auto r = parseClientMsg(text);
    EXPECT_TRUE(r) << text << ": JSON, so not an error";
    return r ? *r : std::nullopt;
  };
  auto m = msg(R"({"t":"D","d":"ls\r"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->t, "D");
  EXPECT_EQ(m->d, "ls\r");
  m = msg(R"({"t":"S","c":120,"r":40,"x":[1]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->c, 120);
  EXPECT_EQ(m->r, 40);
  m = msg(R"({"t":"S","c":-3,"r":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->c, -3);
  EXPECT_EQ(m->r, 0);
  // JSON of the wrong shape: skipped.
  for (const char* skip : {"[1]", "\"D\"", "3", R"({"t":"DD"})", R"({"d":"x"})", R"({"t":1})", R"({"t":"D","d":5})",
                           R"({"t":"S","c":1.5})", R"({"t":"S","c":"80"})", R"({"t":"S","c":99999999999})",
                           R"({"t":"é"})", R"({"t":"D","d":"a\ud83d"})", R"({"t":"D","d":"\ude00b"})",
                           R"({"t":"D","d":"\ud83d\u0041"})"})
    EXPECT_FALSE(msg(skip)) << skip;
  // A whole surrogate pair is one character.
  m = msg(R"({"t":"D","d":"\ud83d\ude00"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->d, "\xF0\x9F\x98\x80");
  // Not JSON at all: an error, which ends the socket.
  for (const char* bad : {"", "not json", R"({"t":"D")", "{\"t\":\"D\",\"d\":\"\xff\"}", R"({"t":"D"} x)",
                          R"({"t":"D","d":"\\ud800)"})
    EXPECT_FALSE(parseClientMsg(bad)) << bad;
  // An escaped backslash before "ud800" is no surrogate.
  m = msg(R"({"t":"D","d":"\\ud800"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->d, "\\ud800");
  // The acknowledgement of drawn output.
  m = msg(R"({"t":"A","n":65536})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->n, 65536);
  m = msg(R"({"t":"A","n":9007199254740991})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->n, 9007199254740991);
  for (const char* skip : {R"({"t":"A","n":-1})", R"({"t":"A","n":1.5})", R"({"t":"A","n":"5"})",
                           R"({"t":"A","n":18446744073709551615})"})
    EXPECT_FALSE(msg(skip)) << skip;
}

// The writer's side of a relay, collecting every message.
struct Sink {
  std::vector<std::string> msgs;
  Relay::Sink fn() {
    return [this](std::string_view b) -> Status {
      msgs.emplace_back(b);
      return {};
    };
  }
};

TEST(RelayQueue, BatchingJoinsSmallChunksOnly) {
  Relay r;
  ASSERT_TRUE(r.enqueue(0, std::string(100, 'a')));
  ASSERT_TRUE(r.enqueue(0, std::string(100, 'b')));
  auto b = r.takeBatch();
  EXPECT_EQ(b.bytes, std::string(100, 'a') + std::string(100, 'b'));
  EXPECT_FALSE(b.breakDue);
  EXPECT_FALSE(b.finished);

  ASSERT_TRUE(r.enqueue(0, std::string(40000, 'c')));
  ASSERT_TRUE(r.enqueue(0, std::string(10, 'd')));
  EXPECT_EQ(r.takeBatch().bytes.size(), 40000u) << "a large chunk goes alone";
  EXPECT_EQ(r.takeBatch().bytes, std::string(10, 'd'));

  // Joining stops once the batch reaches 32768; the last chunk may pass it.
  ASSERT_TRUE(r.enqueue(0, std::string(30000, 'e')));
  ASSERT_TRUE(r.enqueue(0, std::string(10000, 'f')));
  ASSERT_TRUE(r.enqueue(0, std::string(5, 'g')));
  EXPECT_EQ(r.takeBatch().bytes.size(), 40000u);
  EXPECT_EQ(r.takeBatch().bytes, "ggggg");
  EXPECT_EQ(r.queuedBytes(), 0u);
}

TEST(RelayQueue, WriterDrainsEverythingBeforeFinishing) {
  Relay r;
  Sink sink;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.enqueue(0, std::string(40000, 'a' + i)));
  r.finish();
  EXPECT_FALSE(r.enqueue(0, "late")) << "closed";
  r.writeSocket(sink.fn());
  ASSERT_EQ(sink.msgs.size(), 3u);
  EXPECT_EQ(sink.msgs[2], std::string(40000, 'c'));
  EXPECT_TRUE(r.atLineStart == false);
}

TEST(RelayQueue, FailedWriteEndsTheWriter) {
  Relay r;
  ASSERT_TRUE(r.enqueue(0, std::string(40000, 'a')));
  ASSERT_TRUE(r.enqueue(0, std::string(40000, 'b')));
  int calls = 0;
  r.writeSocket([&](std::string_view) -> Status {
    ++calls;
    return Error("broken pipe");
  });
  EXPECT_EQ(calls, 1);
}

TEST(RelayDiscard, InterruptCutsTheQueueAndBreaksTheLine) {
  Relay r;
  Sink sink;
  ASSERT_TRUE(r.writeTerm(sink.fn(), "partial output"));
  ASSERT_TRUE(r.enqueue(0, "queued junk\r\nmore junk"));
  int64_t staleGen = r.filterOutput("read before the interrupt").gen;
  r.beginDiscard();
  EXPECT_TRUE(r.discarding);
  EXPECT_EQ(r.outputGen, 1);
  EXPECT_EQ(r.queuedBytes(), 0u);
  // A chunk filtered before the interrupt is dropped at the queue.
  ASSERT_TRUE(r.enqueue(staleGen, "read before the interrupt"));
  EXPECT_EQ(r.queuedBytes(), 0u);
  // While discarding: output without a prompt is dropped, a "^C" echo passes
  // and discarding goes on, a prompt passes from its start and ends it.
  EXPECT_FALSE(r.filterOutput("flood line\r\nflood").pass);
  auto echo = r.filterOutput("^C\r\n");
  EXPECT_TRUE(echo.pass);
  EXPECT_EQ(echo.bytes, "^C\r\n");
  EXPECT_TRUE(r.discarding);
  auto prompt = r.filterOutput("tail of flood\r\nuser@h:~$ ");
  EXPECT_TRUE(prompt.pass);
  EXPECT_EQ(prompt.bytes, "user@h:~$ ");
  EXPECT_FALSE(r.discarding);
  EXPECT_TRUE(prompt.freshLine);
  ASSERT_TRUE(r.enqueue(prompt.gen, std::string(prompt.bytes), prompt.freshLine));
  r.finish();
  r.writeSocket(sink.fn());
  ASSERT_EQ(sink.msgs.size(), 3u);
  EXPECT_EQ(sink.msgs[1], "\r\n") << "the break comes first since the last byte was no line feed";
  EXPECT_EQ(sink.msgs[2], "user@h:~$ ");
}

TEST(RelayDiscard, PromptAlreadyQueuedIsKept) {
  Relay r;
  Sink sink;
  ASSERT_TRUE(r.writeTerm(sink.fn(), "done\n"));
  ASSERT_TRUE(r.enqueue(0, std::string(5000, 'x') + "\r\n"));
  ASSERT_TRUE(r.enqueue(0, "^C\r\nuser@h:~$ "));
  r.beginDiscard();
  EXPECT_FALSE(r.discarding) << "the queue ended in a prompt";
  EXPECT_FALSE(r.pendingBreak) << "the last byte written was a line feed";
  r.beginDiscard();  // a second interrupt raises the generation again
  EXPECT_EQ(r.outputGen, 2);
  r.finish();
  r.writeSocket(sink.fn());
  ASSERT_EQ(sink.msgs.size(), 2u);
  EXPECT_EQ(sink.msgs[1], "^C\r\nuser@h:~$ ");
}

// What the page shows when an interrupt cuts a flood, with the shell's
// output after it arriving in the chunks given, passed as the reader does.
std::string afterInterrupt(std::string_view shown, const std::vector<std::string>& chunks) {
  Relay r;
  Sink sink;
  if (!shown.empty()) { EXPECT_TRUE(r.writeTerm(sink.fn(), shown)); }
  r.beginDiscard();
  for (const auto& c : chunks) {
    auto f = r.filterOutput(c);
    if (f.pass) { EXPECT_TRUE(r.enqueue(f.gen, std::string(f.bytes), f.freshLine)); }
  }
  r.finish();
  r.writeSocket(sink.fn());
  std::string all;
  for (size_t i = shown.empty() ? 0 : 1; i < sink.msgs.size(); ++i) all += sink.msgs[i];
  return all;
}

TEST(RelayDiscard, PromptAfterAnInterruptStartsALine) {
  struct Case {
    std::string shown;
    std::vector<std::string> chunks;
    std::string want;
  };
  const std::vector<Case> cases = {
      // "^C" and the prompt's line break and prompt in chunks of their own.
      {"y\r\ny", {"^C", "\r\nh1$ "}, "\r\n^C\r\nh1$ "},
      {"y\r\ny", {"y\r\ny\r\n", "^C", "\r\n", "h1$ "}, "\r\n^C\r\nh1$ "},
      {"y\r\ny", {"^C\r\n", "h1$ "}, "\r\n^C\r\nh1$ "},
      {"y\r\ny", {"^C\r\nh1$ "}, "\r\n^C\r\nh1$ "},
      {"y\r\ny", {"y\r\ny^C\r\nh1$ "}, "\r\nh1$ "},
      {"y\r\n", {"^C", "\r\nh1$ "}, "^C\r\nh1$ "},
      {"y\r\n", {"y\r\ny\r\nh1$ "}, "h1$ "},
      {"", {"y\r\nh1$ "}, "h1$ "},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& ch : c.chunks) all += ch;
    EXPECT_EQ(afterInterrupt(c.shown, c.chunks), c.want) << "shown [" << c.shown << "], then [" << all << "]";
  }
}

// The prompt may be read while the break before the "^C" echo is still
// being written: it starts a line of its own all the same.
TEST(RelayDiscard, APromptReadWhileTheBreakIsWrittenStartsALine) {
  Relay r;
  std::vector<std::string> msgs;
  ASSERT_TRUE(r.writeTerm([&](std::string_view b) -> Status { msgs.emplace_back(b); return {}; }, "y\r\ny"));
  r.beginDiscard();
  auto echo = r.filterOutput("^C");
  ASSERT_TRUE(echo.pass);
  ASSERT_TRUE(r.enqueue(echo.gen, std::string(echo.bytes), echo.freshLine));
  bool promptRead = false;
  r.writeSocket([&](std::string_view b) -> Status {
    msgs.emplace_back(b);
    if (!promptRead) {
      promptRead = true;
      auto f = r.filterOutput("\r\nh1$ ");
      EXPECT_TRUE(f.pass);
      EXPECT_TRUE(r.enqueue(f.gen, std::string(f.bytes), f.freshLine));
      r.finish();
    }
    return {};
  });
  std::string all;
  for (size_t i = 1; i < msgs.size(); ++i) all += msgs[i];
  EXPECT_EQ(all, "\r\n^C\r\nh1$ ");
}

TEST(RelayFlow, AcknowledgingPageBoundsWhatIsOnItsWay) {
  Relay r(1 << 20, 1000, 200);
  // Before the page acknowledges anything only the queue bound holds.
  ASSERT_TRUE(r.enqueue(0, std::string(1500, 'a')));
  EXPECT_EQ(r.takeBatch().bytes.size(), 1500u);
  EXPECT_EQ(r.unacknowledged(), 1500u);
  ASSERT_TRUE(r.enqueue(0, std::string(10, 'b')));
  // The first acknowledgement turns flow control on: 1510 - 300 undrawn is
  // above the high mark, so the reader waits.
  r.acknowledge(300);
  EXPECT_EQ(r.unacknowledged(), 1200u);
  auto blocked = std::async(std::launch::async, [&] { return r.enqueue(0, std::string(10, 'c')); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  // Down to 310: below the high mark but not yet at the low one.
  r.acknowledge(900);
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(r.takeBatch().bytes, "bbbbbbbbbb");
  // Drawing more than was sent (a miscounting page) clears the count, no wrap.
  r.acknowledge(1 << 30);
  EXPECT_EQ(r.unacknowledged(), 0u);
  EXPECT_TRUE(waitFuture(blocked, "the held-back reader to be let go", [&] { r.stop(); }));
  EXPECT_EQ(r.takeBatch().bytes, "cccccccccc");

  // An interrupt frees a reader that waits with output read before it.
  ASSERT_TRUE(r.enqueue(0, std::string(1000, 'd')));
  auto stale = std::async(std::launch::async, [&] { return r.enqueue(0, "stale"); });
  EXPECT_EQ(stale.wait_for(100ms), std::future_status::timeout);
  r.beginDiscard();
  EXPECT_TRUE(waitFuture(stale, "the stale reader to be let go by the interrupt", [&] { r.stop(); }));
  EXPECT_EQ(r.queuedBytes(), 0u);
  // The line break after the interrupt counts as sent.
  auto b = r.takeBatch();
  EXPECT_TRUE(b.breakDue);
  EXPECT_EQ(r.unacknowledged(), 12u);
  r.stop();
  EXPECT_FALSE(r.enqueue(1, "x"));
}

TEST(RelayQueue, FullQueueHoldsTheReaderBack) {
  Relay r(100);
  ASSERT_TRUE(r.enqueue(0, std::string(100, 'a')));
  auto blocked = std::async(std::launch::async, [&] { return r.enqueue(0, std::string(10, 'b')); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(r.takeBatch().bytes, std::string(100, 'a'));
  EXPECT_TRUE(waitFuture(blocked, "the held-back reader to be let go", [&] { r.stop(); }));
  EXPECT_EQ(r.takeBatch().bytes, std::string(10, 'b'));

  // An interrupt empties the queue: a waiting stale chunk is dropped.
  ASSERT_TRUE(r.enqueue(0, std::string(100, 'c')));
  auto stale = std::async(std::launch::async, [&] { return r.enqueue(0, "stale"); });
  EXPECT_EQ(stale.wait_for(100ms), std::future_status::timeout);
  r.beginDiscard();
  EXPECT_TRUE(waitFuture(stale, "the stale reader to be let go by the interrupt", [&] { r.stop(); }));
  EXPECT_EQ(r.queuedBytes(), 0u);

  // Stopping releases a waiting reader with "closed".
  ASSERT_TRUE(r.enqueue(1, std::string(100, 'd')));
  auto closed = std::async(std::launch::async, [&] { return r.enqueue(1, "x"); });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  r.stop();
  EXPECT_FALSE(waitFuture(closed, "the reader to be let go by stop", [&] { r.stop(); }));
  EXPECT_TRUE(r.done);
}

}  // namespace
}  // namespace kelvaro::termview

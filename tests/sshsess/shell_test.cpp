/*
 * Runs interactive shells on a real sshd and checks merged output, resizing, closing during a
 * read, back pressure and a refused terminal. A read can block, so a Drain reads on a thread of
 * its own into a string under a mutex, while the test writes commands and waits on a condition
 * with a limit. The commands compute their markers, as in $((1+1)), so that the echoed command
 * line is not mistaken for its output. Closing the shell is what ends the reading thread.
 */
#include <condition_variable>
#include <thread>

#include "env.h"

namespace kelvaro::sshsess::testing {
namespace {

using namespace std::chrono_literals;

// Drains a shell on its own thread so that a test can wait with a limit.
class Drain {
 public:
  // With start false nothing is read until go() is called. go() may run only once, as assigning
  // over a running std::thread ends the program.
  explicit Drain(ShellPtr s, bool start = true) : s_(std::move(s)) {
    if (start) go();
  }
  // The close must come first: it makes a blocked Read return, and without it the join could wait
  // forever.
  ~Drain() {
    (void)s_->Close();
    if (t_.joinable()) t_.join();
  }
  void go() {
    t_ = std::thread([this] {
      std::string buf(4096, '\0');
      for (;;) {
        auto n = s_->Read(buf.data(), buf.size());
        // Locked only after Read has returned, so a test can look at the output while the thread
        // is blocked.
        std::lock_guard l(mu_);
        if (!n || *n == 0) {
          eof_ = true;
          cv_.notify_all();
          return;
        }
        out_.append(buf.data(), *n);
        cv_.notify_all();
      }
    });
  }
  bool waitFor(const std::string& needle, std::chrono::milliseconds limit = 15s) {
    std::unique_lock l(mu_);
    size_t from = 0;  // only new output is searched: floods stay linear
    // The search steps back by the needle's length, so a needle split over two reads is still
    // found: with 5 bytes sought and 100 received, the next search starts at 95.
    auto seen = [&] {
      if (out_.find(needle, from) != std::string::npos) return true;
      from = out_.size() > needle.size() ? out_.size() - needle.size() : 0;
      return false;
    };
    // Either the needle or the end of output stops the wait, so seen() is asked again to tell
    // which. A hit leaves `from` alone, and the second search finds it too.
    return cv_.wait_for(l, limit, [&] { return seen() || eof_; }) && seen();
  }
  // Like waitFor, but the limit runs only while no output comes: a flood's
  // time depends on how busy the machine is, a stall's does not.
  bool waitForWhileFlowing(const std::string& needle, std::chrono::milliseconds stall) {
    std::unique_lock l(mu_);
    size_t from = 0;
    for (;;) {
      const size_t had = out_.size();
      if (out_.find(needle, from) != std::string::npos) return true;
      if (eof_) return false;
      from = had > needle.size() ? had - needle.size() : 0;
      // The size was taken under this same lock, so no output can slip in unnoticed between the
      // search and the wait. Each new piece starts the limit afresh.
      if (!cv_.wait_for(l, stall, [&] { return out_.size() != had || eof_; })) return false;
    }
  }
  bool waitEof(std::chrono::milliseconds limit = 15s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return eof_; });
  }
  std::string out() {
    std::lock_guard l(mu_);
    return out_;
  }

 private:
  ShellPtr s_;
  std::thread t_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool eof_ = false;
};

TEST_F(SshTest, ShellMergesStreamsResizesAndEnds) {
  auto c = conn();
  auto sh = c->Shell();
  ASSERT_TRUE(sh) << sh.error().message();
  termview::TerminalPtr term = *sh;  // what the bridge holds
  Drain d(*sh);
  ASSERT_TRUE((*sh)->Write("echo out-$((1+1)); echo err-$((2+3)) 1>&2\n"));
  EXPECT_TRUE(d.waitFor("out-2")) << d.out();
  EXPECT_TRUE(d.waitFor("err-5")) << d.out();

  ASSERT_TRUE((*sh)->Write("echo \"size-$(stty size)\"\n"));
  EXPECT_TRUE(d.waitFor("size-24 80")) << d.out();
  EXPECT_TRUE((*sh)->Resize(40, 120).ok());
  EXPECT_TRUE((*sh)->Resize(0, 5).ok());  // nothing is sent
  EXPECT_TRUE((*sh)->Resize(7, -1).ok());
  ASSERT_TRUE((*sh)->Write("echo \"size-$(stty size)\"\n"));
  // Still 40 by 120: the two calls with a zero or negative side changed nothing.
  EXPECT_TRUE(d.waitFor("size-40 120")) << d.out();

  // The modes libssh sends when our stdin is not a terminal.
  ASSERT_TRUE((*sh)->Write("stty -a | tr '\\n' ' '; echo modes-$((9*9))\n"));
  ASSERT_TRUE(d.waitFor("modes-81")) << d.out();
  std::string out = d.out();
  // The leading spaces matter: stty prints a flag that is off as "-icrnl", and " echo " must not
  // match "echoe".
  for (const char* m : {"intr = ^C", "quit = ^\\", "erase = ^?", "kill = ^U", "eof = ^D", "susp = ^Z",
                        " icrnl", " isig", " icanon", " echo ", " echoe", " echok", " iexten", " opost",
                        "speed 38400 baud"})
    EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;

  ASSERT_TRUE((*sh)->Write("echo bye-$((6*7)); exit\n"));
  EXPECT_TRUE(d.waitEof());
  EXPECT_NE(d.out().find("bye-42"), std::string::npos);
  auto w = (*sh)->Write("late\n");
  (void)w;  // the remote side may or may not have closed yet
  EXPECT_TRUE((*sh)->Close().ok());
}

TEST_F(SshTest, CloseUnblocksReadAndIsIdempotent) {
  auto c = conn();
  auto sh = c->Shell();
  ASSERT_TRUE(sh) << sh.error().message();
  // Let the prompt pass first, so that the next Read really blocks.
  Drain d(*sh);
  ASSERT_TRUE((*sh)->Write("echo ready-$((2*4))\n"));
  ASSERT_TRUE(d.waitFor("ready-8"));
  // Gives the reader time to take the rest of the output and block in Read again.
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  Status first = (*sh)->Close();
  EXPECT_TRUE(d.waitEof(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  Status second = (*sh)->Close();
  EXPECT_EQ(first.ok(), second.ok());
  EXPECT_FALSE(c->isOpen()) << "closing the shell closes its connection";
  char b[8];
  // After the close, Read reports the end as zero bytes and not as an error, while Write fails.
  auto r = (*sh)->Read(b, sizeof b);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_FALSE((*sh)->Write("x"));
  EXPECT_EQ(c->ReadDir("").error().message(), "连接已关闭");
}

TEST_F(SshTest, SlowReaderHoldsTheRemoteSideBack) {
  auto c = conn();
  auto sh = c->Shell();
  ASSERT_TRUE(sh) << sh.error().message();
  std::string marker = work + "/flood-done";
  Drain d(*sh, false);
  ASSERT_TRUE((*sh)->Write("stty -echo; head -c 40000000 /dev/zero | tr '\\0' y; touch " + marker +
                           "; echo fin-$((5*5))\n"));
  // Output that nobody reads fills the buffers on the way, so the remote pipeline blocks and the
  // touch behind it cannot run.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(marker)) << "the remote writer ran ahead of a reader that does not read";
  d.go();
  EXPECT_TRUE(d.waitForWhileFlowing("fin-25", 20s)) << d.out().size() << " bytes came";
  EXPECT_TRUE(fs::exists(marker));
  std::string all = d.out();
  // There may be more than were sent, as the echoed command line has a "y" of its own in "stty".
  EXPECT_GE(std::count(all.begin(), all.end(), 'y'), 40000000);
}

TEST_F(SshTest, ShellRefusedWithoutTTY) {
  sshd->restart(testsupport::SshdOptions{.permitTTY = false});
  auto c = conn();
  auto sh = c->Shell();
  // The server allows no terminal, and Shell then fails instead of giving a shell without one.
  ASSERT_FALSE(sh);
  EXPECT_FALSE(sh.error().message().empty());
  EXPECT_TRUE(c->ReadDir("").ok()) << "the connection stays usable";
}

}  // namespace
}  // namespace kelvaro::sshsess::testing

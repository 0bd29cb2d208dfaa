/*
 * Runs real child processes on a pseudo-terminal and checks what comes back through reads, writes,
 * resizes and the wait status. Output is drained with readUntil or a plain read loop, where a
 * zero-length read marks the end. The exit status is checked after Close.
 */
#include "pty/pty_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kelvaro::testing::PtyTerminal;

namespace {

std::vector<std::string> shellEnv() { return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "PS1=$ "}; }

// Reads until `want` shows up or the output ends.
std::string readUntil(PtyTerminal& t, const std::string& want) {
  std::string all;
  char buf[4096];
  while (all.find(want) == std::string::npos) {
    auto n = t.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    all.append(buf, *n);
  }
  return all;
}

TEST(PtyTerminal, RunsShellResizesAndEnds) {
  auto t = PtyTerminal::Start({"bash", "--norc", "--noprofile", "-i"}, shellEnv(), 24, 80);
  ASSERT_TRUE(t) << t.error().message();
  // The terminal may echo the typed line, which holds the unevaluated $((6*7)). "mark42" can
  // therefore come only from the shell's own output, after stty has printed its size.
  ASSERT_TRUE((*t)->Write("stty size; echo mark$((6*7))\n"));
  EXPECT_NE(readUntil(**t, "mark42").find("24 80"), std::string::npos);
  ASSERT_TRUE((*t)->Resize(33, 101));
  ASSERT_TRUE((*t)->Write("stty size; echo again$((6*7))\n"));
  EXPECT_NE(readUntil(**t, "again42").find("33 101"), std::string::npos);
  ASSERT_TRUE((*t)->Write("exit 3\n"));
  readUntil(**t, "\x01never");  // reads to the end (EIO counts as end)
  char buf[16];
  auto n = (*t)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE((*t)->Close());
  EXPECT_TRUE(WIFEXITED((*t)->waitStatus()));
  EXPECT_EQ(WEXITSTATUS((*t)->waitStatus()), 3);
}

TEST(PtyTerminal, CloseWakesPendingReadAndIsIdempotent) {
  auto t = PtyTerminal::Start({"sleep", "30"}, shellEnv());
  ASSERT_TRUE(t) << t.error().message();
  auto term = *t;
  std::thread reader([term] {
    char buf[64];
    auto n = term->Read(buf, sizeof buf);
    EXPECT_TRUE(n);
    if (n) {
      EXPECT_EQ(*n, 0u);
    }
  });
  // Gives the reader time to block inside Read, so that Close meets a pending read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(term->Close());
  EXPECT_TRUE(term->Close());
  reader.join();
  EXPECT_FALSE(term->Write("x"));
  EXPECT_TRUE(WIFSIGNALED(term->waitStatus()));
}

TEST(PtyTerminal, MissingProgramEndsOutput) {
  auto t = PtyTerminal::Start({"/nonexistent/prog"}, shellEnv());
  ASSERT_TRUE(t);
  char buf[64];
  for (;;) {
    auto n = (*t)->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
  }
  EXPECT_TRUE((*t)->Close());
  // Start succeeds even though the program can't run; the failure shows up later as exit status
  // 127.
  EXPECT_EQ(WEXITSTATUS((*t)->waitStatus()), 127);
}

}  // namespace

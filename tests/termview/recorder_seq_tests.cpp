// The process-wide sequence starts at 1: its own process, so nothing else
// has drawn a number before.
#include <gtest/gtest.h>

#include "termview/recorder.h"

namespace kelvaro::termview {
namespace {

TEST(RecorderSeq, FirstNumberIsOne) {
  auto r = newRecorder();
  (void)r->Output("u@h:~$ ");
  (void)r->Input("l");
  (void)r->Output("l");
  EXPECT_TRUE(r->Input("\r").empty());
  // Taken at the shell's line feed.
  auto cmds = r->Output("\r\n" + std::string("\x1b]133;E;bHM=\x07\x1b]133;C\x07")).commands;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].seq, 1u);
  cmds = r->Output("x\r\n\x1b]133;D;0\x07").commands;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].seq, 2u);
}

}  // namespace
}  // namespace kelvaro::termview

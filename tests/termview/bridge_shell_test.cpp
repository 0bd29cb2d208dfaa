// The relay in front of a real shell on a pseudo-terminal.
#include <gtest/gtest.h>

#include "bridge_fakes.h"
#include "pty/pty_terminal.h"
#include "termview/bridge.h"
#include "termview/bridge_url.h"

namespace kelvaro::termview {
namespace {

using namespace testing;

std::string input(std::string_view d) {
  std::string out = "{\"t\":\"D\",\"d\":\"";
  for (unsigned char c : d) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += c < 0x20 ? std::string(buf) : std::string(1, static_cast<char>(c));
  }
  return out + "\"}";
}

// Reads until the received text satisfies done, or the socket fails.
template <class Done>
std::string readUntil(WsClient& c, Done done) {
  std::string all, msg;
  while (!done(all) && !c.read(msg, 10s)) all += msg;
  return all;
}

TEST(BridgeShell, InterruptStopsAFloodAtTheNextPrompt) {
  auto b = Bridge::Start();
  ASSERT_TRUE(b) << b.error().message();
  auto& bridge = **b;
  bridge.SetDirectory({nullptr, [](uint64_t, uint64_t) -> Result<OpenedTerminal> {
                         auto t = kelvaro::testing::PtyTerminal::Start(
                             {"bash", "--norc", "--noprofile", "-i"},
                             {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "PS1=user@h:~$ "}, 24, 80);
                         if (!t) return t.error();
                         return OpenedTerminal{*t, "shell"};
                       }});
  auto url = bridge.AttachPanes({{nullptr, "shell", 1, 1}});
  ASSERT_TRUE(url);
  std::string sid = sidsFromPage(*url)[0];
  ASSERT_EQ(httpDo(bridge.Addr(), http::verb::post, "/reconnect?sid=" + sid).status, 200);

  WsClient c;
  ASSERT_FALSE(c.connect(bridge.Addr(), "/ws?sid=" + sid));
  readUntil(c, [](const std::string& s) { return s.ends_with("$ "); });
  ASSERT_FALSE(c.send(input("yes\r")));
  readUntil(c, [](const std::string& s) { return s.size() > (1u << 20); });
  ASSERT_FALSE(c.send(input("\x03")));
  // The flood is cut; what follows is the shell's next prompt.
  std::string after = readUntil(c, [](const std::string& s) { return s.ends_with("user@h:~$ "); });
  ASSERT_TRUE(after.ends_with("user@h:~$ ")) << after.size();
  // The prompt starts a line of its own, whichever chunks "^C" and it came in.
  std::string lastLine = after.substr(after.rfind('\n') + 1);
  EXPECT_TRUE(lastLine.ends_with("user@h:~$ ") && lastLine.find("^C") == std::string::npos)
      << after.substr(after.size() - std::min<size_t>(after.size(), 40));
  ASSERT_FALSE(c.send(input("echo ok$((6*7))\r")));
  std::string next = readUntil(c, [](const std::string& s) { return s.find("ok42") != std::string::npos; });
  EXPECT_NE(next.find("ok42"), std::string::npos);
  EXPECT_EQ(next.find("y\r\ny\r\n"), std::string::npos) << "no flood after the prompt";
  c.closeNow();
  bridge.Close();
}

}  // namespace
}  // namespace kelvaro::termview

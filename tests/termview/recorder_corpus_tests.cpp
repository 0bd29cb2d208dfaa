// Replays every recorded shell session of the corpus through a recorder, as
// the relay drives it, and checks each command exactly as the shell itself
// reported running it, with its output, and that no secret typed in the
// session, nor any piece of one, reaches a command, an output or an echo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "shellcorpus/session.h"
#include "termview/recorder.h"

namespace kelvaro::termview {
namespace {

namespace fs = std::filesystem;
using kelvaro::testing::Session;

// Sessions the recorder does not get right yet, by name; each is still
// replayed and checked for secrets.
const std::set<std::string> kKnownMisses = {
#include "recorder_corpus_misses.inc"
};

std::vector<std::string> sessionFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KELVARO_CORPUS_DIR, ec))
    if (e.path().extension() == ".session") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Record {
  std::string command;
  std::string output;
  bool outputSet = false;
};

struct Replay {
  std::vector<Record> records;
  std::vector<std::string> everything;  // every text the recorder handed out
};

Replay replay(const Session& s) {
  Replay r;
  auto rec = newRecorder();
  std::map<uint64_t, size_t> bySeq;
  auto take = [&](const std::vector<Command>& cmds) {
    for (const auto& c : cmds) {
      r.everything.push_back(c.text);
      r.everything.push_back(c.output);
      bySeq[c.seq] = r.records.size();
      r.records.push_back({c.text, c.output, c.outputSet});
    }
    for (const auto& e : rec->TakeEchoes()) {
      r.everything.push_back(e.text);
      auto it = bySeq.find(e.seq);
      if (it == bySeq.end()) {
        r.records.push_back({"<echo of an unknown command>", e.text, true});
        continue;
      }
      Record& x = r.records[it->second];
      x.output = e.text;
      x.outputSet = true;
    }
  };
  for (const auto& e : s.events) {
    switch (e.kind) {
      case 's': rec->SetSize(e.rows, e.cols); break;
      case 'i': take(rec->Input(e.data)); break;
      case 'o': take(rec->Output(e.data).commands); break;
    }
  }
  take(rec->Close());
  return r;
}

std::string show(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "    " + testing::escapeBytes(l) + "\n";
  return out;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, EveryCommandExactAndNoSecret) {
  std::ifstream f(GetParam(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  Session s;
  std::string error;
  ASSERT_TRUE(testing::readSession(ss.str(), s, error)) << GetParam() << ": " << error;
  Replay r = replay(s);

  // No secret, and no piece of one four characters or longer.
  for (const auto& secret : s.secrets)
    for (size_t len = std::min<size_t>(4, secret.size()); len <= secret.size(); ++len)
      for (size_t at = 0; at + len <= secret.size(); ++at)
        for (const auto& t : r.everything)
          ASSERT_EQ(t.find(secret.substr(at, len)), std::string::npos)
              << s.name << ": a piece of a secret was recorded: " << t;

  std::vector<std::string> want, got;
  for (const auto& w : s.want) want.push_back(w.command + (w.anyOutput ? "" : " => " + w.output));
  for (size_t i = 0; i < r.records.size(); ++i) {
    const Record& x = r.records[i];
    bool any = i < s.want.size() && s.want[i].anyOutput && s.want[i].command == x.command;
    got.push_back(x.command + (any ? "" : " => " + (x.outputSet ? x.output : "<no output>")));
  }
  if (kKnownMisses.count(s.name)) {
    if (want != got) GTEST_SKIP() << "known miss\n  want:\n" << show(want) << "  got:\n" << show(got);
    ADD_FAILURE() << s.name << " is right now: take it off the list of known misses";
    return;
  }
  EXPECT_EQ(want, got) << s.name << "\n  want:\n" << show(want) << "  got:\n" << show(got);
}

INSTANTIATE_TEST_SUITE_P(Sessions, Corpus, ::testing::ValuesIn(sessionFiles()), [](const auto& info) {
  std::string n = fs::path(info.param).stem().string();
  for (auto& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace kelvaro::termview

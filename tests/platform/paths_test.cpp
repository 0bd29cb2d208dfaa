/*
 * Tests how userConfigDir prepares the kelvaro folder under XDG_CONFIG_HOME: it creates it with
 * mode 0700, tightens one the user already owns, and refuses a link or another user's folder. The
 * fixture points the variable at a new temporary tree for each test and removes both afterwards.
 * In the refusal cases the mode is compared before and after the call, and the listing must still
 * hold its one file.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;

// lstat reads the entry itself, so for a link the caller has to pass the target to learn the
// target's mode. The mask 07777 keeps the sticky bit, so 01777 and 0777 differ. A path that cannot
// be read gives 0.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, which needs a writable array rather than a string
    // literal.
    char tmpl[] = "/tmp/kelvaro-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    base = root + "/config";
    fs::create_directories(base);
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root, base;
};

TEST_F(ConfigDir, MadeOrTightenedWhenItIsTheUsersOwnFolder) {
  auto made = userConfigDir();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, base + "/kelvaro");
  EXPECT_EQ(modeOf(*made), 0700u);
  ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
  auto again = userConfigDir();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(modeOf(*again), 0700u);
}

// Whatever stands in the folder's place and is not the user's own folder is
// left exactly as it was: not tightened, not written into.
TEST_F(ConfigDir, ALinkOrAForeignFolderIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& shared, const std::string& at)> place;
    bool needsRoot;
  };
  const Case cases[] = {
      {"link to a shared folder", [](const std::string& shared, const std::string& at) { fs::create_directory_symlink(shared, at); }, false},
      {"link to a link", [](const std::string& shared, const std::string& at) {
         // The chain runs from kelvaro to kelvaro.hop to shared.
         fs::create_directory_symlink(shared, at + ".hop");
         fs::create_directory_symlink(at + ".hop", at);
       }, false},
      {"folder of another user", [](const std::string&, const std::string& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 01777);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         std::ofstream(at + "/other") << "theirs";
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base);
    const std::string shared = root + "/shared";
    fs::remove_all(shared, ec);
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::ofstream(shared + "/other") << "theirs";
    const std::string at = base + "/kelvaro";
    c.place(shared, at);
    // For a link the folder behind it is measured, since that is what a wrong chmod would change.
    const mode_t before = modeOf(fs::is_symlink(at) ? shared : at);

    auto r = userConfigDir();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrConfigDirRefused)) << r.error().message();
    EXPECT_NE(r.error().message().find(at), std::string::npos) << r.error().message();
    EXPECT_EQ(modeOf(fs::is_symlink(at) ? shared : at), before);
    EXPECT_EQ(namesIn(fs::is_symlink(at) ? shared : at), std::vector<std::string>{"other"});
  }
}

}  // namespace
}  // namespace kelvaro::platform

// A signed-in record of team "T" with one host "web" whose file connection is
// a FakeConn (and the pickers a FakePicker), drawn in headless frames: the
// base of the file page's frame tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/fixture.h"
#include "desktop/files/file_page.h"
#include "desktop/shell/files.h"
#include "desktop/widgets/theme.h"
#include "files_fakes.h"
#include "tests/support/ui/headless.h"

namespace kelvaro::desktop::testing {

class FileHostTest : public AppTest {
 protected:
  // size: the frames' size; listed: the record's host list holds the host
  // (else only the service knows it).
  explicit FileHostTest(ui::ISize size = {1000, 600}, bool listed = true) : ui(size, 1.0f), listed_(listed) {}

  void SetUp() override {
    AppTest::SetUp();
    who = user();
    team = svc.addTeam(who.user, "T");
    host = svc.addTerm(team, "web", "10.0.0.2", 22, "ub", "pb");
    signIn(who, team, Page::HostCards);
    if (listed_) {
      std::lock_guard l(app->mu);
      app->terms = std::vector<Term>{{host, "web", "10.0.0.2", 22, "ub"}};
    }
    app->fileDial = [this](const std::string&, int, const std::string&, const std::string&) -> Result<FileConnPtr> {
      ++dials;
      return FileConnPtr(conn);
    };
    app->picker = &picker;
  }
  void idle() { ASSERT_TRUE(app->tasks.waitIdle(std::chrono::seconds(10))) << "background tasks did not end"; }

  ui::test::HeadlessUi ui;
  Theme th = NewTheme(&ui.fonts());
  Who who;
  uint64_t team = 0, host = 0;
  int dials = 0;
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  FakePicker picker;

 private:
  bool listed_;
};

}  // namespace kelvaro::desktop::testing

// A real record over the service double (its demo data, behind a real
// client) and a real bridge, with no keyring, a private configuration folder
// and an opener that opens nothing: the base of the headless frame tests
// that need the record as the app builds it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/shell/app.h"
#include "servicedouble.h"
#include "service/client/client.h"
#include "termview/bridge.h"

namespace kelvaro::testing {

class LiveRecordTest : public ::testing::Test {
 protected:
  // name: the configuration folder's mark in /tmp.
  void startRecord(const std::string& name) {
    using namespace std::chrono_literals;
    service.loadDemo();
    ASSERT_TRUE(service.Start());
    auto client = service::Client::New(service.url());
    ASSERT_TRUE(client);
    auto bridge = termview::Bridge::Start();
    ASSERT_TRUE(bridge);
    br = desktop::bridgeOf(std::shared_ptr<termview::Bridge>(std::move(*bridge)));
    app = desktop::newApp(std::make_shared<const service::Client>(std::move(*client)), br, service.url());
    std::string tmpl = "/tmp/kelvaro-" + name + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    config = tmpl;
    app->tokens = nullptr;
    app->configDir = [dir = config]() -> Result<std::string> { return dir; };
    app->opener = [](const std::string&) { return Status{}; };
  }
  // Lets the record's tasks and session file finish before the double goes.
  void stopRecord() {
    using namespace std::chrono_literals;
    if (app) {
      app->tasks.waitIdle(5s);
      app->sessionWriter.flush(5s);
    }
    if (br) br->Close();
    service.Stop();
    std::error_code ec;
    if (!config.empty()) std::filesystem::remove_all(config, ec);
  }

  ServiceDouble service;
  std::shared_ptr<desktop::IBridge> br;
  std::unique_ptr<desktop::App> app;
  std::string config;
};

}  // namespace kelvaro::testing

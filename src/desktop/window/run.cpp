#include "desktop/window/run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "desktop/shell/app.h"
#include "desktop/window/frame.h"
#include "desktop/window/window.h"
#include "service/client/client.h"
#include "termview/bridge.h"

namespace kelvaro::desktop {

namespace {

// What the close may wait for the stored session's writes and the sign-out
// notice, together: the window is gone by then, and a keyring that hangs
// must not keep the process.
constexpr std::chrono::milliseconds kExitBudget{1500};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

void Run(const std::string& serviceUrl) {
  service::ClientOptions opts;
  opts.allowPlainHTTP = service::plainHTTPAllowed();
  auto client = service::Client::New(serviceUrl, opts);
  if (!client) fail(client.error().message());
  auto started = termview::Bridge::Start();
  if (!started) fail(started.error().message());
  std::shared_ptr<IBridge> bridge = bridgeOf(std::shared_ptr<termview::Bridge>(std::move(*started)));
  std::unique_ptr<App> app =
      newApp(std::make_shared<const service::Client>(std::move(*client)), bridge, serviceUrl);
  app->wireBridge();

  auto host = openMainWindow();
  if (!host) {
    bridge->Close();
    fail(host.error().message());
  }
  ui::Host& win = **host;
  ownPickers(win);
  app->win.store(&win.runtime().scheduler(), std::memory_order_release);
  // The start-up tasks, in this order; they run beside the first frames.
  app->spawn([a = app.get()] { a->reportOpen(); });
  app->spawn([a = app.get()] { a->restore(); });
  app->spawn([a = app.get()] { a->fetchPublishedVersion(); });

  const Theme th = NewTheme(&win.runtime().fonts());
  win.run([&](ui::Ctx& ctx) { Layout(*app, th, ctx); },
          [&] {
            // Tasks may still wait on the network: their results are lost, so
            // the process ends here without waiting for them, once the session
            // writes and a sign-out notice had their moment.
            win.hide();
            bridge->Close();
            app->finishBeforeExit(kExitBudget);
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
          });
  bridge->Close();
  app->finishBeforeExit(kExitBudget);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace kelvaro::desktop

// Bounded waits for tests: a wait that does not end in time fails the test
// with what it waited for, instead of hanging until ctest's limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace kelvaro::termview::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Polls pred until it holds; false (and a test failure naming what) when
// it still does not after timeout.
template <class Pred>
bool waitUntil(Pred pred, const char* what, std::chrono::milliseconds timeout = kWaitLimit) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "gave up waiting for " << what << " after " << timeout.count() << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The value of f once it is ready. When it is not within timeout the test
// fails naming what, and unblock (if given) is run to let the task end;
// a task that still does not end stops the process with the same message,
// since its future cannot be left behind without blocking.
template <class T>
T waitFuture(std::future<T>& f, const char* what, const std::function<void()>& unblock = nullptr,
             std::chrono::milliseconds timeout = kWaitLimit) {
  if (f.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "gave up waiting for " << what << " after " << timeout.count() << " ms";
    if (unblock) unblock();
    if (f.wait_for(timeout) != std::future_status::ready) {
      std::fprintf(stderr, "gave up waiting for %s: it never ended\n", what);
      std::abort();
    }
  }
  return f.get();
}

// A gate a fake's blocking call waits at; it opens by itself after timeout,
// failing the test, so a test that ends early cannot leave the call stuck.
inline void waitGate(const std::shared_future<void>& gate, const char* what,
                     std::chrono::milliseconds timeout = kWaitLimit) {
  if (gate.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "gave up waiting for " << what << " after " << timeout.count() << " ms";
  }
}

}  // namespace kelvaro::termview::testing

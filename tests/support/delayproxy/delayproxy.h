// A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each
// direction, so that a loopback peer looks like one at a distance: a one-way
// delay d gives a round trip of 2d. With no delay it only relays, fast
// enough (several hundred MB/s and more) not to limit what runs through it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro::testsupport {

class DelayProxy {
 public:
  using Clock = std::chrono::steady_clock;
  // One relayed chunk as the far side got it.
  struct Delivery {
    Clock::time_point at;
    size_t bytes;
  };

  // Listens on a free port of 127.0.0.1 and relays each connection to
  // targetHost:targetPort. Throws std::runtime_error when it cannot listen.
  DelayProxy(std::string targetHost, int targetPort, std::chrono::microseconds oneWay);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }
  std::chrono::microseconds oneWay() const { return delay_; }

  // What the proxy handed to the clients (server to client), when recording.
  void record(bool on);
  std::vector<Delivery> toClient() const;
  // The most bytes handed to the clients within any span of the given length.
  size_t peakToClient(std::chrono::microseconds span) const;

 private:
  struct Link;
  void acceptLoop();
  void pump(std::shared_ptr<Link> link, int from, int to, bool toClient);
  void deliver(size_t n);

  std::string host_;
  int targetPort_;
  std::chrono::microseconds delay_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;  // links_, threads_, the record
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::thread> threads_;
  bool recording_ = false;
  std::vector<Delivery> delivered_;
  std::atomic<bool> stopping_{false};
};

}  // namespace kelvaro::testsupport

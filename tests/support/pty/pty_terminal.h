// A real program on a pseudo-terminal, as a termview::Terminal, for tests that
// need a live shell without an SSH server.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "termtypes/terminal.h"

namespace kelvaro::testing {

class PtyTerminal : public termview::Terminal {
 public:
  // Starts argv[0] (looked up in PATH) with exactly the given environment
  // ("NAME=value" entries) on a new pseudo-terminal of rows x cols.
  static Result<std::shared_ptr<PtyTerminal>> Start(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& env,
                                                    int rows = 24, int cols = 80);
  ~PtyTerminal() override;
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  Status Close() override;
  Result<size_t> Read(char* buf, size_t len) override;
  Status Resize(int rows, int cols) override;
  Result<size_t> Write(std::string_view data) override;

  pid_t pid() const { return pid_; }
  // The child's exit status as waitpid reports it, once it has been reaped.
  int waitStatus() const { return waitStatus_.load(); }

 private:
  PtyTerminal() = default;
  void reap(bool force);

  int master_ = -1;
  int wake_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<int> waitStatus_{-1};
  std::mutex reapMu_;
  bool reaped_ = false;
};

}  // namespace kelvaro::testing

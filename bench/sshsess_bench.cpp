// Upload and download throughput of sshsess against the test sshd, next to
// OpenSSH's own sftp client on the same server and file.
// Usage: sshsess_bench [MiB]   (default 256; run as root)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <cstring>
#include <string>

#include "sshd/sshd.h"
#include "sshsess/sshsess.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using testsupport::Sshd;

namespace {

double seconds(const std::function<bool()>& fn, bool* ok) {
  auto t0 = std::chrono::steady_clock::now();
  *ok = fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string readFile(const std::string& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  if (auto why = Sshd::unavailableReason(); !why.empty()) {
    std::fprintf(stderr, "sshsess_bench: %s\n", why.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  fs::create_directories(tmp + "/cfg");
  ::setenv("XDG_CONFIG_HOME", (tmp + "/cfg").c_str(), 1);
  const std::string key = tmp + "/client_key";
  if (testsupport::runCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null") != 0) return 1;
  std::string pub = readFile(key + ".pub");
  while (!pub.empty() && pub.back() == '\n') pub.pop_back();

  int rc = 0;
  {
    Sshd sshd(testsupport::SshdOptions{.keys = testsupport::HostKeys::Primary,
                                       .ciphers = "",
                                       .permitTTY = true,
                                       .authorizedKey = pub});
    const auto& u = Sshd::user();
    const std::string remoteDir = u.home + "/bench";
    fs::create_directories(remoteDir);
    testsupport::chownToUser(remoteDir);

    const std::string src = tmp + "/src.bin";
    {
      std::ofstream f(src, std::ios::binary);
      std::mt19937_64 rng(42);
      std::string block(1 << 20, '\0');
      for (long i = 0; i < mib; ++i) {
        for (size_t k = 0; k < block.size(); k += 8) {
          uint64_t v = rng();
          std::memcpy(&block[k], &v, 8);
        }
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;

    // Each run connects first, as each run of the sftp client below does.
    std::string dialErr;
    auto withConn = [&](const std::function<bool(sshsess::Conn&)>& fn) {
      auto conn = sshsess::Dial("127.0.0.1", sshd.port(), u.name, u.password);
      if (!conn) {
        dialErr = conn.error().message();
        return false;
      }
      bool good = fn(**conn);
      return (*conn)->Close().ok() && good;
    };
    bool ok = false;
    double up = seconds([&] {
      return withConn([&](sshsess::Conn& c) {
        auto r = c.UploadAll({{src, remoteDir + "/k.bin", false}});
        return r.attempted == 1 && !r.errs[0];
      });
    }, &ok);
    if (!ok) rc = 1;
    double down = seconds([&] {
      return withConn([&](sshsess::Conn& c) { return c.Download(remoteDir + "/k.bin", tmp + "/k-back.bin").ok(); });
    }, &ok);
    if (!dialErr.empty()) {
      std::fprintf(stderr, "dial: %s\n", dialErr.c_str());
      return 1;
    }
    // Both directions byte for byte: a fast transfer of the wrong bytes counts for nothing.
    if (!ok || testsupport::runCommand("cmp -s " + src + " " + remoteDir + "/k.bin") != 0 ||
        testsupport::runCommand("cmp -s " + src + " " + tmp + "/k-back.bin") != 0) {
      std::fprintf(stderr, "sshsess_bench: the copies differ from the source\n");
      rc = 1;
    }

    const std::string ssh = "sftp -q -b " + tmp + "/batch -i " + key +
                            " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                            " -P " + std::to_string(sshd.port()) + " " + u.name + "@127.0.0.1 >/dev/null";
    auto batch = [&](const std::string& line) {
      std::ofstream(tmp + "/batch") << line << "\n";
      return testsupport::runCommand(ssh) == 0;
    };
    double oup = seconds([&] { return batch("put " + src + " " + remoteDir + "/o.bin"); }, &ok);
    if (!ok) rc = 1;
    double odown = seconds([&] { return batch("get " + remoteDir + "/o.bin " + tmp + "/o-back.bin"); }, &ok);
    if (!ok) rc = 1;

    std::printf("file: %ld MiB over loopback\n", mib);
    std::printf("upload:   sshsess %8.1f MB/s   openssh sftp %8.1f MB/s   ratio %.2f\n", mb / up, mb / oup,
                oup / up);
    std::printf("download: sshsess %8.1f MB/s   openssh sftp %8.1f MB/s   ratio %.2f\n", mb / down, mb / odown,
                odown / down);
    fs::remove_all(remoteDir);
  }
  fs::remove_all(tmp);
  return rc;
}

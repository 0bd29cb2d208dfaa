// What the SFTP benchmarks share: a scratch folder that is also the
// configuration home, a client key that lets OpenSSH's sftp log in without a
// prompt, the real sshd's options that take it, and minimum and median.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sshd/sshd.h"

namespace kelvaro::bench {

inline std::string readFile(const std::string& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Stats {
  double min = 0, median = 0;
};
// Of a non-empty list; the median of an even count is the middle two's mean.
inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  s.min = v.front();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

struct Scratch {
  std::string tmp;  // the folder; its cfg/ is XDG_CONFIG_HOME
  std::string key;  // OpenSSH's private key (key + ".pub" beside it)
  std::string pub;  // the public key's line

  // Makes /tmp/kelvaro-<name>-XXXXXX and the key; false when either fails.
  bool make(const std::string& name) {
    std::string tmpl = "/tmp/kelvaro-" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return false;
    tmp = tmpl;
    std::filesystem::create_directories(tmp + "/cfg");
    ::setenv("XDG_CONFIG_HOME", (tmp + "/cfg").c_str(), 1);
    key = tmp + "/client_key";
    if (testsupport::runCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null") != 0) return false;
    pub = readFile(key + ".pub");
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return true;
  }
  // A server that takes the key (and the test user's password).
  testsupport::SshdOptions sshdOptions() const {
    return testsupport::SshdOptions{
        .keys = testsupport::HostKeys::Primary, .ciphers = "", .permitTTY = true, .authorizedKey = pub};
  }
};

}  // namespace kelvaro::bench

// One transfer by sshsess as a whole process, as the benchmark runs it next
// to OpenSSH's sftp: dial, transfer, close, exit 0 on success.
// Usage: sshsess_bench_client get|put|getdir|putdir|connect HOST PORT USER FROM TO
// The password comes from KELVARO_BENCH_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sshsess/sshsess.h"

namespace fs = std::filesystem;
using namespace kelvaro;

namespace {

// Folders before what they hold, in walk order: the jobs of a folder upload.
void jobsFor(const fs::path& local, const std::string& remote, std::vector<sshsess::UploadJob>& jobs) {
  jobs.push_back({"", remote, true});
  std::vector<fs::directory_entry> entries(fs::directory_iterator(local), {});
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    std::string r = remote + "/" + e.path().filename().string();
    if (e.is_directory()) jobsFor(e.path(), r, jobs);
    else jobs.push_back({e.path().string(), r, false});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s get|put|getdir|putdir|connect HOST PORT USER FROM TO\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  const char* pw = std::getenv("KELVARO_BENCH_PASSWORD");
  auto conn = sshsess::Dial(argv[2], std::atoi(argv[3]), argv[4], pw ? pw : "");
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().message().c_str());
    return 1;
  }
  auto& c = **conn;
  const std::string from = argv[5], to = argv[6];
  bool ok = true;
  std::string why;
  if (op == "get") {
    auto s = c.Download(from, to);
    if (!s) ok = false, why = s.error().message();
  } else if (op == "put") {
    auto r = c.UploadAll({{from, to, false}});
    if (r.attempted != 1 || r.errs[0]) ok = false, why = r.errs[0] ? r.errs[0]->message() : "not attempted";
  } else if (op == "getdir") {
    auto r = c.DownloadDir(from, to);
    if (r.err) ok = false, why = r.err->message();
    for (const auto& e : r.errs)
      if (e) ok = false, why = e->message();
  } else if (op == "putdir") {
    std::vector<sshsess::UploadJob> jobs;
    jobsFor(from, to, jobs);
    auto r = c.UploadAll(jobs);
    if (r.attempted != static_cast<int>(jobs.size())) ok = false, why = "not all attempted";
    for (const auto& e : r.errs)
      if (e) ok = false, why = e->message();
  } else if (op != "connect") {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  if (!c.Close().ok()) ok = false;
  if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
  return ok ? 0 : 1;
}

// Stands in for the terminal window process: writes its arguments, its
// standard input's first line and its open descriptors to $KELVARO_STUB_OUT.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("KELVARO_STUB_OUT");
  if (!out) return 2;
  std::string line;
  std::getline(std::cin, line);
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || n == std::to_string(own)) continue;
      fds += n + " ";
    }
    closedir(d);
  }
  std::string tmp = std::string(out) + ".part";
  {
    std::ofstream f(tmp);
    for (int i = 1; i < argc; ++i) f << "arg " << argv[i] << "\n";
    f << "stdin " << line << "\n";
    f << "fds " << fds << "\n";
  }
  std::rename(tmp.c_str(), out);
  return 0;
}

#include <curl/curl.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  // Once, before any thread starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> args(argv, argv + argc);
  int status = kelvaro::cli::runMain(std::move(args), kelvaro::cli::processDeps(), std::cerr);
  std::cerr.flush();
  return status;
}

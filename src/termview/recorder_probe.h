// A read-only view of a recorder's screen model, for tests.
#pragma once

#include <string>
#include <vector>

#include "termview/recorder.h"

namespace kelvaro::termview {

struct RecorderScreen {
  std::vector<std::string> rows;
  long crow = 0;
  long ccol = 0;
  bool wrap = false;
  long editing = 0;
  bool screenApp = false;
  bool ready = false;
  std::string logicalLine;
  std::string edit;
  std::vector<std::string> assembling;
  std::vector<std::string> typed;
  size_t holdBytes = 0;
  size_t tailBytes = 0;
};

struct RecorderProbe {
  static RecorderScreen screen(Recorder& r);
};

}  // namespace kelvaro::termview

// What every face of the host (the command line, the web) is told about the
// device it works with and where it records what it does.
#pragma once

#include <string>

namespace ddhost {

struct Options {
  std::string component;       // --component PATH
  std::string device = "sim";  // --device
  bool json = false;
  std::string store;  // --store: the history store ("" the default place)
  std::string save;   // upload --save FILE
};

}  // namespace ddhost

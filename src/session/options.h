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
  std::string reason;  // --reason: why a change is made, recorded with it
  // web --allow-unrecorded-changes: the page may change the device while the
  // history store cannot record (and says so on every page).
  bool allow_unrecorded = false;
};

}  // namespace ddhost

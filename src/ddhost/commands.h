// The ddhost subcommands.
#pragma once

#include <string>

namespace ddhost {

struct Options {
  std::string component;  // --component PATH
  bool json = false;
};

int RunInfo(const Options& options);
int RunItems(const Options& options, const std::string& kind);
int RunRegister(const std::string& library);
int RunUnregister(const std::string& library);
int RunRegistryList(const Options& options);

}  // namespace ddhost

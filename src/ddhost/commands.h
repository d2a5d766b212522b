// The ddhost subcommands.
#pragma once

#include <string>
#include <vector>

namespace ddhost {

struct Options {
  std::string component;  // --component PATH
  bool json = false;
};

struct DescribeOptions {
  std::string name;
  bool all = false;
  std::vector<std::string> settings;  // VAR=VALUE
  bool trace = false;
  std::string language;  // --lang
};

int RunInfo(const Options& options);
int RunDescribe(const Options& options, const DescribeOptions& describe);
int RunValidity(const Options& options, const DescribeOptions& describe);
int RunItems(const Options& options, const std::string& kind);
int RunRegister(const std::string& library);
int RunUnregister(const std::string& library);
int RunRegistryList(const Options& options);

}  // namespace ddhost

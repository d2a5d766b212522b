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

struct MenuOptions {
  std::string name;  // default root_menu
  std::vector<std::string> settings;
  std::string language;
  int depth = -1;  // -1: the whole tree
};

int RunInfo(const Options& options);
int RunMenu(const Options& options, const MenuOptions& menu);
int RunDescribe(const Options& options, const DescribeOptions& describe);
int RunValidity(const Options& options, const DescribeOptions& describe);
int RunItems(const Options& options, const std::string& kind);
int RunRegister(const std::string& library);
int RunUnregister(const std::string& library);
int RunRegistryList(const Options& options);

}  // namespace ddhost

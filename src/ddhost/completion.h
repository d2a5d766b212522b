// Completion for the shells: `ddhost __complete WORD... CURRENT` prints the
// candidates for CURRENT, one per line, from the command line's own
// definition (commands, options, the values an option takes) and the
// component's catalogue (item names); ":files" asks the shell for file names.
// The scripts in completion/ (bash, zsh, fish) only call it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ddhost {

constexpr const char* kCompleteCommand = "__complete";
constexpr const char* kFileCandidates = ":files";

class Completion {
 public:
  // The item names a command's positional words take, for a component
  // (--component's value, "" for the default one); empty when none.
  using ItemNames =
      std::function<std::vector<std::string>(const std::string& command, const std::string& component)>;

  // `option` takes one of `values`: checked on parsing, offered on completion.
  CLI::Option* Choices(CLI::Option* option, std::vector<std::string> values);
  // `option` takes these values (and others): offered on completion only.
  CLI::Option* Offers(CLI::Option* option, std::vector<std::string> values);
  // `option` (or a positional) names a file.
  CLI::Option* Files(CLI::Option* option);

  // The candidates for the last of `words` (the words after "ddhost").
  std::vector<std::string> Complete(const CLI::App& app, const std::vector<std::string>& words,
                                    const ItemNames& items) const;

 private:
  std::map<const CLI::Option*, std::vector<std::string>> values_;
  std::set<const CLI::Option*> files_;
};

// The item names `command`'s words take (describe: every item; validity:
// variables and methods; read and write: variables; run: methods; menu:
// menus), from the component `component` names ("" for the one ddhost opens
// without it); none when it cannot be opened.
std::vector<std::string> CompletionItems(const std::string& command, const std::string& component);

}  // namespace ddhost

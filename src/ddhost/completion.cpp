/*
 * Answers shell completion requests from the command-line definition itself. While options are
 * built, Choices, Offers and Files record per option pointer the values to offer or that the
 * option names files. Complete later walks the typed words through the same CLI::App to find the
 * command reached, any --component value, and whether the last word is an option's value. It then
 * gathers candidates and keeps those that start with the last word. CompletionItems supplies item
 * names by opening a session on the component.
 */
#include "ddhost/completion.h"

#include <algorithm>
#include <set>

#include "host/kinds.h"
#include "session/session.h"

namespace ddhost {
namespace {

// In CLI11 flags have a type size of zero, so only options that read a value claim the following
// word.
bool TakesValue(const CLI::Option& option) { return option.get_type_size() != 0; }

// The option `word` names on `app` (--name or --name=value), or null.
const CLI::Option* Find(const CLI::App& app, const std::string& word) {
  // Strips an inline value, so --unit=mA is looked up as --unit; with no '=', find gives npos and
  // the whole word stays.
  const std::string name = word.substr(0, word.find('='));
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& l : option->get_lnames()) {
      if ("--" + l == name) return option;
    }
    for (const std::string& s : option->get_snames()) {
      if ("-" + s == name) return option;
    }
  }
  return nullptr;
}

const CLI::App* Sub(const CLI::App& app, const std::string& word) {
  // The predicate accepts every subcommand, and the name must match exactly, so a partly typed
  // command does not count as reached.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == word && !sub->get_name().empty()) return sub;
  }
  return nullptr;
}

// Only long names are offered; short names are left out.
void AddOptions(const CLI::App& app, std::vector<std::string>& out) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& l : option->get_lnames()) out.push_back("--" + l);
  }
}

}  // namespace

CLI::Option* Completion::Choices(CLI::Option* option, std::vector<std::string> values) {
  // The validator is built from values before they are moved into values_, so it gets the full
  // list; a later call for the same option replaces the offered list.
  option->check(CLI::IsMember(values));
  values_[option] = std::move(values);
  return option;
}

CLI::Option* Completion::Offers(CLI::Option* option, std::vector<std::string> values) {
  values_[option] = std::move(values);
  return option;
}

CLI::Option* Completion::Files(CLI::Option* option) {
  files_.insert(option);
  return option;
}

std::vector<std::string> Completion::Complete(const CLI::App& app,
                                              const std::vector<std::string>& words,
                                              const ItemNames& items) const {
  if (words.empty()) return {};
  const std::string& current = words.back();
  const CLI::App* at = &app;
  std::string component;
  const CLI::Option* wants_value = nullptr;  // the option the current word is the value of
  // Every word but the last is walked. For read --component lib.so Te, read becomes the command,
  // --component takes lib.so as component and skips past it, and Te is completed among read's item
  // names for lib.so.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    wants_value = nullptr;
    if (w.size() > 1 && w[0] == '-') {
      const CLI::Option* option = Find(*at, w);
      if (!option && at != &app) option = Find(app, w);  // ddhost's own, after the command
      // Unknown options, flags and the --name=value form leave the following word alone.
      if (!option || !TakesValue(*option) || w.find('=') != std::string::npos) continue;
      // The current word is the option's value only when the option is the second-to-last word;
      // otherwise its value word is skipped.
      if (i + 2 == words.size()) {
        wants_value = option;
      } else if (option->check_lname("component")) {
        component = words[++i];
      } else {
        ++i;
      }
    } else if (const CLI::App* sub = Sub(*at, w)) {
      at = sub;
    }
  }
  std::vector<std::string> all;
  if (wants_value) {
    // The marker is returned unfiltered so that the shell completes file names itself.
    if (files_.count(wants_value) != 0) return {kFileCandidates};
    if (auto it = values_.find(wants_value); it != values_.end()) all = it->second;
  } else if (current.size() > 0 && current[0] == '-') {
    AddOptions(*at, all);
    if (at != &app) AddOptions(app, all);
    all.push_back("--help");
  } else {
    for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; })) {
      all.push_back(sub->get_name());
    }
    // At the top level only command names are offered; positional values and item names belong to
    // a command.
    if (at != &app) {
      for (const CLI::Option* option : at->get_options()) {
        if (!option->get_positional()) continue;
        // A positional that names files makes the whole answer the marker, dropping the command
        // names already gathered.
        if (files_.count(option) != 0) return {kFileCandidates};
        if (auto it = values_.find(option); it != values_.end()) {
          all.insert(all.end(), it->second.begin(), it->second.end());
        }
      }
      if (items) {
        // component is empty unless --component and its value were typed earlier.
        const std::vector<std::string> names = items(at->get_name(), component);
        all.insert(all.end(), names.begin(), names.end());
      }
    }
  }
  std::vector<std::string> out;
  // Keeps each candidate that starts with current, once, in first-seen order; an empty current
  // keeps them all.
  for (const std::string& candidate : all) {
    if (candidate.rfind(current, 0) == 0 &&
        std::find(out.begin(), out.end(), candidate) == out.end()) {
      out.push_back(candidate);
    }
  }
  return out;
}

std::vector<std::string> CompletionItems(const std::string& command, const std::string& component) {
  using host::ItemKind;
  // An empty set means every kind; a command that is not listed gets no names.
  static const std::map<std::string, std::set<ItemKind>> kTaken = {
      {"describe", {}},  // every kind
      {"validity", {ItemKind::Variable, ItemKind::Method}},
      {"read", {ItemKind::Variable}},
      {"write", {ItemKind::Variable}},
      {"run", {ItemKind::Method}},
      {"menu", {ItemKind::Menu}},
  };
  const auto taken = kTaken.find(command);
  if (taken == kTaken.end()) return {};
  std::vector<std::string> names;
  try {
    // Opening the session or reading its items can throw; either case yields no names instead of a
    // failed completion.
    Session session(component);
    for (const kernel::RegisteredItem& item : session.kernel().Items()) {
      if (taken->second.empty() || taken->second.count(item.kind) != 0) names.push_back(item.name);
    }
  } catch (const std::exception&) {
    return {};  // no component at hand: nothing to offer
  }
  return names;
}

}  // namespace ddhost

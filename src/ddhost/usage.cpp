/*
 * Turns CLI11 parse failures into one-line usage errors on stderr that return kUsageExit, and
 * builds option validators whose returned strings are the reasons those errors report.
 * ParseFailure rewrites CLI11's message text before handing it to UsageError; help and version
 * bypass all of it.
 */
#include "ddhost/usage.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "kernel/suggest.h"
#include "kernel/trace.h"

namespace ddhost {
namespace {

// "12" for 12.0, "0.5" for 0.5: a bound as a person writes it.
std::string Number(double value) {
  // The 1e15 bound keeps the cast within long long; larger or fractional values print as fmt
  // formats a double.
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    return fmt::format("{}", static_cast<long long>(value));
  }
  return fmt::format("{}", value);
}

std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

}  // namespace

int UsageError(std::string_view command, std::string_view what) {
  std::cerr << fmt::format("ddhost: error: {} (run ddhost {}{}--help)\n", what, command,
                           command.empty() ? "" : " ");
  return kUsageExit;
}

int ParseFailure(const CLI::App& app, const CLI::ParseError& e, std::string_view command) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return app.exit(e);  // --help, --version
  }
  std::string what = e.what();
  // CLI11 puts the option's name before a check's reason, which names it too.
  if (const auto colon = what.find(": "); colon != std::string::npos && colon > 0) {
    const std::string name = what.substr(0, colon);
    const std::string rest = what.substr(colon + 2);
    if (rest.rfind(name + " ", 0) == 0 || rest.rfind(name + ":", 0) == 0) what = rest;
  }
  if (what.rfind("The following argument", 0) == 0) {
    // "The following argument(s) was/were not expected: A B"
    const std::string words = what.substr(what.find(": ") + 2);
    const std::string first = words.substr(0, words.find(' '));
    // Suggestions come from the top-level options plus those of the subcommand named `command`;
    // options of other subcommands are never offered.
    std::vector<std::string> known = OptionNames(app);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() != command) continue;
      const std::vector<std::string> own = OptionNames(*sub);
      known.insert(known.end(), own.begin(), own.end());
    }
    // Only the first unexpected word is reported; a leading '-' makes it an unknown option,
    // anything else an unexpected argument.
    what = fmt::format("{} '{}'{}", first.rfind('-', 0) == 0 ? "unknown option" : "unexpected argument",
                       kernel::Clipped(first), kernel::DidYouMean(first, known));
  }
  return UsageError(command, what);
}

CLI::Validator InRange(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars must consume the whole text, so '12abc' fails; NaN fails both comparisons,
        // and infinity fails the finite upper bound.
        if (ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high) {
          return "";
        }
        return fmt::format("'{}' is not a number from {} to {}", kernel::Clipped(text),
                           Number(low), Number(high));
      },
      fmt::format("{} to {}", Number(low), Number(high)));
}

CLI::Validator AtLeast(double low) {
  return CLI::Validator(
      [low](std::string& text) -> std::string {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // isfinite is needed here because no upper bound would reject 'inf', which from_chars
        // accepts.
        if (ec == std::errc() && end == text.data() + text.size() && value >= low &&
            std::isfinite(value)) {
          return "";
        }
        return fmt::format("'{}' is not a number of {} or more", kernel::Clipped(text), Number(low));
      },
      fmt::format("{} or more", Number(low)));
}

CLI::Validator Parsed(std::function<void(const std::string&)> parse) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return "";
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
      },
      "");
}

}  // namespace ddhost

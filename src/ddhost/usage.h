// Usage errors of the command line, all in one form:
//   ddhost: error: WHAT (run ddhost CMD --help)
// with exit status 2, and the checks of option values that produce them.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace ddhost {

constexpr int kUsageExit = 2;

// Prints the usage error and returns kUsageExit.
int UsageError(std::string_view command, std::string_view what);

// A parse error of CLI11 as a usage error: one form, no option named twice,
// an unknown option with the nearest ones. Help and version print as asked
// and return 0.
int ParseFailure(const CLI::App& app, const CLI::ParseError& e, std::string_view command);

// Numbers from `low` to `high`: "--to: 99 is not a number from 0 to 63".
CLI::Validator InRange(double low, double high);
// Numbers of `low` or more.
CLI::Validator AtLeast(double low);

// A value `parse` takes; what it throws as std::invalid_argument is the reason.
CLI::Validator Parsed(std::function<void(const std::string&)> parse);

}  // namespace ddhost

// Values as both faces of the host (the command line, the web) take them
// from a person and show them: a typed value parsed for a variable, a value
// with its display text and unit, and the result of a write.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/variant.h"

namespace kernel {
class ReferenceKernel;
struct CommandResult;
}  // namespace kernel

namespace ddhost {

// Why `name` is refused where a variable of the description is meant, with
// the nearest variable names.
std::string NotAVariable(const kernel::ReferenceKernel& k, const std::string& name);

// The value `text` typed for variable `name`, parsed as `ddhost write`
// parses it: a floating-point value stays as typed (a Double) until the
// limits are checked, and the master then sends its nearest Single. Throws
// std::invalid_argument naming what is wrong (also for a name that is not a
// variable of the description).
host::Variant ParseWriteValue(kernel::ReferenceKernel& kernel, const std::string& name,
                              const std::string& text);

// A variable's value as `upload --json` shows it: `type`, `value`, `text`,
// `unit` (when it has one) and `stale` (when it was read in another unit).
nlohmann::json ValueJson(kernel::ReferenceKernel& kernel, const std::string& name,
                         const std::string& language);

// The JSON entry of one write in `write --json`: what was sent, how the
// device answered (`response_code` null when it did not; `ok` also for a
// warning, named in `warning`), and `value` (the value as read back).
nlohmann::json WriteEntry(const std::string& variable, const kernel::CommandResult& r,
                          nlohmann::json value);

// One entry of `ddhost write --json`'s `writes`: `variable`, `command`,
// `answered`, `response_code`, `response_text`, `ok` and the `value` the
// host holds afterwards.
nlohmann::json WriteJson(kernel::ReferenceKernel& kernel, const std::string& name,
                         const kernel::CommandResult& result, const std::string& language);

}  // namespace ddhost

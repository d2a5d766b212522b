// The device a download writes to, in the terms of what reads it: a
// component's description (KernelTarget) or the universal commands of its
// HART revision (UniversalTarget). The plan, its order and checks, the
// writes and their outcomes are worked out once, against this interface
// (config/download.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"
#include "host/variant.h"
#include "kernel/master.h"

namespace config {

class Target {
 public:
  virtual ~Target() = default;

  // The device's identity and what describes it, as a document without values.
  virtual Document Header() = 0;

  // Whether `variable` is a value of the device's description.
  virtual bool Knows(const std::string& variable) = 0;
  // Whether the description counts `variable` as configuration or as a value
  // that changes by itself (never compared or written).
  virtual ValueRole Role(const std::string& variable) = 0;
  // The command that writes `variable`, or nothing.
  virtual std::optional<std::string> WriteCommandFor(const std::string& variable) = 0;
  // Whether the writes of `command` may travel in one request.
  virtual bool CarriesSeveral(const std::string& command) = 0;
  // Why `variable` may not be written in the device's present state, or nothing.
  virtual std::optional<std::string> ReadOnlyNow(const std::string& variable) = 0;
  // Where `variable` stands in the description's own order.
  virtual std::size_t Rank(const std::string& variable) = 0;
  // The variables to be written before `variable` when both are written
  // (what its rules read, its unit).
  virtual std::vector<std::string> Needs(const std::string& variable) = 0;
  // The variables a write of `variable` may change on the device besides
  // itself (values shown in the unit it holds, values it refreshes).
  virtual std::vector<std::string> Changes(const std::string& variable) = 0;

  virtual host::Variant Value(const std::string& variable) = 0;
  virtual std::string Text(const std::string& variable) = 0;  // display form
  virtual bool Stale(const std::string& variable) = 0;        // to be read again

  // Checks `value` as a single write of `variable` is checked, against the
  // values the host holds now, up to building its request (a value its
  // field cannot carry is refused here). Throws kernel::MasterError.
  virtual void Check(const std::string& variable, const host::Variant& value) = 0;
  // Takes `value` as the host's value of `variable` without sending it.
  virtual void Assume(const std::string& variable, const host::Variant& value) = 0;
  using Values = std::vector<std::pair<std::string, host::Variant>>;
  virtual Values AllValues() = 0;
  virtual void Restore(const Values& values) = 0;

  // Checks and sends a write of `variable` (the command's other values as
  // the host holds them); throws kernel::MasterError when a check refuses it.
  virtual kernel::CommandResult Write(const std::string& variable, const host::Variant& value) = 0;
  // Reads `variable` from the device; throws kernel::MasterError.
  virtual void Read(const std::string& variable) = 0;
  // Whether a response code means executed with a warning.
  virtual bool IsWarning(const kernel::CommandResult& result) = 0;
};

}  // namespace config

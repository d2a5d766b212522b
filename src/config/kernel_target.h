// A download's target read through a component's description: the kernel
// holds the values the master uploaded, and writes go through the master
// with the checks `ddhost write` makes (kernel::CheckWrite, then the request
// as the encoder builds it).
#pragma once

#include <map>

#include "config/target.h"

namespace kernel {
class HartMaster;
class ReferenceKernel;
}  // namespace kernel

namespace config {

class KernelTarget final : public Target {
 public:
  // `component` names the description in messages (it may be left empty).
  KernelTarget(kernel::HartMaster& master, kernel::ReferenceKernel& kernel,
               ComponentIdentity component = {});

  Document Header() override;
  bool Knows(const std::string& variable) override;
  ValueRole Role(const std::string& variable) override;
  std::optional<std::string> WriteCommandFor(const std::string& variable) override;
  bool CarriesSeveral(const std::string& command) override;
  std::optional<std::string> ReadOnlyNow(const std::string& variable) override;
  std::size_t Rank(const std::string& variable) override;
  std::vector<std::string> Needs(const std::string& variable) override;
  std::vector<std::string> Changes(const std::string& variable) override;
  host::Variant Value(const std::string& variable) override;
  std::string Text(const std::string& variable) override;
  bool Stale(const std::string& variable) override;
  void Check(const std::string& variable, const host::Variant& value) override;
  void Assume(const std::string& variable, const host::Variant& value) override;
  Values AllValues() override;
  void Restore(const Values& values) override;
  kernel::CommandResult Write(const std::string& variable, const host::Variant& value) override;
  void Read(const std::string& variable) override;
  bool IsWarning(const kernel::CommandResult& result) override;

 private:
  kernel::HartMaster& master_;
  kernel::ReferenceKernel& k_;
  ComponentIdentity component_;
  std::map<std::string, std::size_t> rank_;
};

}  // namespace config

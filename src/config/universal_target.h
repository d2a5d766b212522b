// Configurations of a device read in generic mode: the document of what the
// universal commands of its HART revision read, and a download's target that
// writes through generic mode's write path (the checks `ddhost write` makes
// in generic mode, the universal and common-practice write commands).
#pragma once

#include <map>

#include "config/target.h"

namespace universal {
class GenericMaster;
}

namespace config {

// The document of what `master` holds after its upload, read over `link`.
// Values the device changes by itself are marked dynamic.
Document FromUniversal(const universal::GenericMaster& master, const std::string& link);

class UniversalTarget final : public Target {
 public:
  explicit UniversalTarget(universal::GenericMaster& master);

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
  universal::GenericMaster& master_;
  std::map<std::string, std::size_t> rank_;
};

}  // namespace config

// A set of class flags, as a variable's and a method's description carry
// one: a fixed number of flags, each set by its index.
#pragma once

#include <array>
#include <string_view>

#include "host/component.h"
#include "kernel/objects_base.h"

namespace kernel {

// The class name a set of class flags shows in traces.
template <class Interface>
inline constexpr std::string_view kClassSetName = "";
template <>
inline constexpr std::string_view kClassSetName<host::VariableClassSet> = "VariableClassSet";
template <>
inline constexpr std::string_view kClassSetName<host::MethodClassSet> = "MethodClassSet";

template <class Interface, int N>
class KClassSet final : public Interface, public KObject {
 public:
  static constexpr int kFlags = N;
  explicit KClassSet(const Ptr<Shared>& s) : KObject(s, kClassSetName<Interface>) {}
  void SetFlag(Long index, bool flag) override {
    PutFlag("Flag", flags_, index, flag);
    touched_ = true;
  }
  const std::array<bool, N>& flags() const { return flags_; }
  // Whether the component set any flag at all.
  bool touched() const { return touched_; }

 private:
  std::array<bool, N> flags_{};
  bool touched_ = false;
};

using KVariableClassSet = KClassSet<host::VariableClassSet, 13>;
using KMethodClassSet = KClassSet<host::MethodClassSet, 11>;

}  // namespace kernel

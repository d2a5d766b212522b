// A reference kernel with the component registered, and helpers to run one
// Compute call on a fresh object and look at what it did.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/dd_data_model.h"
#include "kernel/reference_kernel.h"

namespace tvx::testing {

using host::Ptr;
using host::Variant;

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() { k.Register(dd); }

  // Runs ComputeVarAttrs for `name` on a fresh Variable, recording the calls.
  Ptr<kernel::KVariable> Describe(const std::string& name) {
    auto obj = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
    Record([&] {
      std::string n = name;
      Ptr<host::Variable> o = obj;
      dd->ComputeVarAttrs(k.kernel(), k.model(), n, o);
    });
    return obj;
  }

  // Runs ComputeVarValidity for `name` on a fresh Variable whose Validity is
  // `before`; returns the answer.
  bool Validity(const std::string& name, bool before = true) {
    auto obj = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
    obj->SetValidity(before);
    bool result = false;
    Record([&] {
      std::string n = name;
      Ptr<host::Variable> o = obj;
      result = dd->ComputeVarValidity(k.kernel(), k.model(), n, o);
    });
    return result;
  }

  // Runs `call` with the recorder on; the lines are in lines().
  template <class F>
  void Record(F call) {
    k.recorder().Clear();
    k.recorder().Enable(true);
    try {
      call();
    } catch (...) {
      k.recorder().Enable(false);
      throw;
    }
    k.recorder().Enable(false);
  }

  const std::vector<std::string>& lines() { return k.recorder().Lines(); }

  using Args = std::vector<std::string>;
  const std::vector<kernel::TraceEntry>& entries() { return k.recorder().Entries(); }

  // How many recorded calls of `method` there were; with `args`, only those
  // with exactly these arguments (as the trace writes them).
  int Calls(std::string_view method, std::optional<Args> args = std::nullopt) {
    return Matching([&](const kernel::TraceEntry& e) {
      return e.kind == kernel::TraceEntry::Kind::kCall && e.member == method &&
             (!args || e.args == *args);
    });
  }
  // How many times `property` was set (indexed or not); with `value`, only
  // to that value; with `object` (a label), only on that object.
  int Sets(std::string_view property, std::optional<std::string> value = std::nullopt,
           std::optional<std::string> object = std::nullopt) {
    return Matching([&](const kernel::TraceEntry& e) {
      return e.kind == kernel::TraceEntry::Kind::kSet && e.member == property &&
             (!value || e.value == *value) && (!object || e.object == *object);
    });
  }
  // Where the first (or last) recorded entry on `object`'s `member` stands in
  // recording order; entries().size() when there is none.
  std::size_t FirstOn(const std::string& object, std::string_view member) {
    const auto& e = entries();
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i].object == object && e[i].member == member) return i;
    }
    return e.size();
  }
  std::size_t LastOn(const std::string& object, std::string_view member) {
    const auto& e = entries();
    for (std::size_t i = e.size(); i-- > 0;) {
      if (e[i].object == object && e[i].member == member) return i;
    }
    return e.size();
  }
  template <class P>
  int Matching(P predicate) {
    return static_cast<int>(std::count_if(entries().begin(), entries().end(), predicate));
  }

  // How many times the recorded calls read the current value of `variable`
  // (each read makes a reference to it first).
  int Reads(const std::string& variable) {
    return Calls("Init", Args{kernel::Quote(variable), "0"});
  }

  void Set(const std::string& name, Variant value) { k.SetValue(name, std::move(value)); }
  static Variant L(host::Long v) { return Variant::FromLong(v); }

  kernel::ReferenceKernel k;
  Ptr<component::DDDataModel> dd = std::make_shared<component::DDDataModel>();
};

// The entries of a described enumeration as (value, description) pairs.
inline std::vector<std::pair<host::Long, std::string>> Entries(const kernel::KVariable& v) {
  std::vector<std::pair<host::Long, std::string>> out;
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v.type());
  for (const auto& [value, entry] : type->enum_values()) {
    out.emplace_back(value, std::dynamic_pointer_cast<kernel::KEnumValue>(entry)->description());
  }
  return out;
}

inline std::vector<host::Long> EntryValues(const kernel::KVariable& v) {
  std::vector<host::Long> out;
  for (const auto& e : Entries(v)) out.push_back(e.first);
  return out;
}

inline kernel::KVariableType& TypeOf(const kernel::KVariable& v) {
  return *std::dynamic_pointer_cast<kernel::KVariableType>(v.type());
}

}  // namespace tvx::testing

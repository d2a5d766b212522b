// What every reference-kernel object is built on: the state one kernel's
// objects share, the object label, and the traced accessors every property
// goes through. Each object keeps what the component sets, readable through
// untraced accessors (lower-case names) for tests and tools, and records
// every call the component makes on it when the recorder is on (trace.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/object.h"
#include "host/variant.h"
#include "kernel/dependencies.h"
#include "kernel/string_hash.h"
#include "kernel/trace.h"

namespace kernel {

using host::Integer;
using host::Long;
using host::Ptr;
using host::Variant;

// The current values the kernel holds, by variable name. A variable never set
// reads as Empty; it can be set to Empty, Null or any value.
class ValueStore {
 public:
  Variant Get(const std::string& name) const;
  void Set(const std::string& name, Variant value) { values_[name] = std::move(value); }
  void Clear() { values_.clear(); }
  // The names that hold a value (Empty included), in no particular order.
  std::vector<std::string> Names() const;

 private:
  StringMap<Variant> values_;
};

// What every object of one kernel shares: the recorder, the values and what
// each description read. It holds no kernel object (only their addresses),
// so objects may keep it without forming cycles.
struct Shared {
  Recorder recorder;
  ValueStore values;
  Dependencies dependencies;
};

// `object` as the kernel class K when it is exactly that class, else null
// (Nothing, or another implementation of the interface). K is final, so the
// dynamic type alone decides: no walk through the virtual base the way a
// dynamic_cast takes, which the kernel's hot lookups cannot afford.
template <class K, class I>
K* Mine(I* object) {
  static_assert(std::is_final_v<K>, "Mine<K> decides by the exact type: K must be final");
  if (object == nullptr || typeid(*object) != typeid(K)) return nullptr;
  return static_cast<K*>(object);
}
template <class K, class I>
K* Mine(const Ptr<I>& object) {
  return Mine<K>(object.get());
}

// Throws the kernel's invalid-argument error (from Class.Property) unless
// 0 <= index < size.
void CheckFlagIndex(Long index, int size, std::string_view class_name, std::string_view property);

// Base of every kernel object: its label (Class#id) and the traced accessors.
class KObject : public virtual host::Object, public std::enable_shared_from_this<KObject> {
 public:
  // `class_name` is a literal: the label is made from it when first asked for.
  KObject(const Ptr<Shared>& shared, std::string_view class_name);
  const std::string& Label() const;

 protected:
  Shared& shared() const { return *shared_; }
  const Ptr<Shared>& shared_ptr() const { return shared_; }
  bool Tracing() const { return shared_->recorder.Recording(); }

  // The one way a property is set: `Property := value` is recorded, then
  // the field takes the value.
  template <class F, class T>
  void Put(std::string_view property, F& field, const T& value) {
    TraceSet(property, value);
    field = value;
  }
  template <class T>
  void TraceSet(std::string_view property, const T& value) const {
    if (Tracing()) Record(TraceEntry::Set(Label(), property, Arg(value)));
  }
  // An indexed property (`Property(index) := value`) kept in a map.
  template <class M, class T>
  void PutAt(std::string_view property, M& field, Long index, const T& value) {
    TraceSetAt(property, index, value);
    field[index] = value;
  }
  // A flag of a fixed set: the index is checked after the call is recorded.
  template <std::size_t N>
  void PutFlag(std::string_view property, std::array<bool, N>& flags, Long index, bool flag) {
    TraceSetAt(property, index, flag);
    CheckFlagIndex(index, static_cast<int>(N), class_name_, property);
    flags[static_cast<std::size_t>(index)] = flag;
  }
  template <class T>
  void TraceSetAt(std::string_view property, Long index, const T& value) const {
    if (Tracing()) Record(TraceEntry::SetAt(Label(), property, index, Arg(value)));
  }
  // The one way a property is read: `Property -> value` is recorded.
  template <class R>
  const R& TraceGet(std::string_view property, const R& result) const {
    if (Tracing()) Record(TraceEntry::Get(Label(), property, Arg(result)));
    return result;
  }
  template <class... A>
  void TraceCall(std::string_view method, const A&... args) const {
    if (Tracing()) Record(TraceEntry::Call(Label(), method, {Arg(args)...}));
  }
  template <class R, class... A>
  const R& TraceCallResult(std::string_view method, const R& result, const A&... args) const {
    if (Tracing()) Record(TraceEntry::Call(Label(), method, {Arg(args)...}, Arg(result)));
    return result;
  }

 public:
  static std::string Arg(const std::string& v) { return Quote(v); }
  static std::string Arg(const char* v) { return Quote(v); }
  static std::string Arg(bool v) { return v ? "True" : "False"; }
  static std::string Arg(Long v) { return std::to_string(v); }
  static std::string Arg(Integer v) { return std::to_string(v); }
  static std::string Arg(host::Byte v) { return std::to_string(v); }
  static std::string Arg(float v) { return DescribeVariant(Variant::FromSingle(v)); }
  static std::string Arg(const Variant& v) { return DescribeVariant(v); }
  template <class T>
  static std::string Arg(const Ptr<T>& v) {
    return DescribeObject(v.get());
  }

 private:
  void Record(TraceEntry entry) const { shared_->recorder.Record(std::move(entry)); }

  Ptr<Shared> shared_;
  std::string_view class_name_;
  std::uint64_t id_;
  mutable std::string label_;  // Class#id, made on first use
};

// Appends `entry` under `key`, or replaces the entry already there in place.
template <class Entry, class Key>
void ReplaceOrAppend(std::vector<std::pair<Key, Entry>>& entries, Key key, Entry entry) {
  for (auto& e : entries) {
    if (e.first == key) {
      e.second = std::move(entry);
      return;
    }
  }
  entries.emplace_back(key, std::move(entry));
}

// Before = 1 inserts in front; anything else appends.
template <class Item>
void Place(std::vector<Item>& items, Item item, Long before) {
  if (before == 1) {
    items.insert(items.begin(), std::move(item));
  } else {
    items.push_back(std::move(item));
  }
}

}  // namespace kernel

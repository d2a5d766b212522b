// Variables: the variable record, its type descriptor, class flags, and the
// enumeration and bit-enumeration entries with their status and output classes.
#pragma once

#include <string>

#include "host/kernel.h"

namespace host {

// The 13 class flags of a variable (indexes 0 to 12).
class VariableClassSet : public virtual Object {
 public:
  virtual void SetFlag(Long index, bool flag) = 0;
};

// One enumeration entry (kind 4).
class EnumValue : public virtual Object {
 public:
  virtual void SetValue(Long value) = 0;
  virtual std::string Description() = 0;
  virtual void SetDescription(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
};

// One output class of a status bit: flag 0 the output is fixed, flag 1 its
// value is not good; the target names the outputs concerned.
class OutputClass : public virtual Object {
 public:
  virtual void SetFlag(Long index, bool flag) = 0;
  virtual void SetTarget(Long target) = 0;
};

class OutputClassList : public virtual Object {
 public:
  // Appends one output class.
  virtual void Add(const Ptr<OutputClass>& output_class) = 0;
};

// The status classes of a status bit and its output classes.
class StatusClassSet : public virtual Object {
 public:
  virtual Ptr<OutputClassList> OutputClasses() = 0;
  virtual void SetOutputClasses(const Ptr<OutputClassList>& list) = 0;
  virtual void SetFlag(Long index, bool flag) = 0;
};

// One bit-enumeration entry (kind 5).
class BitEnumValue : public virtual Object {
 public:
  virtual void SetValue(Long bit) = 0;
  virtual void SetDescription(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void SetFunctionalClass(const Ptr<VariableClassSet>& classes) = 0;
  virtual Ptr<StatusClassSet> StatusClasses() = 0;
  virtual void SetStatusClasses(const Ptr<StatusClassSet>& classes) = 0;
  virtual void SetAction(const Ptr<ItemRef>& method) = 0;
};

// The valid values of an index variable.
class IndexValueList : public virtual Object {
 public:
  virtual void Add(const Variant& value) = 0;
};

// Type descriptor of a variable.
class VariableType : public virtual Object {
 public:
  virtual void SetKind(Long kind) = 0;
  void SetKind(TypeKind kind) { SetKind(Code(kind)); }
  virtual void SetSize(Integer size) = 0;
  virtual void SetArithmeticFlag(Integer flag) = 0;
  virtual void SetMinValue(Long index, const Variant& value) = 0;
  virtual void SetMaxValue(Long index, const Variant& value) = 0;
  virtual void SetScalingFactor(const Variant& factor) = 0;
  virtual void SetDisplayFormat(const std::string& format) = 0;
  virtual void SetEditFormat(const std::string& format) = 0;
  virtual void SetHighestValue(Long value) = 0;
  virtual void SetHighestBit(Long bit) = 0;
  // The enumeration entry with that value, or Nothing.
  virtual Ptr<host::EnumValue> EnumValue(Long value) = 0;
  // Adds the enumeration entry for `value`.
  virtual void SetEnumValue(Long value, const Ptr<host::EnumValue>& entry) = 0;
  // Adds the bit-enumeration entry for `bit`.
  virtual void SetBitEnumValue(Long bit, const Ptr<BitEnumValue>& entry) = 0;
  virtual Ptr<ReferenceArray> IndexedArray() = 0;
  virtual void SetIndexedArray(const Ptr<ReferenceArray>& array) = 0;
  virtual Ptr<IndexValueList> IndexValues() = 0;
  virtual void SetIndexValues(const Ptr<IndexValueList>& values) = 0;
};

// A variable item. The kernel hands it over holding a type descriptor and a
// class set; Value is what the kernel currently holds for the variable.
class Variable : public virtual Object {
 public:
  virtual Ptr<VariableClassSet> Classes() = 0;
  virtual void SetConstantUnit(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetPostEditActions(const Ptr<RegistrationList>& methods, Long a, Long b) = 0;
  virtual void SetPostReadActions(const Ptr<RegistrationList>& methods, Long a, Long b) = 0;
  virtual Ptr<VariableType> Type() = 0;
  virtual void SetType(const Ptr<VariableType>& type) = 0;
  virtual bool Validity() = 0;
  virtual void SetValidity(bool valid) = 0;
  // Handling flag by index: 0 writable, 1 readable.
  virtual void SetHandling(Long index, bool flag) = 0;
  virtual void Init(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
  virtual Variant Value() = 0;
};

}  // namespace host

// Methods: the method item, its class flags, and the services of one method
// run (the method context) with the local character arrays.
#pragma once

#include <string>

#include "host/kernel.h"

namespace host {

class MethodClassSet : public virtual Object {
 public:
  // One of the 11 flags, indexes 0 to 10.
  virtual void SetFlag(Long index, bool flag) = 0;
};

class Method : public virtual Object {
 public:
  virtual Ptr<MethodClassSet> Classes() = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual bool Validity() = 0;
  virtual void SetValidity(bool valid) = 0;
  virtual void Init(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

// A local character array of a method body.
class CharArray : public virtual Object {
 public:
  virtual void SetSize(Long size) = 0;
  virtual std::string Text() = 0;
  virtual void SetText(const std::string& text) = 0;
  // Byte at a 0-based index.
  virtual Byte Item(Long index) = 0;
};

// The services of one method run. Variables are named by item name. `var_ids`
// is the Integer 0 for none, or a LongArray of variable identifiers whose
// values replace %0, %1 ... in the prompt. The context lives as long as the
// body that created it.
class MethodContext : public virtual Object {
 public:
  virtual Long CommunicationResult() = 0;
  virtual bool Aborted() = 0;
  // ItemRefs of the registered abort methods, in registration order.
  virtual Ptr<Collection> AbortMethods() = 0;
  virtual void SetMaskedHandlingA(Long mask, Long action) = 0;
  virtual void SetHandlingA(Long action) = 0;
  virtual void SetHandlingB(Long action) = 0;
  virtual void SetMaskedHandlingB(Long mask, Long action) = 0;
  virtual void SetHandlingC(Long action) = 0;
  virtual Long Acknowledge(const std::string& prompt, const Variant& var_ids) = 0;
  virtual bool AddAbortMethod(const std::string& method) = 0;
  virtual bool AssignFloat(const std::string& variable, float value) = 0;
  virtual bool AssignInt(const std::string& variable, Long value) = 0;
  virtual void DelayFor(Long seconds, const std::string& prompt, const Variant& var_ids) = 0;
  virtual void DisplayResponseStatus(Long command, Byte code) = 0;
  virtual void DisplayXmtrStatus(const std::string& variable, Integer bit) = 0;
  virtual Long GetDevVarValue(const std::string& prompt, const Variant& var_ids,
                              const std::string& variable) = 0;
  virtual Long GetMoreStatus(const Ptr<CharArray>& status, const Ptr<CharArray>& data) = 0;
  virtual bool SetIntValue(const std::string& variable, Long value) = 0;
  virtual Integer IntValue(const std::string& variable) = 0;
  virtual void Abort() = 0;
  virtual bool RemoveAbortMethod(const std::string& method) = 0;
  virtual Long SaveValues() = 0;
  // Options separated by ";"; the result is the 0-based choice.
  virtual Long SelectFromList(const std::string& prompt, const Variant& var_ids,
                              const std::string& options) = 0;
  // Status bytes 0..2 go into `status`; byte 0 is the response code.
  virtual Long Send(Long command, const Ptr<CharArray>& status) = 0;
  virtual Long SendCommand(Long command) = 0;
  virtual Integer ItemId(const std::string& variable) = 0;
  virtual bool AssignVariable(const std::string& destination, const std::string& source) = 0;
  virtual std::string LanguageText(const std::string& multilingual) = 0;
  virtual void SetLocalVariables(const Ptr<Collection>& locals) = 0;
};

// The context's second interface: bodies hold it and never call it.
class MethodContextEx : public virtual Object {};

}  // namespace host

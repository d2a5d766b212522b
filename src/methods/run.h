// One run of a method body, what every body shares: its locals, its method context, the
// abort check with the abort epilogue, publication of the locals, the
// analog-output reference, and the error pattern for a rejected command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/evaluate.h"
#include "eval/site.h"
#include "host/component.h"

namespace tvx::methods {

using host::Byte;
using host::Long;
using host::Ptr;

class Run {
 public:
  Run(const Ptr<host::Kernel>& kernel, const Ptr<host::ComponentModel>& model, std::string& name,
      Ptr<host::Method>& obj, host::Integer& in_abort);

  // Locals, declared in the body's order (the order they are published in).
  // A character array is created and sized at once, before the context.
  Ptr<host::CharArray> Chars(std::string_view name, Long size);
  Long& Number(std::string_view name);
  host::LongArray& Numbers(std::string_view name, std::size_t length);

  // Creates the method context and holds its second interface.
  host::MethodContext& Start();
  host::MethodContext& ctx() { return *context_; }

  // A new collection of every local in declaration order, by reference, set
  // as the context's LocalVariables.
  void Publish();
  // The abort check, answering "must the body end now?": when the method was
  // aborted and is not itself running as an abort method, runs the abort
  // methods and answers true.
  bool MustEnd();

  // The analog output value, dynamic_variables[1].ANALOG_VALUE, resolved now.
  std::string AnalogOutput(const eval::MethodSite& site);
  // `chars` := the current language's part of `multilingual`.
  void Say(const Ptr<host::CharArray>& chars, std::string_view multilingual);
  // VarIds argument: none, or a Long array of variable identifiers.
  static host::Variant NoIds() { return host::Variant::FromInteger(0); }
  host::Variant Ids(std::string_view array_name);

  // A rejected command: its response status, the closing message for two
  // seconds, then Abort(). True when the body ends (not as an abort method).
  bool Reject(Long command, const Ptr<host::CharArray>& status, const Ptr<host::CharArray>& text);
  // The same from the closing message on.
  bool RejectFromMessage(const Ptr<host::CharArray>& text);

  bool in_abort() const { return in_abort_ != host::kFalse; }
  // Receives builtin results the body does not use.
  host::Variant scratch;

 private:
  struct Local {
    std::string name;
    host::Variant value;  // a CharArray, LongCell or LongArray, by reference
  };

  const Ptr<host::Kernel>& kernel_;
  const Ptr<host::ComponentModel>& model_;
  std::string& name_;
  Ptr<host::Method>& obj_;
  host::Integer& in_abort_;
  std::vector<Local> locals_;
  Ptr<host::MethodContext> context_;
  Ptr<host::MethodContextEx> context_ex_;
};

}  // namespace tvx::methods

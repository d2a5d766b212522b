/*
 * Carries the state one run of a method body needs. A body declares its locals first, and they are
 * kept in declaration order; Start then creates the method context. Publish, Say, MustEnd and the
 * Reject pair all go through that context, so Start must come before them. MustEnd is the abort
 * check: once it fires, it runs every registered abort method through the component dispatcher.
 * Reject and RejectFromMessage chain a response status, the aborting text, a two-second delay and
 * Abort, checking MustEnd between steps.
 */
#include "methods/run.h"

#include "component/dispatch.h"
#include "eval/resolve.h"
#include "host/factory.h"

namespace tvx::methods {
namespace {

using host::Use;

constexpr std::string_view kAbortingMessage =
    "Aborting method due to last error|fr|Abandon dû à la dernière erreur|de|Abbruch Vorgang wg. "
    "letzt. Fehler|kt|era-niyori tyuusisimasita";

}  // namespace

Run::Run(const Ptr<host::Kernel>& kernel, const Ptr<host::ComponentModel>& model, std::string& name,
         Ptr<host::Method>& obj, host::Integer& in_abort)
    : kernel_(kernel), model_(model), name_(name), obj_(obj), in_abort_(in_abort) {}

Ptr<host::CharArray> Run::Chars(std::string_view name, Long size) {
  Ptr<host::CharArray> chars = Use(model_, "MethodBody").Factory().NewCharArray();
  Use(chars, "CharArray").SetSize(size);
  locals_.push_back({std::string(name), host::Variant::FromObject(chars)});
  return chars;
}

// The returned reference points into the shared cell that locals_ keeps alive, so writes through
// it reach the published collection.
Long& Run::Number(std::string_view name) {
  auto cell = std::make_shared<host::LongCell>();
  locals_.push_back({std::string(name), host::Variant::FromObject(cell)});
  return cell->value;
}

host::LongArray& Run::Numbers(std::string_view name, std::size_t length) {
  auto array = std::make_shared<host::LongArray>(length);
  locals_.push_back({std::string(name), host::Variant::FromObject(array)});
  return *array;
}

host::MethodContext& Run::Start() {
  context_ = Use(model_, "MethodBody").CreateMethodContext(obj_, name_);
  Use(context_, "ComponentModel.CreateMethodContext");
  // Null when the context does not implement MethodContextEx.
  context_ex_ = std::dynamic_pointer_cast<host::MethodContextEx>(context_);
  return *context_;
}

void Run::Publish() {
  auto locals = std::make_shared<host::Collection>();
  // A new collection is built on each call, so publishing again includes locals declared since the
  // last call.
  for (const Local& local : locals_) locals->Add(local.value, local.name);
  context_->SetLocalVariables(locals);
}

bool Run::MustEnd() {
  const host::Integer aborted = context_->Aborted() ? host::kTrue : host::kFalse;
  if ((aborted & static_cast<host::Integer>(~in_abort_)) == 0) return false;
  // The abort epilogue: every registered abort method, in order, nested, on
  // the same method object.
  Ptr<host::Collection> methods = context_->AbortMethods();
  // A null collection counts as empty, and the body still ends.
  const Long count = methods ? methods->Count() : 0;
  for (Long i = 1; i <= count; ++i) {
    auto ref = std::dynamic_pointer_cast<host::ItemRef>(methods->Item(i).AsObject());
    std::string method = Use(ref, "MethodContext.AbortMethods").Name();
    // Each abort method runs with in_abort set true, so its own abort checks skip this epilogue.
    host::Integer in_abort = host::kTrue;
    component::ExecuteMethod(kernel_, model_, method, obj_, in_abort);
  }
  return true;
}

std::string Run::AnalogOutput(const eval::MethodSite& site) {
  return eval::ResolveMethodVariable(eval::Context{kernel_, model_}, "dynamic_variables", 1,
                                     "ANALOG_VALUE", site);
}

void Run::Say(const Ptr<host::CharArray>& chars, std::string_view multilingual) {
  chars->SetText(context_->LanguageText(std::string(multilingual)));
}

// The first local with that name, or NoIds() when no local has it.
host::Variant Run::Ids(std::string_view array_name) {
  for (const Local& local : locals_) {
    if (local.name == array_name) return local.value;
  }
  return NoIds();
}

bool Run::Reject(Long command, const Ptr<host::CharArray>& status,
                 const Ptr<host::CharArray>& text) {
  context_->DisplayResponseStatus(command, status->Item(0));
  if (MustEnd()) return true;
  return RejectFromMessage(text);
}

bool Run::RejectFromMessage(const Ptr<host::CharArray>& text) {
  Say(text, kAbortingMessage);
  Publish();
  context_->DelayFor(2, text->Text(), NoIds());
  // If the delay did not already end the body, Abort is requested and the last check decides.
  if (MustEnd()) return true;
  context_->Abort();
  return MustEnd();
}

}  // namespace tvx::methods

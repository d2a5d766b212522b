// Method attributes, validity and bodies, dispatched by catalogue position.
#include "component/builders.h"
#include "component/catalogue.h"
#include "component/record_index.h"
#include "eval/evaluate.h"
#include "methods/bodies.h"
#include "methods/method_attributes.h"

namespace tvx::methods {
namespace {

using host::Use;

// One slot per catalogue position of kMethodNames, each a pointer to that method's attribute
// record or null; both builders read it by the same index.
constexpr auto kAttributes =
    component::IndexRecords<MethodAttributes>(component::kMethodNames, {kMethodAttributes});

void ApplyValidity(const MethodAttributes& a, const eval::Context& cx, host::Method& method) {
  method.SetValidity(true);
  // Callers pass only records that have a rule, so this dereference depends on their check; the
  // rule is evaluated against the current kernel and model.
  method.SetValidity(eval::Holds(cx, *a.validity));
}

}  // namespace

Ptr<host::Method> BuildMethod(std::size_t index, const Ptr<Kernel>& kernel,
                              const Ptr<ComponentModel>& model, Ptr<host::Method> obj) {
  // An index past the table, or a position with no record, returns obj unchanged.
  if (index >= kAttributes.size() || kAttributes[index] == nullptr) return obj;
  const MethodAttributes& a = *kAttributes[index];
  host::Method& method = Use(obj, "ComputeMethodAttrs");
  if (a.validity != nullptr) ApplyValidity(a, eval::Context{kernel, model}, method);
  method.SetLabel(std::string(a.label));
  if (a.help) method.SetHelp(std::string(*a.help));
  if (a.class_flag) {
    Ptr<host::MethodClassSet> classes = method.Classes();
    // Clears flags 0 to 10, then sets the one flag; for example, __TVX__ResetCCFMethod ends with
    // only flag 9 set.
    for (host::Long i = 0; i <= 10; ++i) Use(classes, "Method.Classes").SetFlag(i, false);
    Use(method.Classes(), "Method.Classes").SetFlag(*a.class_flag, true);
  }
  return obj;
}

// Refreshes validity alone; label, help and classes stay as they were set.
Ptr<host::Method> BuildMethodValidity(std::size_t index, const Ptr<Kernel>& kernel,
                                      const Ptr<ComponentModel>& model, Ptr<host::Method> obj) {
  if (index >= kAttributes.size() || kAttributes[index] == nullptr) return obj;
  const MethodAttributes& a = *kAttributes[index];
  if (a.validity != nullptr) {
    ApplyValidity(a, eval::Context{kernel, model}, Use(obj, "ComputeMethodValidity"));
  }
  return obj;
}

// Run keeps references to every argument, so it must live only inside this call.
void RunMethodBody(std::size_t index, const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                   std::string& name, Ptr<host::Method>& obj, host::Integer& in_abort) {
  const Body body = BodyOf(index);
  if (body == nullptr) return;
  Run run(kernel, model, name, obj, in_abort);
  body(run);
}

}  // namespace tvx::methods

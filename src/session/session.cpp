/*
 * Runs a component's description in a reference kernel for the command line. The constructor
 * registers the library's data model with the kernel; Item and ItemNames look items up in the
 * kernel's catalogue, and ApplySettings parses each VAR=VALUE with ParseValue according to the
 * variable's type kind before storing it. Compute and ComputeValidity build a fresh kernel object
 * for a named item and run the data model's operation on it; only Compute turns on the kernel's
 * recorder.
 */
#include "session/session.h"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "session/command_values.h"
#include "session/component_source.h"
#include "kernel/suggest.h"
#include "kernel/trace.h"

namespace ddhost {

// Delegates so that a library opened from a path and one already loaded get the same setup.
Session::Session(const std::string& component) : Session(OpenComponent(component)) {}

// Members initialise in declaration order, library_ before kernel_ and data_model_, so library_ is
// already set when CreateDataModel is called on it.
Session::Session(std::shared_ptr<kernel::ComponentLibrary> library)
    : library_(std::move(library)), data_model_(library_->CreateDataModel()) {
  kernel_.Register(data_model_);
}

std::vector<std::string> Session::ItemNames() const {
  std::vector<std::string> names;
  // The list is in the order kernel_.Items() gives it and feeds the did-you-mean suggestions.
  for (const kernel::RegisteredItem& item : kernel_.Items()) names.push_back(item.name);
  return names;
}

std::shared_ptr<kernel::KItem> Session::Item(const std::string& name) {
  auto item = kernel_.Find(name);
  if (!item) {
    throw std::invalid_argument(fmt::format("unknown item '{}': the description has no item of that name{}",
                                            kernel::Clipped(name), kernel::DidYouMean(name, ItemNames())));
  }
  return item;
}

// Traces: "empty" gives an empty Variant, "null" a Null one, "'abc'" the text abc, and for kind 8
// or 11 an unquoted abc is taken as is. Otherwise the text must parse whole as a double: "12"
// gives Long 12 (Single 12 for kind 0), while "1.5" gives a Single for kind 0, a Double for kind
// -1 and is refused for any other kind.
host::Variant ParseValue(const std::string& text, long kind) {
  if (text == "empty") return host::Variant();
  if (text == "null") return host::Variant::Null();
  // Quoted only with at least two characters and the same quote sign at both ends, so a lone quote
  // falls to the number parse and is refused as malformed.
  const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
                      text.back() == text.front();
  // A text variable takes the text as given, quoted or not; anything else takes
  // a quoted value as a text (which its checks then refuse) and an unquoted one
  // as a number.
  if (kind == 8 || kind == 11 || quoted) {
    return host::Variant::FromString(quoted ? text.substr(1, text.size() - 2) : text);
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  long long integer = 0;
  // Both parses run on the same text and each must consume all of it, so "12abc" counts as
  // neither.
  auto [p, ec] = std::from_chars(first, last, integer);
  const bool is_integer = ec == std::errc() && p == last;
  double number = 0;
  auto [q, ec2] = std::from_chars(first, last, number);
  const bool is_number = ec2 == std::errc() && q == last;
  if (!is_number) {
    throw ValueRefused(fmt::format(
        "malformed value '{}': expected a number, a quoted string, empty or null",
        kernel::Clipped(text)));
  }
  // from_chars accepts "inf" and "nan", which pass the parse above and are refused here.
  if (!std::isfinite(number)) {
    throw ValueRefused(
        fmt::format("value '{}' is not a finite number: a device cannot take it",
                    kernel::Clipped(text)));
  }
  // Kind 0 is held as a Single even for a whole number; 1e40 is refused here as larger than
  // FLT_MAX.
  if (kind == 0) {
    if (std::fabs(number) > FLT_MAX) {
      throw ValueRefused(
          fmt::format("value '{}' does not fit a 4-byte float", kernel::Clipped(text)));
    }
    return host::Variant::FromSingle(static_cast<float>(number));
  }
  // A whole number in the 32-bit range becomes a Long whatever the kind; 3000000000 is outside it
  // and is taken, as a Double, only for kind -1.
  if (is_integer && integer >= INT32_MIN && integer <= INT32_MAX) {
    return host::Variant::FromLong(static_cast<host::Long>(integer));
  }
  if (kind == -1) return host::Variant::FromDouble(number);
  throw ValueRefused(
      fmt::format("value '{}' is not a whole number from {} to {}", kernel::Clipped(text),
                  INT32_MIN, INT32_MAX));
}

// Settings apply in order and stop at the first error, so those before it stay set in the kernel.
void Session::ApplySettings(const std::vector<std::string>& settings) {
  for (const std::string& setting : settings) {
    const auto [name, text] = SplitSetting(setting, "--set ");
    auto variable = std::dynamic_pointer_cast<kernel::KVariable>(kernel_.Find(name));
    if (!variable) {
      throw std::invalid_argument(
          fmt::format("--set names '{}', which is not a variable of the description{}",
                      kernel::Clipped(name), kernel::DidYouMean(name, ItemNames())));
    }
    // The variable is described before its type is read; a missing type or kind counts as -1,
    // unknown.
    kernel_.kernel()->EnsureDescribed(variable);
    auto type = std::dynamic_pointer_cast<kernel::KVariableType>(variable->type());
    const long kind = type && type->kind() ? *type->kind() : -1;
    try {
      kernel_.SetValue(name, ParseValue(text, kind));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(fmt::format("--set {}: {}", kernel::Clipped(name), e.what()));
    }
  }
}

std::shared_ptr<kernel::KItem> Session::Compute(const std::string& name) {
  auto registered = Item(name);
  auto& factory = kernel_.factory();
  std::string n = name;
  std::shared_ptr<kernel::KItem> fresh;
  auto& recorder = kernel_.recorder();
  // Clearing first leaves only this computation's calls in the recorder.
  recorder.Clear();
  recorder.Enable(true);
  // Off switches recording off whenever Compute leaves, by return or by exception, so later kernel
  // calls are not recorded.
  struct Off {
    kernel::Recorder& r;
    ~Off() { r.Enable(false); }
  } off{recorder};
  {
    kernel::Recorder::Pause pause(recorder);  // creating the object is the kernel's own step
    // The new object's class follows the registered item's kind; a kind without a case is refused
    // before anything is computed.
    switch (kernel::KindOf(registered->ref())) {
      case host::ItemKind::Variable:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewVariable());
        break;
      case host::ItemKind::Command:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewCommand());
        break;
      case host::ItemKind::Menu:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewMenu());
        break;
      case host::ItemKind::Method:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewMethod());
        break;
      case host::ItemKind::RefreshRelation:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewRefreshRelation());
        break;
      case host::ItemKind::UnitRelation:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewUnitRelation());
        break;
      case host::ItemKind::ReferenceArray:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewReferenceArray());
        break;
      case host::ItemKind::Collection:
        fresh = std::dynamic_pointer_cast<kernel::KItem>(factory.NewItemCollection());
        break;
      default:
        throw std::invalid_argument("item of unknown kind");
    }
  }
  kernel_.kernel()->Compute(fresh, n);
  return fresh;
}

// Unlike Compute, this neither clears nor enables the recorder; Item throws first for an unknown
// name.
bool Session::ComputeValidity(const std::string& name) {
  auto registered = Item(name);
  const auto& k = kernel_.kernel();
  const auto& m = kernel_.model();
  std::string n = name;
  const host::ItemKind kind = kernel::KindOf(registered->ref());
  // Only variables and methods get a validity run, each on a fresh object from the factory.
  if (kind == host::ItemKind::Variable) {
    host::Ptr<host::Variable> o = kernel_.factory().NewVariable();
    return data_model_->ComputeVarValidity(k, m, n, o);
  }
  if (kind == host::ItemKind::Method) {
    host::Ptr<host::Method> o = kernel_.factory().NewMethod();
    return data_model_->ComputeMethodValidity(k, m, n, o);
  }
  throw std::invalid_argument(
      fmt::format("'{}' is a {}: validity is answered for variables and methods", name,
                  host::NameOf(kind)));
}

}  // namespace ddhost

// The method script parser: any text either parses or is refused with a
// ScriptError; a parsed script holds only answers a run can use (a device
// that does not answer carries no status, every other answer two status
// bytes), and the scripted user takes its entries without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/method_services.h"
#include "kernel/scripted.h"

namespace {

void CheckAnswer(const kernel::Exchange& e) {
  if (e.result == -3 ? !e.status.empty() : e.status.size() != 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kernel::Script script;
  try {
    script = kernel::ParseScript(text);
  } catch (const kernel::ScriptError& e) {
    if (std::string(e.what()).size() > 400) std::abort();  // echoed input is cut short
    return 0;
  }
  for (const auto& [command, queue] : script.device) {
    if (command < 0 || command > 255) std::abort();
    for (const kernel::Exchange& e : queue) CheckAnswer(e);
  }
  for (const auto& [command, e] : script.always) CheckAnswer(e);

  kernel::ScriptedUser user(script.answers);
  const kernel::ValueRules integer{"count", host::TypeKind::SignedInteger, std::nullopt, std::nullopt, "", "0"};
  const kernel::ValueRules single{"level", host::TypeKind::Float, 4.0, 20.0, "mA", "4"};
  for (std::size_t i = 0; i < script.answers.size(); ++i) {
    switch (i % 4) {
      case 0:
        (void)user.Acknowledge("continue?");
        break;
      case 1:
        (void)user.Select("level", {"4mA", "20mA", "Other"});
        break;
      case 2:
        (void)user.Enter("count", integer);
        break;
      default:
        (void)user.Enter("level", single);
        break;
    }
  }
  return 0;
}

// The reply-data codec against every command the component describes: the
// first input byte picks the command, the next two are the response code and
// the device status, the rest is the reply data. The reply either decodes or
// is refused with a FrameError.
//
// The component is loaded as the library the normal build made (the codec,
// not the component, is under test here): $DDHOST_FUZZ_COMPONENT, else the
// path this target was configured with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <cstdlib>

#include "kernel/codec.h"
#include "kernel/component_library.h"
#include "kernel/reference_kernel.h"

namespace {

struct Described {
  kernel::ReferenceKernel k;
  std::vector<std::shared_ptr<kernel::KCommand>> commands;
  std::shared_ptr<kernel::ComponentLibrary> library;
  Described() {
    const char* path = std::getenv("DDHOST_FUZZ_COMPONENT");
    library = kernel::ComponentLibrary::Load(path ? path : DDHOST_FUZZ_COMPONENT);
    k.Register(library->CreateDataModel());
    k.DescribeAll();
    for (const auto& item : k.Items()) {
      if (auto command = std::dynamic_pointer_cast<kernel::KCommand>(item.item)) {
        commands.push_back(command);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Described* described = new Described();
  if (size < 3 || described->commands.empty()) return 0;
  const auto& command = described->commands[data[0] % described->commands.size()];
  hart::Frame reply;
  reply.reply = true;
  reply.address = hart::Address::Short(0);
  reply.command = static_cast<std::uint8_t>(command->number().value_or(0));
  reply.response_code = data[1];
  reply.device_status = data[2];
  reply.data.assign(data + 3, data + size);
  try {
    (void)kernel::DecodeReply(*described->k.kernel(), *command, reply);
  } catch (const hart::FrameError&) {
  }
  return 0;
}

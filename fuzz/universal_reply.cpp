// The universal-command records against any reply data: the first input byte
// picks the revision (5, 6 or 7) and the command of that revision, the rest
// is the reply data. The reply either decodes or is refused with a
// FrameError; command 0's data is also read as an identity.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/master.h"
#include "universal/codec.h"
#include "universal/generic_master.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int revision = 5 + data[0] % 3;
  const auto commands = universal::CommandsOf(revision);
  const universal::CommandRecord& command = *commands[(data[0] / 3) % commands.size()];
  const std::span<const std::uint8_t> reply(data + 1, size - 1);
  try {
    const universal::Decoded decoded = universal::DecodeReply(command, revision, reply);
    if (decoded.extra_bytes > reply.size()) __builtin_trap();
  } catch (const hart::FrameError&) {
  }
  try {
    universal::IdentityOf(reply);
  } catch (const hart::FrameError&) {
  } catch (const kernel::MasterError&) {
  }
  return 0;
}

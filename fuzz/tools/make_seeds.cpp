// Writes the seed corpora in fuzz/corpus/: HART-IP messages and HART frames
// from the captures in tests/fixtures/hart-ip, the small captures themselves,
// and, for the reply codec, every reply the simulated meter gives during an
// upload and to every described command. Run from the repository root after
// `./dev fuzz` built it: build-fuzz/bin/fuzz_make_seeds
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "capture_reader.h"
#include "device/simulated_meter.h"
#include "hartip/message.h"
#include "kernel/codec.h"
#include "kernel/component_library.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& folder, const hart::Bytes& bytes) {
  fs::create_directories(folder);
  std::size_t hash = std::hash<std::string>()(std::string(bytes.begin(), bytes.end()));
  std::ofstream(folder / fmt::format("{:016x}", hash), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class Recording final : public hart::FrameExchange {
 public:
  explicit Recording(device::SimulatedMeter& meter) : meter_(meter) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    auto reply = meter_.Transact(request);
    if (reply) replies.push_back(*reply);
    return reply;
  }
  std::vector<hart::Bytes> replies;

 private:
  device::SimulatedMeter& meter_;
};

}  // namespace

int main() {
  const fs::path corpus = "fuzz/corpus";
  const fs::path captures = "tests/fixtures/hart-ip";
  std::map<std::pair<int, int>, int> kinds;  // a few messages of each type and id
  std::set<int> commands;
  for (const auto& entry : fs::directory_iterator(captures)) {
    if (entry.path().extension() != ".pcap" && entry.path().extension() != ".pcapng") continue;
    if (fs::file_size(entry.path()) <= 32 * 1024) {
      std::ifstream in(entry.path(), std::ios::binary);
      Write(corpus / "capture", hart::Bytes{std::istreambuf_iterator<char>(in), {}});
    }
    for (const auto& m : hartip::ReadCapture(entry.path())) {
      if (++kinds[{m.bytes.size() > 1 ? m.bytes[1] : -1, m.bytes.size() > 2 ? m.bytes[2] : -1}] <=
          4) {
        Write(corpus / "hartip_message", m.bytes);
      }
      if (m.bytes.size() > hartip::kHeaderSize + 4 && m.bytes[2] == 3) {
        const hart::Bytes pdu(m.bytes.begin() + hartip::kHeaderSize, m.bytes.end());
        const int key = pdu[0] & 0x80 ? pdu[6] : pdu[2];
        if (commands.insert(key * 2 + (pdu[0] & 0x04 ? 1 : 0)).second)
          Write(corpus / "hart_frame", pdu);
      }
    }
  }
  // The reply codec: command index, response code, device status, data.
  auto library = kernel::ComponentLibrary::Load(DDHOST_FUZZ_COMPONENT);
  kernel::ReferenceKernel k;
  k.Register(library->CreateDataModel());
  k.DescribeAll();
  std::vector<std::shared_ptr<kernel::KCommand>> described;
  for (const auto& item : k.Items()) {
    if (auto c = std::dynamic_pointer_cast<kernel::KCommand>(item.item)) described.push_back(c);
  }
  device::SimulatedMeter meter;
  Recording link(meter);
  kernel::HartMaster master(k, link);
  master.Upload();
  for (const auto& reply : link.replies) {
    const hart::Frame f = hart::Decode(reply);
    for (std::size_t i = 0; i < described.size(); ++i) {
      if (described[i]->number().value_or(-1) != f.command) continue;
      hart::Bytes seed{static_cast<std::uint8_t>(i), f.response_code, f.device_status};
      seed.insert(seed.end(), f.data.begin(), f.data.end());
      Write(corpus / "reply_codec", seed);
      break;
    }
  }
  std::cout << "seeds written to " << corpus << '\n';
  return 0;
}

// A device named on its link: the device texts (polling address, tag, long
// tag, unique address, a gateway's sub-device by index or tag), resolved on a
// multidrop loop and behind a gateway, masters that follow a device to a new
// polling address, and the tool reaching a gateway's sub-devices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ddhost_tool.h"
#include "device/gateway.h"
#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "gateway_server.h"
#include "kernel/master.h"
#include "protocol/addressing.h"
#include "session/connection.h"
#include "universal/generic_master.h"

namespace {

using hart::SelectorKind;
using nlohmann::json;

// Several devices on one pair of wires: every request reaches all of them and
// the one it is addressed to answers.
class Loop final : public hart::FrameExchange {
 public:
  void Add(hart::FrameExchange& device) { devices_.push_back(&device); }
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    std::optional<hart::Bytes> reply;
    for (hart::FrameExchange* d : devices_) {
      if (auto r = d->Transact(request)) reply = std::move(r);
    }
    return reply;
  }

 private:
  std::vector<hart::FrameExchange*> devices_;
};

// The loop as a link a DeviceLink may own.
class LoopRef final : public hart::FrameExchange {
 public:
  explicit LoopRef(hart::FrameExchange& loop) : loop_(loop) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    return loop_.Transact(request);
  }

 private:
  hart::FrameExchange& loop_;
};

struct LoopOfTwo {
  LoopOfTwo() {
    loop.Add(meter);
    loop.Add(transmitter);
  }
  static device::MeterIdentity MeterAt3() {
    device::MeterIdentity id;
    id.polling_address = 3;
    id.tag = "FT-3";
    id.device_id = 0x000103;
    return id;
  }
  static device::SimulatedTransmitter::State TransmitterAt5() {
    device::SimulatedTransmitter::State s;
    s.polling_address = 5;
    s.tag = "PT-5";
    s.long_tag = "Inlet pressure @ pump 5";
    s.device_id = 0x000105;
    return s;
  }
  device::SimulatedMeter meter{MeterAt3()};
  device::SimulatedTransmitter transmitter{TransmitterAt5()};
  Loop loop;
};

// Why: every form reads back as it was written, so what scan prints is what
// a later --device takes.
TEST(DeviceText, ParsesEveryFormAndPrintsItBack) {
  struct Case {
    const char* text;
    SelectorKind kind;
    const char* link;
  };
  for (const Case& c : std::vector<Case>{
           {"sim", SelectorKind::kPolling, "sim"},
           {"3@serial:/dev/ttyUSB0", SelectorKind::kPolling, "serial:/dev/ttyUSB0"},
           {"63@sim", SelectorKind::kPolling, "sim"},
           {"tag:FT-101@hartip://127.0.0.1:5094", SelectorKind::kTag, "hartip://127.0.0.1:5094"},
           {"long-tag:Inlet pressure @ pump 5@sim:hart7", SelectorKind::kLongTag, "sim:hart7"},
           {"unique:113200A1B2@sim", SelectorKind::kUnique, "sim"},
           {"sub:2@sim:gateway?meters=3", SelectorKind::kSubDevice, "sim:gateway?meters=3"},
           {"sub-tag:FT0003@hartip://[::1]:5094?udp", SelectorKind::kSubDeviceTag,
            "hartip://[::1]:5094?udp"},
       }) {
    const hart::DeviceText t = hart::ParseDeviceText(c.text);
    EXPECT_EQ(t.selector.kind, c.kind) << c.text;
    EXPECT_EQ(t.link, c.link) << c.text;
    EXPECT_EQ(hart::FormatDeviceText(t.selector, t.link), c.text);
  }
  // A tag is compared as the device holds it: packed ASCII, upper case.
  EXPECT_EQ(hart::ParseDeviceText("tag:ft-101@sim").selector.text, "FT-101");
  EXPECT_EQ(hart::UniqueText(hart::ParseDeviceText("unique:d13200a1b2@sim").selector.unique),
            "113200A1B2")
      << "the two master bits of the first byte are no part of the address";
}

// Why: a wrong device text says what is wrong and lists every form.
TEST(DeviceText, RefusesWhatNamesNoDevice) {
  struct Case {
    std::string text;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {"x@sim", "'x' in front of '@' is not a device"},
           {"64@sim", "'64' in front of '@'"},
           {"-1@sim", "'-1' in front of '@'"},
           {"3@", "no link after '@'"},
           {"tag:@sim", "tag: takes 1 to 8 characters, not 0"},
           {"tag:ABCDEFGHI@sim", "not 9"},
           {"tag:a~b@sim", "holds a character a tag cannot"},
           {"tag: @sim", "tag: holds only blanks"},
           {"sub-tag:   @sim", "sub-tag: holds only blanks"},
           {"long-tag:" + std::string(33, 'x') + "@sim", "1 to 32 characters, not 33"},
           {"unique:12@sim", "unique:12 is not 10 hex digits"},
           {"unique:11320000XY@sim", "is not 10 hex digits"},
           {"sub:0@sim", "sub:0 is not a sub-device index"},
           {"sub:65536@sim", "sub:65536 is not"},
           {"sub-tag:@sim", "sub-tag: takes 1 to 32"},
           // What is echoed is escaped: no control character or stray byte
           // reaches the terminal.
           {"tag:a\x1b[2J@sim", "tag:a\\u001b[2J holds a character"},
           {"\xff\xfe@sim", "'\xEF\xBF\xBD\xEF\xBF\xBD' in front of '@'"},
           {"unique:\r\n@sim", "unique:\\r\\n is not 10 hex digits"},
       }) {
    try {
      hart::ParseDeviceText(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << c.text << ": " << what;
      EXPECT_NE(what.find("sub-tag:TEXT@LINK"), std::string::npos) << "every form listed: " << what;
    }
  }
}

// Why: on a loop of two, each form reaches the device it names and no other;
// a form nothing answers to says which.
TEST(Resolve, EachFormReachesItsDeviceOnAMultidropLoop) {
  LoopOfTwo bus;
  struct Case {
    const char* selector;
    std::uint32_t device_id;
  };
  for (const Case& c : std::vector<Case>{{"3", 0x000103},
                                         {"5", 0x000105},
                                         {"tag:FT-3", 0x000103},
                                         {"tag:pt-5", 0x000105},
                                         {"long-tag:Inlet pressure @ pump 5", 0x000105},
                                         {"unique:1132000103", 0x000103}}) {
    const hart::DeviceSelector s = hart::ParseDeviceText(std::string(c.selector) + "@loop").selector;
    const hart::Address target = hart::Resolve(bus.loop, s);
    universal::GenericMaster master(bus.loop);
    EXPECT_EQ(master.Identify(target).device_id, c.device_id) << c.selector;
  }
  for (const auto& [selector, says] : std::vector<std::pair<const char*, const char*>>{
           {"tag:NOBODY", "no device answers to tag:NOBODY (command 11)"},
           {"long-tag:Outlet", "no device answers to long-tag:Outlet (command 21)"},
           {"sub:1", "where the gateway would be"}}) {
    try {
      hart::Resolve(bus.loop, hart::ParseDeviceText(std::string(selector) + "@loop").selector);
      ADD_FAILURE() << selector << " resolved";
    } catch (const hart::FrameError& e) {
      EXPECT_EQ(e.error(), hart::Error::kNoAnswer) << selector;
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
  universal::GenericMaster nobody(bus.loop);
  EXPECT_THROW(nobody.Identify(hart::Address::Short(0)), kernel::MasterError)
      << "nothing at address 0 of a multidrop loop";
}

// Why: a gateway's sub-device is found by its index or its long tag, and the
// master reaches it by its unique address through the gateway.
TEST(Resolve, AGatewaysSubDevicesByIndexAndByTag) {
  device::GatewayOptions options;
  options.sub_devices = 3;
  device::Gateway gateway(options);
  for (const auto& [selector, index] : std::vector<std::pair<const char*, int>>{
           {"sub:1", 1}, {"sub:3", 3}, {"sub-tag:FT0002", 2}}) {
    const hart::Address target =
        hart::Resolve(gateway, hart::ParseDeviceText(std::string(selector) + "@gw").selector);
    universal::GenericMaster master(gateway);
    EXPECT_EQ(master.Identify(target).device_id, gateway.Summary(index).device_id) << selector;
  }
  try {
    hart::Resolve(gateway, hart::ParseDeviceText("sub:4@gw").selector);
    ADD_FAILURE() << "sub:4 resolved";
  } catch (const hart::FrameError& e) {
    EXPECT_NE(std::string(e.what()).find("the gateway lists 3 sub-devices"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(hart::Resolve(gateway, hart::ParseDeviceText("sub-tag:FT0009@gw").selector),
               hart::FrameError);
}

// Why: after a new polling address the session goes on with the device (it
// is addressed by its unique address), and the old address reaches nothing.
TEST(Resolve, AMasterFollowsTheDeviceToANewPollingAddress) {
  LoopOfTwo bus;
  ddhost::DeviceLink link(std::make_unique<LoopRef>(bus.loop), hart::Address::Short(5));
  universal::GenericMaster master(link);
  EXPECT_EQ(master.Identify().device_id, 0x000105u) << "the link's target is asked first";
  ASSERT_TRUE(master.Write("polling_address", host::Variant::FromLong(7)).Ok());
  EXPECT_EQ(master.Upload().failed, 0);
  EXPECT_EQ(master.Identify().device_id, 0x000105u);

  universal::GenericMaster fresh(bus.loop);
  EXPECT_THROW(fresh.Identify(hart::Address::Short(5)), kernel::MasterError);
  EXPECT_EQ(fresh.Identify(hart::Address::Short(7)).device_id, 0x000105u);
}

}  // namespace

namespace {

// ddhost with this test's store and an empty registry, the built component
// at hand.
class DdhostDevices : public ::testing::Test {
 protected:
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(
        dir.path(), "--component '" + std::string(TVX_COMPONENT_LIBRARY) + "' " + args,
        with_stderr);
  }
  // The device id `device` (a shell word) reads, or -1.
  long DeviceId(const std::string& device) {
    auto [status, out] = Run("--device " + device + " read device_id --json", false);
    if (status != 0) return -1;
    return json::parse(out)["values"]["device_id"]["value"].get<long>();
  }
  tvx::testing::TempDir dir;
};

// Why: every text scan prints for a gateway's devices reaches that device
// from the command line (the gateway itself, each sub-device by index and
// by tag).
TEST_F(DdhostDevices, ScanPrintsTextsThatReachEachDevice) {
  GatewayServer gw(3, device::SubDeviceKind::kMixed);
  auto [status, scan] = Run("scan --device " + gw.Url() + " --timeout-ms 20000", false);
  ASSERT_EQ(status, 0) << scan;
  std::vector<std::vector<std::string>> texts;
  const std::regex line("--device (.*)");
  for (std::sregex_iterator it(scan.begin(), scan.end(), line), end; it != end; ++it) {
    std::vector<std::string> alternatives;
    std::string rest = (*it)[1];
    for (std::size_t or_at; (or_at = rest.find(" or ")) != std::string::npos;) {
      alternatives.push_back(rest.substr(0, or_at));
      rest = rest.substr(or_at + 4);
    }
    alternatives.push_back(rest);
    texts.push_back(alternatives);
  }
  ASSERT_EQ(texts.size(), 4u) << scan;
  EXPECT_EQ(texts[0], std::vector<std::string>{gw.Url()});
  for (int index = 1; index <= 3; ++index) {
    const std::string tag = gw.gateway.Summary(index).long_tag;
    EXPECT_EQ(texts[static_cast<std::size_t>(index)],
              (std::vector<std::string>{"sub:" + std::to_string(index) + "@" + gw.Url(),
                                        "sub-tag:" + tag + "@" + gw.Url()}))
        << scan;
    for (const std::string& text : texts[static_cast<std::size_t>(index)]) {
      EXPECT_EQ(DeviceId(text), static_cast<long>(gw.gateway.Summary(index).device_id)) << text;
    }
  }
}

// Why: a sub-device behind a gateway is uploaded, written, saved and
// downloaded by its tag, and nothing reaches its neighbours.
TEST_F(DdhostDevices, ASubDeviceIsConfiguredByTag) {
  GatewayServer gw(3);
  const std::string by_tag = "sub-tag:FT0002@" + gw.Url();
  const std::string file = (dir.path() / "ft2.json").string();
  auto [saved, said] = Run("--device " + by_tag + " save " + file);
  ASSERT_EQ(saved, 0) << said;
  auto [wrote, out] = Run("--device " + by_tag + " write 'message=CHANGED BY TAG'");
  ASSERT_EQ(wrote, 0) << out;
  const auto message = [&](int index) {
    auto [status, read] =
        Run("--device sub:" + std::to_string(index) + "@" + gw.Url() + " read message --json", false);
    return status == 0 ? json::parse(read)["values"]["message"]["value"].get<std::string>()
                       : "read failed: " + read;
  };
  EXPECT_EQ(message(2), "CHANGED BY TAG");
  EXPECT_NE(message(1), "CHANGED BY TAG");
  EXPECT_NE(message(3), "CHANGED BY TAG");
  auto [downloaded, dl] = Run("--device " + by_tag + " download " + file);
  ASSERT_EQ(downloaded, 0) << dl;
  EXPECT_NE(message(2), "CHANGED BY TAG") << "the saved message is back";
  auto [compared, cmp] = Run("--device sub:2@" + gw.Url() + " compare " + file);
  EXPECT_EQ(compared, 0) << cmp;
}

// Why: the forms the tool's own help shows work as shown, and after a new
// polling address the tool says which text reaches the device next time.
TEST_F(DdhostDevices, TheHelpsExamplesAndANewPollingAddress) {
  for (const char* example : {"tag:VANTREL1@sim", "unique:113200A1B2@sim"}) {
    EXPECT_EQ(DeviceId(example), 0x00A1B2) << example;
  }
  EXPECT_EQ(DeviceId("'sub:2@sim:gateway?meters=3'"), 0x0C0002);
  for (const std::string& form : {std::string(hart::DeviceForms())}) {
    for (const char* shown :
         {"tag:VANTREL1@sim", "unique:113200A1B2@sim", "sub:2@sim:gateway?meters=3"}) {
      EXPECT_NE(form.find(shown), std::string::npos) << shown;
    }
  }
  auto [status, out] = Run("--device sim write polling_address=2");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("the device now answers at polling address 2: next time use --device 2@sim"),
            std::string::npos)
      << out;
}

}  // namespace

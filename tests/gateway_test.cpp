// The simulated gateway through frames only: its own identity at polling
// address 0, the I/O-system commands 74, 84 and 77 with their refusals,
// routing by unique address to independent sub-devices, and a silent
// sub-device; plus the layouts of those commands on their own.
#include "device/gateway.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/io_system.h"

namespace {

using device::Gateway;
using hart::Bytes;

constexpr int kSubDevices = 20;

std::optional<hart::Frame> Ask(Gateway& gw, std::uint8_t command, const Bytes& data = {},
                               hart::Address address = hart::Address::Short(0)) {
  hart::Frame request;
  request.address = address;
  request.command = command;
  request.data = data;
  const auto answer = gw.Transact(hart::Encode(request, 0));
  if (!answer) return std::nullopt;
  return hart::Decode(*answer);
}

Bytes Index(int index) {
  Bytes out;
  hart::PutUnsigned(out, static_cast<std::uint32_t>(index), 2);
  return out;
}

// Command 77's request: `command` to the sub-device `summary` describes.
Bytes Forward(const hart::SubDeviceSummary& summary, std::uint8_t command) {
  hart::SubDeviceRequest request;
  request.card = summary.card;
  request.channel = summary.channel;
  request.frame.address = summary.LongAddress();
  request.frame.command = command;
  return hart::EncodeSubDeviceRequest(request);
}

Gateway MakeGateway() {
  device::GatewayOptions options;
  options.sub_devices = kSubDevices;
  return Gateway(options);
}

TEST(Gateway, AnswersAtAddressZeroAsAHart7IoSystem) {
  Gateway gw = MakeGateway();
  const auto reply = Ask(gw, 0);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->data.size(), 22u);
  EXPECT_EQ(reply->data[4], 7);  // universal revision
  EXPECT_EQ(hart::GetUnsigned(std::span(reply->data).subspan(1, 2), 2), Gateway::kExpandedDeviceType);
  EXPECT_EQ(hart::GetUnsigned(std::span(reply->data).subspan(9, 3), 3), 0x0C0000u);
  EXPECT_EQ(reply->data[21], static_cast<std::uint8_t>(hart::DeviceProfile::kHartIpIoSystem));
  // Its unique address reaches it too; another polling address reaches nothing.
  EXPECT_TRUE(Ask(gw, 0, {}, gw.Address()));
  EXPECT_FALSE(Ask(gw, 0, {}, hart::Address::Short(1)));
}

TEST(Gateway, ListsEverySubDeviceWithItsOwnIdentity) {
  Gateway gw = MakeGateway();
  const auto caps = Ask(gw, 74);
  ASSERT_TRUE(caps);
  const auto io = hart::DecodeIoCapabilities(caps->data);
  EXPECT_EQ(io.devices_detected, kSubDevices + 1);  // itself included
  EXPECT_EQ(io.SubDevices(), kSubDevices);
  EXPECT_EQ(io.max_cards, 2);  // 16 channels a card

  std::set<std::uint32_t> ids;
  std::set<std::string> tags;
  for (int i = 1; i <= kSubDevices; ++i) {
    SCOPED_TRACE(i);
    const auto reply = Ask(gw, 84, Index(i));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->response_code, 0);
    const auto s = hart::DecodeSubDeviceSummary(reply->data);
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(s.card * 16 + s.channel, i - 1);
    EXPECT_EQ(s.universal_revision, 5);
    ids.insert(s.device_id);
    tags.insert(s.long_tag);
    // The summary's unique address reaches that sub-device, which names
    // itself with the same id in its own command 0.
    const auto identity = Ask(gw, 0, {}, s.LongAddress());
    ASSERT_TRUE(identity);
    EXPECT_EQ(hart::GetUnsigned(std::span(identity->data).subspan(9, 3), 3), s.device_id);
    EXPECT_EQ(identity->data[4], 5);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSubDevices));
  EXPECT_EQ(tags.size(), static_cast<std::size_t>(kSubDevices));
}

TEST(Gateway, RefusesBadRequestsWithTheirResponseCode) {
  struct Case {
    const char* why;
    std::uint8_t command;
    Bytes data;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"index 0 is no sub-device", 84, Index(0), 2},
      {"index beyond the last", 84, Index(kSubDevices + 1), 2},
      {"84 without its index", 84, {0x00}, 5},
      {"77 without a frame", 77, {0, 0, 5}, 5},
      {"77 to a channel nobody sits on", 77, {1, 15, 5, 0x02, 0x80, 0, 0}, 2},
      {"a command the gateway lacks", 1, {}, 64},
  };
  Gateway gw = MakeGateway();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto reply = Ask(gw, c.command, c.data);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->response_code, c.code);
    EXPECT_TRUE(reply->data.empty());
  }
}

TEST(Gateway, ForwardsCommand77ToTheSubDeviceOnThatChannel) {
  Gateway gw = MakeGateway();
  const auto summary = gw.Summary(18);  // card 1, channel 1
  const auto reply = Ask(gw, 77, Forward(summary, 1));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->response_code, 0);
  const auto inner = hart::DecodeSubDeviceReply(reply->data);
  EXPECT_EQ(inner.card, 1);
  EXPECT_EQ(inner.channel, 1);
  EXPECT_EQ(inner.frame.command, 1);
  ASSERT_EQ(inner.frame.data.size(), 5u);
  EXPECT_FLOAT_EQ(hart::GetFloat(std::span(inner.frame.data).subspan(1, 4)),
                  gw.SubDevice(18).Flow());

  gw.SetSilent(18, true);
  const auto silent = Ask(gw, 77, Forward(summary, 1));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->response_code, 35);
  EXPECT_FALSE(Ask(gw, 1, {}, summary.LongAddress()));  // routed: no answer either
}

TEST(Gateway, SubDevicesKeepTheirOwnState) {
  Gateway gw = MakeGateway();
  gw.SubDevice(3).SetFlow(42);
  gw.SubDevice(3).Advance(60);  // long past the damping
  EXPECT_NEAR(gw.SubDevice(3).Flow(), 42, 0.01);
  EXPECT_NE(gw.SubDevice(4).Flow(), gw.SubDevice(3).Flow());
  // A write to one sub-device's tag leaves the others alone.
  Bytes data;
  hart::PutPackedAscii(data, "CHANGED", 8);
  hart::PutPackedAscii(data, "X", 16);
  hart::PutDate(data, "2025-01-02");
  const auto reply = Ask(gw, 18, data, gw.Summary(3).LongAddress());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->response_code, 0);
  EXPECT_EQ(gw.SubDevice(3).Identity().tag, "CHANGED");
  EXPECT_EQ(gw.SubDevice(4).Identity().tag, "FT0004");
}

// A mixed gateway: every second sub-device is the HART 7 transmitter, listed
// with its own identity, reached by the long address HART 7 builds from its
// expanded device type (routed and through 77), and answering as itself.
TEST(Gateway, MixedSubDevicesAnswerAsTheirOwnKind) {
  device::GatewayOptions options;
  options.sub_devices = 6;
  options.kind = device::SubDeviceKind::kMixed;
  Gateway gw(options);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const bool transmitter = i % 2 == 0;
    ASSERT_EQ(gw.IsTransmitter(i), transmitter);
    const auto listed = Ask(gw, 84, Index(i), gw.Address());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->response_code, 0);
    const auto summary = hart::DecodeSubDeviceSummary(listed->data);
    EXPECT_EQ(summary.device_id, options.first_sub_device_id + static_cast<std::uint32_t>(i) - 1);
    EXPECT_EQ(summary.universal_revision, transmitter ? 7 : 5);
    EXPECT_EQ(summary.expanded_device_type,
              transmitter ? device::SimulatedTransmitter::kExpandedDeviceType
                          : hart::ExpandedDeviceType(device::SimulatedMeter::kManufacturerId,
                                                     device::SimulatedMeter::kDeviceType));
    EXPECT_EQ(summary.long_tag, (transmitter ? "PT000" : "FT000") + std::to_string(i));

    const auto pv = Ask(gw, 1, {}, summary.LongAddress());
    ASSERT_TRUE(pv);
    ASSERT_EQ(pv->response_code, 0);
    ASSERT_EQ(pv->data.size(), 5u);
    const float value = hart::GetFloat(std::span(pv->data).subspan(1, 4));
    if (transmitter) {
      EXPECT_FLOAT_EQ(value, gw.Transmitter(i).Pv());
      EXPECT_THROW(gw.SubDevice(i), std::invalid_argument);
    } else {
      EXPECT_FLOAT_EQ(value, gw.SubDevice(i).Flow());
      EXPECT_THROW(gw.Transmitter(i), std::invalid_argument);
    }
    const auto through = Ask(gw, 77, Forward(summary, 0));
    ASSERT_TRUE(through);
    ASSERT_EQ(through->response_code, 0);
    EXPECT_EQ(hart::DecodeSubDeviceReply(through->data).frame.data[4], summary.universal_revision);
  }
  // The transmitters differ from one another as the meters do.
  EXPECT_NE(gw.Transmitter(2).Pv(), gw.Transmitter(4).Pv());
}

TEST(Gateway, RefusesOptionsItCannotServe) {
  for (const int n : {0, Gateway::kMaxSubDevices + 1}) {
    device::GatewayOptions options;
    options.sub_devices = n;
    EXPECT_THROW(Gateway{options}, std::invalid_argument) << n;
  }
  device::GatewayOptions ids;
  ids.sub_devices = 10;
  ids.first_sub_device_id = 0xFFFFFA;
  EXPECT_THROW(Gateway{ids}, std::invalid_argument);
}

// Round trips of the three layouts and what a short reply gets.
TEST(IoSystemLayouts, RoundTripAndRefuseShortReplies) {
  hart::SubDeviceSummary s;
  s.index = 300;
  s.card = 18;
  s.channel = 11;
  s.manufacturer = 0x1234;
  s.expanded_device_type = 0xE5F0;
  s.device_id = 0xABCDEF;
  s.universal_revision = 7;
  s.long_tag = "LINE 4 INLET";
  s.device_revision = 3;
  s.profile = 1;
  s.private_label = 0x00FF;
  const Bytes bytes = hart::EncodeSubDeviceSummary(s);
  ASSERT_EQ(bytes.size(), hart::kSubDeviceSummarySize);
  const auto back = hart::DecodeSubDeviceSummary(bytes);
  EXPECT_EQ(back.index, 300);
  EXPECT_EQ(back.long_tag, "LINE 4 INLET");
  EXPECT_EQ(back.private_label, 0x00FF);
  // The unique address keeps only the low 6 bits of the type's high byte.
  EXPECT_EQ(back.LongAddress().manufacturer, 0xE5 & 0x3F);
  EXPECT_EQ(back.LongAddress().device_type, 0xF0);
  // The older 44-byte form has no trailer.
  const auto old = hart::DecodeSubDeviceSummary(std::span(bytes).first(44));
  EXPECT_FALSE(old.has_trailer);
  EXPECT_EQ(old.device_id, 0xABCDEFu);
  EXPECT_THROW(hart::DecodeSubDeviceSummary(std::span(bytes).first(43)), hart::FrameError);
  EXPECT_THROW(hart::DecodeIoCapabilities(Bytes(7, 0)), hart::FrameError);

  hart::SubDeviceReply reply;
  reply.card = 2;
  reply.channel = 9;
  reply.frame.reply = true;
  reply.frame.address = s.LongAddress();
  reply.frame.command = 3;
  reply.frame.device_status = 0x40;
  reply.frame.data = {1, 2, 3};
  const Bytes r = hart::EncodeSubDeviceReply(reply);
  EXPECT_EQ(r.size(), 2u + 1 + 5 + 2 + 2 + 3);  // no check byte
  const auto decoded = hart::DecodeSubDeviceReply(r);
  EXPECT_EQ(decoded.frame.device_status, 0x40);
  EXPECT_EQ(decoded.frame.data, (Bytes{1, 2, 3}));
  EXPECT_THROW(hart::DecodeSubDeviceReply(std::span(r).first(r.size() - 1)), hart::FrameError);
}

}  // namespace

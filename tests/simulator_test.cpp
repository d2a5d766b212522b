// The simulated flowmeter, driven only through request frames in and reply
// frames out, plus its state getters: addressing, reply layouts, the process
// model, fixed current and trims, write protection, status bits, the variable
// array and injected faults.
#include "device/simulated_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using device::SimulatedMeter;
using hart::Bytes;

// Device id of the simulated meter; command 0 ends its reply with these three bytes, 0x00 0xA1
// 0xB2.
constexpr std::uint32_t kDeviceId = 0x00A1B2;
// Unique address of the meter: manufacturer 17, device type 50 and kDeviceId. Changing any one
// part makes the meter stay silent, as the addressing test shows.
const hart::Address kLong = hart::Address::Long(17, 50, kDeviceId);
// All-zero long address. The meter answers command 11 here when the tag matches, but it never
// answers command 0 at this address.
const hart::Address kBroadcast = hart::Address::Long(0, 0, 0);

// device_status bits.
constexpr std::uint8_t kSaturated = 0x04;
// Set while the loop current is held: by command 40, by a current simulation through member 23, or
// by the 4 mA parking when the polling address is not 0.
constexpr std::uint8_t kFixed = 0x08;
// Follows the transmitter status that command 48 returns. The bit is set while any of its bits is
// set, for example during a current simulation.
constexpr std::uint8_t kMoreStatus = 0x10;
// Shown only in the first reply after the master reset of command 42, not in the reset's own
// reply.
constexpr std::uint8_t kColdStart = 0x20;
// Set by each accepted configuration write and cleared by command 38. Refused writes and the
// totaliser reset leave it untouched.
constexpr std::uint8_t kChanged = 0x40;

// Factory settings the tests start from: flow 12.5 Cum/h on a 0..100 range.
constexpr float kFlow = 12.5f;
// Percent and current expectations divide by this value: 12.5 / 100 gives 12.5 %, and 4 + 16 *
// 0.125 gives 6 mA.
constexpr float kUrv = 100.0f;

// Encodes a request frame. The preamble count is a parameter because the meter sizes its reply
// preambles from the request.
Bytes Request(std::uint8_t command, const Bytes& data = {}, const hart::Address& address = kLong,
              int preambles = 5) {
  hart::Frame frame;
  frame.address = address;
  frame.command = command;
  frame.data = data;
  return hart::Encode(frame, preambles);
}

// One exchange; a missing answer fails the test and yields response code 0xFF.
hart::Frame Ask(SimulatedMeter& meter, std::uint8_t command, const Bytes& data = {},
                const hart::Address& address = kLong) {
  // Transact returns no value when the meter stays silent. That is the case for frames it must
  // ignore and for injected silences.
  const std::optional<Bytes> reply = meter.Transact(Request(command, data, address));
  // The 0xFF code makes a caller's response-code check fail as well, instead of passing on a
  // default-constructed frame.
  if (!reply) {
    ADD_FAILURE() << "no answer to command " << int(command);
    hart::Frame none;
    none.response_code = 0xFF;
    return none;
  }
  // Decode throws hart::FrameError on a bad check byte, as the corrupt-fault case shows. A garbled
  // reply therefore leaves Ask through that exception.
  hart::Frame frame = hart::Decode(*reply);
  // Every answer must be a reply frame that echoes the command of the request.
  EXPECT_TRUE(frame.reply);
  EXPECT_EQ(frame.command, command);
  return frame;
}

// Encodes a float in four bytes. That width matches the four-byte float members that command 144
// reports.
Bytes F(float value) {
  Bytes out;
  hart::PutFloat(out, value);
  return out;
}

// Two-byte signed value, used for the two-byte members such as code entry 114 and display contrast
// 86. It also carries -1 for the lock code.
Bytes I16(int value) {
  Bytes out;
  hart::PutSigned(out, value, 2);
  return out;
}

// Joins the parts in the order given. Member and the command 35 requests rely on that order: index
// then unit, or unit then URV then LRV.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Packs text into a fixed character count: 8 for a tag, 16 for a descriptor, 32 for a message.
// Command 18's 21 reply data bytes show the packing: 6 for the tag, 12 for the descriptor and 3
// for the date.
Bytes Ascii(const std::string& text, int characters) {
  Bytes out;
  hart::PutPackedAscii(out, text, characters);
  return out;
}

// Command 145 request: index, a unit code (information only) and the value.
Bytes Member(std::uint8_t index, const Bytes& value) { return Cat({{index, 251}, value}); }

// Reads the float that starts at the given byte offset of reply data.
float FloatAt(const Bytes& data, std::size_t offset) {
  return hart::GetFloat(std::span(data).subspan(offset));
}

// Loop current and percent of range from command 2.
float Current(SimulatedMeter& meter) { return FloatAt(Ask(meter, 2).data, 0); }
// Command 2 returns the loop current at offset 0 and the percent of range at offset 4. That is 8
// data bytes, or 10 with the status bytes.
float Percent(SimulatedMeter& meter) { return FloatAt(Ask(meter, 2).data, 4); }

// The value of a variable-array member as command 144 reports it.
Bytes ReadMember(SimulatedMeter& meter, std::uint8_t index) {
  // A command 144 reply is index, unit, then the value. Only the value is returned, so callers can
  // compare members of any width.
  const hart::Frame reply = Ask(meter, 144, {index});
  EXPECT_EQ(reply.response_code, 0);
  // Returns empty when the reply carries no value, for example when the index is refused with code
  // 2.
  return reply.data.size() > 2 ? Bytes(reply.data.begin() + 2, reply.data.end()) : Bytes{};
}

// What the meter shows of its configuration: replies of the read commands,
// a few variable-array members and the settings without a read command.
Bytes Snapshot(SimulatedMeter& meter) {
  // Concatenated bytes from many sources. Two snapshots compare unequal whenever any one of the
  // covered settings changed.
  Bytes all;
  // Command 1 reads the primary value, 12 the message, 13 tag, descriptor and date, 14 the sensor
  // limits, 15 the output settings and 16 the final assembly number.
  for (const std::uint8_t command : {1, 12, 13, 14, 15, 16}) {
    const Bytes data = Ask(meter, command).data;
    all.insert(all.end(), data.begin(), data.end());
  }
  // These members are the ones written through 145 in Writes and in the service test: volume unit,
  // damping, relay function, contrast, code entry, pipe zero, line size and serial number.
  for (const std::uint8_t index : {3, 20, 48, 86, 114, 146, 147, 150}) {
    const Bytes value = ReadMember(meter, index);
    all.insert(all.end(), value.begin(), value.end());
  }
  // Polling address, preambles and burst settings have no read command here, so they come from the
  // getters. This lets writes by commands 6, 59, 108 and 109 show in a snapshot.
  all.push_back(meter.Identity().polling_address);
  all.push_back(meter.ResponsePreambles());
  all.push_back(meter.BurstCommand());
  all.push_back(meter.BurstMode() ? 1 : 0);
  return all;
}

// Counts the 0xFF bytes at the start of an encoded frame, which are its preambles.
std::size_t LeadingPreambles(const Bytes& bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] == 0xFF) ++n;
  return n;
}

// Writes 6027 to code entry member 114. The service test shows that codes 0 and 1234 leave the
// service members refused with code 16, while this one lets them through.
void EnterServiceCode(SimulatedMeter& meter) {
  // A fatal assertion in a void helper returns only from the helper. The calling test keeps
  // running and fails on its own later checks.
  ASSERT_EQ(Ask(meter, 145, Member(114, I16(6027))).response_code, 0);
}

// --- addressing and identity -------------------------------------------------

TEST(SimulatedMeterTest, AnswersCommandZeroAtItsShortAndLongAddress) {
  // Same device and address form, but sent as from the secondary master. The reply must echo that
  // master bit.
  hart::Address secondary = kLong;
  secondary.primary_master = false;
  struct Case {
    const char* name;
    hart::Address address;
  };
  // Each case gives the meter a fresh start, so one addressing form cannot prepare another.
  const Case cases[] = {
      {"polling address 0", hart::Address::Short(0)},
      {"unique address", kLong},
      {"unique address from the secondary master", secondary},
  };
  // 254, manufacturer, device type, request preambles, universal revision,
  // device revision, software revision, hardware revision 1 in bits 7-3 with
  // Bell 202 current (0) in bits 2-0, flags, device id.
  const Bytes expected = {254, 17, 50, 5, 5, 2, 2, 1 << 3, 0, 0x00, 0xA1, 0xB2};
  // A fresh meter per case. Tag, polling address and status start at factory values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    const hart::Frame reply = Ask(meter, 0, {}, c.address);
    EXPECT_EQ(reply.response_code, 0);
    EXPECT_EQ(reply.device_status, 0);
    EXPECT_EQ(reply.data, expected);
    // The reply echoes the request's address form (short or long), its device part and its master
    // bit.
    EXPECT_EQ(reply.address.is_long, c.address.is_long);
    EXPECT_TRUE(reply.address.SameDevice(c.address));
    EXPECT_EQ(reply.address.primary_master, c.address.primary_master);
  }
}

// The meter must answer nothing in any of these cases, not even with an error code.
TEST(SimulatedMeterTest, IgnoresOtherAddressesRepliesAndBrokenFrames) {
  // A frame flagged as a reply and addressed to this meter. The meter must not answer another
  // device's reply.
  hart::Frame ack;
  ack.reply = true;
  ack.address = kLong;
  ack.command = 0;
  // Flipping the low bit of the last byte breaks the check byte and nothing else.
  Bytes bad_check = Request(0);
  bad_check.back() ^= 0x01;
  // Used both to build the truncated case and, at the end, to show that the same meter still
  // answers. The silence therefore comes from each frame, not from a dead meter.
  const Bytes good = Request(1);
  struct Case {
    const char* name;
    Bytes request;
  };
  const Case cases[] = {
      {"other polling address", Request(0, {}, hart::Address::Short(1))},
      {"other device id", Request(0, {}, hart::Address::Long(17, 50, kDeviceId + 1))},
      {"other device type", Request(0, {}, hart::Address::Long(17, 51, kDeviceId))},
      {"other manufacturer", Request(0, {}, hart::Address::Long(18, 50, kDeviceId))},
      {"broadcast address for command 0", Request(0, {}, kBroadcast)},
      {"a reply frame", hart::Encode(ack)},
      {"bad check byte", bad_check},
      {"truncated", Bytes(good.begin(), good.end() - 2)},
      {"only preambles", Bytes{0xFF, 0xFF, 0xFF}},
      {"empty", Bytes{}},
  };
  // One meter serves all the cases, so none of the ignored frames may leave state that would keep
  // the last request from being answered.
  SimulatedMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(meter.Transact(c.request).has_value());
  }
  // A well-formed command 1 to the unique address must still be answered after all the ignored
  // frames.
  EXPECT_TRUE(meter.Transact(good).has_value());
}

TEST(SimulatedMeterTest, ReplyPreamblesFollowTheRequestAndCommand59) {
  SimulatedMeter meter;
  // Yields 99 when there is no reply, so every equality check below fails visibly instead of
  // reading an absent frame.
  const auto reply_preambles = [&](int request_preambles) {
    const std::optional<Bytes> reply = meter.Transact(Request(1, {}, kLong, request_preambles));
    EXPECT_TRUE(reply.has_value());
    return reply ? LeadingPreambles(*reply) : 99u;
  };
  // A request without preambles gets a reply without preambles.
  EXPECT_EQ(reply_preambles(0), 0u);
  EXPECT_EQ(reply_preambles(5), 5u);
  // Any other request gets the configured count: 20 in gives 5 out, and after command 59 sets 9, a
  // request with 3 gets 9.
  EXPECT_EQ(reply_preambles(20), 5u);
  // Command 59 answers with the count it took.
  const hart::Frame set = Ask(meter, 59, {9});
  EXPECT_EQ(set.response_code, 0);
  EXPECT_EQ(set.data, Bytes{9});
  EXPECT_EQ(reply_preambles(3), 9u);
  EXPECT_EQ(reply_preambles(0), 0u);
}

TEST(SimulatedMeterTest, Command11AnswersOnlyToItsTag) {
  struct Case {
    const char* name;
    std::string tag;
    hart::Address address;
    bool answers;
  };
  // The lower-case tag still finds the meter.
  const Case cases[] = {
      {"own tag, unique address", "VANTREL1", kLong, true},
      {"own tag, broadcast", "VANTREL1", kBroadcast, true},
      {"own tag in lower case", "vantrel1", kBroadcast, true},
      {"other tag, unique address", "VANTREL2", kLong, false},
      {"other tag, broadcast", "FT-101", kBroadcast, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    // Command 0 is read first because command 11's reply must carry the same identity data.
    const Bytes identity = Ask(meter, 0).data;
    const std::optional<Bytes> reply = meter.Transact(Request(11, Ascii(c.tag, 8), c.address));
    ASSERT_EQ(reply.has_value(), c.answers);
    // Silent cases have no frame to decode.
    if (!c.answers) continue;
    const hart::Frame frame = hart::Decode(*reply);
    EXPECT_EQ(frame.response_code, 0);
    EXPECT_EQ(frame.data, identity);
    EXPECT_TRUE(frame.address.SameDevice(c.address));
  }

  // SetTag replaces the tag command 11 matches, so the old tag no longer reaches the meter.
  SimulatedMeter meter;
  meter.SetTag("FT-101");
  EXPECT_FALSE(meter.Transact(Request(11, Ascii("VANTREL1", 8), kBroadcast)).has_value());
  EXPECT_TRUE(meter.Transact(Request(11, Ascii("FT-101", 8), kBroadcast)).has_value());
  // A tag written with command 18 is the one command 11 looks for.
  ASSERT_EQ(
      Ask(meter, 18, Cat({Ascii("FIC-7", 8), Ascii("LINE 2", 16), {1, 2, 125}})).response_code, 0);
  // Command 18 moves command 11 away from the tag set by SetTag, and Identity() reports the new
  // tag.
  EXPECT_FALSE(meter.Transact(Request(11, Ascii("FT-101", 8), kBroadcast)).has_value());
  EXPECT_TRUE(meter.Transact(Request(11, Ascii("FIC-7", 8), kBroadcast)).has_value());
  EXPECT_EQ(meter.Identity().tag, "FIC-7");
}

// --- reply layouts -----------------------------------------------------------

TEST(SimulatedMeterTest, ReplyDataWidthsMatchTheCommandTables) {
  using Prepare = std::function<void(SimulatedMeter&)>;
  // Most commands need no preparation. Only the trims and the serial number write need one.
  const Prepare none = [](SimulatedMeter&) {};
  // The trims are refused with code 9 unless the current is fixed. The case for command 45
  // therefore fixes 12 mA and reads 12.2 mA, and the case for command 46 fixes 20 mA and reads
  // 19.9 mA, both within 1 mA.
  const auto fixed_at = [](float ma) {
    return [ma](SimulatedMeter& m) { ASSERT_EQ(Ask(m, 40, F(ma)).response_code, 0); };
  };
  struct Case {
    std::uint8_t command;
    Bytes request;
    Prepare prepare;
    // Reply data plus two status bytes. For command 1 that is a unit byte and a float, 5 bytes, so
    // 7. For command 3 it is the current plus three unit and float pairs, 19 bytes, so 21.
    std::size_t length;  // reply data with the two status bytes
  };
  // Each request carries valid data, so code 0 is expected and the length comes from a full reply.
  const Case cases[] = {
      {0, {}, none, 14},
      {1, {}, none, 7},
      {2, {}, none, 10},
      {3, {}, none, 21},
      {6, {0}, none, 3},
      {11, Ascii("VANTREL1", 8), none, 14},
      {12, {}, none, 26},
      {13, {}, none, 23},
      {14, {}, none, 18},
      {15, {}, none, 19},
      {16, {}, none, 5},
      {17, Ascii("CHECKED 2026", 32), none, 26},
      {18, Cat({Ascii("FT-9", 8), Ascii("INLET", 16), {12, 12, 126}}), none, 23},
      {19, {0x01, 0x02, 0x03}, none, 5},
      {34, F(3.5f), none, 6},
      {35, Cat({{19}, F(80), F(10)}), none, 11},
      {38, {}, none, 2},
      {40, F(12), none, 6},
      {42, {}, none, 2},
      {44, {19}, none, 3},
      {45, F(12.2f), fixed_at(12), 6},
      {46, F(19.9f), fixed_at(20), 6},
      {48, {}, none, 6},
      {49, {0x00, 0x30, 0x39}, EnterServiceCode, 5},
      {59, {5}, none, 3},
      {108, {2}, none, 3},
      {109, {0}, none, 3},
  };
  // A fresh meter per command keeps an earlier write from changing the next reply.
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command));
    SimulatedMeter meter;
    // Runs before the measured exchange, for example fixing the current or entering the service
    // code.
    c.prepare(meter);
    const hart::Frame reply = Ask(meter, c.command, c.request);
    EXPECT_EQ(reply.response_code, 0);
    // The two status bytes are added back to match the table's widths.
    EXPECT_EQ(reply.data.size() + 2, c.length);
  }
}

// Reads each of the 71 members on one meter. Reads change nothing, so the order of the cases does
// not matter.
TEST(SimulatedMeterTest, Command144ReadsEveryMemberWithItsWidthAndUnit) {
  // Factory units: flow Cum/h (19), volume Cum (43), line size mm (49).
  constexpr std::uint8_t kFlowUnit = 19, kVolume = 43, kNone = 251, kSec = 51, kMA = 39, kHz = 38,
                         kPct = 57, kMm = 49;
  struct Case {
    std::uint8_t index;
    std::size_t width;
    std::uint8_t unit;
  };
  const Case cases[] = {
      {0, 4, kFlowUnit},  {1, 4, kVolume},    {2, 1, kNone},       {3, 1, kNone},
      {4, 1, kNone},      {5, 1, kNone},      {16, 4, kFlowUnit},  {17, 1, kNone},
      {18, 4, kFlowUnit}, {19, 1, kNone},     {20, 4, kSec},       {21, 1, kNone},
      {22, 1, kNone},     {23, 1, kNone},     {24, 4, kMA},        {32, 1, kNone},
      {33, 4, kVolume},   {34, 4, kSec},      {35, 2, kHz},        {36, 4, kFlowUnit},
      {37, 1, kNone},     {38, 1, kNone},     {39, 1, kNone},      {40, 4, kHz},
      {48, 1, kNone},     {49, 4, kFlowUnit}, {50, 4, kFlowUnit},  {51, 1, kNone},
      {52, 4, kFlowUnit}, {53, 4, kFlowUnit}, {64, 1, kNone},      {65, 4, kVolume},
      {66, 4, kVolume},   {67, 4, kVolume},   {68, 1, kNone},      {69, 2, kSec},
      {70, 4, kNone},     {71, 2, kNone},     {80, 2, kNone},      {81, 2, kNone},
      {84, 2, kSec},      {85, 1, kNone},     {86, 2, kPct},       {87, 1, kNone},
      {112, 1, kNone},    {113, 2, kNone},    {114, 2, kNone},     {115, 1, kNone},
      {118, 6, kNone},    {119, 6, kNone},    {128, 4, kFlowUnit}, {129, 1, kNone},
      {130, 1, kNone},    {131, 1, kNone},    {132, 1, kNone},     {133, 1, kNone},
      {134, 1, kNone},    {135, 2, kSec},     {136, 1, kNone},     {137, 2, kNone},
      {144, 4, kNone},    {145, 4, kNone},    {146, 2, kNone},     {147, 4, kMm},
      {148, 4, kHz},      {149, 4, kHz},      {150, 3, kNone},     {151, 1, kNone},
      {152, 1, kNone},    {167, 2, kNone},    {169, 1, kNone},
  };
  // Pins the table size, so a dropped or added row shows up here.
  ASSERT_EQ(std::size(cases), 71u);
  SimulatedMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    const hart::Frame reply = Ask(meter, 144, {c.index});
    EXPECT_EQ(reply.response_code, 0);
    // Every member reply is 2 status bytes, index, unit and the value: 4 + width. The ASSERT stops
    // the test before the next lines index short data.
    ASSERT_EQ(reply.data.size() + 2, 4 + c.width);
    EXPECT_EQ(reply.data[0], c.index);
    EXPECT_EQ(reply.data[1], c.unit);
  }
  // The members that mirror other commands carry the same values.
  EXPECT_EQ(FloatAt(ReadMember(meter, 0), 0), kFlow);
  EXPECT_EQ(ReadMember(meter, 2), Bytes{19});
  EXPECT_EQ(FloatAt(ReadMember(meter, 24), 0), Current(meter));

  // These indices lie between or beyond the members. Each is refused with code 2 and no data.
  for (const std::uint8_t index : {6, 15, 25, 41, 168, 170, 255}) {
    SCOPED_TRACE("not a member: " + std::to_string(index));
    const hart::Frame reply = Ask(meter, 144, {index});
    EXPECT_EQ(reply.response_code, 2);
    EXPECT_TRUE(reply.data.empty());
  }
}

// --- process model -----------------------------------------------------------

TEST(SimulatedMeterTest, ReadingsFollowFlowRangeAndDamping) {
  SimulatedMeter meter;
  // Command 1 is the unit byte 19 followed by the flow as a float.
  const hart::Frame pv = Ask(meter, 1);
  EXPECT_EQ(pv.data[0], 19);
  EXPECT_FLOAT_EQ(FloatAt(pv.data, 1), kFlow);
  // 12.5 / 100 * 100 is 12.5 %. The current is 4 + 16 * 0.125, which is 6 mA.
  const float percent = kFlow / kUrv * 100;
  EXPECT_FLOAT_EQ(Percent(meter), percent);
  EXPECT_FLOAT_EQ(Current(meter), 4 + 16 * percent / 100);

  // Command 3 layout: loop current at 0, then unit and value pairs at 4 and 5 for flow, 9 and 10
  // for the totaliser, and 14 and 15 for the frequency.
  const hart::Frame dynamic = Ask(meter, 3);
  EXPECT_FLOAT_EQ(FloatAt(dynamic.data, 0), 4 + 16 * percent / 100);
  EXPECT_EQ(dynamic.data[4], 19);
  EXPECT_FLOAT_EQ(FloatAt(dynamic.data, 5), kFlow);
  EXPECT_EQ(dynamic.data[9], 43);
  // A new meter's totaliser starts at zero.
  EXPECT_FLOAT_EQ(FloatAt(dynamic.data, 10), 0);
  EXPECT_EQ(dynamic.data[14], 38);
  // 12.5 % of 1000 Hz is 125 Hz.
  EXPECT_FLOAT_EQ(FloatAt(dynamic.data, 15), percent / 100 * 1000);  // 1000 Hz full scale

  // A step to 50 is followed with the 2 s time constant.
  meter.SetFlow(50);
  // SetFlow changes only the process input. The damped reading moves only when time passes through
  // Advance.
  EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 1).data, 1), kFlow);
  meter.Advance(2.0);
  // After one time constant of 2 s the first-order response is 12.5 + 37.5 * (1 - e^-1), about
  // 36.2.
  EXPECT_NEAR(FloatAt(Ask(meter, 1).data, 1), kFlow + (50 - kFlow) * (1 - std::exp(-1.0)), 1e-3);
  // 60 s is 30 time constants, so the flow has settled at 50. That is 50 % of range, giving 4 + 8
  // = 12 mA.
  meter.Advance(60);
  EXPECT_NEAR(meter.Flow(), 50, 1e-4);
  EXPECT_NEAR(Current(meter), 12, 1e-4);

  // A new range moves percent and current.
  ASSERT_EQ(Ask(meter, 35, Cat({{19}, F(200), F(0)})).response_code, 0);
  // Command 35 takes unit, URV, LRV. 50 / 200 is 25 %, so the current is 4 + 16 * 0.25 = 8 mA.
  EXPECT_NEAR(Percent(meter), 25, 1e-4);
  EXPECT_NEAR(Current(meter), 8, 1e-4);
}

TEST(SimulatedMeterTest, LoopCurrentSaturatesAtTheRangeLimits) {
  struct Case {
    const char* name;
    float flow;
    std::uint8_t current_range;
    float current;
  };
  // Member 21 selects the current range. Range 3 clamps at 20.5 mA above and 3.8 mA below, and
  // range 1 allows up to 22 mA.
  const Case cases[] = {
      {"above range, 4-20 mA", 150, 3, 20.5f},
      {"above range, 25 mA range", 150, 1, 22.0f},
      {"below range", -20, 3, 3.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    // The range is set first, and the bit is checked clear at the factory flow, so the later set
    // bit comes from the flow alone.
    ASSERT_EQ(Ask(meter, 145, Member(21, {c.current_range})).response_code, 0);
    EXPECT_EQ(Ask(meter, 1).device_status & kSaturated, 0);
    meter.SetFlow(c.flow);
    // 60 s lets the damped flow settle well past the range limit before the current is read.
    meter.Advance(60);
    EXPECT_FLOAT_EQ(Current(meter), c.current);
    // Saturation is reported in device_status of any reply, here command 1.
    EXPECT_NE(Ask(meter, 1).device_status & kSaturated, 0);
  }
}

TEST(SimulatedMeterTest, TotaliserIntegratesTheFlow) {
  SimulatedMeter meter;
  // The factory flow is already settled, so one hour adds exactly 12.5 cubic metres with no
  // transient.
  meter.Advance(3600);  // one hour at 12.5 Cum/h
  EXPECT_NEAR(FloatAt(Ask(meter, 3).data, 10), kFlow, 1e-3);
  EXPECT_NEAR(meter.Totalizer(), kFlow, 1e-3);

  // After a step to zero the damped flow still adds flow * time constant.
  meter.SetFlow(0);
  // After a step to zero the damped flow decays over 120 s, about 60 time constants. It adds 12.5
  // * 2 / 3600, about 0.0069 cubic metres.
  meter.Advance(120);
  EXPECT_NEAR(meter.Totalizer(), kFlow + kFlow * 2.0 / 3600, 1e-5);

  // Shown in litres once the volume unit is L (41).
  const float cubic_metres = meter.Totalizer();
  ASSERT_EQ(Ask(meter, 145, Member(3, {41})).response_code, 0);
  const hart::Frame dynamic = Ask(meter, 3);
  EXPECT_EQ(dynamic.data[9], 41);
  EXPECT_NEAR(FloatAt(dynamic.data, 10), cubic_metres * 1000, 1e-2);

  // The reset through the variable array is no configuration change.
  ASSERT_EQ(Ask(meter, 38).response_code, 0);
  // Writing 1 to member 81 resets the totaliser to zero.
  const hart::Frame reset = Ask(meter, 145, Member(81, I16(1)));
  EXPECT_EQ(reset.response_code, 0);
  EXPECT_EQ(reset.device_status & kChanged, 0);
  EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 3).data, 10), 0);
  EXPECT_EQ(meter.Totalizer(), 0);
}

TEST(SimulatedMeterTest, FlowUnitChangeConvertsTheShownValues) {
  SimulatedMeter meter;
  // Command 44 echoes the new unit code. 12.5 Cum/h becomes 12.5 / 3.6, about 3.47 L/s.
  ASSERT_EQ(Ask(meter, 44, {24}).data, Bytes{24});  // L/s; 1 Cum/h = 1/3.6 L/s
  const hart::Frame pv = Ask(meter, 1);
  EXPECT_EQ(pv.data[0], 24);
  EXPECT_NEAR(FloatAt(pv.data, 1), kFlow / 3.6, 1e-4);
  // Command 15 has the range unit at offset 2 and the URV at offset 3. 100 Cum/h shows as about
  // 27.8 L/s.
  const hart::Frame output = Ask(meter, 15);
  EXPECT_EQ(output.data[2], 24);
  EXPECT_NEAR(FloatAt(output.data, 3), kUrv / 3.6, 1e-4);
  // The upper sensor limit sits at offset 4 of command 14. 1000 Cum/h is about 277.8 L/s.
  EXPECT_NEAR(FloatAt(Ask(meter, 14).data, 4), 1000 / 3.6, 1e-3);  // upper sensor limit
  EXPECT_NEAR(Percent(meter), kFlow / kUrv * 100, 1e-4);           // the process did not change
  // Member 16 reports its unit as the new flow unit too.
  EXPECT_EQ(Ask(meter, 144, {16}).data[1], 24);

  // Range values are taken in the new unit: 50 Cum/h as URV.
  ASSERT_EQ(Ask(meter, 35, Cat({{24}, F(50 / 3.6f), F(0)})).response_code, 0);
  EXPECT_NEAR(Percent(meter), kFlow / 50 * 100, 1e-3);
}

// --- fixed current and trims -------------------------------------------------

TEST(SimulatedMeterTest, FixedCurrentModeDrivesTheLoop) {
  SimulatedMeter meter;
  // The process current before fixing, 6 mA at the factory flow. It must come back after fixed
  // mode ends.
  const float process = Current(meter);
  // Command 40 echoes the fixed value and sets the fixed-current bit in the same reply.
  const hart::Frame enter = Ask(meter, 40, F(12));
  EXPECT_EQ(enter.response_code, 0);
  EXPECT_FLOAT_EQ(FloatAt(enter.data, 0), 12);
  EXPECT_NE(enter.device_status & kFixed, 0);
  EXPECT_EQ(meter.FixedCurrent(), 12.0f);
  EXPECT_FLOAT_EQ(Current(meter), 12);
  // LoopCurrent is the physical output, which carries an untrimmed error. The tolerance is
  // therefore 0.1, not exact.
  EXPECT_NEAR(meter.LoopCurrent(), 12, 0.1);

  struct Case {
    float value;
    std::uint8_t code;
  };
  // 23.5 mA and above are refused with code 3, and 3.0 mA and below with code 4. A refusal keeps
  // the earlier fixed value of 12 mA.
  const Case refused[] = {{25, 3}, {23.5f, 3}, {3.0f, 4}, {-1, 4}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    const hart::Frame reply = Ask(meter, 40, F(c.value));
    EXPECT_EQ(reply.response_code, c.code);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(meter.FixedCurrent(), 12.0f);
  }

  // Zero is not refused like -1: it ends fixed mode, clears the bit and returns the loop to the
  // process current.
  const hart::Frame leave = Ask(meter, 40, F(0));
  EXPECT_EQ(leave.response_code, 0);
  EXPECT_EQ(leave.device_status & kFixed, 0);
  EXPECT_FALSE(meter.FixedCurrent().has_value());
  EXPECT_FLOAT_EQ(Current(meter), process);
}

TEST(SimulatedMeterTest, TrimsNeedFixedCurrentAndMakeTheOutputExact) {
  SimulatedMeter meter;
  // Without fixed current both trims answer code 9.
  for (const std::uint8_t command : {45, 46}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Ask(meter, command, F(4)).response_code, 9);
  }
  ASSERT_EQ(Ask(meter, 40, F(4)).response_code, 0);
  // The trim test only means something if the output starts off by more than 0.01 mA.
  EXPECT_GT(std::fabs(meter.LoopCurrent() - 4), 0.01) << "the untrimmed output has an error";

  // A reading more than 1 mA off the fixed current is refused.
  EXPECT_EQ(Ask(meter, 45, F(5.5f)).response_code, 3);
  // 2.5 is 1.5 mA below the fixed 4 mA, so it is refused with code 4. 5.5 is 1.5 mA above and gets
  // code 3.
  EXPECT_EQ(Ask(meter, 45, F(2.5f)).response_code, 4);

  // The current the loop really carries is reported back as the measured value. The meter corrects
  // its offset so that the output becomes exactly 4 mA, and the reply echoes the reading.
  const float at_4 = meter.LoopCurrent();
  const hart::Frame zero = Ask(meter, 45, F(at_4));
  EXPECT_EQ(zero.response_code, 0);
  EXPECT_FLOAT_EQ(FloatAt(zero.data, 0), at_4);
  EXPECT_NEAR(meter.LoopCurrent(), 4, 1e-4);

  // The zero trim alone leaves 20 mA off by more than 0.01, so the gain trim has work to do.
  ASSERT_EQ(Ask(meter, 40, F(20)).response_code, 0);
  EXPECT_GT(std::fabs(meter.LoopCurrent() - 20), 0.01);
  const hart::Frame gain = Ask(meter, 46, F(meter.LoopCurrent()));
  EXPECT_EQ(gain.response_code, 0);
  EXPECT_NEAR(meter.LoopCurrent(), 20, 1e-4);

  // Both ends now agree, and so does every point between them.
  for (const float ma : {4.0f, 12.0f, 20.0f}) {
    SCOPED_TRACE(ma);
    ASSERT_EQ(Ask(meter, 40, F(ma)).response_code, 0);
    EXPECT_NEAR(meter.LoopCurrent(), ma, 1e-4);
  }
}

// --- write protection and status bits ----------------------------------------

struct WriteCase {
  const char* name;
  std::uint8_t command;
  Bytes request;
  bool needs_service_code;
};

// One valid write per configurable setting, shared by the next two tests. Each value must differ
// from the factory setting, because the first test demands a changed snapshot.
std::vector<WriteCase> Writes() {
  return {
      {"polling address", 6, {5}, false},
      {"message", 17, Ascii("NEW MESSAGE", 32), false},
      {"tag, descriptor, date", 18, Cat({Ascii("FT-2", 8), Ascii("OUTLET", 16), {3, 4, 125}}),
       false},
      {"final assembly number", 19, {0x00, 0x10, 0x00}, false},
      {"damping", 34, F(7), false},
      {"range", 35, Cat({{19}, F(60), F(5)}), false},
      {"flow unit", 44, {24}, false},
      {"sensor serial number", 49, {0x00, 0x00, 0x09}, true},
      {"response preambles", 59, {10}, false},
      {"burst command", 108, {3}, false},
      {"burst mode", 109, {1}, false},
      {"145 volume unit", 145, Member(3, {41}), false},
      {"145 display contrast", 145, Member(86, I16(70)), false},
      {"145 relay function", 145, Member(48, {6}), false},
      {"145 line size", 145, Member(147, F(250)), true},
  };
}

TEST(SimulatedMeterTest, WritesChangeTheMeterAndSetConfigurationChanged) {
  for (const WriteCase& c : Writes()) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    // The service code goes in before the flag is cleared, because entering it is itself a member
    // write.
    if (c.needs_service_code) EnterServiceCode(meter);
    // Clears the changed flag, so a set flag afterwards comes from this write alone.
    ASSERT_EQ(Ask(meter, 38).response_code, 0);
    const Bytes before = Snapshot(meter);
    const hart::Frame reply = Ask(meter, c.command, c.request);
    EXPECT_EQ(reply.response_code, 0);
    EXPECT_NE(reply.device_status & kChanged, 0);
    EXPECT_TRUE(meter.ConfigurationChanged());
    // The write must be visible in the snapshot, not only in the flag.
    EXPECT_NE(Snapshot(meter), before);
  }
}

TEST(SimulatedMeterTest, WriteProtectionRefusesEveryWriteAndChangesNothing) {
  for (const WriteCase& c : Writes()) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    if (c.needs_service_code) EnterServiceCode(meter);
    ASSERT_EQ(Ask(meter, 38).response_code, 0);
    // The switch goes on after the service code. Once it is on, the code entry is refused too.
    meter.SetWriteProtected(true);
    // Byte 15 of the command 15 reply is the write-protect flag.
    EXPECT_EQ(Ask(meter, 15).data[15], 1) << "write_protect";
    const Bytes before = Snapshot(meter);
    const hart::Frame reply = Ask(meter, c.command, c.request);
    // Each write is refused with code 7 and no data. The snapshot must stay the same.
    EXPECT_EQ(reply.response_code, 7);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(reply.device_status & kChanged, 0);
    EXPECT_EQ(Snapshot(meter), before);
  }
}

TEST(SimulatedMeterTest, CodeEntryMinusOneLocksTheMeterUntilAnotherCodeIsEntered) {
  SimulatedMeter meter;
  EXPECT_EQ(Ask(meter, 15).data[15], 0);
  // Code entry -1 turns on write protection without the switch. It then shows in command 15 as
  // well.
  ASSERT_EQ(Ask(meter, 145, Member(114, I16(-1))).response_code, 0);
  EXPECT_TRUE(meter.WriteProtected());
  EXPECT_EQ(Ask(meter, 15).data[15], 1);
  EXPECT_EQ(Ask(meter, 34, F(5)).response_code, 7);
  EXPECT_EQ(Ask(meter, 145, Member(86, I16(10))).response_code, 7);
  // The lock also refuses command 38.
  EXPECT_EQ(Ask(meter, 38).response_code, 7);

  // The code entry itself still goes through while locked, so a code of 0 unlocks the meter.
  ASSERT_EQ(Ask(meter, 145, Member(114, I16(0))).response_code, 0);
  EXPECT_FALSE(meter.WriteProtected());
  EXPECT_EQ(Ask(meter, 34, F(5)).response_code, 0);

  // The write-protect switch also locks the code entry.
  meter.SetWriteProtected(true);
  EXPECT_EQ(Ask(meter, 145, Member(114, I16(1234))).response_code, 7);
  EXPECT_EQ(meter.CodeEntry(), 0);
}

TEST(SimulatedMeterTest, Command38ClearsConfigurationChanged) {
  SimulatedMeter meter;
  EXPECT_EQ(Ask(meter, 0).device_status & kChanged, 0);
  // 500 s is above the 100 s damping limit, so it is refused with code 3 and the flag stays clear.
  EXPECT_EQ(Ask(meter, 34, F(500)).response_code, 3);  // refused: no change
  EXPECT_EQ(Ask(meter, 0).device_status & kChanged, 0);
  // The flag appears already in the reply of the accepted write and in every reply after it.
  EXPECT_NE(Ask(meter, 34, F(3)).device_status & kChanged, 0);
  EXPECT_NE(Ask(meter, 0).device_status & kChanged, 0);
  // The reply of command 38 itself already carries the cleared flag.
  const hart::Frame reset = Ask(meter, 38);
  EXPECT_EQ(reset.response_code, 0);
  EXPECT_EQ(reset.device_status & kChanged, 0);
  EXPECT_EQ(Ask(meter, 1).device_status & kChanged, 0);
  EXPECT_FALSE(meter.ConfigurationChanged());
}

TEST(SimulatedMeterTest, MasterResetReportsColdStartOnceAndEndsFixedAndSimulatedOutputs) {
  SimulatedMeter meter;
  // Turns on current simulation (selection 5, 12 mA) and frequency simulation (selection 4, 1000
  // Hz). After that, 8 mA is fixed through command 40.
  ASSERT_EQ(Ask(meter, 145, Member(23, {5})).response_code, 0);
  ASSERT_EQ(Ask(meter, 145, Member(39, {4})).response_code, 0);
  ASSERT_EQ(Ask(meter, 40, F(8)).response_code, 0);
  // Bits 0x02 and 0x04 of the first command 48 byte flag the current and frequency simulations.
  EXPECT_NE(Ask(meter, 48).data[0] & 0x06, 0);

  // The reset's own reply does not carry the cold-start bit.
  const hart::Frame reset = Ask(meter, 42);
  EXPECT_EQ(reset.response_code, 0);
  EXPECT_EQ(reset.device_status & kColdStart, 0);
  const hart::Frame next = Ask(meter, 48);
  // The next reply does, and the one after it no longer does.
  EXPECT_NE(next.device_status & kColdStart, 0);
  EXPECT_EQ(next.data[0] & 0x06, 0) << "both simulations off";
  EXPECT_EQ(next.device_status & (kFixed | kMoreStatus), 0);
  EXPECT_EQ(Ask(meter, 1).device_status & kColdStart, 0);
  EXPECT_FALSE(meter.FixedCurrent().has_value());
  // Both simulations and fixed mode have ended, so the loop current is the process value, 6 mA.
  EXPECT_FLOAT_EQ(Current(meter), 4 + 16 * kFlow / kUrv);
}

TEST(SimulatedMeterTest, MoreStatusAvailableFollowsTheTransmitterStatus) {
  SimulatedMeter meter;
  // A new meter reports four zero bytes and no more-status bit.
  EXPECT_EQ(Ask(meter, 48).data, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Ask(meter, 0).device_status & kMoreStatus, 0);
  // A single set bit in any byte is enough to raise the more-status bit.
  meter.SetXmtrStatus({0, 0x80, 0, 0});
  const hart::Frame status = Ask(meter, 48);
  EXPECT_EQ(status.data, (Bytes{0, 0x80, 0, 0}));
  EXPECT_NE(status.device_status & kMoreStatus, 0);
  meter.SetXmtrStatus({0, 0, 0, 0});
  EXPECT_EQ(Ask(meter, 0).device_status & kMoreStatus, 0);
}

// --- variable array ----------------------------------------------------------

TEST(SimulatedMeterTest, CurrentSimulationThroughTheVariableArray) {
  struct Case {
    std::uint8_t selection;
    float current;
  };
  // Member 23 selections and the currents they drive: 2 gives 2 mA, 3 gives 4 mA, 5 gives 12 mA, 6
  // gives 20 mA and 7 gives 22 mA.
  const Case cases[] = {{2, 2}, {3, 4}, {5, 12}, {6, 20}, {7, 22}};
  SimulatedMeter meter;
  const float process = Current(meter);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.selection));
    ASSERT_EQ(Ask(meter, 145, Member(23, {c.selection})).response_code, 0);
    EXPECT_FLOAT_EQ(Current(meter), c.current);
    const hart::Frame status = Ask(meter, 48);
    // A running current simulation sets bit 0x02, the fixed-current bit and the more-status bit.
    EXPECT_NE(status.data[0] & 0x02, 0);
    EXPECT_NE(status.device_status & kFixed, 0);
    EXPECT_NE(status.device_status & kMoreStatus, 0);
  }
  // 25 mA only with the 25 mA current range.
  EXPECT_EQ(Ask(meter, 145, Member(23, {8})).response_code, 2);
  ASSERT_EQ(Ask(meter, 145, Member(21, {1})).response_code, 0);
  ASSERT_EQ(Ask(meter, 145, Member(23, {8})).response_code, 0);
  EXPECT_FLOAT_EQ(Current(meter), 25);

  // Selection 0 ends the simulation and restores the process current of 6 mA.
  ASSERT_EQ(Ask(meter, 145, Member(23, {0})).response_code, 0);
  EXPECT_FLOAT_EQ(Current(meter), process);
  const hart::Frame off = Ask(meter, 48);
  EXPECT_EQ(off.data[0] & 0x02, 0);
  EXPECT_EQ(off.device_status & (kFixed | kMoreStatus), 0);
}

TEST(SimulatedMeterTest, FrequencySimulationThroughTheVariableArray) {
  struct Case {
    std::uint8_t selection;
    float hertz;
  };
  // Member 39 selections and the frequencies they drive, from 0 Hz up to 10000 Hz.
  const Case cases[] = {{1, 0}, {2, 2}, {3, 10}, {4, 1000}, {5, 10000}};
  SimulatedMeter meter;
  // The process frequency, 125 Hz, must return once the simulation ends.
  const float process = FloatAt(Ask(meter, 3).data, 15);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.selection));
    ASSERT_EQ(Ask(meter, 145, Member(39, {c.selection})).response_code, 0);
    EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 3).data, 15), c.hertz);
    // Member 40 reports the same frequency as command 3.
    EXPECT_FLOAT_EQ(FloatAt(ReadMember(meter, 40), 0), c.hertz);
    // A running frequency simulation sets bit 0x04 of the first command 48 byte.
    EXPECT_NE(Ask(meter, 48).data[0] & 0x04, 0);
  }
  ASSERT_EQ(Ask(meter, 145, Member(39, {0})).response_code, 0);
  EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 3).data, 15), process);
  EXPECT_EQ(Ask(meter, 48).data[0] & 0x04, 0);
}

TEST(SimulatedMeterTest, BatchCountsWhileFlowingAndResetsThroughTheVariableArray) {
  SimulatedMeter meter;
  // Batching on, 1 cubic metre per batch, then start. Bit 0x10 of the fourth command 48 byte shows
  // a running batch.
  ASSERT_EQ(Ask(meter, 145, Member(64, {1})).response_code, 0);   // batching on
  ASSERT_EQ(Ask(meter, 145, Member(65, F(1))).response_code, 0);  // 1 Cum per batch
  ASSERT_EQ(Ask(meter, 145, Member(68, {1})).response_code, 0);   // start
  EXPECT_NE(Ask(meter, 48).data[3] & 0x10, 0) << "batch running";

  // 1 / 12.5 * 3600 is 288 s. The checks at 283 s and 293 s bracket the batch end.
  const double seconds_per_batch = 1.0 / kFlow * 3600;  // 288 s at 12.5 Cum/h
  meter.Advance(seconds_per_batch - 5);
  EXPECT_EQ(meter.BatchCycles(), 0);
  meter.Advance(10);
  EXPECT_EQ(meter.BatchCycles(), 1);
  // Member 70 holds the batch count as a float.
  EXPECT_FLOAT_EQ(FloatAt(ReadMember(meter, 70), 0), 1);
  // After a batch, member 68 reads 2 and the running bit clears, so a new batch needs a new start.
  EXPECT_EQ(ReadMember(meter, 68), Bytes{2}) << "stopped after the batch";
  EXPECT_EQ(Ask(meter, 48).data[3] & 0x10, 0);

  ASSERT_EQ(Ask(meter, 145, Member(68, {1})).response_code, 0);
  // A second start and another 293 s give two cycles.
  meter.Advance(seconds_per_batch + 5);
  EXPECT_EQ(meter.BatchCycles(), 2);

  // Writing 1 to member 71 resets both the cycle count and member 70.
  const hart::Frame reset = Ask(meter, 145, Member(71, I16(1)));
  EXPECT_EQ(reset.response_code, 0);
  EXPECT_EQ(meter.BatchCycles(), 0);
  EXPECT_FLOAT_EQ(FloatAt(ReadMember(meter, 70), 0), 0);
}

TEST(SimulatedMeterTest, BatchStopsWhenItsTimeRunsOut) {
  SimulatedMeter meter;
  ASSERT_EQ(Ask(meter, 145, Member(64, {1})).response_code, 0);
  // 10 cubic metres at 12.5 Cum/h take 0.8 h, so the 60 s limit from member 69 ends the batch
  // first.
  ASSERT_EQ(Ask(meter, 145, Member(65, F(10))).response_code, 0);    // 48 min at 12.5 Cum/h
  ASSERT_EQ(Ask(meter, 145, Member(69, I16(60))).response_code, 0);  // at most 60 s
  ASSERT_EQ(Ask(meter, 145, Member(68, {1})).response_code, 0);
  meter.Advance(61);
  EXPECT_EQ(meter.BatchCycles(), 0);
  // Status 2 is the stopped state, the same value member 68 reads after a completed batch.
  EXPECT_EQ(meter.BatchStatus(), 2);
  // Bit 0x04 of the fourth command 48 byte reports the exceeded batch time. A new start clears it.
  EXPECT_NE(Ask(meter, 48).data[3] & 0x04, 0) << "batch time exceeded";
  ASSERT_EQ(Ask(meter, 145, Member(68, {1})).response_code, 0);
  EXPECT_EQ(Ask(meter, 48).data[3] & 0x04, 0) << "cleared by a new start";
}

TEST(SimulatedMeterTest, ServiceMembersNeedTheServiceCode) {
  struct Case {
    const char* name;
    std::uint8_t command;
    Bytes request;
    std::uint8_t member;  // where the value shows
  };
  // The member column names where the value shows. A serial number written through command 49
  // appears in member 150.
  const Case cases[] = {
      {"line size", 145, Member(147, F(250)), 147},
      {"pipe zero", 145, Member(146, I16(-12)), 146},
      {"calibration factor", 145, Member(144, F(1.05f)), 144},
      {"serial number through 145", 145, Member(150, {0x01, 0x02, 0x03}), 150},
      {"serial number through 49", 49, {0x04, 0x05, 0x06}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    // The factory value. Refused writes must leave it unchanged.
    const Bytes before = ReadMember(meter, c.member);
    // Code 0 and code 1234 both leave these writes refused with code 16 and no data.
    for (const int code : {0, 1234}) {  // no code, a customer code
      ASSERT_EQ(Ask(meter, 145, Member(114, I16(code))).response_code, 0);
      const hart::Frame refused = Ask(meter, c.command, c.request);
      EXPECT_EQ(refused.response_code, 16);
      EXPECT_TRUE(refused.data.empty());
      EXPECT_EQ(ReadMember(meter, c.member), before);
    }
    EnterServiceCode(meter);
    // After the service code the same request goes through and the member changes.
    EXPECT_EQ(Ask(meter, c.command, c.request).response_code, 0);
    EXPECT_NE(ReadMember(meter, c.member), before);
  }
}

TEST(SimulatedMeterTest, Member145WritesTheValueAndAnswersWithItsUnit) {
  SimulatedMeter meter;
  const hart::Frame damping = Ask(meter, 145, Member(20, F(4.5f)));
  EXPECT_EQ(damping.response_code, 0);
  // The reply echoes the index, the member's unit (51 for damping, 57 for contrast) and the value.
  EXPECT_EQ(damping.data, Cat({{20, 51}, F(4.5f)}));
  // Member 20 and command 15 at offset 11 show the same damping setting.
  EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 15).data, 11), 4.5f);  // the same damping as command 15

  const hart::Frame contrast = Ask(meter, 145, Member(86, I16(80)));
  EXPECT_EQ(contrast.data, Cat({{86, 57}, I16(80)}));
  EXPECT_EQ(ReadMember(meter, 86), I16(80));
}

// --- refused requests ---------------------------------------------------------

TEST(SimulatedMeterTest, RefusedRequestsAnswerTheirCodeAndChangeNothing) {
  struct Case {
    const char* name;
    std::uint8_t command;
    Bytes request;
    std::uint8_t code;
  };
  // Range checks use the sensor limits, with an upper limit of 1000 Cum/h per command 14. Each
  // out-of-limit combination has its own code from 9 to 13. Short payloads get code 5, an unknown
  // command gets 64, and read-only members get 16.
  const Case cases[] = {
      {"damping too high", 34, F(100.5f), 3},
      {"damping too low", 34, F(0.001f), 4},
      {"URV above the sensor limit", 35, Cat({{19}, F(1200), F(0)}), 11},
      {"URV below the sensor limit", 35, Cat({{19}, F(-1200), F(-1000)}), 12},
      {"LRV above the sensor limit", 35, Cat({{19}, F(50), F(1100)}), 9},
      {"LRV below the sensor limit", 35, Cat({{19}, F(50), F(-1500)}), 10},
      {"both outside the sensor limits", 35, Cat({{19}, F(2000), F(-2000)}), 13},
      {"URV below LRV", 35, Cat({{19}, F(10), F(20)}), 12},
      {"fixed current too high", 40, F(30), 3},
      {"fixed current too low", 40, F(2), 4},
      {"not a flow unit of this meter", 44, {43}, 2},
      {"polling address above 15", 6, {16}, 2},
      {"too many preambles", 59, {21}, 3},
      {"too few preambles", 59, {1}, 4},
      {"burst command 0", 108, {0}, 2},
      {"burst command 4", 108, {4}, 2},
      {"burst mode 2", 109, {2}, 2},
      {"145 not a member", 145, Member(6, {1}), 2},
      {"145 contrast too high", 145, Member(86, I16(101)), 3},
      {"145 code entry too low", 145, Member(114, I16(-2)), 4},
      {"145 code entry too high", 145, Member(114, I16(10000)), 3},
      {"145 damping too low", 145, Member(20, F(0.001f)), 4},
      {"145 current range 2", 145, Member(21, {2}), 2},
      {"145 flow unit 20", 145, Member(2, {20}), 2},
      {"145 relay batch contact with batching off", 145, Member(48, {4}), 2},
      {"145 the measured flow", 145, Member(0, F(1)), 16},
      {"145 software version", 145, Member(118, Ascii("V9", 8)), 16},
      {"unknown command", 200, {}, 64},
      {"6 without data", 6, {}, 5},
      {"34 short", 34, {0x40, 0x00}, 5},
      {"35 short", 35, Cat({{19}, F(50)}), 5},
      {"40 short", 40, {}, 5},
      {"49 short", 49, {1}, 5},
      {"144 without index", 144, {}, 5},
      {"145 short value", 145, {20, 51, 0x40}, 5},
      {"18 short", 18, Ascii("FT-9", 8), 5},
  };
  // A fresh meter per case, so each refusal is checked against the factory snapshot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    const Bytes before = Snapshot(meter);
    const hart::Frame reply = Ask(meter, c.command, c.request);
    EXPECT_EQ(reply.response_code, c.code);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(reply.device_status & kChanged, 0);
    // Data empty, no changed flag and an equal snapshot: a refusal has no side effect.
    EXPECT_EQ(Snapshot(meter), before);
  }
}

TEST(SimulatedMeterTest, DampingIsKeptWithTwoDecimals) {
  SimulatedMeter meter;
  const hart::Frame rounded = Ask(meter, 34, F(1.234f));
  // 1.234 s is stored as 1.23 s and answered with code 8 instead of 0. The reply and command 15
  // both show the rounded value.
  EXPECT_EQ(rounded.response_code, 8);
  EXPECT_FLOAT_EQ(FloatAt(rounded.data, 0), 1.23f);
  EXPECT_FLOAT_EQ(FloatAt(Ask(meter, 15).data, 11), 1.23f);
  const hart::Frame exact = Ask(meter, 34, F(2.5f));
  EXPECT_EQ(exact.response_code, 0);
  EXPECT_FLOAT_EQ(FloatAt(exact.data, 0), 2.5f);
  // 0.01 s and 100 s are the accepted ends. 0.001 s and 100.5 s are refused.
  EXPECT_EQ(Ask(meter, 34, F(0.01f)).response_code, 0);
  EXPECT_EQ(Ask(meter, 34, F(100)).response_code, 0);
}

TEST(SimulatedMeterTest, ASpanBelowTheMinimumIsTakenWithAWarning) {
  SimulatedMeter meter;
  const hart::Frame reply = Ask(meter, 35, Cat({{19}, F(10.25f), F(10)}));
  // A 0.25 span is taken but answered with code 14. The reply echoes the request, and command 15
  // shows URV at offset 3 and LRV at offset 7.
  EXPECT_EQ(reply.response_code, 14);
  EXPECT_EQ(reply.data, Cat({{19}, F(10.25f), F(10)}));
  const hart::Frame output = Ask(meter, 15);
  EXPECT_FLOAT_EQ(FloatAt(output.data, 3), 10.25f);
  EXPECT_FLOAT_EQ(FloatAt(output.data, 7), 10);
}

TEST(SimulatedMeterTest, PollingAddressMovesTheShortAddressAndParksTheCurrent) {
  SimulatedMeter meter;
  // Fixing 16 mA first shows that the polling address change ends fixed mode.
  ASSERT_EQ(Ask(meter, 40, F(16)).response_code, 0);
  const hart::Frame set = Ask(meter, 6, {3});
  EXPECT_EQ(set.data, Bytes{3});
  // After the move the meter no longer answers at short address 0, only at 3.
  EXPECT_FALSE(meter.Transact(Request(0, {}, hart::Address::Short(0))).has_value());
  EXPECT_EQ(Ask(meter, 0, {}, hart::Address::Short(3)).response_code, 0);

  // Multidrop: the loop current stays at 4 mA and cannot be fixed or trimmed.
  EXPECT_FALSE(meter.FixedCurrent().has_value());
  // Any polling address other than 0 parks the current at 4 mA, sets the fixed-current bit, and
  // refuses commands 40 and 45 with code 11.
  EXPECT_FLOAT_EQ(Current(meter), 4);
  EXPECT_NE(Ask(meter, 1).device_status & kFixed, 0);
  EXPECT_EQ(Ask(meter, 40, F(12)).response_code, 11);
  EXPECT_EQ(Ask(meter, 45, F(4)).response_code, 11);

  // Back at address 0 the loop follows the process again, at 6 mA.
  ASSERT_EQ(Ask(meter, 6, {0}).response_code, 0);
  EXPECT_FLOAT_EQ(Current(meter), 4 + 16 * kFlow / kUrv);
}

// --- injected faults ----------------------------------------------------------

TEST(SimulatedMeterTest, InjectedFaultsAreUsedOnceForTheirCommand) {
  // What the faulted command 1 should produce: no answer, a frame with a bad check byte, or a
  // frame with a given response code.
  enum class Expect { kNoAnswer, kBadCheckByte, kCode };
  struct Case {
    const char* name;
    std::function<void(SimulatedMeter&)> inject;
    Expect expect;
    std::uint8_t code;
  };
  // Each fault is armed for command 1. A communication error with bits 0x10 answers 0x90, that is
  // 0x10 with 0x80 added.
  const Case cases[] = {
      {"busy", [](SimulatedMeter& m) { m.FailNext(1, 32); }, Expect::kCode, 32},
      {"device error", [](SimulatedMeter& m) { m.FailNext(1, 6); }, Expect::kCode, 6},
      {"silence", [](SimulatedMeter& m) { m.SilenceNext(1); }, Expect::kNoAnswer, 0},
      {"corrupt", [](SimulatedMeter& m) { m.CorruptNext(1); }, Expect::kBadCheckByte, 0},
      {"parity error", [](SimulatedMeter& m) { m.CommunicationErrorNext(1, 0x10); }, Expect::kCode,
       0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMeter meter;
    // The damping write sets the changed flag. A normal reply's status byte is then nonzero, which
    // tells it apart from the zero status of a communication error.
    ASSERT_EQ(Ask(meter, 34, F(3)).response_code, 0);  // so that the status byte is not 0
    c.inject(meter);
    // A fault armed for command 1 does not fire on command 2, and command 2 does not use it up.
    EXPECT_EQ(Ask(meter, 2).response_code, 0) << "another command is not affected";

    const std::optional<Bytes> faulty = meter.Transact(Request(1));
    switch (c.expect) {
      case Expect::kNoAnswer:
        EXPECT_FALSE(faulty.has_value());
        break;
      case Expect::kBadCheckByte:
        ASSERT_TRUE(faulty.has_value());
        // The corrupt reply must fail decoding with kBadChecksum.
        try {
          hart::Decode(*faulty);
          ADD_FAILURE() << "decoded";
        } catch (const hart::FrameError& e) {
          EXPECT_EQ(e.error(), hart::Error::kBadChecksum);
        }
        break;
      case Expect::kCode: {
        ASSERT_TRUE(faulty.has_value());
        const hart::Frame frame = hart::Decode(*faulty);
        EXPECT_EQ(frame.response_code, c.code);
        EXPECT_TRUE(frame.data.empty());
        // A communication error carries no device status.
        EXPECT_EQ(frame.device_status, (c.code & 0x80) != 0 ? 0 : kChanged);
        break;
      }
    }
    // Each fault is used once: the next command 1 is answered normally with its 5 data bytes.
    const hart::Frame after = Ask(meter, 1);
    EXPECT_EQ(after.response_code, 0);
    EXPECT_EQ(after.data.size(), 5u);
  }
}

TEST(SimulatedMeterTest, QueuedFaultsAreUsedInOrderAndRefusedRequestsDoNothing) {
  SimulatedMeter meter;
  // Faults for the same command queue up and fire in the order they were armed: busy, busy,
  // silence.
  meter.FailNext(34, 32);
  meter.FailNext(34, 32);
  meter.SilenceNext(34);
  EXPECT_EQ(Ask(meter, 34, F(9)).response_code, 32);
  EXPECT_EQ(Ask(meter, 34, F(9)).response_code, 32);
  EXPECT_FALSE(meter.Transact(Request(34, F(9))).has_value());
  // Neither the busy replies nor the silenced request applied damping 9. The factory 2 s stays,
  // and no change is flagged.
  EXPECT_FLOAT_EQ(meter.Damping(), 2) << "busy and unanswered requests were not carried out";
  EXPECT_FALSE(meter.ConfigurationChanged());
  // With the queue empty, the fourth request is carried out.
  EXPECT_EQ(Ask(meter, 34, F(9)).response_code, 0);
  EXPECT_FLOAT_EQ(meter.Damping(), 9);
}

}  // namespace

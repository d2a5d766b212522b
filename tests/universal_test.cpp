// The universal-command records read by revision: command 0, 3, 9 and 48
// replies from the shortest to the longest a device may send, replies too
// short for their revision refused with their error, the long address each
// revision builds, and requests whose length depends on the revision.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/master.h"
#include "universal/codec.h"
#include "universal/generic_master.h"

namespace {

using hart::Bytes;
using universal::DecodeReply;
using universal::FindCommand;

// Collects every non-string decoded value as a double keyed by its field name, so the checks below
// compare numbers only. Text fields are skipped, and a later value with the same name overwrites
// an earlier one.
std::map<std::string, double> Numbers(const universal::Decoded& d) {
  std::map<std::string, double> out;
  for (const auto& [name, value] : d.values) {
    if (value.GetType() != host::Variant::Type::String) out[name] = *value.ToNumber();
  }
  return out;
}

// A 12-byte command 0 reply for revision 5. Byte 0 is the 254 constant, bytes 1 and 2 are
// manufacturer 17 and device type 50, and byte 4 is the revision. (1 << 3) | 2 = 0x0A decodes as
// hardware revision 1 in the upper bits and signaling code 2 in the low 3 bits. The last three
// bytes are device id 0xA1B2.
Bytes Identity5() { return {254, 17, 50, 5, 5, 2, 3, (1 << 3) | 2, 0x01, 0x00, 0xA1, 0xB2}; }
// Revision 6 appends 5 bytes to reach 17: response preambles 5, max device variables 4, the
// counter 0x012C = 300 and extended status 0x20.
Bytes Identity6() {
  Bytes b = Identity5();
  b[4] = 6;
  for (std::uint8_t x : {5, 4, 0x01, 0x2C, 0x20}) b.push_back(x);
  return b;
}
// Revision 7 appends 5 more bytes to reach 22: manufacturer code 0x0024, distributor code 0x6001
// and profile 1.
Bytes Identity7() {
  Bytes b = Identity6();
  b[1] = 0xE4;  // expanded device type 0xE4A7
  b[2] = 0xA7;
  b[4] = 7;
  for (std::uint8_t x : {0x00, 0x24, 0x60, 0x01, 1}) b.push_back(x);
  return b;
}
// Takes the bytes by value and returns the copy with the extra bytes appended, so nested calls can
// build replies in one expression.
Bytes With(Bytes b, std::initializer_list<std::uint8_t> more) {
  b.insert(b.end(), more);
  return b;
}

// One reply and what decoding it must yield. groups is the count of repeated groups the decoder
// reports, and extra is the count of trailing bytes beyond the revision's layout.
struct ReplyCase {
  const char* name;
  int revision;
  int command;
  Bytes data;
  std::map<std::string, double> expected;  // a selection of the decoded values
  std::vector<std::string> absent;         // names the revision's layout lacks
  int groups = 0;
  std::size_t extra = 0;
};

// Why: the same bytes mean different fields by revision, and variable-length
// replies are sized by their byte count; each row is a reply a device of that
// revision may send.
TEST(UniversalRecords, RepliesDecodeByRevisionFromShortestToLongest) {
  // 4 bytes of loop current plus one 5-byte group of unit code and float gives 9 bytes. That is
  // the least command 3 accepts, as the short-reply test shows.
  Bytes cmd3_one = With(Bytes{0x41, 0x40, 0, 0}, {12, 0x42, 0xC8, 0, 0});  // 12 mA, 100 kPa
  Bytes cmd3_four = cmd3_one;
  // Three more 5-byte groups give 24 bytes and four groups. Each carries 1.0f (0x3F800000), with
  // unit codes 32, 12 and 32 for sv, tv and qv in that order.
  for (std::uint8_t units : {32, 12, 32}) cmd3_four = With(cmd3_four, {units, 0x3F, 0x80, 0, 0});
  // One 8-byte command 9 slot: code 246, class 65, units 12, float 100.0 and status 0xC0.
  Bytes slot = {246, 65, 12, 0x42, 0xC8, 0, 0, 0xC0};
  // Extended status byte, one slot and a 4-byte time stamp 0x00000100 = 256, for 13 bytes in all.
  Bytes cmd9_one = With(With(Bytes{0x00}, {246, 65, 12, 0x42, 0xC8, 0, 0, 0xC0}), {0, 0, 1, 0});
  // Extended status 2, eight copies of the slot and time stamp 9: 1 + 64 + 4 = 69 bytes.
  Bytes cmd9_eight{0x02};
  for (int k = 0; k < 8; ++k) cmd9_eight.insert(cmd9_eight.end(), slot.begin(), slot.end());
  cmd9_eight = With(cmd9_eight, {0, 0, 0, 9});
  // Command 48 replies of 6, 9, 14 and 25 bytes, each built on the one before, so each longer
  // layout shares the earlier bytes.
  const Bytes status6 = {1, 2, 3, 4, 5, 6};
  const Bytes status9 = With(status6, {0x01, 0, 0x81});
  const Bytes status14 = With(status9, {0x0A, 0x04, 0x03, 0x10, 0x11});
  const Bytes status25_full = With(status14, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  const std::vector<ReplyCase> cases = {
      {"cmd 0 HART 5",
       5,
       0,
       Identity5(),
       {{"manufacturer_id", 17},
        {"device_type", 50},
        {"device_id", 0xA1B2},
        {"hardware_revision", 1},
        {"physical_signaling_code", 2},
        {"device_flags", 1}},
       {"expanded_device_type", "config_change_counter", "manufacturer_code"}},
      {"cmd 0 HART 5 with the optional 16-byte form",
       5,
       0,
       With(Identity5(), {1, 2, 3, 4}),
       {{"device_id", 0xA1B2}},
       {"response_preambles"},
       0,
       4},
      {"cmd 0 HART 6",
       6,
       0,
       Identity6(),
       {{"manufacturer_id", 17},
        {"response_preambles", 5},
        {"max_device_variables", 4},
        {"config_change_counter", 300},
        {"extended_status", 0x20}},
       {"expanded_device_type", "manufacturer_code", "device_profile"}},
      {"cmd 0 HART 7",
       7,
       0,
       Identity7(),
       {{"expanded_device_type", 0xE4A7},
        {"config_change_counter", 300},
        {"manufacturer_code", 0x24},
        {"distributor_code", 0x6001},
        {"device_profile", 1}},
       {"manufacturer_id", "device_type"}},
      {"cmd 0 HART 7 longer than it defines", 7, 0, With(Identity7(), {0, 0}), {}, {}, 0, 2},
      {"cmd 3 one variable", 7, 3, cmd3_one, {{"loop_current", 12}, {"pv_units", 12}, {"pv", 100}},
       {"sv", "sv_units"}, 1},
      {"cmd 3 four variables",
       5,
       3,
       cmd3_four,
       {{"sv_units", 32}, {"sv", 1}, {"tv_units", 12}, {"qv_units", 32}, {"qv", 1}},
       {},
       4},
      {"cmd 3 four variables and more", 7, 3, With(cmd3_four, {9, 9}), {{"qv", 1}}, {}, 4, 2},
      {"cmd 9 HART 7 one slot",
       7,
       9,
       cmd9_one,
       {{"slot0_code", 246}, {"slot0_class", 65}, {"slot0_units", 12}, {"slot0_value", 100},
        {"slot0_status", 0xC0}, {"slot0_time", 256}},
       {"slot1_code"},
       1},
      {"cmd 9 HART 7 eight slots",
       7,
       9,
       cmd9_eight,
       {{"extended_status", 2}, {"slot7_code", 246}, {"slot7_value", 100}, {"slot0_time", 9}},
       {},
       8},
      {"cmd 9 HART 6 without a time stamp", 6, 9, Bytes(cmd9_one.begin(), cmd9_one.end() - 4),
       {{"slot0_value", 100}}, {"slot0_time"}, 1},
      {"cmd 48 HART 5 six bytes", 5, 48, status6, {{"device_specific_status_5", 6}},
       {"operational_mode_0", "extended_status"}},
      {"cmd 48 HART 5 one byte", 5, 48, {0x80}, {{"device_specific_status_0", 0x80}},
       {"device_specific_status_1"}},
      {"cmd 48 HART 5 longest",
       5,
       48,
       status25_full,
       {{"operational_mode_0", 0x01}, {"analog_outputs_saturated_0", 0x81},
        {"analog_outputs_fixed_2", 0x11}, {"device_specific_status_16", 17}},
       {"standardized_status_0"}},
      {"cmd 48 HART 7 nine bytes",
       7,
       48,
       status9,
       {{"extended_status", 0x01}, {"operating_mode", 0}, {"standardized_status_0", 0x81}},
       {"standardized_status_1", "device_specific_status_6"}},
      {"cmd 48 HART 6 longest",
       6,
       48,
       status25_full,
       {{"standardized_status_1", 0x0A}, {"analog_channel_saturated", 4},
        {"standardized_status_3", 0x10}, {"analog_channel_fixed", 0x11},
        {"device_specific_status_16", 17}},
       {"operational_mode_0"}},
      {"cmd 48 HART 7 longer than 25 bytes", 7, 48, With(status25_full, {0xEE}),
       {{"device_specific_status_16", 17}}, {}, 0, 1},
  };
  // For each row: find the record, decode, and check three things. Every expected field must be
  // present with its value, every absent name must be missing, and the group and extra counts must
  // match.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops this test at the first revision/command pair with no record, before it can be
    // dereferenced.
    const auto* record = FindCommand(c.revision, c.command);
    ASSERT_NE(record, nullptr);
    const universal::Decoded d = DecodeReply(*record, c.revision, c.data);
    const auto numbers = Numbers(d);
    for (const auto& [name, value] : c.expected) {
      ASSERT_TRUE(numbers.count(name)) << name;
      EXPECT_FLOAT_EQ(numbers.at(name), value) << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(numbers.count(name)) << name;
    EXPECT_EQ(d.groups, c.groups);
    EXPECT_EQ(d.extra_bytes, c.extra);
  }
}

struct ShortCase {
  const char* name;
  int revision;
  int command;
  std::size_t size;
  const char* says;  // part of the error
};

// Why: a reply that ends before its revision's layout (or inside a repeated
// group) must not be half-decoded into stale-looking values.
TEST(UniversalRecords, RepliesShorterThanTheirRevisionAllowsAreRefused) {
  const std::vector<ShortCase> cases = {
      {"cmd 0 HART 5", 5, 0, 11, "command 0 (HART 5) carries 11 data bytes, its layout at least 12"},
      {"cmd 0 HART 6", 6, 0, 16, "command 0 (HART 6) carries 16 data bytes, its layout at least 17"},
      {"cmd 0 HART 7", 7, 0, 21, "command 0 (HART 7) carries 21 data bytes, its layout at least 22"},
      {"cmd 3 no variable", 7, 3, 8, "at least 9"},
      {"cmd 3 second variable cut", 5, 3, 11, "2 bytes are left, a group cut short"},
      {"cmd 9 HART 7 no time stamp", 7, 9, 9, "at least 13"},
      {"cmd 9 HART 7 slot cut", 7, 9, 17, "a group cut short"},
      {"cmd 48 HART 7 five bytes", 7, 48, 5, "at least 6"},
      {"cmd 48 HART 6 five bytes", 6, 48, 5, "at least 6"},
      {"cmd 48 HART 5 empty", 5, 48, 0, "at least 1"},
      {"cmd 14", 5, 14, 15, "at least 16"},
      {"cmd 15 HART 7", 7, 15, 17, "at least 18"},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-filled data of the row's length. For command 0 the first byte is set to 254, so the
    // constant cannot be what makes the decoder refuse.
    Bytes data(c.size, 0);
    if (c.command == 0) data[0] = 254;
    // A decode that returns is a failure. A FrameError must carry kReplyTooShort, and its message
    // must contain the row's text.
    try {
      DecodeReply(*FindCommand(c.revision, c.command), c.revision, data);
      ADD_FAILURE() << "decoded";
    } catch (const hart::FrameError& e) {
      EXPECT_EQ(e.error(), hart::Error::kReplyTooShort);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The constant of command 0 is checked in every revision.
  Bytes other = Identity7();
  // One byte off the 254 constant in an otherwise complete HART 7 reply.
  other[0] = 253;
  // The inner catch checks the error code and then rethrows, so EXPECT_THROW still sees the
  // FrameError.
  EXPECT_THROW(
      {
        try {
          DecodeReply(*FindCommand(7, 0), 7, other);
        } catch (const hart::FrameError& e) {
          EXPECT_EQ(e.error(), hart::Error::kConstantMismatch);
          throw;
        }
      },
      hart::FrameError);
  // A revision generic mode does not read is named.
  Bytes four = Identity5();
  // A revision byte of 4 makes IdentityOf throw a master error instead of decoding. This matches
  // CommandsOf(4) being empty below.
  four[4] = 4;
  EXPECT_THROW(universal::IdentityOf(four), kernel::MasterError);
}

// Why: HART 7 addresses a device by its expanded device type, HART 5 and 6 by
// manufacturer and device type, each cut to the 6 bits the first byte holds.
TEST(UniversalRecords, TheLongAddressFollowsTheRevision) {
  struct Case {
    const char* name;
    Bytes identity;
    Bytes address;  // with the primary-master bit
  };
  Bytes six = Identity6();
  // 0x60 | 17 = 0x71. Cut to 6 bits it is 0x31, which is the first address byte of the HART 6 row.
  six[1] = 0x60 | 17;  // a manufacturer code above 63
  const std::vector<Case> cases = {
      {"HART 5", Identity5(), {0x80 | 17, 50, 0x00, 0xA1, 0xB2}},
      {"HART 6", six, {0x80 | 0x31, 50, 0x00, 0xA1, 0xB2}},  // 0x71 cut to 6 bits
      {"HART 7", Identity7(), {0x80 | 0x24, 0xA7, 0x00, 0xA1, 0xB2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Encode yields 5 bytes: the 6-bit code with 0x80 set, one type byte, and the three device-id
    // bytes. For HART 7, 0xE4 & 0x3F = 0x24 and the low type byte 0xA7 is used.
    const universal::GenericIdentity id = universal::IdentityOf(c.identity);
    EXPECT_EQ(id.address.Encode(), c.address);
  }
  // In HART 7 the identity reports manufacturer 0x24 and the full 16-bit expanded type, not the
  // bytes at offsets 1 and 2 alone.
  const universal::GenericIdentity seven = universal::IdentityOf(Identity7());
  EXPECT_EQ(seven.manufacturer, 0x24);
  EXPECT_EQ(seven.device_type, 0xE4A7);
}

// Why: request lengths differ by revision (command 6's loop current mode,
// command 38's counter), and command 9 sends as many codes as asked.
TEST(UniversalRecords, RequestsAreEncodedForTheRevision) {
  // Named values for the requests below. Any other name gives 246 plus the character at index 4
  // read as a digit; a name of 4 characters or fewer gives 246. So three command 9 codes whose
  // fifth characters are 0, 1 and 2 give 246, 247, 248.
  const universal::ValueOf values = [](const std::string& name) {
    if (name == "polling_address") return host::Variant::FromLong(3);
    if (name == "loop_current_mode") return host::Variant::FromLong(1);
    if (name == "config_change_counter") return host::Variant::FromLong(0x0102);
    // The tag holds ü as the two UTF-8 bytes C3 BC.
    if (name == "long_tag") return host::Variant::FromString("Druck \xC3\xBC 7");
    return host::Variant::FromLong(246 + (name.size() > 4 ? name[4] - '0' : 0));
  };
  EXPECT_EQ(universal::EncodeRequest(*FindCommand(5, 6), 5, values), (Bytes{3}));
  EXPECT_EQ(universal::EncodeRequest(*FindCommand(7, 6), 7, values), (Bytes{3, 1}));
  // The HART 5 command 38 request carries no data, while HART 7 sends the counter 0x0102 as the
  // two bytes 1, 2.
  EXPECT_EQ(universal::EncodeRequest(*FindCommand(5, 38), 5, values), Bytes{});
  EXPECT_EQ(universal::EncodeRequest(*FindCommand(7, 38), 7, values), (Bytes{1, 2}));
  // The last argument asks for three codes, and the request carries exactly three bytes.
  EXPECT_EQ(universal::EncodeRequest(*FindCommand(7, 9), 7, values, 3), (Bytes{246, 247, 248}));
  // The long tag fills a 32-byte field. The UTF-8 pair becomes the single byte 0xFC at index 6,
  // right after "Druck ".
  const Bytes long_tag = universal::EncodeRequest(*FindCommand(6, 22), 6, values);
  ASSERT_EQ(long_tag.size(), 32u);
  EXPECT_EQ(long_tag[6], 0xFC);  // ü in ISO 8859-1
  // Decoding the request bytes with command 20's reply layout gives the UTF-8 text back, so the
  // two conversions are inverse.
  const auto back = DecodeReply(*FindCommand(6, 20), 6, long_tag);
  EXPECT_EQ(back.values.at(0).second.AsString(), "Druck \xC3\xBC 7");
  // A text longer than its field is refused before anything is sent.
  const universal::ValueOf too_long = [](const std::string&) {
    return host::Variant::FromString(std::string(33, 'x'));
  };
  EXPECT_THROW(universal::EncodeRequest(*FindCommand(7, 22), 7, too_long), hart::FrameError);
}

// Why: each revision holds its own command set; HART 5 has no 7, 8, 9, 20-22.
TEST(UniversalRecords, EachRevisionHoldsItsCommands) {
  // Lists the command numbers in the order CommandsOf returns them, so the comparisons check order
  // as well as membership.
  auto numbers = [](int revision) {
    std::vector<int> out;
    for (const auto* c : universal::CommandsOf(revision)) out.push_back(c->number);
    return out;
  };
  const std::vector<int> five = {0, 1, 2, 3, 6, 11, 12, 13, 14, 15, 16, 17, 18, 19, 34, 35, 38, 44, 48};
  // HART 6 adds 7, 8, 9 and 20 to 22 to the HART 5 list, and HART 7 is checked against this same
  // list.
  const std::vector<int> six = {0,  1,  2,  3,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 34, 35, 38, 44, 48};
  EXPECT_EQ(numbers(5), five);
  EXPECT_EQ(numbers(6), six);
  EXPECT_EQ(numbers(7), six);
  EXPECT_TRUE(universal::CommandsOf(4).empty());
  // Common response codes map to a text and a class: 64 is an error text, 14 a warning and 9 an
  // error.
  EXPECT_EQ(universal::CommonResponseCode(64).text, "command not implemented");
  EXPECT_EQ(universal::CommonResponseCode(14).kind, universal::CodeClass::kWarning);
  EXPECT_EQ(universal::CommonResponseCode(9).kind, universal::CodeClass::kError);
}

}  // namespace

// The master against a scripted link: frames built from the descriptions,
// replies decoded into variables, malformed replies refused without touching
// any variable.
#include "kernel/master.h"

#include "fixture.h"

namespace {

using hart::Bytes;
using host::Variant;

// Scripted link: each request is recorded, and replies are served in the order they were queued;
// an empty queue returns no reply, which the master sees as a silent device.
class FakeLink final : public hart::FrameExchange {
 public:
  std::optional<Bytes> Transact(std::span<const std::uint8_t> request) override {
    // The request is stored before the queue is checked, so requests that get no answer are still
    // counted, which the busy-retry and refused-write checks rely on.
    requests.emplace_back(request.begin(), request.end());
    if (replies.empty()) return std::nullopt;
    // Queued entries may themselves be nullopt, so one call can go unanswered while later ones are
    // answered.
    auto r = replies.front();
    replies.erase(replies.begin());
    return r;
  }
  std::vector<Bytes> requests;
  std::vector<std::optional<Bytes>> replies;
};

// Builds an encoded reply frame; the defaults (response code 0, status 0, short address 0) match
// what the master expects before any identification.
Bytes Reply(std::uint8_t command, Bytes data, std::uint8_t rc = 0, std::uint8_t status = 0,
            hart::Address address = hart::Address::Short(0)) {
  hart::Frame f;
  f.reply = true;
  f.address = address;
  f.command = command;
  f.response_code = rc;
  f.device_status = status;
  f.data = std::move(data);
  return hart::Encode(f, 5);
}

class MasterTest : public tvx::testing::ComponentTest {
 protected:
  FakeLink link;
  // link is declared before master, so it is constructed first and outlives the master that holds
  // a reference to it.
  kernel::HartMaster master{k, link};
};

// Reply data is the unit byte 19 followed by the float 12.5; the status byte 0x40 should reach
// device_status unchanged.
TEST_F(MasterTest, ReadPrimaryValueDecodesIntoTheDescribedVariables) {
  Bytes data = {19};
  hart::PutFloat(data, 12.5f);
  link.replies.push_back(Reply(1, data, 0, 0x40));
  const kernel::CommandResult r = master.Execute("read_pv");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(k.Value("flow_units"), Variant::FromLong(19));
  EXPECT_EQ(k.Value("flow_value"), Variant::FromSingle(12.5f));
  EXPECT_EQ(k.Value("device_status"), Variant::FromLong(0x40));
  EXPECT_EQ(k.Value("response_code"), Variant::FromLong(0));
  // The request: short address 0, command 1, no data.
  EXPECT_EQ(link.requests[0],
            hart::Encode(hart::Frame{false, hart::Address::Short(0), 1, 0, 0, {}}, 5));
}

TEST_F(MasterTest, IdentityWithMaskedByteAndConstant) {
  // The first byte satisfies the constant the identity description checks; twelve zero bytes fail
  // it in the malformed-reply test. The byte (1 << 3) | 2 = 10 is split by masks into hardware
  // revision 1 and signaling code 2.
  Bytes data = {254, 17, 50, 5, 5, 2, 3, (1 << 3) | 2, 0};
  hart::PutUnsigned(data, 0x0A0B0C, 3);
  link.replies.push_back(Reply(0, data));
  const kernel::Identity id = master.Identify();
  EXPECT_EQ(id.manufacturer, 17);
  EXPECT_EQ(id.device_type, 50);
  EXPECT_EQ(id.device_id, 0x0A0B0Cu);
  EXPECT_EQ(k.Value("hardware_revision"), Variant::FromLong(1));
  EXPECT_EQ(k.Value("physical_signaling_code"), Variant::FromLong(2));
  // From now on the long address.
  link.replies.push_back(Reply(12, Bytes(24, 0x82), 0, 0, hart::Address::Long(17, 50, 0x0A0B0C)));
  // After Identify the master addresses the device by the long address built from manufacturer 17,
  // device type 50 and device id 0x0A0B0C, so the reply above carries that address.
  ASSERT_TRUE(master.Execute("read_message").Ok());
  const hart::Frame sent = hart::Decode(link.requests.back());
  EXPECT_TRUE(sent.address.is_long);
  EXPECT_EQ(sent.address.device_id, 0x0A0B0Cu);
}

TEST_F(MasterTest, RequestsAreEncodedFromTheValuesGiven) {
  // Without a provider, Execute takes the request fields from the kernel's variables set here.
  k.SetValue("tag", Variant::FromString("VANTREL1"));
  k.SetValue("descriptor", Variant::FromString("FLOW"));
  k.SetValue("date", Variant::FromString("2026-12-12"));
  // A missing reply is queued; only the frame the master sent is checked, so the result is
  // ignored.
  link.replies.push_back(std::nullopt);
  master.Execute("write_tag_descriptor_date");
  const hart::Frame sent = hart::Decode(link.requests.back());
  // Of the 21 data bytes, the first six come from the tag and the last three from the date; the
  // descriptor bytes between them are not checked here.
  ASSERT_EQ(sent.data.size(), 21u);
  EXPECT_EQ(Bytes(sent.data.begin(), sent.data.begin() + 6),
            (Bytes{0x58, 0x13, 0x94, 0x48, 0x53, 0x31}));
  EXPECT_EQ(Bytes(sent.data.end() - 3, sent.data.end()), (Bytes{12, 12, 126}));

  // Command 145 carries the index, the unit and the member's value.
  link.replies.push_back(std::nullopt);
  // The provider supplies request fields by name; any other name gets an empty Variant, so the
  // unit field starts empty.
  master.Execute("write_member_of_variable_array", [](const std::string& n) {
    if (n == "variable_array_index") return Variant::FromLong(20);
    if (n == "flow_damping_value") return Variant::FromSingle(2.0f);
    return Variant();
  });
  const hart::Frame member = hart::Decode(link.requests.back());
  EXPECT_EQ(member.command, 145);
  // No unit value yet: unit_sec offers one entry, seconds (51), and that is sent.
  EXPECT_EQ(member.data, (Bytes{20, 51, 0x40, 0x00, 0x00, 0x00}));
  // The index given through the provider is also stored in the kernel as a variable.
  EXPECT_EQ(k.Value("variable_array_index"), Variant::FromLong(20));
}

// An empty request field is never sent as a zero the variable cannot hold: a
// unit with one entry is sent with it, one with several is refused.
TEST_F(MasterTest, EmptyEnumeratedFieldsAreFilledOrRefused) {
  struct Case {
    const char* name;
    host::Long index;
    int unit_byte;  // -1: refused before sending
  };
  // Index 81 selects a member whose unit variable has the single entry 251; index 0 selects one
  // whose unit variable offers several.
  const Case cases[] = {
      {"unit_none, only 251", 81, 251},
      {"flow_unit_selected, several units", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count before the case, to prove that a refused request never reaches the link.
    const std::size_t before = link.requests.size();
    link.replies.push_back(std::nullopt);
    auto send = [&] {
      master.Execute("write_member_of_variable_array", [&](const std::string& n) {
        return n == "variable_array_index" ? Variant::FromLong(c.index) : Variant();
      });
    };
    if (c.unit_byte < 0) {
      try {
        send();
        ADD_FAILURE() << "an empty unit was sent";
      } catch (const kernel::MasterError& e) {
        EXPECT_EQ(e.code(), kernel::MasterErrorCode::kRequestRefused) << e.what();
        EXPECT_NE(std::string(e.what()).find("flow_unit_selected: has no value (empty)"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(link.requests.size(), before);
      // The queued nullopt was not consumed; clearing it keeps it from answering the next case.
      link.replies.clear();
      continue;
    }
    send();
    ASSERT_EQ(link.requests.size(), before + 1);
    // Data byte 1 is the unit, right after the index byte.
    EXPECT_EQ(hart::Decode(link.requests.back()).data.at(1), c.unit_byte);
  }
}

TEST_F(MasterTest, MalformedRepliesChangeNoVariable) {
  Bytes data = {19};
  hart::PutFloat(data, 1.0f);
  // A valid read_pv reply that each case below corrupts in one way.
  const Bytes good = Reply(1, data);
  struct Case {
    const char* name;
    Bytes reply;
    hart::Error error;
  };
  Bytes bad_check = good;
  // Flipping every bit of the final byte, the check byte, breaks the checksum.
  bad_check.back() ^= 0xFF;
  Bytes short_count = good;
  short_count[8] = 4;  // byte count smaller than the data
  // Dropping the last two bytes leaves a frame shorter than its byte count promises.
  Bytes cut(good.begin(), good.end() - 2);
  const Case cases[] = {
      {"bad check byte", bad_check, hart::Error::kBadChecksum},
      {"wrong byte count", short_count, hart::Error::kByteCountMismatch},
      {"truncated", cut, hart::Error::kTruncated},
      {"wrong address", Reply(1, data, 0, 0, hart::Address::Short(3)),
       hart::Error::kUnexpectedAddress},
      {"wrong command", Reply(2, data), hart::Error::kUnexpectedCommand},
      {"too few data bytes", Reply(1, Bytes{19, 0, 0}), hart::Error::kReplyTooShort},
      {"constant", Reply(0, Bytes(12, 0)), hart::Error::kConstantMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values are cleared per case, so empty variables afterwards prove the refused reply wrote
    // nothing, not even response_code.
    k.shared()->values.Clear();
    // Exactly one reply is queued, so no retry can be answered.
    link.replies = {c.reply};
    try {
      // The constant case needs the command whose description holds the constant; the other cases
      // all use read_pv.
      master.Execute(std::string(c.name) == "constant" ? "read_unique_identifier" : "read_pv");
      FAIL() << "accepted";
    } catch (const kernel::MasterError& e) {
      EXPECT_EQ(e.code(), kernel::MasterErrorCode::kReplyRefused) << e.what();
      EXPECT_EQ(e.frame_error(), c.error) << e.what();
      // The message names the frame layer's reason.
      EXPECT_NE(std::string(e.what()).find(hart::ErrorName(c.error)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(k.Value("flow_value").IsEmpty());
    EXPECT_TRUE(k.Value("response_code").IsEmpty());
  }
}

TEST_F(MasterTest, ErrorRepliesAndBusyAndCommunicationErrors) {
  // Response code 16 is an error reply: it counts as answered, and its code and text are recorded.
  link.replies = {Reply(1, {}, 16)};
  kernel::CommandResult r = master.Execute("read_pv");
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.response_code, 16);
  EXPECT_EQ(r.response_text, "Access restricted");
  EXPECT_EQ(k.Value("response_code"), Variant::FromLong(16));

  Bytes data = {19};
  hart::PutFloat(data, 3.0f);
  // Two busy replies (32) and then success: the master retries, so three requests are sent here
  // and, with the one above, the link has seen four.
  link.replies = {Reply(1, {}, 32), Reply(1, {}, 32), Reply(1, data)};
  r = master.Execute("read_pv");
  EXPECT_TRUE(r.Ok()) << "busy is retried";
  EXPECT_EQ(link.requests.size(), 4u);

  // With the top bit set the byte is read as a communication error; its remaining bits, 0x08, are
  // stored in comm_status.
  link.replies = {Reply(1, {}, 0x80 | 0x08)};
  r = master.Execute("read_pv");
  EXPECT_TRUE(r.communication_error);
  EXPECT_EQ(k.Value("comm_status"), Variant::FromLong(0x08));

  // No reply at all: the result is unanswered and the reserved status variable records 1.
  link.replies = {std::nullopt};
  r = master.Execute("read_pv");
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(k.Value("__TVX__LASTCOMMUNICATIONSTATUS"), Variant::FromLong(1));
}

TEST_F(MasterTest, LongerRepliesAreDecodedAndTheirExtraBytesReported) {
  Bytes data = {19};
  hart::PutFloat(data, 7.0f);
  // Two bytes beyond the described fields are counted in extra_bytes instead of refusing the
  // reply.
  data.push_back(0xAA);
  data.push_back(0xBB);
  link.replies = {Reply(1, data)};
  const kernel::CommandResult r = master.Execute("read_pv");
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.extra_bytes, 2u);
  EXPECT_EQ(k.Value("flow_units"), Variant::FromLong(19)) << "the described fields are decoded";
  EXPECT_EQ(k.Value("flow_value"), Variant::FromSingle(7.0f));
}

// Each case is refused by checks against the description before any frame is built.
TEST_F(MasterTest, WritesAreCheckedBeforeSending) {
  k.SetValue("code_entry", Variant::FromLong(0));
  using Code = kernel::MasterErrorCode;
  struct Case {
    const char* variable;
    Variant value;
    Code code;
    const char* error;  // what the message must name
  };
  const Case cases[] = {
      {"flow_damping_value", Variant::FromDouble(500), Code::kValueRefused, "upper limit 100"},
      {"flow_damping_value", Variant::FromDouble(0.001), Code::kValueRefused, "lower limit 0.01"},
      {"flow_units", Variant::FromLong(32), Code::kValueRefused, "no entry 32"},
      {"flow_value", Variant::FromDouble(1), Code::kNotWritable, "read only"},
      {"flow_tube_diameter", Variant::FromDouble(100), Code::kNotWritable, "read only"},
      {"tag", Variant::FromLong(5), Code::kValueRefused, "takes a text"},
      {"pulse_scaling", Variant::FromDouble(1), Code::kNotWritable, "not valid now"},
      {"display_contrast", Variant::FromDouble(5.5), Code::kValueRefused, "whole numbers"},
      {"no_such_variable", Variant::FromDouble(1), Code::kNotDescribed, "no_such_variable"},
  };
  // The not-valid-now case for pulse_scaling is checked with freq_pulse_switch at 0.
  k.SetValue("freq_pulse_switch", Variant::FromLong(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    try {
      // Write throws on refusal; reaching the next line means a value was accepted.
      master.Write(c.variable, c.value);
      FAIL() << "accepted";
    } catch (const kernel::MasterError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Every write was refused locally, so the link saw no request.
  EXPECT_TRUE(link.requests.empty()) << "nothing was sent";
}

}  // namespace

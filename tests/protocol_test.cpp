// HART frames and data fields against known byte vectors, and the table of
// malformed frames each refused with its own error.
#include "protocol/hart.h"

#include <gtest/gtest.h>

namespace {

using hart::Bytes;
using hart::Error;

TEST(ProtocolTest, PackedAsciiKnownVectors) {
  Bytes out;
  hart::PutPackedAscii(out, "VANTREL1", 8);
  EXPECT_EQ(out, (Bytes{0x58, 0x13, 0x94, 0x48, 0x53, 0x31}));
  EXPECT_EQ(hart::GetPackedAscii(out, 8), "VANTREL1");
  Bytes padded;
  hart::PutPackedAscii(padded, "ab", 8);  // folded to upper case, blank padded
  EXPECT_EQ(hart::GetPackedAscii(padded, 8), "AB");
  // Eight characters pack into six bytes, so the short tag, padded to eight, takes as many bytes
  // as a full one.
  EXPECT_EQ(padded.size(), 6u);
  Bytes bad;
  // A character the packed set cannot hold is refused rather than replaced.
  EXPECT_THROW(hart::PutPackedAscii(bad, "é", 8), hart::FrameError);
  // Twelve characters do not fit a field of eight.
  EXPECT_THROW(hart::PutPackedAscii(bad, "TOO LONG TAG", 8), hart::FrameError);
}

TEST(ProtocolTest, NumbersAndDates) {
  Bytes f;
  hart::PutFloat(f, 1.0f);
  EXPECT_EQ(f, (Bytes{0x3F, 0x80, 0x00, 0x00}));
  hart::PutFloat(f, -12.5f);
  // The second float is appended after the first, so only the bytes from offset 4 are compared.
  EXPECT_EQ(Bytes(f.begin() + 4, f.end()), (Bytes{0xC1, 0x48, 0x00, 0x00}));
  EXPECT_EQ(hart::GetFloat(std::span(f).subspan(4)), -12.5f);
  Bytes i;
  hart::PutSigned(i, -2, 2);
  hart::PutUnsigned(i, 0x123456, 3);
  // Both integers are written most significant byte first: -2 in two bytes is the two's complement
  // FF FE, and 0x123456 in three bytes is 12 34 56.
  EXPECT_EQ(i, (Bytes{0xFF, 0xFE, 0x12, 0x34, 0x56}));
  EXPECT_EQ(hart::GetSigned(i, 2), -2);
  EXPECT_EQ(hart::GetUnsigned(std::span(i).subspan(2), 3), 0x123456u);
  Bytes d;
  hart::PutDate(d, "2026-12-12");
  EXPECT_EQ(d, (Bytes{12, 12, 126}));
  EXPECT_EQ(hart::GetDate(d), "2026-12-12");
  // A date not written as year-month-day is refused.
  EXPECT_THROW(hart::PutDate(d, "12.12.2026"), hart::FrameError);
}

TEST(ProtocolTest, FrameRoundTrip) {
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 0;
  const Bytes bytes = hart::Encode(request);
  EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}));

  hart::Frame reply;
  reply.reply = true;
  reply.address = hart::Address::Long(17, 50, 0x0A0B0C);
  reply.command = 1;
  reply.response_code = 0;
  reply.device_status = 0x40;
  reply.data = {19, 0x41, 0x48, 0, 0};
  // The frame is encoded with zero preambles, which Decode must still accept.
  const hart::Frame back = hart::Decode(hart::Encode(reply, 0));
  EXPECT_TRUE(back.reply);
  EXPECT_TRUE(back.address.SameDevice(reply.address));
  EXPECT_EQ(back.command, 1);
  EXPECT_EQ(back.device_status, 0x40);
  EXPECT_EQ(back.data, reply.data);
}

TEST(ProtocolTest, MalformedFramesAreRefusedWithTheirOwnError) {
  hart::Frame reply;
  reply.reply = true;
  reply.address = hart::Address::Short(0);
  reply.command = 3;
  reply.data = {1, 2, 3};
  const Bytes good = hart::Encode(reply, 2);
  struct Case {
    const char* name;
    Bytes bytes;
    Error error;
  };
  // This guards the index-2 write and the three-byte cut below.
  ASSERT_GT(good.size(), 8u);
  Bytes bad_check = good;
  if (!bad_check.empty()) bad_check.back() ^= 0x01;  // the test shows it never is; GCC cannot
  Bytes longer = good;
  // A zero inserted before the last byte, which bad_check shows is the check byte, makes the frame
  // longer than its byte count says.
  longer.insert(longer.end() - 1, 0x00);
  Bytes shorter(good.begin(), good.end() - 3);
  Bytes wrong_delimiter = good;
  // With two preambles, index 2 is the first byte after them, where the delimiter sits.
  wrong_delimiter[2] = 0x27;
  const Case cases[] = {
      {"bad check byte", bad_check, Error::kBadChecksum},
      {"byte count smaller than the data", longer, Error::kByteCountMismatch},
      {"truncated", shorter, Error::kTruncated},
      {"only preambles", Bytes{0xFF, 0xFF}, Error::kNoDelimiter},
      {"unknown delimiter", wrong_delimiter, Error::kUnknownDelimiter},
      {"header cut", Bytes{0xFF, 0x06, 0x80}, Error::kTruncated},
  };
  // SCOPED_TRACE names each case in failures. A frame that decodes fails the test, and an
  // exception other than FrameError escapes the loop and fails it too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      hart::Decode(c.bytes);
      FAIL() << "accepted";
    } catch (const hart::FrameError& e) {
      EXPECT_EQ(e.error(), c.error) << e.what();
    }
  }
}

}  // namespace

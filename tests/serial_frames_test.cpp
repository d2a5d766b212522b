// The serial link's text and byte layers: serial: URLs (each bad part named),
// the PARMRK marks a UART's errors arrive in, and frames found in a byte
// stream by delimiter and byte count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/frame_reader.h"
#include "serial/options.h"
#include "serial/port.h"

namespace {

using hart::Bytes;
using serial::Character;

// Each case pairs a URL with a predicate over the parsed options, so one row can check several
// fields at once.
TEST(SerialUrlTest, GoodUrlsTable) {
  struct Case {
    const char* url;
    std::function<bool(const serial::SerialOptions&)> holds;
  };
  const Case cases[] = {
      {"serial:/dev/ttyUSB0",
       [](const auto& o) {
         // A bare port path gives the defaults: 1200 baud, RTS off, secondary master, 5 preambles,
         // 2 retries, no echo and an RT1 of 41 characters; the primary master case below gives 33
         // instead.
         return o.path == "/dev/ttyUSB0" && o.baud == 1200 && o.rts == serial::Rts::kOff &&
                o.master == serial::Master::kSecondary && o.preambles == 5 && o.retries == 2 &&
                o.Rt1Chars() == 41 && !o.echo;
       }},
      {"serial:/dev/ttyS1?rts=on-to-send&rts-hold-ms=10&echo",
       [](const auto& o) { return o.rts == serial::Rts::kOnToSend && o.rts_hold_ms == 10 && o.echo; }},
      {"serial:/dev/ttyS1?rts=off-to-send", [](const auto& o) { return o.rts == serial::Rts::kOffToSend; }},
      {"serial:/dev/ttyS1?master=primary",
       [](const auto& o) { return o.master == serial::Master::kPrimary && o.Rt1Chars() == 33; }},
      {"serial:COM?preambles=20&retries=0&timeout-ms=500",
       [](const auto& o) {
         return o.preambles == 20 && o.retries == 0 && o.ReplyTimeout() == std::chrono::milliseconds(500);
       }},
      {"serial:x?sto-chars=30&rt1-chars=50&rt2-chars=9&gap-chars=2&listen-first=off&baud=9600",
       [](const auto& o) {
         return o.sto_chars == 30 && o.Rt1Chars() == 50 && o.rt2_chars == 9 && o.gap_chars == 2 &&
                !o.listen_first && o.baud == 9600;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Only good URLs are in this table; a parse that throws here fails the test.
    const auto options = serial::ParseSerialUrl(c.url);
    EXPECT_TRUE(c.holds(options));
    // The text form reads back as the same options.
    EXPECT_EQ(serial::ParseSerialUrl(options.ToString()).ToString(), options.ToString());
  }
}

// Each bad URL must throw std::invalid_argument, and `says` need only be a substring of the
// message, so a fragment such as "from 5 to 20" is enough.
TEST(SerialUrlTest, BadUrlsNameTheirFault) {
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"serial:", "no port"},
      {"serial:?baud=1200", "no port"},
      {"serial:/dev/x?baud=1300", "baud=1300 is not one of 1200, 2400"},
      {"serial:/dev/x?baud=fast", "baud='fast' is not a number"},
      {"serial:/dev/x?rts=sometimes", "rts='sometimes' is not off, on-to-send or off-to-send"},
      {"serial:/dev/x?preambles=4", "preambles='4' is not a number from 5 to 20"},
      {"serial:/dev/x?preambles=21", "from 5 to 20"},
      {"serial:/dev/x?master=tertiary", "master='tertiary' is not primary or secondary"},
      {"serial:/dev/x?parity=even", "unknown option 'parity=even' (known: baud=.., rts=.."},
      {"serial:/dev/x?echo=1", "option echo takes no value"},
      {"serial:/dev/x?retries", "option retries needs a value"},
      {"serial:/dev/x?retries=11", "retries='11'"},
      {"hartip://x", "a serial link starts with serial:"},
      // The URL and the part in question are echoed escaped.
      {"serial:/dev/x?rts=\x1b[0m", "'serial:/dev/x?rts=\\u001b[0m': rts='\\u001b[0m' is not"},
      {"serial:/dev/x?baud=\xff", "baud='\xEF\xBF\xBD' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      serial::ParseSerialUrl(c.url);
      // Reached only when the parse returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // The full message is printed when the substring is missing.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The line discipline's marks, also when a read ends inside one.
TEST(MarkDecoderTest, MarksAcrossReads) {
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Character> expected;
  };
  // A doubled FF is one literal FF, FF 00 x is x with an error mark, FF 00 00 is a break read as
  // 00 with an error, and an FF followed by any other byte is kept as a plain FF.
  const Case cases[] = {
      {"plain", {{0x02, 0x80}}, {{0x02, false}, {0x80, false}}},
      {"doubled FF", {{0xFF, 0xFF, 0x02}}, {{0xFF, false}, {0x02, false}}},
      {"error mark", {{0x01, 0xFF, 0x00, 0x37}}, {{0x01, false}, {0x37, true}}},
      {"break", {{0xFF, 0x00, 0x00}}, {{0x00, true}}},
      {"FF split", {{0xFF}, {0xFF}}, {{0xFF, false}}},
      {"mark split", {{0xFF, 0x00}, {0x42}}, {{0x42, true}}},
      {"lone FF kept", {{0xFF, 0x41}}, {{0xFF, false}, {0x41, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh decoder for each case, so a mark left half read by one case cannot leak into the
    // next.
    serial::MarkDecoder decoder;
    std::vector<Character> out;
    // Feed appends to `out` and carries a partly read mark over to the next read, as the split
    // cases need.
    for (const Bytes& r : c.reads) decoder.Feed(r, out);
    EXPECT_EQ(out, c.expected);
  }
  // What the simulated loop writes decodes to what it meant.
  const Bytes frame = {0xFF, 0xFF, 0x06, 0x80, 0x00, 0x01, 0xFF};
  serial::MarkDecoder decoder;
  std::vector<Character> out;
  // The escaped frame plus one marked error character must decode back to the 7 frame bytes,
  // unmarked, followed by 0x55 marked, which is 8 characters in all.
  Bytes marked = serial::MarkEscape(frame);
  const Bytes error = serial::MarkedError(0x55);
  marked.insert(marked.end(), error.begin(), error.end());
  decoder.Feed(marked, out);
  ASSERT_EQ(out.size(), frame.size() + 1);
  for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(out[i], (Character{frame[i], false}));
  EXPECT_EQ(out.back(), (Character{0x55, true}));
}

// Wraps raw bytes as unmarked characters, the input FrameReader takes.
std::vector<Character> Plain(const Bytes& bytes) {
  std::vector<Character> out;
  for (auto b : bytes) out.push_back({b, false});
  return out;
}

// Builds a frame from its parts and encodes it with the given number of preambles.
Bytes Encoded(bool reply, hart::Address address, std::uint8_t command, Bytes data, int preambles) {
  hart::Frame f;
  f.reply = reply;
  f.address = address;
  f.command = command;
  f.data = std::move(data);
  return hart::Encode(f, preambles);
}

// The first loop skips the leading FF preambles. The delimiter keeps bit 7 and gets 01 as its low
// bits, and bit 0x40 is set in the first address byte. The last byte is then XORed with the old
// and new values of both changed bytes, so an XOR check byte still matches.
Bytes AsBurst(Bytes frame) {  // an ACK turned BACK, burst-device bit set
  std::size_t at = 0;
  while (frame[at] == 0xFF) ++at;
  // The two bytes are copied before they change, for the check byte fix-up.
  const Bytes before(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at) + 2);
  frame[at] = static_cast<std::uint8_t>((frame[at] & 0x80) | 0x01);
  frame[at + 1] |= 0x40;
  frame.back() ^= static_cast<std::uint8_t>(before[0] ^ frame[at] ^ before[1] ^ frame[at + 1]);
  return frame;
}

// Frames are found by their delimiter and ended by their byte count: junk
// before them, too few preambles and damaged frames are told apart.
TEST(FrameReaderTest, FramesInAStream) {
  const Bytes request = Encoded(false, hart::Address::Short(3), 1, {}, 5);
  auto long_address = hart::Address::Long(17, 50, 0xA1B2);
  long_address.primary_master = false;
  // Data bytes equal to FF must not be taken for preambles; the expected count of 26 is 2 more
  // than the 24 data bytes given.
  const Bytes reply = Encoded(true, long_address, 3, Bytes(24, 0xFF), 5);  // data FF, like preambles
  // Only 3 preambles, still enough for a start.
  const Bytes burst = AsBurst(Encoded(true, hart::Address::Long(17, 50, 0xA1B2), 3, {1, 2}, 3));
  Bytes bad_check = request;
  // Flipping one bit of the last byte leaves the frame whole but its check wrong.
  bad_check.back() ^= 0x01;
  // Drops 4 of the 5 preambles, so a single FF precedes the delimiter.
  const Bytes one_preamble(request.begin() + 4, request.end());

  struct Case {
    const char* name;
    Bytes stream;
    // SIZE_MAX means no character is marked.
    std::size_t damaged_at = SIZE_MAX;  // a character with an error mark
    std::vector<std::string> expected;  // "STX 3 cmd 1", or a fault's name
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Indexes into a 5-preamble short request: 5 is the delimiter, 6 the address, 7 the command and
  // 8 the byte count. In the long reply, index 14 lies past the count at 12. A mark at index 1
  // still leaves three clean preambles before the delimiter.
  const Case cases[] = {
      {"short request", request, SIZE_MAX, {"STX primary 3 cmd 1 count 0"}},
      {"long reply, FF data", reply, SIZE_MAX, {"ACK secondary 11:32:00A1B2 cmd 3 count 26"}},
      {"burst frame", burst, SIZE_MAX, {"BACK primary burst 11:32:00A1B2 cmd 3 count 4"}},
      {"junk, then two frames", cat({{0x00, 0x13, 0xFF, 0x55}, request, burst}), SIZE_MAX,
       {"STX primary 3 cmd 1 count 0", "BACK primary burst 11:32:00A1B2 cmd 3 count 4"}},
      {"one preamble is not a start", one_preamble, SIZE_MAX, {}},
      {"bad check byte", bad_check, SIZE_MAX, {"checksum error"}},
      {"mark in the data", reply, 14, {"parity or framing error"}},
      {"mark in the byte count, then a good frame", cat({request, request}), 8,
       {"parity or framing error", "STX primary 3 cmd 1 count 0"}},
      {"mark in the preambles", request, 1, {"STX primary 3 cmd 1 count 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::FrameReader reader;
    std::vector<std::string> seen;
    auto chars = Plain(c.stream);
    // Only the error flag is set; the byte itself stays the same.
    if (c.damaged_at != SIZE_MAX) chars[c.damaged_at].error = true;
    for (const Character ch : chars) {
      const auto r = reader.Push(ch);
      // An empty result means no frame has been completed or rejected yet.
      if (!r) continue;
      if (!r->frame) {
        // A result without a frame carries a fault instead.
        seen.emplace_back(serial::LinkFaultName(*r->fault));
        continue;
      }
      const auto& f = *r->frame;
      // The long address text is fixed, because the only long address in these cases is Long(17,
      // 50, 0xA1B2).
      std::string address = f.address.is_long ? "11:32:00A1B2" : std::to_string(f.address.polling);
      seen.push_back(std::string(serial::FrameKindName(f.kind)) + (f.primary_master ? " primary" : " secondary") +
                     (f.burst_device ? " burst " : " ") + address + " cmd " + std::to_string(f.command) +
                     " count " + std::to_string(f.byte_count));
    }
    EXPECT_EQ(seen, c.expected);
    // No stream may leave the reader inside a frame.
    EXPECT_FALSE(reader.InFrame());
  }
}

// A sender that stops inside a frame is a gap fault, never a frame waited for.
TEST(FrameReaderTest, SilenceInsideAFrameIsAGap) {
  const Bytes request = Encoded(false, hart::Address::Short(3), 1, {}, 5);
  serial::FrameReader reader;
  // The request is 10 bytes, so i stops at 8. It pushes the 5 preambles, the delimiter, the
  // address and the command, and none of them ends a frame.
  for (std::size_t i = 0; i + 2 < request.size(); ++i) EXPECT_FALSE(reader.Push({request[i], false}));
  EXPECT_TRUE(reader.InFrame());
  // Gap is the caller's signal that the line went silent.
  const auto r = reader.Gap();
  ASSERT_TRUE(r && r->fault);
  EXPECT_EQ(*r->fault, serial::LinkFault::kGap);
  // "3 bytes" counts the delimiter, address and command, without the preambles.
  EXPECT_EQ(r->detail, "STX frame stopped after 3 bytes");
  EXPECT_FALSE(reader.InFrame());
  // Preambles alone are forgotten without a fault.
  reader.Push({0xFF, false});
  // With only preambles read the reader is not in a frame, so a gap yields nothing.
  EXPECT_FALSE(reader.Gap());
}

}  // namespace

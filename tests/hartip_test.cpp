// HART-IP: the message layer against real captures, our client against our
// server on loopback (TCP and UDP), malformed input sent raw to the server,
// tshark's reading of our messages, and ddhost serve and scan.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "capture_reader.h"
#include "component/catalogue.h"
#include "device/simulated_meter.h"
#include "fixture.h"
#include "protocol/echo.h"
#include "hartip/capture_file.h"
#include "hartip/client.h"
#include "hartip/message.h"
#include "hartip/server.h"
#include "hartip_support.h"
#include "kernel/master.h"
#include "recording_link.h"

namespace {

using namespace hartip_test;
using hartip::Bytes;
using hartip::Message;
using hartip::MessageId;
using hartip::MessageType;
using host::Variant;
using namespace std::chrono_literals;

// --- message layer -----------------------------------------------------------

TEST(HartIpMessage, EncodeDecodeRoundTrips) {
  // Each row gives the header fields and body to encode; the loop checks the bytes on the wire by
  // hand and then decodes them back, so a fault shows up either in the layout or in the round
  // trip.
  struct Case {
    MessageType type;
    MessageId id;
    std::uint8_t status;
    std::uint16_t sequence;
    Bytes body;
  };
  // The rows cover every message type (request, response, publish, error, NAK) and every message
  // id, including the ones the server only NAKs; sequence 0xFFFF reaches the top of the 16-bit
  // range, and the 24-byte burst body gives a PDU well past the header.
  const std::vector<Case> cases = {
      {MessageType::kRequest, MessageId::kSessionInitiate, 0, 0, InitiateBody(30000)},
      {MessageType::kResponse, MessageId::kSessionInitiate, 8, 1, InitiateBody(1)},
      {MessageType::kRequest, MessageId::kSessionClose, 0, 0xFFFF, {}},
      {MessageType::kResponse, MessageId::kKeepAlive, 0, 0x1234, {}},
      {MessageType::kRequest, MessageId::kTokenPassingPdu, 0, 7, Pdu(1)},
      {MessageType::kPublish, MessageId::kTokenPassingPdu, 0, 300, Pdu(3, Bytes(24, 0x55))},
      {MessageType::kError, MessageId::kTokenPassingPdu, 0, 9, {0}},
      {MessageType::kNak, MessageId::kDirectPdu, 64, 10, {}},
      {MessageType::kNak, MessageId::kReadAuditLog, 64, 11, {}},
      {MessageType::kNak, MessageId::kDiscovery, 64, 12, {}},
  };
  for (const Case& c : cases) {
    // The numeric message id names the failing row, since several rows share a type.
    SCOPED_TRACE(static_cast<int>(c.id));
    const Bytes bytes = hartip::Encode(c.type, c.id, c.sequence, c.status, c.body);
    // The header is a fixed 8 bytes and the body follows it unchanged, so a keep-alive with no
    // body is exactly 8 bytes.
    ASSERT_EQ(bytes.size(), 8 + c.body.size());
    EXPECT_EQ(bytes[0], 1);
    // The sequence is big-endian in bytes 4 and 5: 0x1234 is written as 0x12 then 0x34.
    EXPECT_EQ(bytes[4] << 8 | bytes[5], c.sequence);
    // The byte count in bytes 6 and 7 counts the whole message, header included, so it always
    // equals the encoded size.
    EXPECT_EQ(static_cast<std::size_t>(bytes[6] << 8 | bytes[7]), bytes.size());
    const Message m = hartip::Decode(bytes);
    EXPECT_EQ(m.header.type, c.type);
    EXPECT_EQ(m.header.id, c.id);
    EXPECT_EQ(m.header.status, c.status);
    EXPECT_EQ(m.header.sequence, c.sequence);
    EXPECT_EQ(m.header.byte_count, bytes.size());
    EXPECT_EQ(m.body, c.body);
  }
  // The four distinct bytes of 0x01020304 show that the inactivity timer comes back in the order
  // it went in, not reversed.
  const auto body = hartip::DecodeSessionInitiate(InitiateBody(0x01020304));
  EXPECT_EQ(body.master_type, 1);
  EXPECT_EQ(body.inactivity_ms, 0x01020304u);
}

TEST(HartIpMessage, DecodingRefusesWithTheSpecificError) {
  // An 8-byte keep-alive request with sequence 5 and no body, whose byte count is therefore 8;
  // every row below breaks one thing in it.
  const Bytes good = hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 5);
  // Copies `good` with one byte replaced: index 0 is the version, 1 the type, 2 the message id, 7
  // the low byte of the byte count.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Nine bytes under a header that says 8: more bytes than claimed, which the table expects as a
  // byte-count mismatch rather than truncation.
  Bytes longer = good;
  longer.push_back(0);
  // Dropping the last byte of the whole message leaves the header claiming one byte more than is
  // held, so the message layer reports truncation before the frame is looked at.
  Bytes pdu = hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 5, 0, Pdu(0));
  pdu.pop_back();
  struct Case {
    std::string name;
    Bytes bytes;
    hartip::Error error;
  };
  // A count above what is held (9 for 8 bytes) is truncation, while a count below the 8-byte
  // header (7) is a mismatch; unknown ids and types are told apart from each other.
  const std::vector<Case> cases = {
      {"version 2", with(0, 2), hartip::Error::kWrongVersion},
      {"version 0", with(0, 0), hartip::Error::kWrongVersion},
      {"byte count 9 for 8 bytes", with(7, 9), hartip::Error::kTruncated},
      {"byte count 7", with(7, 7), hartip::Error::kByteCountMismatch},
      {"a byte after the message", longer, hartip::Error::kByteCountMismatch},
      {"five bytes", Bytes(good.begin(), good.begin() + 5), hartip::Error::kTruncated},
      {"nothing", {}, hartip::Error::kTruncated},
      {"PDU cut short", pdu, hartip::Error::kTruncated},
      {"message id 6", with(2, 6), hartip::Error::kUnknownMessageId},
      {"message id 127", with(2, 127), hartip::Error::kUnknownMessageId},
      {"message id 200", with(2, 200), hartip::Error::kUnknownMessageId},
      {"message type 4", with(1, 4), hartip::Error::kUnknownMessageType},
  };
  // Every row must throw; a decode that returns counts as a failure of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      hartip::Decode(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const hartip::HartIpError& e) {
      EXPECT_EQ(e.error(), c.error) << e.what();
      // The text the user sees must contain the error's own wording, not only carry the right
      // enumerator.
      EXPECT_NE(std::string(e.what()).find(hartip::ErrorText(c.error)), std::string::npos);
    }
  }
}

TEST(HartIpMessage, EveryErrorHasItsOwnText) {
  std::set<std::string> texts;
  // The loop takes kUnsolicitedFlood as the last enumerator and counts from 0 up, so each value in
  // between is visited once.
  const int count = static_cast<int>(hartip::Error::kUnsolicitedFlood) + 1;
  for (int i = 0; i < count; ++i) {
    const std::string text(hartip::ErrorText(static_cast<hartip::Error>(i)));
    EXPECT_FALSE(text.empty());
    texts.insert(text);
  }
  // Equal texts would collapse in the set, so a set as large as the count means all texts are
  // distinct.
  EXPECT_EQ(static_cast<int>(texts.size()), count);
}

// A message and a HART frame are both cut by a byte count: those two faults are
// worded once, by the frame layer, and no other text of either layer repeats
// one of the other.
TEST(HartIpMessage, TheFaultsSharedWithTheFrameLayerAreWordedOnce) {
  // Exactly these two message faults map onto frame faults; the loop below proves the wording
  // matches only for such a mapping.
  EXPECT_EQ(hartip::SharedFrameError(hartip::Error::kTruncated), hart::Error::kTruncated);
  EXPECT_EQ(hartip::SharedFrameError(hartip::Error::kByteCountMismatch),
            hart::Error::kByteCountMismatch);
  // Both counts take the named enumerator as the last of its enum, counting from 0.
  const int ip_count = static_cast<int>(hartip::Error::kUnsolicitedFlood) + 1;
  const int frame_count = static_cast<int>(hart::Error::kBadValue) + 1;
  for (int i = 0; i < ip_count; ++i) {
    const auto ip = static_cast<hartip::Error>(i);
    for (int j = 0; j < frame_count; ++j) {
      const auto frame = static_cast<hart::Error>(j);
      SCOPED_TRACE(std::string(hartip::ErrorText(ip)) + " / " +
                   std::string(hart::ErrorName(frame)));
      // The equality must hold both ways: the texts agree exactly when SharedFrameError maps this
      // message fault onto this frame fault, so no unmapped pair may happen to share a wording.
      EXPECT_EQ(hartip::ErrorText(ip) == hart::ErrorName(frame),
                hartip::SharedFrameError(ip) == frame);
    }
  }
}

// A token-passing PDU that is not a HART frame is refused as a bad PDU that
// carries the frame's own fault; an error of the message itself carries none.
TEST(HartIpMessage, APduThatIsNotAFrameCarriesTheFramesFault) {
  // A valid request frame for command 1; each row below breaks it in one place.
  const Bytes good = Pdu(1);
  Bytes bad_check = good;
  // Flipping every bit of the last byte keeps the length but spoils the check byte.
  bad_check.back() ^= 0xFF;
  Bytes longer = good;
  longer.push_back(0);
  struct Case {
    std::string name;
    Bytes body;
    hart::Error fault;
  };
  const std::vector<Case> cases = {
      {"cut before its check byte", Bytes(good.begin(), good.end() - 1), hart::Error::kTruncated},
      {"wrong check byte", bad_check, hart::Error::kBadChecksum},
      {"a byte after the frame", longer, hart::Error::kByteCountMismatch},
      {"only preambles", {0xFF, 0xFF}, hart::Error::kNoDelimiter},
      {"empty", {}, hart::Error::kNoDelimiter},
  };
  // The message is built by hand rather than decoded, so only DecodePdu's reading of the body is
  // tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    m.header.id = MessageId::kTokenPassingPdu;
    m.body = c.body;
    try {
      hartip::DecodePdu(m);
      ADD_FAILURE() << "decoded";
    } catch (const hartip::HartIpError& e) {
      // The message layer reports a bad PDU, while the frame's own reason travels alongside it and
      // is named in the text.
      EXPECT_EQ(e.error(), hartip::Error::kBadPdu) << e.what();
      EXPECT_EQ(e.frame_error(), c.fault) << e.what();
      EXPECT_NE(std::string(e.what()).find(hart::ErrorName(c.fault)), std::string::npos);
    }
  }
  // Three bytes fail at the message layer, before any frame is read, so no frame fault is
  // attached.
  try {
    hartip::Decode(Bytes{1, 0, 3});
    ADD_FAILURE() << "decoded";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kTruncated);
    EXPECT_EQ(e.frame_error(), std::nullopt);
  }
}

TEST(HartIpUrl, ParsesAndRefuses) {
  // Timeout, deadline and in-flight default to 0, meaning not given; rows without a port expect
  // 5094.
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    std::uint16_t port;
    bool udp;
    int timeout_ms = 0;  // 0: not given
    int deadline_ms = 0;
    int in_flight = 0;
  };
  // IPv6 hosts come inside brackets and leave them behind in the host; query options are joined by
  // `&`, and an empty option, a value without digits or a unit suffix is refused.
  const std::vector<Case> cases = {
      {"hartip://127.0.0.1", true, "127.0.0.1", 5094, false},
      {"hartip://127.0.0.1:6000", true, "127.0.0.1", 6000, false},
      {"hartip://meter.local:5094?udp", true, "meter.local", 5094, true},
      {"hartip://10.0.0.2?udp", true, "10.0.0.2", 5094, true},
      {"hartip://10.0.0.2?tcp", true, "10.0.0.2", 5094, false},
      {"hartip://[::1]:7000?udp", true, "::1", 7000, true},
      {"hartip://[::1]", true, "::1", 5094, false},
      {"http://127.0.0.1", false, "", 0, false},
      {"hartip://", false, "", 0, false},
      {"hartip://:5094", false, "", 0, false},
      {"hartip://host:", false, "", 0, false},
      {"hartip://host:0", false, "", 0, false},
      {"hartip://host:70000", false, "", 0, false},
      {"hartip://host:12ab", false, "", 0, false},
      {"hartip://host?sctp", false, "", 0, false},
      {"hartip://[::1", false, "", 0, false},
      {"hartip://user@host", false, "", 0, false},
      {"hartip://h?udp&timeout-ms=500&deadline-ms=4000", true, "h", 5094, true, 500, 4000},
      {"hartip://h:7?deadline-ms=20", true, "h", 7, false, 0, 20},
      {"hartip://h?timeout-ms", false, "", 0, false},
      {"hartip://h?timeout-ms=5", false, "", 0, false},
      {"hartip://h?deadline-ms=1s", false, "", 0, false},
      {"hartip://h?udp&", false, "", 0, false},
      {"hartip://h?in-flight=8&timeout-ms=900", true, "h", 5094, false, 900, 0, 8},
      {"hartip://h?in-flight=0", false, "", 0, false},
      {"hartip://h?in-flight=256", false, "", 0, false},
      {"hartip://h?in-flight=-1", false, "", 0, false},
      {"hartip://h:\x1b[2J", false, "", 0, false},
      {"hartip://h?\xff", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every refused URL must throw kMalformedUrl, whatever part of it is wrong.
    if (!c.ok) {
      try {
        hartip::ParseUrl(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const hartip::HartIpError& e) {
        EXPECT_EQ(e.error(), hartip::Error::kMalformedUrl);
        // The URL is echoed escaped: valid UTF-8 without control characters.
        const std::string what = e.what();
        // ValidUtf8 returning the text unchanged means the message holds no invalid sequence, so
        // the raw byte of the last row must have been escaped.
        EXPECT_EQ(hart::ValidUtf8(what), what);
        EXPECT_EQ(what.find_first_of("\x1b\x7f"), std::string::npos) << what;
      }
      continue;
    }
    const hartip::Url url = hartip::ParseUrl(c.text);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.udp, c.udp);
    // `value_or(0ms)` turns an absent option into 0 to compare with the row's default.
    EXPECT_EQ(url.timeout.value_or(0ms).count(), c.timeout_ms);
    EXPECT_EQ(url.deadline.value_or(0ms).count(), c.deadline_ms);
    EXPECT_EQ(url.in_flight.value_or(0), c.in_flight);
    // The URL's own text must parse back to the same port, transport and options; the host is
    // compared only on the first parse.
    const hartip::Url again = hartip::ParseUrl(url.ToString());
    EXPECT_EQ(again.port, c.port);
    EXPECT_EQ(again.udp, c.udp);
    EXPECT_EQ(again.timeout, url.timeout);
    EXPECT_EQ(again.deadline, url.deadline);
    EXPECT_EQ(again.in_flight, url.in_flight);
  }
}

// --- captures ------------------------------------------------------------------

using Kind = std::pair<int, int>;  // message type, message id

// tshark's count of HART-IP messages per (type, id), for each capture. tshark
// takes seconds to start, so it reads them all in one run: mergecap joins the
// captures, and each packet goes back to its capture by its number (capinfos
// counts each capture's packets).
std::vector<std::map<Kind, int>> TsharkCounts(const std::vector<std::string>& files) {
  // Each path goes in single quotes, so the list can be pasted into both shell commands below.
  std::string list;
  for (const std::string& file : files) list += " '" + file + "'";
  // The process id in the name keeps runs that overlap from sharing the joined file.
  const auto joined = std::filesystem::temp_directory_path() /
                      ("hartip_captures_" + std::to_string(::getpid()) + ".pcapng");
  // One tab-separated line per capture, its packet count after the tab, read below into running
  // ends.
  const std::string sizes = Shell("capinfos -T -r -c" + list + " 2>/dev/null");
  // `-a` concatenates the captures in the given order rather than by time, so packet numbers run
  // file after file; each field prints all its occurrences joined by spaces, as one TCP segment
  // can carry several messages.
  const std::string out =
      Shell("mergecap -a -F pcapng -w '" + joined.string() + "'" + list + " && tshark -r '" +
            joined.string() +
            "' -Y 'hart_ip && !icmp' -T fields -E occurrence=a -E aggregator=/s -e frame.number "
            "-e hart_ip.message_type -e hart_ip.message_id 2>/dev/null");
  std::filesystem::remove(joined);
  // Running sums of the packet counts: captures of 10, 5 and 7 packets give ends 10, 15 and 22.
  std::vector<long> ends;  // the last packet number of each capture in the joined one
  std::istringstream size_lines(sizes);
  for (std::string line; std::getline(size_lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    ends.push_back((ends.empty() ? 0 : ends.back()) + std::stol(line.substr(tab + 1)));
  }
  std::vector<std::map<Kind, int>> counts(files.size());
  // Without one end per capture no packet can be placed, so the counts stay empty and the failure
  // says what capinfos printed.
  if (ends.size() != files.size()) {
    ADD_FAILURE() << "capinfos counted " << ends.size() << " captures:\n" << sizes;
    return counts;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find('\t');
    const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    // Lines without both tabs carry no message fields and are skipped.
    if (second == std::string::npos) continue;
    const long number = std::stol(line.substr(0, first));
    // The first end not below the packet number names its capture: with ends 10, 15, 22 packet 15
    // falls in the second capture and packet 16 in the third.
    const auto file = static_cast<std::size_t>(
        std::lower_bound(ends.begin(), ends.end(), number) - ends.begin());
    if (file >= files.size()) {
      ADD_FAILURE() << "packet " << number << " beyond the captures";
      continue;
    }
    std::istringstream types(line.substr(first + 1, second - first - 1));
    std::istringstream ids(line.substr(second + 1));
    std::string t, i;
    // Types and ids are parallel space-separated lists, paired in order; a shorter list ends the
    // pairing.
    while (std::getline(types, t, ' ') && std::getline(ids, i, ' ')) {
      ++counts[file][{std::stoi(t), std::stoi(i)}];
    }
  }
  return counts;
}

TEST(HartIpCapture, EveryMessageOfTheCapturesParses) {
  struct Case {
    std::string file;
    // Messages per (type, id). For ids 0 to 3 `tshark -r FILE -Y 'hart_ip &&
    // !icmp' -T fields -e hart_ip.message_type -e hart_ip.message_id | sort |
    // uniq -c` reports the same (the filter leaves out a datagram quoted in an
    // ICMP error). tshark leaves ids 4 and up undissected; those counts, and
    // the PDUs with a wrong check byte, were taken from the message headers in
    // `tshark -r FILE -Y '!icmp' -T fields -e tcp.payload -e udp.payload`.
    std::map<Kind, int> counts;
    // Messages with an id beyond discovery, refused as unknown.
    int unknown_ids;
    // Token-passing PDUs whose check byte is wrong (a device's reply).
    int bad_check_bytes;
  };
  // Expected counts per (type, id); the last capture also carries publishes (type 2) and one reply
  // with a bad check byte.
  const std::vector<Case> cases = {
      {"hart-ip.pcap",  // a UDP session (answered from port 5095) and a TCP session
       {{{0, 0}, 2},
        {{0, 1}, 2},
        {{0, 2}, 2},
        {{0, 3}, 18},
        {{1, 0}, 2},
        {{1, 1}, 2},
        {{1, 2}, 2},
        {{1, 3}, 18}},
       0,
       0},
      {"hart-ip_all_messageIDs.pcapng",
       {{{0, 0}, 1},
        {{0, 1}, 1},
        {{0, 2}, 1},
        {{0, 3}, 1},
        {{0, 4}, 1},
        {{0, 5}, 1},
        {{1, 0}, 1},
        {{1, 1}, 1},
        {{1, 2}, 1},
        {{1, 3}, 1},
        {{1, 4}, 1},
        {{1, 5}, 1}},
       0,
       0},
      {"hart-ip_all_types_and_commands_sent.pcapng",
       {{{0, 0}, 1},
        {{0, 1}, 1},
        {{0, 2}, 1},
        {{0, 3}, 34},
        {{0, 4}, 37},
        {{0, 5}, 1},
        {{1, 0}, 1},
        {{1, 1}, 1},
        {{1, 2}, 1},
        {{1, 3}, 34},
        {{1, 4}, 37},
        {{1, 5}, 1}},
       0,
       0},
      {"hart-ip_publish_and_keepAlive.pcapng",
       {{{0, 0}, 1},
        {{0, 1}, 1},
        {{0, 2}, 1272},
        {{0, 3}, 12},
        {{0, 5}, 1},
        {{1, 0}, 1},
        {{1, 2}, 1271},
        {{1, 3}, 12},
        {{1, 5}, 1},
        {{2, 3}, 18}},
       0,
       1},
  };
  // The paths are gathered so tshark can read all captures in one run after our own pass.
  std::vector<std::string> paths;
  std::vector<std::map<Kind, int>> ours;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(HARTIP_FIXTURES) + "/" + c.file;
    paths.push_back(path);
    const auto captured = hartip::ReadCapture(path);
    std::map<Kind, int> counts;
    std::set<int> commands;
    int unknown_ids = 0;
    int bad_check_bytes = 0;
    for (const auto& cm : captured) {
      SCOPED_TRACE(cm.packet);
      Message m;
      // The only decoding failure allowed is an unknown message id, and it is counted rather than
      // failing the test.
      try {
        m = hartip::Decode(cm.bytes);
      } catch (const hartip::HartIpError& e) {
        EXPECT_EQ(e.error(), hartip::Error::kUnknownMessageId) << e.what();
        // The id byte itself must be one the layer does not know, so the refusal is not caused by
        // something else.
        EXPECT_FALSE(hartip::KnownMessageId(cm.bytes[2]));
        ++unknown_ids;
        continue;
      }
      ++counts[{static_cast<int>(m.header.type), static_cast<int>(m.header.id)}];
      // Requests go to the server, everything else comes from it.
      EXPECT_EQ(cm.to_server, m.header.type == MessageType::kRequest);
      if (m.header.id == MessageId::kTokenPassingPdu) {
        hart::Frame f;
        try {
          // Only a bad check byte is tolerated in a PDU; it is counted and the frame skipped.
          f = hart::Decode(m.body);
        } catch (const hart::FrameError& e) {
          EXPECT_EQ(e.error(), hart::Error::kBadChecksum) << e.what();
          ++bad_check_bytes;
          continue;
        }
        // The frame's reply flag must agree with the direction of the message around it.
        EXPECT_EQ(f.reply, m.header.type != MessageType::kRequest);
        commands.insert(f.command);
      }
      if (m.header.id == MessageId::kSessionInitiate) {
        EXPECT_EQ(hartip::DecodeSessionInitiate(m.body).master_type, 1);
      }
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(unknown_ids, c.unknown_ids);
    EXPECT_EQ(bad_check_bytes, c.bad_check_bytes);
    // Our map holds only kinds that were seen, so a zero entry in the table could never match;
    // this keeps the table itself honest.
    for (const auto& [kind, n] : c.counts) EXPECT_GT(n, 0);
    EXPECT_FALSE(commands.empty());
    ours.push_back(counts);
  }
  // Without tshark the test ends after our own checks.
  if (!HaveTshark()) return;
  const std::vector<std::map<Kind, int>> theirs = TsharkCounts(paths);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    std::map<Kind, int> dissected;
    for (const auto& [kind, n] : ours[i]) {
      // tshark dissects only ids 0 to 3, so only those kinds are compared with its counts.
      if (kind.second <= 3) dissected[kind] = n;
    }
    EXPECT_EQ(dissected, theirs[i]) << "tshark reads the file differently";
  }
}

TEST(HartIpCapture, RefusesWhatIsNotACapture) {
  const auto path = std::filesystem::temp_directory_path() / "hartip_not_a_capture.bin";
  // 64 bytes of `x` are neither pcap nor pcapng.
  std::ofstream(path) << std::string(64, 'x');
  try {
    hartip::ReadCapture(path);
    ADD_FAILURE() << "read";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kBadCapture);
  }
  // ADD_FAILURE does not stop the test, so the file is removed on every path.
  std::filesystem::remove(path);
}

// --- server and client on loopback ------------------------------------------------

class Transports : public ::testing::TestWithParam<bool> {};  // true: UDP

TEST_P(Transports, SessionKeepAliveCommandAndClose) {
  // A server on a free loopback port, whose inactivity clock moves only when the test advances it.
  Served s;
  hartip::ClientOptions options;
  // 5000 ms is within the server's limit, so it is granted unchanged with status success.
  options.inactivity = 5000ms;
  auto client = std::make_unique<hartip::Client>(s.Url(GetParam()), options);
  EXPECT_EQ(client->InitiateStatus(), hartip::status::kSuccess);
  EXPECT_EQ(client->GrantedInactivity(), 5000ms);
  // Constructing the client performs the session initiate, so the server counts the session at
  // once.
  EXPECT_EQ(s.server->Sessions(), 1);
  EXPECT_TRUE(client->KeepAlive());
  const auto reply = client->Transact(Pdu(0));
  ASSERT_TRUE(reply);
  const hart::Frame f = hart::Decode(*reply);
  EXPECT_TRUE(f.reply);
  EXPECT_EQ(f.command, 0);
  EXPECT_EQ(f.data[1], device::SimulatedMeter::kManufacturerId);
  EXPECT_EQ(f.data[2], device::SimulatedMeter::kDeviceType);
  client->Close();
  // After Close the client refuses to send rather than returning an empty reply.
  EXPECT_THROW(client->Transact(Pdu(0)), hartip::HartIpError);
  // The server notices the close on its own thread, so the count is waited for.
  EXPECT_TRUE(s.SessionsBecome(0)) << s.server->Sessions();
}

TEST_P(Transports, ALongInactivityTimerIsCutToTheServersLimit) {
  hartip::ServerOptions o;
  o.max_inactivity = 3000ms;
  Served s(o);
  hartip::ClientOptions options;
  options.inactivity = 600000ms;
  hartip::Client client(s.Url(GetParam()), options);
  // 600000 ms asked, the server's 3000 ms limit granted, and the status says it was set to the
  // nearest value.
  EXPECT_EQ(client.InitiateStatus(), hartip::status::kSetToNearest);
  EXPECT_EQ(client.GrantedInactivity(), 3000ms);
}

TEST_P(Transports, TheSessionLimitRefusesOneMore) {
  hartip::ServerOptions o;
  o.max_sessions = 2;
  o.tcp = !GetParam();  // one transport: none of the sessions is kept for the other
  o.udp = GetParam();
  Served s(o);
  std::vector<std::unique_ptr<hartip::Client>> clients;
  for (int i = 0; i < 2; ++i)
    clients.push_back(std::make_unique<hartip::Client>(s.Url(GetParam())));
  try {
    // A third client must fail in its constructor, and the text names the all-sessions-in-use
    // status.
    hartip::Client extra(s.Url(GetParam()));
    ADD_FAILURE() << "a third session opened";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kSessionRefused);
    EXPECT_NE(std::string(e.what()).find(hartip::StatusText(hartip::status::kAllSessionsInUse)),
              std::string::npos)
        << e.what();
  }
  clients.pop_back();  // closes one
  // Until the server has seen the close, a new client could still be refused.
  ASSERT_TRUE(s.SessionsBecome(1)) << s.server->Sessions();
  hartip::Client again(s.Url(GetParam()));
  EXPECT_TRUE(again.Transact(Pdu(0)).has_value());
}

TEST_P(Transports, AnIdleSessionIsClosedByTheInactivityTimer) {
  Served s;
  Raw raw(GetParam(), s.server->Port());
  // The session asks for 400 ms of inactivity, measured on the server's manual clock.
  const Message opened = raw.Exchange(
      hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody(400)));
  ASSERT_EQ(opened.header.status, hartip::status::kSuccess);
  EXPECT_EQ(s.server->Sessions(), 1);
  s.clock.Advance(399ms);  // not yet
  // 100 ms of real time with the server clock at 399 ms must not end the session.
  EXPECT_FALSE(Eventually([&] { return s.server->Sessions() == 0; }, 100ms));
  // 399 + 2 = 401 ms is past the 400 ms timer.
  s.clock.Advance(2ms);
  EXPECT_TRUE(s.SessionsBecome(0)) << s.server->Sessions();
  if (GetParam()) {  // UDP: the next PDU finds no session
    const Message refused = raw.Exchange(
        hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(0)));
    EXPECT_EQ(refused.header.type, MessageType::kError);
    EXPECT_EQ(refused.header.status, hartip::status::kSuccess);
    // A one-byte error body names the session as closed, while the header status itself stays
    // success.
    EXPECT_EQ(refused.body, Bytes{static_cast<std::uint8_t>(hartip::ErrorCode::kSessionClosed)});
  } else {  // TCP: the connection is closed
    bool closed = false;
    EXPECT_FALSE(raw.Receive(20000ms, &closed));
    EXPECT_TRUE(closed);
  }
}

TEST_P(Transports, KeepAlivesHoldAnIdleSessionOpen) {
  Served s;
  ManualClock client_clock;
  hartip::ClientOptions options;
  options.inactivity = 1000ms;
  options.keep_alive = 40ms;
  // The client has its own manual clock, apart from the server's, so each side's idle time moves
  // only when the test says.
  options.now = client_clock.Function();
  hartip::Client client(s.Url(GetParam()), options);
  // Idle for several inactivity periods of the server's time, each step
  // shorter than the timer and bridged by the one keep-alive the client sends
  // when its own idle time reaches the interval.
  for (int step = 0; step < 5; ++step) {
    const int sent = client.KeepAlivesSent();
    // 40 ms reaches the client's keep-alive interval, so exactly one keep-alive goes out.
    client_clock.Advance(40ms);
    ASSERT_TRUE(Eventually([&] { return client.KeepAlivesSent() > sent; })) << step;
    EXPECT_EQ(client.KeepAlivesSent(), sent + 1) << step;
    // Five steps of 600 ms give 3000 ms of server time, three times the 1000 ms timer, yet each
    // step stays below it and follows a keep-alive.
    s.clock.Advance(600ms);
  }
  // The session outlived all five steps.
  EXPECT_EQ(s.server->Sessions(), 1);
  EXPECT_TRUE(client.Transact(Pdu(1)).has_value());
}

TEST_P(Transports, ABurstingMeterIsPublishedToTheSession) {
  hartip::ServerOptions o;
  // Publishes come every 30 ms of real time while the meter bursts.
  o.publish_period = 30ms;
  Served s(o);
  hartip::Client client(s.Url(GetParam()));
  ASSERT_TRUE(client.Subscribe(hartip::kSubscribeProcessData));
  // 150 ms without a publish shows nothing is sent before burst mode is on, subscription or not.
  EXPECT_TRUE(client.WaitPublished(150ms).empty()) << "published while not bursting";
  const auto on = client.Transact(Pdu(109, {1}));  // burst mode on
  ASSERT_TRUE(on);
  // Response code 0: the meter accepted burst mode.
  ASSERT_EQ(hart::Decode(*on).response_code, 0);
  std::vector<Message> published;
  // Publishes arrive in batches per wait, so they are gathered until there are at least three.
  Eventually([&] {
    for (auto& m : client.WaitPublished(100ms)) published.push_back(std::move(m));
    return published.size() >= 3;
  });
  ASSERT_GE(published.size(), 3u);
  for (const Message& m : published) {
    EXPECT_EQ(m.header.type, MessageType::kPublish);
    EXPECT_EQ(m.header.id, MessageId::kTokenPassingPdu);
    const hart::Frame f = hart::Decode(m.body);
    // The delimiter's low three bits equal 1 for a burst frame.
    EXPECT_EQ(m.body[0] & 0x07, 0x01) << "not a burst frame";
    EXPECT_EQ(f.command, 1);  // the meter's burst command
    EXPECT_TRUE(f.address.is_long);
    EXPECT_EQ(f.data.size(), 5u);  // unit and PV
  }
  // Consecutive publishes carry different sequence numbers.
  EXPECT_NE(published[0].header.sequence, published[1].header.sequence);
}

TEST_P(Transports, NoAnswerTimesOutWithNothing) {
  Served s;
  hartip::ClientOptions options;
  // 300 ms bounds the silent address below; the meter answers well within it otherwise.
  options.timeout = 300ms;
  hartip::Client client(s.Url(GetParam()), options);
  // Polling address 9: the meter (address 0) keeps silent.
  EXPECT_FALSE(client.Transact(Pdu(0, {}, 9)).has_value());
  // The session still works afterwards (given all the time a loaded machine
  // may need).
  client.SetTimeout(20000ms);
  // A timed-out transaction leaves the session usable for the next one.
  EXPECT_TRUE(client.Transact(Pdu(0)).has_value());
}

// Each test runs once over TCP and once over UDP, named by transport.
INSTANTIATE_TEST_SUITE_P(Loopback, Transports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

TEST(HartIpClient, ReportsANonexistentServerClearly) {
  // A port nobody listens on: bind one, learn it, close it.
  std::uint16_t port = 0;
  {
    // Binding port 0 picks a free port; leaving the block closes the acceptor, so nothing listens
    // there.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  hartip::ClientOptions options;
  // Refused (TCP) or unanswered (UDP): either way the connection failed, so
  // the outcome does not depend on how long the timeout is.
  options.timeout = 300ms;
  struct Case {
    bool udp;
    hartip::Error error;
  };
  // Both transports must report a failed connection, not a timeout or a refused session.
  for (const Case c :
       {Case{false, hartip::Error::kConnectFailed}, Case{true, hartip::Error::kConnectFailed}}) {
    SCOPED_TRACE(c.udp);
    try {
      hartip::Client client("hartip://127.0.0.1:" + std::to_string(port) + (c.udp ? "?udp" : ""),
                            options);
      ADD_FAILURE() << "connected";
    } catch (const hartip::HartIpError& e) {
      EXPECT_EQ(e.error(), c.error) << e.what();
    }
  }
}

// --- malformed input sent raw --------------------------------------------------------

TEST(HartIpServer, MalformedInputIsAnsweredOrDroppedAndLoggedOnce) {
  // kClosed means an answer followed by the server closing the TCP connection; kDropped means no
  // answer at all.
  enum class Expect { kNak, kError, kResponse, kDropped, kClosed };
  struct Case {
    std::string name;
    bool udp;
    bool with_session;
    Bytes bytes;
    Expect expect;
    std::uint8_t status;  // of the NAK or error
  };
  // Builds a bare 8-byte header: version, type, id, status 0, the sequence and the byte count
  // big-endian; with no body, any count other than 8 disagrees with the length.
  auto header = [](std::uint8_t version, std::uint8_t type, std::uint8_t id, std::uint16_t count,
                   std::uint16_t seq = 77) {
    return Bytes{version,
                 type,
                 id,
                 0,
                 static_cast<std::uint8_t>(seq >> 8),
                 static_cast<std::uint8_t>(seq),
                 static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count)};
  };
  // Xor 0x5A on the last byte spoils the PDU's check byte; the server drops such a request without
  // answering.
  Bytes bad_checksum =
      hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 77, 0, Pdu(1));
  bad_checksum.back() ^= 0x5A;
  // The frame's own count still claims three data bytes that are gone, while the HART-IP header
  // counts the shortened body, so only the frame is truncated.
  Bytes cut_frame = Pdu(1, {1, 2, 3});
  cut_frame.resize(cut_frame.size() - 3);
  const Bytes truncated_pdu =
      hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 77, 0, cut_frame);
  // A keep-alive with one extra byte, whose byte count is then raised above what is held.
  Bytes short_datagram = hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 77);
  short_datagram.push_back(0);
  short_datagram[7] = 12;  // says 12, holds 9
  Bytes long_datagram = hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 77);
  long_datagram.push_back(0);  // says 8, holds 9
  const Bytes pdu =
      hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 77, 0, Pdu(0));
  // Unknown ids, a PDU id with an empty body and discovery are NAKed; requests before an initiate
  // get an error message; bad counts on TCP end the connection after a NAK.
  const std::vector<Case> cases = {
      {"wrong version (tcp)", false, true, header(2, 0, 2, 8), Expect::kNak,
       hartip::status::kVersionNotSupported},
      {"wrong version (udp)", true, true, header(9, 0, 2, 8), Expect::kNak,
       hartip::status::kVersionNotSupported},
      {"unknown message id (tcp)", false, true, header(1, 0, 9, 8), Expect::kNak,
       hartip::status::kNotImplemented},
      {"unknown message id (udp)", true, false, header(1, 0, 9, 8), Expect::kNak,
       hartip::status::kNotImplemented},
      {"empty direct PDU", true, true, header(1, 0, 4, 8), Expect::kNak,
       hartip::status::kTooFewDataBytes},
      {"empty read audit log", false, true, header(1, 0, 5, 8), Expect::kNak,
       hartip::status::kTooFewDataBytes},
      {"discovery is not served", true, false, header(1, 0, 128, 8), Expect::kNak,
       hartip::status::kNotImplemented},
      {"PDU before initiate (tcp)", false, false, pdu, Expect::kError, hartip::status::kSuccess},
      {"PDU before initiate (udp)", true, false, pdu, Expect::kError, hartip::status::kSuccess},
      {"keep-alive before initiate", true, false, header(1, 0, 2, 8), Expect::kError,
       hartip::status::kSuccess},
      {"close before initiate", false, false, header(1, 0, 1, 8), Expect::kError,
       hartip::status::kSuccess},
      {"bad checksum in the PDU (tcp)", false, true, bad_checksum, Expect::kDropped, 0},
      {"bad checksum in the PDU (udp)", true, true, bad_checksum, Expect::kDropped, 0},
      {"truncated frame in the PDU", false, true, truncated_pdu, Expect::kNak,
       hartip::status::kTooFewDataBytes},
      {"datagram shorter than its byte count", true, true, short_datagram, Expect::kNak,
       hartip::status::kTooFewDataBytes},
      {"datagram longer than its byte count", true, true, long_datagram, Expect::kNak,
       hartip::status::kMessageTooLong},
      {"datagram shorter than a header", true, true, Bytes{1, 0, 2}, Expect::kDropped, 0},
      {"byte count below the header (tcp)", false, true, header(1, 0, 2, 4), Expect::kClosed,
       hartip::status::kTooFewDataBytes},
      {"byte count beyond any message (tcp)", false, true, header(1, 0, 3, 60000), Expect::kClosed,
       hartip::status::kMessageTooLong},
      {"a response sent to the server", true, true, header(1, 1, 2, 8), Expect::kDropped, 0},
      {"unknown message type", true, true, header(1, 7, 2, 8), Expect::kDropped, 0},
      {"initiate without its body", true, false, header(1, 0, 0, 8), Expect::kResponse,
       hartip::status::kTooFewDataBytes},
  };
  // One server serves every row, so each row also shows it survived the rows before.
  Served s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh socket per row gives a fresh source port, so each row is its own peer in the log.
    Raw raw(c.udp, s.server->Port());
    if (c.with_session) {
      // Rows with a session open one first, so the fault is met inside a session.
      const Message opened = raw.Exchange(
          hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody()));
      ASSERT_EQ(opened.header.status, 0);
    }
    // Counting from here keeps lines from an earlier row, whose port the system may hand out
    // again, out of this row.
    const std::size_t since = s.LogSize();
    raw.Send(c.bytes);
    // Logged, once: the line is the event that says the server has dealt with it.
    ASSERT_TRUE(Eventually([&] { return s.Logged(raw.Peer(), since) > 0; })) << "not logged";
    bool closed = false;
    // A dropped message is already known to be handled from its log line, so 50 ms of silence is
    // enough; answers get the generous bound.
    const auto answer = raw.Receive(c.expect == Expect::kDropped ? 50ms : 20000ms, &closed);
    if (c.expect == Expect::kDropped) {
      EXPECT_FALSE(answer) << "answered";
    } else {
      ASSERT_TRUE(answer) << "no answer";
      // Read from the bytes: a NAK echoes the message id, known or not; an
      // error message says why in its one-byte body.
      const std::size_t size = c.expect == Expect::kError ? 9 : 8;
      ASSERT_EQ(answer->size(), size);
      if (c.expect == Expect::kError) {
        EXPECT_EQ((*answer)[8], static_cast<int>(hartip::ErrorCode::kSessionClosed));
      }
      const MessageType type = c.expect == Expect::kError      ? MessageType::kError
                               : c.expect == Expect::kResponse ? MessageType::kResponse
                                                               : MessageType::kNak;
      EXPECT_EQ((*answer)[0], 1);
      EXPECT_EQ((*answer)[1], static_cast<int>(type));
      // The NAK echoes the id byte as sent; the guard covers input shorter than three bytes.
      EXPECT_EQ((*answer)[2], c.bytes.size() > 2 ? c.bytes[2] : 0);
      // Every row's header carries sequence 77, and the answer echoes it.
      EXPECT_EQ((*answer)[4] << 8 | (*answer)[5], 77);
      EXPECT_EQ(static_cast<std::size_t>((*answer)[6] << 8 | (*answer)[7]), size);
      EXPECT_EQ((*answer)[3], c.status) << hartip::StatusText((*answer)[3]);
      // On TCP the answer is followed by the server closing the connection.
      if (c.expect == Expect::kClosed) {
        EXPECT_FALSE(raw.Receive(20000ms, &closed));
        EXPECT_TRUE(closed);
      }
    }
    // Exactly one line per malformed message, the session's opening and closing left out.
    EXPECT_EQ(s.Logged(raw.Peer(), since), 1);
    // The session is closed so it does not hold a place; after kClosed the connection is already
    // gone.
    if (c.with_session && c.expect != Expect::kClosed) {
      const Message bye =
          raw.Exchange(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 78));
      EXPECT_EQ(bye.header.status, 0);
    }
    // A normal session still works, on both transports.
    for (bool udp : {false, true}) {
      hartip::Client client(s.Url(udp));
      EXPECT_TRUE(client.Transact(Pdu(1)).has_value()) << (udp ? "udp" : "tcp");
    }
  }
  // No row stopped the server.
  EXPECT_TRUE(s.server->Running());
}

// --- upload and every command over HART-IP against a direct link ------------------

using tvx::testing::RecordingLink;

// Two kernels with the component: one reaches a meter over HART-IP, the
// other an identical meter directly.
class OverHartIp : public tvx::testing::ComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  OverHartIp() {
    // The direct kernel gets its own data model.
    k2.Register(dd2);
    // The client connects to the server of `served`, declared first so it is built before and
    // destroyed after the client.
    client = std::make_unique<hartip::Client>(served.Url(GetParam()));
    // RecordingLink keeps the last request and reply, which the command test compares with the
    // direct link's.
    ip = std::make_unique<RecordingLink>(*client);
    master = std::make_unique<kernel::HartMaster>(k, *ip);
  }
  Served served;
  std::unique_ptr<hartip::Client> client;
  std::unique_ptr<RecordingLink> ip;
  std::unique_ptr<kernel::HartMaster> master;

  kernel::ReferenceKernel k2;
  host::Ptr<tvx::component::DDDataModel> dd2 = std::make_shared<tvx::component::DDDataModel>();
  device::SimulatedMeter meter2;
  // The direct link and master rely on the declaration order: the meter and kernel they refer to
  // are built before them.
  RecordingLink direct{meter2};
  kernel::HartMaster master2{k2, direct};
};

TEST_P(OverHartIp, UploadGivesTheSameValuesAsADirectLink) {
  const auto over_ip = master->Upload();
  const auto in_process = master2.Upload();
  // No command of the upload may fail; the first problem is shown if one did.
  EXPECT_EQ(over_ip.failed, 0) << (over_ip.problems.empty() ? "" : over_ip.problems[0]);
  EXPECT_EQ(over_ip.commands, in_process.commands);
  EXPECT_GT(over_ip.commands, 10);
  int compared = 0;
  // Every variable must agree between the two kernels.
  for (const auto& item : k2.Items()) {
    if (item.kind != host::ItemKind::Variable) continue;
    SCOPED_TRACE(item.name);
    EXPECT_EQ(k.Value(item.name), k2.Value(item.name));
    // Only values the upload filled are counted, so more than 50 shows the comparison was not over
    // empty values.
    if (!k2.Value(item.name).IsEmpty()) ++compared;
  }
  EXPECT_GT(compared, 50);
  // Both meters report the same device id, so the two links reached identical devices.
  EXPECT_EQ(master->identity()->device_id, master2.identity()->device_id);
}

TEST_P(OverHartIp, EveryCommandAnswersAsOverADirectLink) {
  master->Upload();
  master2.Upload();
  struct Both {
    kernel::ReferenceKernel& kernel;
    kernel::HartMaster& master;
  };
  const std::vector<Both> both = {{k, *master}, {k2, master2}};
  // Runs the fixed-current command with the analog value set to `current`, every other name read
  // from the kernel.
  auto fixed_at = [](Both& b, float current) {
    return b.master.Execute("enter_exit_fixed_pv_current_mode", [&](const std::string& n) {
      return n == "flow_analog_value" ? Variant::FromSingle(current) : b.kernel.Value(n);
    });
  };
  auto service_code = [](Both& b) {
    ASSERT_TRUE(b.master.Write("code_entry", Variant::FromLong(6027)).Ok());
  };
  // Commands that need a step before them: the two trims first fix the current at 4 and at 20, the
  // serial-number write first takes the code entry.
  const std::map<std::string, std::function<void(Both&)>> prepare = {
      {"trim_pv_current_dac_zero", [&](Both& b) { ASSERT_TRUE(fixed_at(b, 4).Ok()); }},
      {"trim_pv_current_dac_gain", [&](Both& b) { ASSERT_TRUE(fixed_at(b, 20).Ok()); }},
      {"write_pv_sensor_serial_number", service_code},
  };
  // `auto b` copies a pair of references, so the settings still reach both real kernels.
  for (auto b : both) {
    // The same settings on both kernels make the request frames comparable byte for byte.
    b.kernel.SetValue("response_preambles", Variant::FromLong(5));
    b.kernel.SetValue("burst_command_number", Variant::FromLong(1));
    b.kernel.SetValue("burst_mode_select", Variant::FromLong(0));
    b.kernel.SetValue("polling_address", Variant::FromLong(0));
  }
  int commands = 0;
  for (std::string_view n : tvx::component::kCommandNames) {
    const std::string name(n);
    SCOPED_TRACE(name);
    std::vector<kernel::CommandResult> results;
    for (auto b : both) {
      // Each side is prepared just before its own command.
      if (auto it = prepare.find(name); it != prepare.end()) it->second(b);
      results.push_back(b.master.Execute(name));
    }
    // The HART-IP side must answer with code 0; the direct side is judged through the frames
    // below.
    ASSERT_TRUE(results[0].answered);
    EXPECT_EQ(results[0].response_code, 0) << results[0].response_text;
    EXPECT_EQ(results[0].values.size(), results[1].values.size());
    ASSERT_TRUE(ip->last_reply && direct.last_reply);
    // The same request frame, and the same reply frame, on both links.
    const hart::Frame sent_ip = hart::Decode(ip->last_request);
    const hart::Frame sent_direct = hart::Decode(direct.last_request);
    EXPECT_EQ(sent_ip.command, sent_direct.command);
    EXPECT_EQ(sent_ip.data, sent_direct.data);
    // The first byte sent over HART-IP is the delimiter itself (0x82 long, 0x02 short), so no
    // preamble bytes cross the link.
    EXPECT_EQ(ip->last_request.front(), sent_ip.address.is_long ? 0x82 : 0x02) << "preambles sent";
    const hart::Frame got_ip = hart::Decode(*ip->last_reply);
    const hart::Frame got_direct = hart::Decode(*direct.last_reply);
    EXPECT_EQ(got_ip.command, got_direct.command);
    EXPECT_EQ(got_ip.response_code, got_direct.response_code);
    EXPECT_EQ(got_ip.device_status, got_direct.device_status);
    EXPECT_EQ(got_ip.data, got_direct.data);
    ++commands;
  }
  // An ASSERT in the loop ends the test early, so reaching every name proves every command ran.
  EXPECT_EQ(commands, static_cast<int>(std::size(tvx::component::kCommandNames)));
}

INSTANTIATE_TEST_SUITE_P(Loopback, OverHartIp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

// --- tshark's reading of our messages -----------------------------------------------

TEST(HartIpTshark, ReadsOurMessagesAsWeDo) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  Served s;
  Raw raw(false, s.server->Port());
  std::vector<std::pair<bool, Bytes>> packets;  // to the server?, message
  std::uint16_t seq = 40;
  // Sends a request with the next sequence from 40 and records it and its reply; an ASSERT in the
  // lambda returns only from the lambda.
  auto exchange = [&](MessageId id, const Bytes& body) {
    const Bytes request = hartip::Encode(MessageType::kRequest, id, seq++, 0, body);
    raw.Send(request);
    const auto reply = raw.Receive();
    ASSERT_TRUE(reply);
    packets.emplace_back(true, request);
    packets.emplace_back(false, *reply);
  };
  exchange(MessageId::kTokenPassingPdu, Pdu(0));  // before the session: an error message
  exchange(MessageId::kSessionInitiate, InitiateBody(45000));
  exchange(MessageId::kKeepAlive, {});
  exchange(MessageId::kTokenPassingPdu, Pdu(0));
  exchange(MessageId::kTokenPassingPdu, Pdu(1));
  exchange(MessageId::kTokenPassingPdu, Pdu(3));
  exchange(MessageId::kTokenPassingPdu, Pdu(48));
  exchange(MessageId::kSessionClose, {});
  // Stops here if any exchange went unanswered, as the lambda could not stop the test itself.
  ASSERT_FALSE(HasFatalFailure());

  const auto path = std::filesystem::temp_directory_path() /
                    ("hartip_tshark_" + std::to_string(::getpid()) + ".pcap");
  {
    // The block ends the writer before the file is read back.
    hartip::CaptureFile writer(path.string());
    for (const auto& [to_server, bytes] : packets) {
      // Requests are written as going to the device, replies as coming from it, all over TCP.
      writer.Message(to_server ? hartip::CaptureDirection::kToDevice
                               : hartip::CaptureDirection::kFromDevice,
                     hartip::CaptureTransport::kTcp, bytes);
    }
  }
  // Our own reader finds the same messages in the file.
  const auto reread = hartip::ReadCapture(path);
  // Our reader must give back the same number of messages, each byte for byte.
  ASSERT_EQ(reread.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(reread[i].bytes, packets[i].second);

  const std::vector<std::string> fields = {"hart_ip.message_type",
                                           "hart_ip.message_id",
                                           "hart_ip.transaction_id",
                                           "hart_ip.msg_length",
                                           "hart_ip.status",
                                           "hart_ip.pt.command",
                                           "hart_ip.pt.response_code",
                                           "hart_ip.pt.device_status",
                                           "hart_ip.session_init.inactivity_close_timer",
                                           "hart_ip.error.error_code",
                                           "hart_ip.data"};
  // `-d` has tshark decode TCP port 5094 as HART-IP; each `-e` adds one field to the JSON.
  std::string command = "tshark -r '" + path.string() + "' -d tcp.port==5094,hart_ip -T json";
  for (const auto& f : fields) command += " -e " + f;
  const nlohmann::json doc = nlohmann::json::parse(Shell(command + " 2>/dev/null"));
  std::filesystem::remove(path);
  // One JSON entry per packet, in the order written.
  ASSERT_EQ(doc.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& layers = doc[i]["_source"]["layers"];
    // An absent field reads as nullopt; base 0 accepts tshark's hex values as well as decimal.
    auto field = [&](const std::string& name) -> std::optional<long> {
      if (!layers.contains(name)) return std::nullopt;
      return std::stol(layers[name][0].get<std::string>(), nullptr, 0);
    };
    const Message m = hartip::Decode(packets[i].second);
    EXPECT_EQ(field("hart_ip.message_type"), static_cast<long>(m.header.type));
    EXPECT_EQ(field("hart_ip.message_id"), static_cast<long>(m.header.id));
    EXPECT_EQ(field("hart_ip.transaction_id"), m.header.sequence);
    EXPECT_EQ(field("hart_ip.msg_length"), m.header.byte_count);
    EXPECT_EQ(field("hart_ip.status"), m.header.status);
    if (m.header.id == MessageId::kSessionInitiate) {
      EXPECT_EQ(field("hart_ip.session_init.inactivity_close_timer"),
                hartip::DecodeSessionInitiate(m.body).inactivity_ms);
    }
    if (m.header.type == MessageType::kError) {  // its one-byte code, no missing data
      ASSERT_EQ(m.body.size(), 1u);
      EXPECT_EQ(field("hart_ip.error.error_code"), m.body[0]);
      EXPECT_FALSE(layers.contains("hart_ip.data"));
      continue;
    }
    if (m.header.id != MessageId::kTokenPassingPdu) {
      // Messages without a PDU must carry no command field.
      EXPECT_FALSE(field("hart_ip.pt.command"));
      continue;
    }
    const hart::Frame f = hart::Decode(m.body);
    EXPECT_EQ(field("hart_ip.pt.command"), f.command);
    // Only reply frames carry a response code and device status.
    if (f.reply) {
      EXPECT_EQ(field("hart_ip.pt.response_code"), f.response_code);
      EXPECT_EQ(field("hart_ip.pt.device_status"), f.device_status);
    } else {
      EXPECT_FALSE(field("hart_ip.pt.response_code"));
    }
  }
}

// --- ddhost serve and scan ------------------------------------------------------------

// `ddhost serve` as a child process: started on a free port, stopped with
// SIGTERM when the test is done with it.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& ddhost) {
    int out[2];
    // The pipe carries the child's standard output back to the test.
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    // In the child, standard output becomes the pipe's write end; `_exit(127)` ends it if exec
    // fails, without running the test's own cleanup.
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(ddhost.c_str(), ddhost.c_str(), "serve", "--listen", "127.0.0.1:0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the parent's write end lets a read see end of file once the child exits.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~ServeProcess() {
    // A child not yet stopped by the test is stopped here.
    if (pid_ > 0) Stop();
    if (out_) fclose(out_);
  }
  // The next line it prints; empty at its end.
  std::string Line() {
    char line[512] = {};
    // At most 511 characters per call; end of file or a closed stream gives the empty string.
    return out_ && fgets(line, sizeof line, out_) ? line : "";
  }
  // SIGTERM, then its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // -1 keeps the destructor from signalling a process already waited for.
    pid_ = -1;
    // -1 when the child ended by a signal rather than exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(HartIpDdhost, ServeAnswersReadAndScan) {
  const std::string ddhost = DDHOST_EXECUTABLE;
  // A registry of its own per process, handed to each command through DDHOST_REGISTRY, keeps the
  // test apart from any other registry.
  const auto registry =
      std::filesystem::temp_directory_path() / ("hartip_registry_" + std::to_string(::getpid()));
  std::filesystem::create_directories(registry);
  const std::string env = "DDHOST_REGISTRY='" + registry.string() + "' ";
  ServeProcess serve(ddhost);
  // The first line serve prints holds the address it listens on.
  const std::string banner = serve.Line();
  const auto colon = banner.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << banner;
  const std::string port = std::to_string(std::stoi(banner.substr(colon + 10)));
  const std::string url = "hartip://127.0.0.1:" + port;
  const std::string component = std::string(" --component '") + TVX_COMPONENT_LIBRARY + "' ";

  int status = -1;
  // The in-process simulated meter's output is the reference for both HART-IP runs.
  const std::string sim = Shell(env + ddhost + component + "--device sim read tag 2>&1", &status);
  EXPECT_EQ(status, 0) << sim;
  for (const std::string& device : {url, url + "?udp"}) {
    SCOPED_TRACE(device);
    const std::string over_ip =
        Shell(env + ddhost + component + "--device '" + device + "' read tag 2>&1", &status);
    EXPECT_EQ(status, 0) << over_ip;
    // Over TCP and over UDP the output must match the in-process run exactly.
    EXPECT_EQ(over_ip, sim);
  }

  // The in-process meter answers at once, so the whole range is quick there;
  // over HART-IP every silent address costs the timeout, so only address 0.
  const std::string expected_identity =
      "manufacturer " + std::to_string(device::SimulatedMeter::kManufacturerId) + ", device type " +
      std::to_string(device::SimulatedMeter::kDeviceType);
  std::string scan = Shell(env + ddhost + " scan --device sim 2>&1", &status);
  EXPECT_EQ(status, 0) << scan;
  // The in-process scan covers addresses 0 to 15 and finds one device.
  EXPECT_NE(scan.find("1 device answered at addresses 0 to 15"), std::string::npos) << scan;
  // Over UDP only address 0 is scanned, with the generous bound.
  scan = Shell(env + ddhost + " scan --device '" + url + "?udp' --to 0 --timeout-ms 20000 2>&1",
               &status);
  EXPECT_EQ(status, 0) << scan;
  EXPECT_NE(scan.find("address  0: " + expected_identity), std::string::npos) << scan;
  // Nothing registered: the library built beside ddhost describes the meter,
  // and scan names it as every command would choose it.
  EXPECT_NE(scan.find("            component Vantrel / 33 / V2.04.00 DD revision 1 ("),
            std::string::npos)
      << scan;
  // The summary counts the one device found.
  EXPECT_NE(scan.find("1 device answered"), std::string::npos) << scan;
  // A device nothing describes is named as generic mode.
  scan = Shell(env + ddhost + " scan --device sim:hart7 --to 0 2>&1", &status);
  // A hart7 simulated device has no component, and scan says it falls back to generic mode.
  EXPECT_EQ(status, 0) << scan;
  EXPECT_NE(scan.find("no component registered: generic mode"), std::string::npos) << scan;

  // With the component registered, scan names it.
  Shell(env + ddhost + " register '" + TVX_COMPONENT_LIBRARY + "' 2>&1", &status);
  // Registering must succeed before the scan that relies on it.
  ASSERT_EQ(status, 0);
  scan = Shell(env + ddhost + " scan --device '" + url + "' --to 0 --timeout-ms 20000 2>&1",
               &status);
  EXPECT_EQ(status, 0) << scan;
  // The scan names the registered library by its path, and generic mode is gone.
  EXPECT_NE(scan.find(TVX_COMPONENT_LIBRARY), std::string::npos) << scan;
  EXPECT_EQ(scan.find("generic mode"), std::string::npos) << scan;

  // A port that is not a number is refused with a nonzero status and a message that starts with
  // the tool's error prefix.
  const std::string bad = Shell(ddhost + " --device hartip://127.0.0.1:x read tag 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(bad.rfind("ddhost: error: ", 0), 0u) << bad;

  // Stopped on request, saying so.
  EXPECT_EQ(serve.Stop(), 0);
  // After SIGTERM serve prints its last line and exits with status 0.
  EXPECT_EQ(serve.Line(), "stopped\n");
  // The registry directory and all it holds are removed.
  std::filesystem::remove_all(registry);
}

}  // namespace

// The direct PDU and the read audit log: their bodies both ways, malformed
// ones refused, and a server that answers them to the real client.
#include <gtest/gtest.h>

#include "hartip/bodies.h"
#include "hartip/client.h"
#include "hartip_support.h"

namespace {

using hartip::Bytes;
using hartip_test::OpenSession;
using hartip_test::Raw;
using hartip_test::Served;

TEST(HartIpBodies, DirectPduRoundTripsAndRefusesWhatOverruns) {
  const std::vector<hartip::DirectCommand> commands{{0, {}}, {48, {}}, {1027, {1, 2, 3}}};
  const Bytes request = hartip::EncodeDirectRequest(commands);
  // The request encoding traced: two leading zero bytes, then for each command a big-endian
  // two-byte number, a one-byte length and the data. So 1027 becomes 0x04 0x03, followed by length
  // 3 and bytes 1, 2, 3, fourteen bytes in all.
  EXPECT_EQ(request, (Bytes{0, 0, 0, 0, 0, 0, 48, 0, 0x04, 0x03, 3, 1, 2, 3}));
  const auto back = hartip::DecodeDirectRequest(request);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].command, 1027);
  EXPECT_EQ(back[2].data, (Bytes{1, 2, 3}));

  // device_status 0x40 and extended_status 0x08 appear once for the whole reply, while each result
  // has its own command, response code and data. Result 1 has code 9 and no data, so an empty
  // payload must also survive the round trip.
  hartip::DirectReply reply{0x40, 0x08, {{1, 0, {0x13, 0x41, 0x48, 0, 0}}, {35, 9, {}}}};
  const Bytes encoded = hartip::EncodeDirectReply(reply);
  const auto decoded = hartip::DecodeDirectReply(encoded);
  EXPECT_EQ(decoded.device_status, 0x40);
  EXPECT_EQ(decoded.extended_status, 0x08);
  ASSERT_EQ(decoded.results.size(), 2u);
  EXPECT_EQ(decoded.results[0].data, reply.results[0].data);
  EXPECT_EQ(decoded.results[1].response_code, 9);

  // The bad requests are: empty; two header bytes with no command; a command number with no length
  // byte; a length of 4 over only two bytes; and one stray byte after a complete command 0. Their
  // sizes 0, 2, 4, 7 and 6 differ, so streaming bad.size() names the failing case.
  const Bytes bad_requests[] = {
      {}, {0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1, 4, 1, 2}, {0, 0, 0, 0, 0, 0}};
  for (const Bytes& bad : bad_requests) {
    EXPECT_THROW(hartip::DecodeDirectRequest(bad), hartip::HartIpError) << bad.size();
  }
  // These replies stop short of a full header or of the bytes their results call for. Sizes 1, 5,
  // 7 and 4 tell the cases apart when one is wrongly accepted.
  const Bytes bad_replies[] = {{0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 3, 0, 7}, {0, 0, 0, 1}};
  for (const Bytes& bad : bad_replies) {
    EXPECT_THROW(hartip::DecodeDirectReply(bad), hartip::HartIpError) << bad.size();
  }
}

TEST(HartIpBodies, AuditLogRoundTripsAndRefusesWhatItCannotHold) {
  hartip::AuditLog log;
  log.start = 3;
  log.power_up = 1797260000;
  hartip::AuditRecord r;
  r.ipv4 = {127, 0, 0, 1};
  r.client_port = 40000;
  r.server_port = 5094;
  r.connected = 1797260100;
  // Two flags are or-ed together to check that combined status bits survive the round trip.
  r.status = hartip::audit::kInsecure | hartip::audit::kTimedOut;
  r.requests = 82;
  r.responses = 81;
  r.publishes = 7;
  // Two identical records make the body exactly the header plus two fixed-size records, which the
  // size check below relies on.
  log.records = {r, r};
  const Bytes body = hartip::EncodeAuditLog(log);
  EXPECT_EQ(body.size(), hartip::kAuditHeaderSize + 2 * hartip::kAuditRecordSize);
  const auto back = hartip::DecodeAuditLog(body);
  EXPECT_EQ(back.start, 3);
  EXPECT_EQ(back.power_up, log.power_up);
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[1].ipv4, r.ipv4);
  // disconnected is never set here, so its default travels through encode and decode as -1. This
  // is the same value the server reports for a session still open.
  EXPECT_EQ(back.records[1].disconnected, -1);
  EXPECT_EQ(back.records[1].status, r.status);
  EXPECT_EQ(back.records[1].requests, 82u);
  EXPECT_EQ(back.records[1].responses, 81u);
  EXPECT_EQ(back.records[1].publishes, 7u);

  // Dropping one byte leaves the last record short, and the whole body must be refused rather than
  // decoded as one record.
  EXPECT_THROW(hartip::DecodeAuditLog(Bytes(body.begin(), body.end() - 1)), hartip::HartIpError);
  Bytes other_size = body;
  // The test depends on byte 21 of the header holding the record size. Any size but the fixed one
  // is refused rather than stepped over.
  other_size[21] = 57;  // records of 57 bytes
  EXPECT_THROW(hartip::DecodeAuditLog(other_size), hartip::HartIpError);
  EXPECT_THROW(hartip::DecodeAuditRequest(Bytes{1}), hartip::HartIpError);
  EXPECT_THROW(hartip::DecodeAuditRequest(Bytes{1, 2, 3}), hartip::HartIpError);
}

// The meter's answers to commands 0, 1 and 48 in one message, as the same
// commands give them one at a time.
TEST(HartIpV2, ADirectPduRunsEveryCommandInOrder) {
  Served served;
  hartip::Client client(served.Url(false));
  // Command 250 is included so that an unimplemented command gets its own result with a response
  // code, while the other commands still run.
  const std::vector<hartip::DirectCommand> commands{{0, {}}, {1, {}}, {48, {}}, {250, {}}};
  const auto reply = client.Direct(commands);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->results.size(), 4u);
  // Only the first three are compared with single transactions. Each is sent alone to short
  // address 0, and its decoded response code and data must match the batched result at the same
  // index, which shows the order is kept.
  for (std::size_t i = 0; i < 3; ++i) {
    hart::Frame request;
    request.address = hart::Address::Short(0);
    request.command = static_cast<std::uint8_t>(commands[i].command);
    const auto one = client.Transact(hart::Encode(request, 0));
    ASSERT_TRUE(one);
    const hart::Frame frame = hart::Decode(*one);
    EXPECT_EQ(reply->results[i].command, commands[i].command);
    EXPECT_EQ(reply->results[i].response_code, frame.response_code) << i;
    if (i != 1)
      EXPECT_EQ(reply->results[i].data, frame.data) << i;  // command 1's PV moves
    else
      EXPECT_EQ(reply->results[i].data.size(), frame.data.size());
  }
  EXPECT_EQ(reply->results[3].response_code, 64);  // not implemented
}

// A direct PDU that does not decode gets a NAK; the session goes on.
TEST(HartIpV2, AMalformedDirectPduIsRefusedAndTheSessionKept) {
  Served served;
  Raw raw(false, served.server->Port());
  ASSERT_EQ(OpenSession(raw).header.status, hartip::status::kSuccess);
  // Command 1 declares 9 data bytes but carries only 1, so the server answers with a NAK and
  // kTooFewDataBytes instead of a response.
  const auto nak = raw.Exchange(hartip::Encode(
      hartip::MessageType::kRequest, hartip::MessageId::kDirectPdu, 7, 0, Bytes{0, 0, 0, 1, 9, 1}));
  EXPECT_EQ(nak.header.type, hartip::MessageType::kNak);
  EXPECT_EQ(nak.header.status, hartip::status::kTooFewDataBytes);
  // A keep-alive sent after the NAK still gets a response, showing the malformed PDU did not close
  // the session.
  const auto alive =
      raw.Exchange(hartip::Encode(hartip::MessageType::kRequest, hartip::MessageId::kKeepAlive, 8));
  EXPECT_EQ(alive.header.type, hartip::MessageType::kResponse);
}

// Short requests whose replies together pass the largest message: "message
// too long", nothing else sent, the session kept.
TEST(HartIpV2, ADirectPduWhoseReplyWouldBeTooLongIsAnsweredSo) {
  Served served;
  Raw raw(false, served.server->Port());
  ASSERT_EQ(OpenSession(raw).header.status, hartip::status::kSuccess);
  // Eighty command-0 requests encode to only 2 + 80 * 3 = 242 bytes, yet their replies together
  // pass the largest message. The server then answers kMessageTooLong with an empty body instead
  // of sending partial results.
  const std::vector<hartip::DirectCommand> many(80, hartip::DirectCommand{0, {}});
  const auto answer =
      raw.Exchange(hartip::Encode(hartip::MessageType::kRequest, hartip::MessageId::kDirectPdu, 7,
                                  0, hartip::EncodeDirectRequest(many)));
  EXPECT_EQ(answer.header.status, hartip::status::kMessageTooLong);
  EXPECT_TRUE(answer.body.empty());
  // Twenty fit.
  const std::vector<hartip::DirectCommand> some(20, hartip::DirectCommand{0, {}});
  // The same session then accepts twenty requests, so the refusal left it usable and the limit
  // lies between 20 and 80 commands.
  const auto fits =
      raw.Exchange(hartip::Encode(hartip::MessageType::kRequest, hartip::MessageId::kDirectPdu, 8,
                                  0, hartip::EncodeDirectRequest(some)));
  EXPECT_EQ(fits.header.status, hartip::status::kSuccess);
  EXPECT_EQ(hartip::DecodeDirectReply(fits.body).results.size(), 20u);
}

// Each session initiate is a record: who, when, how it ended and what it
// carried; a start beyond the records gives the last one.
TEST(HartIpV2, TheAuditLogRecordsEverySession) {
  hartip::ServerOptions options;
  // A fixed wall clock puts power_up, connected and disconnected all on the same second, so each
  // can be checked exactly.
  options.wall_now = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797260000));
  };
  Served served(options);
  {
    // The scope destroys the first client and ends its session. SessionsBecome(0) then waits until
    // the server holds no session, so the record has its disconnect time before the log is read.
    hartip::Client first(served.Url(false));
    hart::Frame request;
    request.address = hart::Address::Short(0);
    for (int i = 0; i < 3; ++i) first.Transact(hart::Encode(request, 0));
  }
  ASSERT_TRUE(served.SessionsBecome(0));
  hartip::Client reader(served.Url(false));
  std::uint8_t status = 0xFF;
  // Asking for 10 records from start 0 while only 2 exist returns the 2 with kSetToNearest rather
  // than failing.
  const auto log = reader.ReadAuditLog(0, 10, &status);
  ASSERT_TRUE(log);
  EXPECT_EQ(status, hartip::status::kSetToNearest);  // 10 asked, 2 held
  EXPECT_EQ(log->power_up, 1797260000);
  ASSERT_EQ(log->records.size(), 2u);
  const auto& done = log->records[0];
  EXPECT_EQ(done.ipv4, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(done.server_port, served.server->Port());
  EXPECT_NE(done.client_port, 0);
  EXPECT_EQ(done.connected, 1797260000);
  EXPECT_EQ(done.disconnected, 1797260000);
  // The count is 3, matching the three Transact calls made in the first session.
  EXPECT_EQ(done.requests, 3u);
  EXPECT_EQ(done.responses, 3u);
  // A session opened through Url(false) is recorded as kInsecure, and ending it by closing the
  // client sets no timed-out flag.
  EXPECT_EQ(done.status, hartip::audit::kInsecure);
  EXPECT_EQ(log->records[1].disconnected, -1);  // the reader's, still open
  // Start 200 lies past both records, so the server moves it to index 1, the last record, and
  // returns only that one with kSetToNearest.
  const auto last = reader.ReadAuditLog(200, 1, &status);
  ASSERT_TRUE(last);
  EXPECT_EQ(status, hartip::status::kSetToNearest);
  EXPECT_EQ(last->start, 1);
  EXPECT_EQ(last->records.size(), 1u);
}

}  // namespace

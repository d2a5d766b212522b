// Reads batched into direct PDUs in a version-2 session: the same replies and
// the same upload as token-passing PDUs in the clear, in fewer messages; what
// is not for the server's own device still goes as token-passing PDUs.
#include <atomic>
#include <map>

#include "component/dd_data_model.h"
#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "hartip_support.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"

namespace hartip_test {
namespace {

hartip::Psk TestKey() {
  hartip::Psk psk;
  psk.identity = "ddhost-direct-test";
  for (int i = 0; i < 16; ++i) psk.key.push_back(static_cast<std::uint8_t>(0x31 + i * 5));
  return psk;
}

// Messages the client sent, by message id.
struct Counted {
  std::shared_ptr<std::map<MessageId, int>> sent = std::make_shared<std::map<MessageId, int>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  void Watch(hartip::ClientOptions& o) const {
    o.observe = [sent = sent, mutex = mutex](bool to_server, std::span<const std::uint8_t> m) {
      if (!to_server || m.size() < hartip::kHeaderSize) return;
      std::lock_guard lock(*mutex);
      ++(*sent)[static_cast<MessageId>(m[2])];
    };
  }
  int operator[](MessageId id) const {
    std::lock_guard lock(*mutex);
    const auto it = sent->find(id);
    return it == sent->end() ? 0 : it->second;
  }
};

struct Secured {
  explicit Secured(bool secure) : served(Options(secure)) {
    hartip::ClientOptions o;
    o.timeout = 2000ms;
    if (secure) o.psk = TestKey();
    counted.Watch(o);
    client = std::make_unique<hartip::Client>(served.Url(false), o);
  }
  static hartip::ServerOptions Options(bool secure) {
    hartip::ServerOptions o;
    if (secure) o.psk = TestKey();
    return o;
  }
  Served served;
  Counted counted;
  std::unique_ptr<hartip::Client> client;
};

Bytes Request(hart::Address address, std::uint8_t command, Bytes data = {}) {
  hart::Frame f;
  f.address = address;
  f.command = command;
  f.data = std::move(data);
  return hart::Encode(f, 0);
}

const hart::Address kMeter = hart::Address::Long(device::SimulatedMeter::kManufacturerId,
                                                 device::SimulatedMeter::kDeviceType, 0x00A1B2);

TEST(HartIpDirect, ReadsForTheServersDeviceGoInBatchesWithTheReplyFramesOfTokenPassing) {
  Secured secure(true);
  Served clear_served;
  hartip::Client clear(clear_served.Url(false));
  // Eleven reads of values that stay put, one to the short address: two
  // direct PDUs (eight and three) after the one that asks for command 0.
  std::vector<Bytes> requests = {Request(hart::Address::Short(0), 0)};
  for (const std::uint8_t command : {0, 7, 8, 12, 13, 14, 15, 16, 20, 48}) {
    requests.push_back(Request(kMeter, command));
  }
  ASSERT_GE(secure.client->InFlight(), 8);
  const auto direct = secure.client->TransactAll(requests);
  const auto token_passing = clear.TransactAll(requests);
  ASSERT_EQ(direct.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(direct[i].has_value());
    ASSERT_TRUE(token_passing[i].has_value());
    const hart::Frame a = hart::Decode(*direct[i]);
    const hart::Frame b = hart::Decode(*token_passing[i]);
    EXPECT_TRUE(a.reply);
    EXPECT_EQ(a.command, b.command);
    EXPECT_TRUE(a.address.SameDevice(b.address));
    EXPECT_EQ(a.address.is_long, b.address.is_long);
    EXPECT_EQ(a.response_code, b.response_code);
    EXPECT_EQ(a.data, b.data);
  }
  EXPECT_EQ(secure.counted[MessageId::kDirectPdu], 3);
  EXPECT_EQ(secure.counted[MessageId::kTokenPassingPdu], 0);
}

TEST(HartIpDirect, RequestsForOtherDevicesAndOneAtATimeGoAsTokenPassing) {
  Secured secure(true);
  // A device the server does not have: no answer, after the one read that
  // went direct.
  const std::vector<Bytes> requests = {Request(kMeter, 13),
                                       Request(hart::Address::Long(0x11, 0x22, 0x334455), 13)};
  secure.client->SetTimeout(300ms);
  const auto replies = secure.client->TransactAll(requests);
  ASSERT_TRUE(replies[0].has_value());
  EXPECT_EQ(hart::Decode(*replies[0]).command, 13);
  EXPECT_FALSE(replies[1].has_value());
  EXPECT_EQ(secure.counted[MessageId::kDirectPdu], 2);  // command 0, then the read
  EXPECT_GE(secure.counted[MessageId::kTokenPassingPdu], 1);
  // A single request is a token-passing PDU.
  const int before = secure.counted[MessageId::kTokenPassingPdu];
  ASSERT_TRUE(secure.client->Transact(Request(kMeter, 13)).has_value());
  EXPECT_EQ(secure.counted[MessageId::kTokenPassingPdu], before + 1);
}

TEST(HartIpDirect, AClearSessionNeverSendsThem) {
  Secured clear(false);
  const std::vector<Bytes> requests = {Request(kMeter, 13), Request(kMeter, 12)};
  EXPECT_EQ(clear.client->InFlight(), 1);
  const auto replies = clear.client->TransactAll(requests);
  EXPECT_TRUE(replies[0] && replies[1]);
  EXPECT_EQ(clear.counted[MessageId::kDirectPdu], 0);
}

// The whole upload through direct PDUs gives every value a clear session gives.
TEST(HartIpDirect, AnUploadGivesTheSameValuesAsInTheClear) {
  struct Upload {
    explicit Upload(hartip::Client& client) {
      k.Register(std::make_shared<tvx::component::DDDataModel>());
      master = std::make_unique<kernel::HartMaster>(k, client);
      report = master->Upload();
    }
    kernel::ReferenceKernel k;
    std::unique_ptr<kernel::HartMaster> master;
    kernel::HartMaster::UploadReport report;
  };
  Secured secure(true);
  Secured clear(false);
  const Upload a(*secure.client);
  const Upload b(*clear.client);
  EXPECT_EQ(a.report.failed, 0) << (a.report.problems.empty() ? "" : a.report.problems[0]);
  EXPECT_EQ(a.report.commands, b.report.commands);
  int compared = 0;
  for (const auto& item : b.k.Items()) {
    if (item.kind != host::ItemKind::Variable) continue;
    SCOPED_TRACE(item.name);
    EXPECT_EQ(a.k.Value(item.name), b.k.Value(item.name));
    if (!b.k.Value(item.name).IsEmpty()) ++compared;
  }
  EXPECT_GT(compared, 50);
  EXPECT_GT(secure.counted[MessageId::kDirectPdu], 5);
  EXPECT_LT(secure.counted[MessageId::kDirectPdu] + secure.counted[MessageId::kTokenPassingPdu],
            clear.counted[MessageId::kTokenPassingPdu] / 2);
}

}  // namespace
}  // namespace hartip_test

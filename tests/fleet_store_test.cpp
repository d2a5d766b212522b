// Readings into the history store: a poll of a gateway for a fixed count of
// cycles leaves every reading in the store exactly once with its value, and
// the sink commits whole batches only.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "ddhost_tool.h"
#include "fleet/poller.h"
#include "fleet/store_sink.h"
#include "fleet/targets.h"
#include "gateway_server.h"

namespace {

using tvx::testing::TempDir;

// Waits for `done`, checking every millisecond, at most 10 s.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Every reading the poller gave, by device, variable and cycle.
class Kept final : public fleet::ReadingSink {
 public:
  void OnReading(const fleet::Reading& r) override {
    ++count;
    by_key[{r.device, r.variable, static_cast<std::int64_t>(r.cycle)}] = r;
  }
  std::size_t count = 0;
  std::map<std::tuple<std::string, std::string, std::int64_t>, fleet::Reading> by_key;
};

TEST(FleetStore, EveryReadingOfAPollIsStoredOnce) {
  constexpr int kDevices = 6;
  constexpr std::uint64_t kCycles = 4;
  GatewayServer gs(kDevices);
  const auto expansion = fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), static_cast<std::size_t>(kDevices));
  TempDir dir;
  const std::string path = (dir.path() / "history.db").string();
  store::Store history(path);
  // A batch that does not divide the count, so the last one is partly full.
  fleet::StoreSink stored(history, {7, std::chrono::minutes(10)});
  Kept kept;
  fleet::FanOut out;
  out.Add(kept);
  out.Add(stored);
  fleet::PollOptions options;
  options.period = std::chrono::milliseconds(20);
  options.cycles = kCycles;
  options.commands = {3};
  options.timeout = std::chrono::milliseconds(10000);  // a bound, not a wait
  fleet::Poller poller(expansion.targets, options, out);
  poller.Run();
  stored.Flush();

  ASSERT_EQ(kept.count, kDevices * kCycles * 4);  // loop current and PV, SV, TV
  ASSERT_EQ(kept.by_key.size(), kept.count) << "the poller gave a reading twice";
  EXPECT_EQ(stored.Written(), kept.count);
  const auto rows = store::Store(path).Readings("");
  ASSERT_EQ(rows.size(), kept.count);
  std::map<std::tuple<std::string, std::string, std::int64_t>, int> seen;
  for (const auto& row : rows) {
    const auto key = std::make_tuple(row.device, row.variable, row.cycle);
    SCOPED_TRACE(row.device + " " + row.variable + " " + std::to_string(row.cycle));
    EXPECT_EQ(++seen[key], 1) << "stored twice";
    const auto it = kept.by_key.find(key);
    ASSERT_NE(it, kept.by_key.end()) << "stored but never read";
    const fleet::Reading& r = it->second;
    EXPECT_EQ(row.value, r.value);
    EXPECT_EQ(row.unit_code, r.unit_code);
    EXPECT_EQ(row.unit, r.unit);
    EXPECT_EQ(row.device_status, r.device_status);
    EXPECT_EQ(row.response_code, r.response_code);
    EXPECT_EQ(row.time, fleet::IsoTime(r.time));
  }
  EXPECT_EQ(store::Store(path).Readings("gw/3").size(), kCycles * 4);
}

// Readings reach the store a whole batch at a time: another connection sees
// none of a batch until it is full, then all of it; Flush writes the rest.
TEST(FleetStore, BatchesAreCommittedWhole) {
  TempDir dir;
  const std::string path = (dir.path() / "history.db").string();
  store::Store history(path);
  store::Store other(path);
  fleet::StoreSink stored(history, {3, std::chrono::minutes(10)});
  fleet::Reading r;
  r.device = "gw/1";
  r.variable = "pv";
  const std::size_t expected_after[] = {0, 0, 3, 3, 3, 6, 6};
  for (std::size_t i = 0; i < std::size(expected_after); ++i) {
    r.cycle = i;
    r.value = 0.5 * static_cast<double>(i);
    stored.OnReading(r);
    // The writer thread commits a full batch soon after; a part never.
    ASSERT_TRUE(Eventually([&] { return stored.Written() == expected_after[i]; }));
    EXPECT_EQ(other.Readings("").size(), expected_after[i]) << "after reading " << i + 1;
  }
  stored.Flush();
  const auto rows = other.Readings("gw/1");
  ASSERT_EQ(rows.size(), std::size(expected_after));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].value, 0.5 * static_cast<double>(i));
  EXPECT_THROW(fleet::StoreSink(history, {0, std::chrono::seconds(1)}), std::invalid_argument);
}

// A reading waits at most the sink's delay, also when no other reading comes
// after it (a slow poll): a timer writes it, not the next reading.
TEST(FleetStore, AReadingIsStoredWithinTheDelayWithoutAnotherOne) {
  TempDir dir;
  const std::string path = (dir.path() / "history.db").string();
  store::Store history(path);
  store::Store other(path);
  fleet::StoreSink stored(history, {500, std::chrono::milliseconds(50)});
  fleet::Reading r;
  r.device = "gw/1";
  r.variable = "pv";
  stored.OnReading(r);
  ASSERT_TRUE(Eventually([&] { return other.Readings("").size() == 1; }));
  EXPECT_EQ(stored.Written(), 1u);
}

}  // namespace
// The history read back as an auditor reads it: for every change who made
// it (user, face), what (variable, old and new value, unit), when, on which
// device (manufacturer, device type, device id, tag), how (the command, the
// method run it belonged to) and why; and the filters that find it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ddhost_tool.h"
#include "store/store.h"

namespace {

using nlohmann::json;
using tvx::testing::TempDir;

class Auditor : public ::testing::Test {
 protected:
  std::string Store() const { return (dir.path() / "history.db").string(); }
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(dir.path(), args, with_stderr);
  }
  json Entries(const std::string& filters = "") {
    auto [status, out] = Run("history --json " + filters, false);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out, nullptr, false)["entries"];
  }
  TempDir dir;
};

TEST_F(Auditor, EveryChangeSaysWhoWhatWhenWhereHowAndWhy) {
  auto [ws, wout] = Run("write flow_damping_value=3 --reason 'damping for the new pump'");
  ASSERT_EQ(ws, 0) << wout;
  std::ofstream(dir.path() / "loop.txt") << "ok\nchoose 0\nok\nchoose End\nok\n";
  auto [rs, rout] = Run("run loop_test --script " + (dir.path() / "loop.txt").string() +
                        " --reason 'loop check'");
  ASSERT_EQ(rs, 0) << rout;
  // Refused by its validity: recorded, and nothing was sent.
  auto [vs, vout] = Run("run dac_trim --set write_protect=1 --script " +
                        (dir.path() / "loop.txt").string());
  ASSERT_EQ(vs, 1) << vout;

  const json entries = Entries();
  ASSERT_GE(entries.size(), 4u) << entries.dump(2);
  const json& write = entries[0];
  EXPECT_EQ(write["kind"], "write");
  EXPECT_EQ(write["user"], store::Store::UserName());
  EXPECT_EQ(write["face"], "command line");
  EXPECT_EQ(write["reason"], "damping for the new pump");
  EXPECT_EQ(write["name"], "flow_damping_value");
  EXPECT_EQ(write["old_value"]["value"], 2.0);
  EXPECT_EQ(write["new_value"]["value"], 3.0);
  EXPECT_EQ(write["unit"], "s");
  EXPECT_EQ(write["command"], 34);
  EXPECT_EQ(write["outcome"], "acknowledged");
  EXPECT_EQ(write["device"], json({{"manufacturer_id", 17},
                                   {"device_type", 50},
                                   {"device_revision", 2},
                                   {"device_id", 0x00A1B2},
                                   {"tag", "VANTREL1"}}));
  EXPECT_FALSE(write["time"].get<std::string>().empty());

  // The method run, and the commands it sent that changed the device, as
  // writes of that run with the values they replaced.
  const json& run = entries[1];
  EXPECT_EQ(run["kind"], "method");
  EXPECT_EQ(run["name"], "loop_test");
  EXPECT_EQ(run["reason"], "loop check");
  EXPECT_EQ(run["device"]["tag"], "VANTREL1");
  EXPECT_EQ(run["outcome"], "success");
  std::vector<json> sent;
  for (const json& e : entries) {
    if (e.contains("parent") && e["parent"] == run["id"]) sent.push_back(e);
  }
  ASSERT_EQ(sent.size(), 2u) << entries.dump(2);  // fixed at 4 mA, then back to the loop
  for (const json& e : sent) {
    EXPECT_EQ(e["kind"], "write");
    EXPECT_EQ(e["command"], 40);
    EXPECT_EQ(e["reason"], "loop check");
    EXPECT_EQ(e["outcome"], "acknowledged");
    EXPECT_EQ(e["unit"], "mA");
    EXPECT_TRUE(e.contains("old_value")) << e.dump();
  }
  EXPECT_EQ(sent[0]["new_value"]["value"], 4.0);
  EXPECT_EQ(sent[1]["old_value"]["value"], 4.0);
  const json& refused = entries.back();
  EXPECT_EQ(refused["kind"], "method");
  EXPECT_EQ(refused["name"], "dac_trim");
  EXPECT_EQ(refused["outcome"], "not run");

  // The filters find them.
  EXPECT_EQ(Entries("--kind method").size(), 2u);
  EXPECT_EQ(Entries("--tag VANTREL1").size(), entries.size());
  EXPECT_EQ(Entries("--until 2000-01-01").size(), 0u);
}

// A device is told by its whole identity: two makers' devices of one id do
// not mix under --device MANUFACTURER:TYPE:ID.
TEST_F(Auditor, DevicesAreFilteredByTheirWholeIdentity) {
  {
    store::Store s(Store());
    for (int manufacturer : {17, 36}) {
      store::Entry e;
      e.kind = store::EntryKind::kUpload;
      e.device = {manufacturer, 50, 2, 0x00A1B2, "TAG" + std::to_string(manufacturer)};
      e.outcome = "read";
      s.Add(e);
    }
  }
  EXPECT_EQ(Entries("--device 0x00A1B2").size(), 2u);
  const json one = Entries("--device 17:50:0x00A1B2");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["device"]["tag"], "TAG17");
  EXPECT_EQ(Entries("--device 36:50:41394")[0]["device"]["tag"], "TAG36");
  EXPECT_EQ(Entries("--device 18:50:0x00A1B2").size(), 0u);
}

}  // namespace

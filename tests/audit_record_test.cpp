// Record first, then act: every change ddhost makes to a device is in the
// history store before it is sent, and completed with the device's answer.
// Against served meters that keep what was written: a damaged store, a
// process killed between send and reply, a device that goes silent in the
// middle of a download, and a warning the device answers with.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "ddhost_tool.h"
#include "fault_proxy.h"

namespace {

using nlohmann::json;
using tvx::testing::ChildProcess;
using tvx::testing::FaultProxy;
using tvx::testing::ServedMeter;
using tvx::testing::TempDir;

class RecordFirst : public ::testing::Test {
 protected:
  std::string Store() const { return (dir.path() / "history.db").string(); }
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(dir.path(), args, with_stderr);
  }
  json History(const std::string& args = "") {
    auto [status, out] = Run("history --json " + args, false);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out, nullptr, false);
  }
  // The value of `variable` the meter holds, read straight from it.
  json DeviceValue(const ServedMeter& meter, const std::string& variable) {
    auto [status, out] = tvx::testing::Shell("DDHOST_STORE='" + (dir.path() / "other.db").string() +
                                                 "' '" + DDHOST_EXECUTABLE + "' --device " +
                                                 meter.Url() + " read --json " + variable,
                                             false);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out, nullptr, false)["values"][variable]["value"];
  }
  // The meter's configuration saved, then `edit`ed into `name`.
  std::string Edited(const ServedMeter& meter, const std::string& name,
                     const std::function<void(json&)>& edit) {
    const std::string base = (dir.path() / "base.json").string();
    auto [status, out] = tvx::testing::Shell("DDHOST_STORE='" + (dir.path() / "other.db").string() +
                                             "' '" + DDHOST_EXECUTABLE + "' --device " +
                                             meter.Url() + " save " + base);
    EXPECT_EQ(status, 0) << out;
    std::ifstream in(base);
    json doc = json::parse(in);
    edit(doc);
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << doc.dump(2);
    return path;
  }
  TempDir dir;
};

// Configuration writes of the meter: damping (34), message (17), final
// assembly number (19), range (35).
bool ConfigurationWrite(int command) {
  return command == 34 || command == 17 || command == 19 || command == 35;
}

// A store with garbage in a page in its middle: no changing command sends
// anything, each names the store's file, and the meter keeps its values.
TEST_F(RecordFirst, ADamagedStoreStopsEveryChangeBeforeItIsSent) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  const std::string device = "--device " + meter.Url() + " ";
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Run(device + "upload").first, 0);  // several pages
  const std::string file = Edited(meter, "new.json", [](json& j) {
    j["values"]["flow_damping_value"]["value"] = 7.0;
  });
  const auto size = std::filesystem::file_size(Store());
  ASSERT_GE(size, 8u * 4096);
  {
    std::fstream f(Store(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 4096 / 2 * 4096));
    const std::string garbage(4096, '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::ofstream(dir.path() / "script.txt") << "ok\nok\n";
  const std::string commands[] = {
      "write flow_damping_value=7",
      "download " + file,
      "run loop_test --script " + (dir.path() / "script.txt").string(),
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    auto [status, out] = Run(device + command);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("history store '" + Store() + "'"), std::string::npos) << out;
    EXPECT_EQ(out.find("== method"), std::string::npos) << out;
    EXPECT_EQ(DeviceValue(meter, "flow_damping_value"), 2.0);
  }
}

// Killed while the device's answer is on its way: the write is in the
// store as sent, with its outcome unknown, and the meter did take it.
TEST_F(RecordFirst, KilledBetweenSendAndReplyLeavesTheEntrySent) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  FaultProxy proxy(meter.port(), 1, ConfigurationWrite);
  {
    ChildProcess write({DDHOST_EXECUTABLE, "--device",
                        proxy.Url("timeout-ms=60000&deadline-ms=120000"), "write",
                        "flow_damping_value=7", "--reason", "loop check"},
                       {"DDHOST_STORE=" + Store()});
    ASSERT_TRUE(proxy.WaitUntilSilent(60)) << "the write never reached the meter";
    write.Kill(SIGKILL);
  }
  const json history = History();
  ASSERT_EQ(history["entries"].size(), 1u) << history.dump(2);
  const json& w = history["entries"][0];
  EXPECT_EQ(w["kind"], "write");
  EXPECT_EQ(w["name"], "flow_damping_value");
  EXPECT_EQ(w["outcome"], "sent, outcome unknown");
  EXPECT_FALSE(w.contains("completion"));
  EXPECT_FALSE(w.contains("response_code"));
  EXPECT_EQ(w["reason"], "loop check");
  EXPECT_EQ(w["old_value"]["value"], 2.0);
  EXPECT_EQ(w["new_value"]["value"], 7.0);
  EXPECT_EQ(DeviceValue(meter, "flow_damping_value"), 7.0);
  auto [status, out] = Run("history");
  EXPECT_NE(out.find("[sent, outcome unknown]"), std::string::npos) << out;
}

// The meter takes the second write of a download and goes silent: the
// report and the history list every planned write (acknowledged, no answer
// and maybe applied, not sent), the download is closed, and no response
// code is made up for the write nobody answered.
TEST_F(RecordFirst, ADeviceSilentMidDownloadIsReportedWriteByWrite) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  const std::string file = Edited(meter, "new.json", [](json& j) {
    j["values"]["flow_damping_value"]["value"] = 5.0;
    j["values"]["message"]["value"] = "NEW MESSAGE";
    j["values"]["final_assembly_number"]["value"] = 4711;
  });
  FaultProxy proxy(meter.port(), 2, ConfigurationWrite);
  auto [status, out] = Run("--device '" + proxy.Url("timeout-ms=300&deadline-ms=1500") +
                               "' download " + file,
                           false);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("1 of 3 writes acknowledged, 1 without answer (may have been applied), 1 "
                     "not sent"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the device stopped answering"), std::string::npos) << out;
  EXPECT_NE(out.find("device not read back"), std::string::npos) << out;
  EXPECT_EQ(out.find(": 0)"), std::string::npos) << out;  // no answer is no response code 0

  const json history = History();
  std::vector<std::string> outcomes;
  json download;
  std::string second;  // the write the meter took without answering
  for (const json& e : history["entries"]) {
    if (e["kind"] == "download") download = e;
    if (e["kind"] == "write") {
      EXPECT_EQ(e["parent"], download["id"]) << e.dump();
      outcomes.push_back(e["outcome"]);
      EXPECT_EQ(e.contains("response_code"), e["outcome"] == "acknowledged") << e.dump();
      if (outcomes.size() == 2) second = e["name"];
    }
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"acknowledged", "no answer (may have been applied)",
                                                "not sent"}));
  EXPECT_EQ(download["outcome"], "device stopped answering") << download.dump();
  // The meter executed the write it did not answer.
  const json applied = DeviceValue(meter, second);
  EXPECT_TRUE(applied == 5.0 || applied == 4711 ||
              (applied.is_string() && applied.get<std::string>().rfind("NEW MESSAGE", 0) == 0))
      << second << " = " << applied;
}

// A write the device leaves unanswered shows no response code, in text and JSON.
TEST_F(RecordFirst, AWriteWithoutAnswerShowsNoResponseCode) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  FaultProxy proxy(meter.port(), 1, ConfigurationWrite);
  auto [status, out] = Run("--device '" + proxy.Url("timeout-ms=300&deadline-ms=1500") +
                               "' write --json flow_damping_value=7",
                           false);
  EXPECT_EQ(status, 1) << out;
  const json doc = json::parse(out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << out;
  EXPECT_EQ(doc["writes"][0]["answered"], false);
  EXPECT_TRUE(doc["writes"][0]["response_code"].is_null()) << out;
  const json w = History()["entries"].back();
  EXPECT_EQ(w["outcome"], "no answer (may have been applied)");
  EXPECT_FALSE(w.contains("response_code")) << w.dump();
}

// A response code the description classes as a warning is success with a
// warning, for write and download alike, on the device and in the store.
TEST_F(RecordFirst, AWarningIsSuccessWithAWarning) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  const std::string device = "--device " + meter.Url() + " ";
  // A span below the meter's minimum: taken, answered with 14 "Span too small".
  auto [status, out] = Run(device + "write flow_upper_range_value=0.2");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("warning 14: Span too small"), std::string::npos) << out;
  auto [js, jout] = Run(device + "write --json flow_upper_range_value=0.3", false);
  EXPECT_EQ(js, 0) << jout;
  const json written = json::parse(jout)["writes"][0];
  EXPECT_EQ(written["ok"], true);
  EXPECT_EQ(written["warning"], "Span too small");
  EXPECT_EQ(written["response_code"], 14);

  const std::string file = Edited(meter, "span.json", [](json& j) {
    j["values"]["flow_upper_range_value"]["value"] = 0.375;
  });
  auto [ds, dout] = Run(device + "download " + file);
  EXPECT_EQ(ds, 0) << dout;
  EXPECT_NE(dout.find("acknowledged with a warning flow_upper_range_value"), std::string::npos)
      << dout;
  std::vector<std::string> outcomes;
  const json writes = History("--kind write")["entries"];
  for (const json& e : writes) outcomes.push_back(e["outcome"]);
  EXPECT_EQ(outcomes, std::vector<std::string>(3, "acknowledged with a warning"));
  EXPECT_EQ(DeviceValue(meter, "flow_upper_range_value"), 0.375);
}

}  // namespace

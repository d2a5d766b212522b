// Configuration files a person edited, downloaded as a user would: against
// served devices that keep what was written between commands, both a meter
// its component describes and a transmitter read in generic mode.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "ddhost_tool.h"

namespace {

using nlohmann::json;
using tvx::testing::ServedMeter;
using tvx::testing::TempDir;

class HandEdit : public ::testing::Test {
 protected:
  // ddhost with this test's store and an empty registry, the built component
  // at hand; exit status and stdout + stderr.
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(
        dir.path(), "--component '" + std::string(TVX_COMPONENT_LIBRARY) + "' " + args, with_stderr);
  }
  std::string File(const std::string& name) const { return (dir.path() / name).string(); }
  json Read(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
  }
  // The writes the history store holds.
  std::size_t Writes() {
    auto [status, out] = Run("history --json", false);
    EXPECT_EQ(status, 0) << out;
    std::size_t writes = 0;
    const json history = json::parse(out);
    for (const auto& e : history.at("entries")) writes += e["kind"] == "write" ? 1 : 0;
    return writes;
  }
  TempDir dir;
};

enum class Device { kMeter, kTransmitter };

struct Edit {
  const char* what;
  Device device;
  std::function<void(json&)> edit;
  // The file as text after `edit`, for what a JSON value cannot hold (null: as dumped).
  std::function<std::string(const std::string&)> text;
  const char* variable;  // a line of the refusal names it
  const char* reason;    // and says this
};

// Whether a line of `out` names `variable` and says `reason`.
bool Says(const std::string& out, const std::string& variable, const std::string& reason) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    if (line.find(variable) != std::string::npos && line.find(reason) != std::string::npos)
      return true;
    start = end + 1;
  }
  return false;
}

// A key given twice: the first holds the device's value, the second another.
std::string Twice(const std::string& text, const std::string& name, const std::string& entry) {
  const std::string values = "\"values\": {";
  std::string out = text;
  out.insert(out.find(values) + values.size(), "\n    \"" + name + "\": " + entry + ",");
  return out;
}

// Why: every edit below passed the plan and either failed after other writes
// went, or was silently left out, bent or ignored while the report said the
// device equals the file. Each file also changes the message, which would be
// written: a file refused is refused whole, in --dry-run as in the download,
// with a message naming the variable and why, and the device keeps every
// value of the file it was saved to.
TEST_F(HandEdit, EditsTheDownloadCannotCarryOutRefuseTheWholeFile) {
  ServedMeter meter("sim");
  ServedMeter transmitter("sim:hart7");
  ASSERT_NE(meter.port(), 0);
  ASSERT_NE(transmitter.port(), 0);
  auto device = [&](Device d) {
    return "--device " + (d == Device::kMeter ? meter : transmitter).Url() + " ";
  };
  auto base = [&](Device d) { return File(d == Device::kMeter ? "meter.json" : "hart7.json"); };
  for (Device d : {Device::kMeter, Device::kTransmitter}) {
    auto [status, out] = Run(device(d) + "save " + base(d));
    ASSERT_EQ(status, 0) << out;
  }
  // The files as saved pass the plan.
  for (Device d : {Device::kMeter, Device::kTransmitter}) {
    auto [status, out] = Run(device(d) + "download --dry-run " + base(d));
    ASSERT_EQ(status, 0) << out;
  }
  const json meter_file = Read(base(Device::kMeter));
  const json damping = meter_file["values"]["flow_damping_value"];

  const Edit edits[] = {
      {"a number its field cannot carry", Device::kMeter,
       [](json& j) { j["values"]["final_assembly_number"]["value"] = -5; }, nullptr,
       "final_assembly_number", "-5 does not fit 3 unsigned bytes"},
      {"a tag of nine characters", Device::kMeter,
       [](json& j) { j["values"]["tag"]["value"] = "NINECHARS"; }, nullptr,
       "tag", "\"NINECHARS\" is longer than 8 characters"},
      {"a tag with a character packed ASCII lacks", Device::kMeter,
       [](json& j) { j["values"]["tag"]["value"] = "LINE~4"; }, nullptr,
       "tag", "character '~' has no packed-ASCII code"},
      {"a mistyped variable name", Device::kMeter,
       [&](json& j) {
         j["values"]["flow_damping_valve"] = damping;
         j["values"]["flow_damping_valve"]["value"] = 7.5;
       },
       nullptr, "flow_damping_valve", "not a variable of the component"},
      {"a changed read-only value", Device::kMeter,
       [](json& j) { j["values"]["flow_upper_sensor_limit"]["value"] = 999.0; }, nullptr,
       "flow_upper_sensor_limit", "read only: no command of the component"},
      {"a value read only in the device's state", Device::kMeter,
       [](json& j) { j["values"]["flow_sensor_serial_number"]["value"] = 4242; }, nullptr,
       "flow_sensor_serial_number", "read only now"},
      {"a key given twice", Device::kMeter, nullptr,
       [&](const std::string& text) {
         json second = damping;
         second["value"] = 7.5;
         return Twice(text, "flow_damping_value", second.dump());
       },
       "flow_damping_value", "is given twice in 'values'"},
      {"a Long where the description has a Single", Device::kMeter,
       [](json& j) {
         j["values"]["flow_damping_value"]["type"] = "Long";
         j["values"]["flow_damping_value"]["value"] = 5;
       },
       nullptr, "flow_damping_value", "the file holds a Long, the description a Single"},
      {"a setting marked dynamic", Device::kMeter,
       [](json& j) {
         j["values"]["flow_damping_value"]["value"] = 5.0;
         j["values"]["flow_damping_value"]["dynamic"] = true;
       },
       nullptr, "flow_damping_value", "marked dynamic in the file"},
      {"a tag of nine characters", Device::kTransmitter,
       [](json& j) { j["values"]["tag"]["value"] = "NINECHARS"; }, nullptr,
       "tag", "\"NINECHARS\" is longer than 8 characters"},
      {"a mistyped variable name", Device::kTransmitter,
       [](json& j) { j["values"]["pv_dampign"] = j["values"]["pv_damping"]; }, nullptr,
       "pv_dampign", "not a variable of the HART 7 universal commands"},
      {"a changed read-only value", Device::kTransmitter,
       [](json& j) { j["values"]["upper_transducer_limit"]["value"] = 999.0; }, nullptr,
       "upper_transducer_limit", "read only: no command of the HART 7 universal"},
      {"a Long where the description has a Single", Device::kTransmitter,
       [](json& j) {
         j["values"]["pv_damping"]["type"] = "Long";
         j["values"]["pv_damping"]["value"] = 3;
       },
       nullptr, "pv_damping", "the file holds a Long, the description a Single"},
      {"a setting marked dynamic", Device::kTransmitter,
       [](json& j) {
         j["values"]["pv_damping"]["value"] = 3.0;
         j["values"]["pv_damping"]["dynamic"] = true;
       },
       nullptr, "pv_damping", "marked dynamic in the file"},
      {"a key given twice", Device::kTransmitter, nullptr,
       [](const std::string& text) {
         return Twice(text, "message", R"({"type": "String", "value": "OTHER", "text": "OTHER",
                                          "label": "", "valid": true})");
       },
       "message", "is given twice in 'values'"},
  };
  int n = 0;
  for (const Edit& e : edits) {
    SCOPED_TRACE(std::string(e.what) + (e.device == Device::kMeter ? " (meter)" : " (generic)"));
    json doc = Read(base(e.device));
    doc["values"]["message"]["value"] = "WRITTEN IF APPLIED " + std::to_string(n + 1);
    if (e.edit) e.edit(doc);
    std::string text = doc.dump(2);
    if (e.text) text = e.text(text);
    const std::string path = File("edit" + std::to_string(++n) + ".json");
    std::ofstream(path) << text;

    for (const char* mode : {"--dry-run ", ""}) {
      auto [status, out] = Run(device(e.device) + "download " + mode + path);
      EXPECT_EQ(status, 1) << mode << out;
      EXPECT_TRUE(Says(out, e.variable, e.reason)) << mode << out;
      EXPECT_NE(out.find("nothing was written"), std::string::npos) << mode << out;
    }
    EXPECT_EQ(Writes(), 0u);
  }
  // Each device still equals the file it was saved to.
  for (Device d : {Device::kMeter, Device::kTransmitter}) {
    auto [status, out] = Run(device(d) + "compare " + base(d));
    EXPECT_EQ(status, 0) << out;
  }
}

// Why: read-only values that a write converts (a meter's sensor limits in its
// flow unit, a transmitter's range units and limits after a new PV unit)
// differ from the file until the unit is written back; restoring a saved
// configuration across a unit change must still apply it whole.
TEST_F(HandEdit, ASavedConfigurationIsRestoredAcrossAUnitChange) {
  struct Restore {
    const char* meter;
    const char* change;
  };
  const Restore restores[] = {
      {"sim", "flow_units=131 flow_damping_value=3"},
      {"sim:hart7", "pv_units=7 pv_damping=2"},
  };
  for (const Restore& r : restores) {
    SCOPED_TRACE(r.meter);
    ServedMeter served(r.meter);
    ASSERT_NE(served.port(), 0);
    const std::string device = "--device " + served.Url() + " ";
    auto [ss, sout] = Run(device + "save " + File("saved.json"));
    ASSERT_EQ(ss, 0) << sout;
    auto [ws, wout] = Run(device + "write " + r.change);
    ASSERT_EQ(ws, 0) << wout;
    auto [ds, dout] = Run(device + "download " + File("saved.json"));
    EXPECT_EQ(ds, 0) << dout;
    EXPECT_NE(dout.find("device now equals file\n"), std::string::npos) << dout;
    EXPECT_EQ(dout.find("refused"), std::string::npos) << dout;
    auto [cs, cout] = Run(device + "compare " + File("saved.json"));
    EXPECT_EQ(cs, 0) << cout;
  }
}

// Why: a value edited by hand keeps the text it was saved with; when the
// device refuses the write, the closing report compared the device with that
// old text ("device 2.00 s, file 2.00 s"). It shows the file's value.
TEST_F(HandEdit, TheClosingReportShowsTheEditedValue) {
  auto [ss, sout] = Run("save " + File("base.json"));
  ASSERT_EQ(ss, 0) << sout;
  json doc = Read(File("base.json"));
  ASSERT_EQ(doc["values"]["flow_damping_value"]["text"], "2.00");
  doc["values"]["flow_damping_value"]["value"] = 5.0;
  std::ofstream(File("edited.json")) << doc.dump(2);
  auto [status, out] = Run("--device 'sim?refuse-write=1:7' download " + File("edited.json"));
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Says(out, "flow_damping_value", "2.00 -> 5.00")) << out;
  EXPECT_TRUE(Says(out, "flow_damping_value", "device 2.00 s, file 5.00 s")) << out;
}

}  // namespace

// ddhost save, compare, download and history as a user runs them: against
// served simulated meters that keep what was written between commands, and
// the in-process meter with an injected refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "child_process.h"
#include "ddhost_tool.h"

namespace {

using nlohmann::json;
using tvx::testing::ChildProcess;
using tvx::testing::ServedMeter;
using tvx::testing::TempDir;

class ConfigCli : public ::testing::Test {
 protected:
  std::string Store() const { return (dir.path() / "history.db").string(); }
  // ddhost with this test's store and registry; exit status and stdout (+ stderr).
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(dir.path(), args, with_stderr);
  }
  json History() {
    auto [status, out] = Run("history --json", false);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out, nullptr, false);
  }
  // Writes `doc` edited by `edit` to `name` in the scratch folder.
  std::string Edited(const std::string& from, const std::string& name,
                     const std::function<void(json&)>& edit) {
    std::ifstream in(from);
    json doc = json::parse(in);
    edit(doc);
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << doc.dump(2);
    return path;
  }
  std::string File(const std::string& name) const { return (dir.path() / name).string(); }
  TempDir dir;
};

std::vector<json> WritesOf(const json& history) {
  std::vector<json> writes;
  for (const auto& e : history["entries"]) {
    if (e["kind"] == "write") writes.push_back(e);
  }
  return writes;
}

// Two meters with their own ids; the first configured away from its defaults,
// saved and cloned to the second: compare then shows only identity fields.
TEST_F(ConfigCli, CloneToASecondMeter) {
  ServedMeter first("sim?device-id=0x000101&tag=FIRST");
  ServedMeter second("sim?device-id=0x000202&tag=SECOND");
  ASSERT_NE(first.port(), 0);
  ASSERT_NE(second.port(), 0);
  auto [ws, wout] = Run("--device " + first.Url() +
                        " write flow_damping_value=7.5 flow_units=131 descriptor='LINE 4'");
  ASSERT_EQ(ws, 0) << wout;
  auto [ss, sout] = Run("--device " + first.Url() + " save " + File("first.json"));
  ASSERT_EQ(ss, 0) << sout;
  auto [ds, dout] = Run("--device " + second.Url() + " download --clone " + File("first.json"));
  EXPECT_EQ(ds, 0) << dout;
  EXPECT_NE(dout.find("left out descriptor: identifies one physical device (--clone)"),
            std::string::npos)
      << dout;
  EXPECT_NE(dout.find("device now equals file"), std::string::npos) << dout;

  auto [cs, cout] =
      Run("--device " + second.Url() + " compare " + File("first.json") + " --json", false);
  EXPECT_EQ(cs, 1) << cout;
  std::set<std::string> names;
  const json compared = json::parse(cout);
  for (const auto& d : compared["differences"]) names.insert(d["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"descriptor", "device_id", "tag"})) << cout;
  // The second meter kept its tag and took the configuration.
  auto [rs, rout] = Run("--device " + second.Url() + " read tag flow_units");
  EXPECT_NE(rout.find("SECOND"), std::string::npos) << rout;
  EXPECT_NE(rout.find("Cum/min"), std::string::npos) << rout;
}

// The meter refuses the second write of a download: the report names each
// outcome, the store holds the two acknowledged writes as acknowledged and
// the refused one with its code; with --stop-on-error the third is not sent,
// and listed so.
TEST_F(ConfigCli, ARefusedWriteInTheMiddle) {
  auto [ss, sout] = Run("save " + File("base.json"));
  ASSERT_EQ(ss, 0) << sout;
  const std::string file = Edited(File("base.json"), "new.json", [](json& j) {
    j["values"]["flow_damping_value"]["value"] = 5.0;
    j["values"]["message"]["value"] = "NEW MESSAGE";
    j["values"]["final_assembly_number"]["value"] = 4711;
  });
  const auto [ps, planned] = Run("download --dry-run " + file, false);
  ASSERT_EQ(ps, 0) << planned;
  const std::string& plan = planned;  // a lambda below reads it
  // The plan's order, from its lines "  VARIABLE  from -> to  (command)".
  std::vector<std::string> order;
  for (const char* name : {"flow_damping_value", "message", "final_assembly_number"}) {
    const std::size_t at = plan.find(std::string("  ") + name + " ");
    ASSERT_NE(at, std::string::npos) << plan;
    order.push_back(name);
  }
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return plan.find(std::string("  ").append(a).append(" ")) <
           plan.find(std::string("  ").append(b).append(" "));
  });

  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "--stop-on-error" : "continue");
    std::filesystem::remove(Store());
    auto [status, out] =
        Run("--device 'sim?refuse-write=2:7' download " + file + (stop ? " --stop-on-error" : ""),
            false);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("acknowledged " + order[0] + " = "), std::string::npos) << out;
    EXPECT_NE(out.find("refused " + order[1] + " = "), std::string::npos) << out;
    EXPECT_NE(out.find(": 7 In write protect mode)"), std::string::npos) << out;
    EXPECT_NE(out.find((stop ? "not sent " : "acknowledged ") + order[2] + " = "), std::string::npos)
        << out;
    EXPECT_NE(out.find(stop ? "1 of 3 writes acknowledged" : "2 of 3 writes acknowledged"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("device differs from file:\n  " + order[1]), std::string::npos) << out;

    const auto writes = WritesOf(History());
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes) {
      SCOPED_TRACE(w.dump());
      EXPECT_TRUE(w.contains("parent"));
      if (w["name"] == order[1]) {
        EXPECT_EQ(w["outcome"], "refused");
        EXPECT_EQ(w["response_code"], 7);
      } else if (stop && w["name"] == order[2]) {
        EXPECT_EQ(w["outcome"], "not sent");
        EXPECT_FALSE(w.contains("response_code"));
      } else {
        EXPECT_EQ(w["outcome"], "acknowledged");
        EXPECT_EQ(w["response_code"], 0);
      }
    }
  }
}

// Killed in the middle of a download (the third write goes unanswered, so
// the process waits there): the store holds the two writes the device
// acknowledged as acknowledged and the third as sent with its outcome
// unknown, and the device holds exactly the two.
TEST_F(ConfigCli, KilledDuringADownloadLosesNothingAcknowledged) {
  ServedMeter meter("sim?silence-write=3");
  ASSERT_NE(meter.port(), 0);
  auto [ss, sout] = Run("--device " + meter.Url() + " save " + File("base.json"));
  ASSERT_EQ(ss, 0) << sout;
  const std::string file = Edited(File("base.json"), "new.json", [](json& j) {
    j["values"]["flow_damping_value"]["value"] = 5.0;
    j["values"]["message"]["value"] = "NEW MESSAGE";
    j["values"]["final_assembly_number"]["value"] = 4711;
  });
  {
    ChildProcess download(
        {DDHOST_EXECUTABLE, "--device", meter.Url("timeout-ms=60000&deadline-ms=120000"),
         "download", file},
        {"DDHOST_STORE=" + Store(), "DDHOST_REGISTRY=" + (dir.path() / "registry").string()});
    int acknowledged = 0;
    while (acknowledged < 2) {
      const auto line = download.Line();
      ASSERT_TRUE(line) << "ddhost ended before its second write was acknowledged";
      if (line->rfind("acknowledged ", 0) == 0) ++acknowledged;
    }
    download.Kill(SIGKILL);
  }
  // The third write's entry is there when the kill came after it was
  // committed; it was never answered.
  const auto writes = WritesOf(History());
  ASSERT_GE(writes.size(), 2u);
  ASSERT_LE(writes.size(), 3u);
  std::set<std::string> recorded;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const json& w = writes[i];
    if (i == 2) {
      EXPECT_EQ(w["outcome"], "sent, outcome unknown");
      continue;
    }
    EXPECT_EQ(w["outcome"], "acknowledged");
    recorded.insert(w["name"].get<std::string>());
  }
  // The device: the recorded two changed, the third as before.
  auto [rs, rout] = Run(
      "--device " + meter.Url() + " read --json flow_damping_value message final_assembly_number",
      false);
  ASSERT_EQ(rs, 0) << rout;
  const json values = json::parse(rout)["values"];
  EXPECT_EQ(values["flow_damping_value"]["value"] == 5.0,
            recorded.count("flow_damping_value") == 1);
  EXPECT_EQ(values["message"]["value"].get<std::string>().rfind("NEW MESSAGE", 0) == 0,
            recorded.count("message") == 1);
  EXPECT_EQ(values["final_assembly_number"]["value"] == 4711,
            recorded.count("final_assembly_number") == 1);
}

// Files that cannot be trusted are refused with their message, and the
// device is left as it was (nothing written, nothing recorded as written).
TEST_F(ConfigCli, UntrustedFilesChangeNothing) {
  ServedMeter meter("sim");
  ASSERT_NE(meter.port(), 0);
  const std::string device = "--device " + meter.Url() + " ";
  auto [ss, sout] = Run(device + "save " + File("base.json"));
  ASSERT_EQ(ss, 0) << sout;
  auto changed = [](json& j) { j["values"]["flow_damping_value"]["value"] = 9.0; };
  const std::string good = Edited(File("base.json"), "good.json", changed);
  std::string text;
  {
    std::ifstream in(good);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(File("truncated.json")) << text.substr(0, text.size() - 40);
  std::ofstream(File("corrupt.json")) << "{\"format\": \"ddhost.configuration\", oops}";
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {File("truncated.json"), "cut short"},
      {File("corrupt.json"), "not valid JSON"},
      {Edited(File("base.json"), "newer.json",
              [&](json& j) {
                changed(j);
                j["format_version"] = 7;
              }),
       "format version 7 is not one this ddhost reads"},
      {Edited(File("base.json"), "other.json",
              [&](json& j) {
                changed(j);
                j["device"]["device_type"] = 51;
              }),
       "the file is of manufacturer 17, device type 51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto [status, out] = Run(device + "download " + c.file);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_TRUE(WritesOf(History()).empty());
  auto [cs, cout] = Run(device + "compare " + File("base.json"));
  EXPECT_EQ(cs, 0) << cout;
  // compare exits like diff: 2 when it cannot compare.
  auto [es, eout] = Run(device + "compare " + File("truncated.json") + " @latest");
  EXPECT_EQ(es, 2) << eout;
  EXPECT_NE(eout.find("cut short"), std::string::npos) << eout;
}

// One session's upload, two writes and a method run, each listed once with
// what it did; the method with how it ended.
TEST_F(ConfigCli, HistoryListsWhatTheSessionDid) {
  ASSERT_EQ(Run("upload").first, 0);
  auto [ws, wout] = Run("write flow_damping_value=3 low_flow_cutoff=1.5");
  ASSERT_EQ(ws, 0) << wout;
  std::ofstream(File("abort.txt")) << "ok\nabort\nok\n";
  auto [rs, rout] = Run("run loop_test --script " + File("abort.txt"));
  ASSERT_EQ(rs, 3) << rout;

  const json history = History();
  std::vector<std::string> listed;
  for (const auto& e : history["entries"]) {
    listed.push_back(e["kind"].get<std::string>() + " " + e["name"].get<std::string>() + " " +
                     e["outcome"].get<std::string>());
    EXPECT_FALSE(e["user"].get<std::string>().empty());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "upload upload read", "write flow_damping_value acknowledged",
                        "write low_flow_cutoff acknowledged", "method loop_test aborted by the user"}));
  const int method = history["entries"][3]["id"];
  auto [hs, hout] = Run("history show " + std::to_string(method) + " --json", false);
  ASSERT_EQ(hs, 0) << hout;
  EXPECT_FALSE(json::parse(hout)["completion"]["detail"]["transcript"].empty()) << hout;

  auto [ns, nout] = tvx::testing::Shell("env -u HOME -u XDG_DATA_HOME -u DDHOST_STORE '" +
                                        std::string(DDHOST_EXECUTABLE) + "' history");
  EXPECT_EQ(ns, 1) << nout;
  EXPECT_NE(nout.find("no place for the history store"), std::string::npos) << nout;
}

}  // namespace

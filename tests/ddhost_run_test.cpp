// The ddhost tool as a technician meets it: `run` with its exit codes, time
// bound, validity check and settings; values refused at the console; `read`,
// `write` and terminal-safe text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ddhost_tool.h"

namespace {

using tvx::testing::Ddhost;
using tvx::testing::TempDir;

class DdhostRunTest : public ::testing::Test {
 protected:
  // Writes `text` to a file in the scratch folder; returns its quoted path.
  std::string File(const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    return std::string("'").append((dir.path() / name).string()).append("'");
  }
  std::pair<int, std::string> Run(const std::string& args) { return Ddhost(dir.path(), args); }
  static bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
  }

  TempDir dir;
};

// Each outcome of a run has its own exit code, and the JSON says which.
TEST_F(DdhostRunTest, ExitCodesTellTheOutcomesApart) {
  struct Case {
    const char* name;
    const char* method;
    const char* script;
    const char* options;
    int code;
    const char* outcome;
  };
  const Case cases[] = {
      {"success against the simulated meter", "loop_test", "ok\nchoose 0\nok\nchoose End\nok\n",
       "", 0, "success"},
      {"the user aborts at a dialog", "loop_test", "ok\nabort\nok\n", "", 3,
       "aborted by the user"},
      {"the device refuses the first command 40", "loop_test",
       "ok\nchoose 0\nok\ndevice 40 rc=7\n", "", 4, "device failure"},
      {"the device never answers", "__TVX__ResetCCFMethod", "device 38 none\n", "", 4,
       "device failure"},
      {"leaving fixed-current mode is given up", "loop_test",
       "ok\nchoose 0\nok\nchoose End\nok\ndevice 40\ndevice 40 rc=6 always\n", "", 5,
       "gave up: the output may still be fixed"},
      {"the time bound ends a device that keeps refusing", "leave_fixed_current_mode",
       "device 40 rc=6 always\n", "--timeout 1", 6, "timed out"},
      {"abort delay ends a device that keeps refusing", "leave_fixed_current_mode",
       "device 40 rc=6 always\nabort delay\n", "", 3, "aborted by the user"},
      {"an answer the run never used", "loop_test", "ok\nchoose End\nok\nok\n", "", 1,
       "script mismatch"},
      {"a device answer the run never used", "loop_test", "ok\nchoose End\nok\ndevice 48\n", "",
       1, "script mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = File("script", c.script);
    auto [code, out] = Run(std::string("run ") + c.method + " --script " + script + " " +
                           c.options + " --json");
    EXPECT_EQ(code, c.code) << out.substr(0, 2000);
    // The document, without what ddhost says on stderr after it.
    const auto doc = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << out.substr(0, 2000);
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["exit_code"], c.code);
    EXPECT_EQ(Has(out, "ddhost: script: "), c.code == 1) << out.substr(out.rfind('}'));
  }
}

// Giving up is in the JSON transcript and said in the text output.
TEST_F(DdhostRunTest, GivingUpIsCarriedByTheTranscript) {
  const std::string script =
      File("script", "ok\nchoose 0\nok\nchoose End\nok\ndevice 40\ndevice 40 rc=6 always\n");
  auto [code, out] = Run("run loop_test --script " + script + " --json");
  ASSERT_EQ(code, 5) << out;
  const auto doc = nlohmann::json::parse(out);
  EXPECT_TRUE(doc["gave_up"].get<bool>());
  int gave_up = 0;
  for (const auto& e : doc["transcript"]) gave_up += e["kind"] == "gave_up" ? 1 : 0;
  EXPECT_EQ(gave_up, 1);
  auto [text_code, text] = Run("run loop_test --script " + script + " --lang de");
  EXPECT_EQ(text_code, 5);
  EXPECT_TRUE(Has(text, "WARNUNG-Ausgang ev. fest: Autom. Steuerg nicht einschalten")) << text;
  EXPECT_FALSE(Has(text, "HINWEIS- Autom. Steuerg ev. wieder einschalten")) << text;
}

// A method that is not available now is refused with the values that make it
// so; --force runs it anyway.
TEST_F(DdhostRunTest, RunAsksValidityFirst) {
  const std::string script = File(
      "script", "ok\nok\nok\nenter 4\nchoose 0\nok\nenter 20\nchoose 0\nok\ndevice 40\n");
  auto [code, out] = Run("run dac_trim --set write_protect=1 --script " + script);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "dac_trim is not available now: its validity is False for write_protect"))
      << out;
  EXPECT_FALSE(Has(out, "command 40")) << "nothing was sent";
  auto [forced, forced_out] = Run("run dac_trim --set write_protect=1 --force --script " + script);
  EXPECT_EQ(forced, 0) << forced_out;
  EXPECT_TRUE(Has(forced_out, "send         command 40")) << forced_out;
}

// --set gives the values the method sees: identification does not overwrite them.
TEST_F(DdhostRunTest, SettingsApplyAfterIdentification) {
  struct Case {
    const char* settings;
    const char* saved;
  };
  const Case cases[] = {
      {"", "header_state = 0, header_status = 0"},
      {"--set device_status=16", "header_state = 1, header_status = 1"},
      {"--set __TVX__LASTCOMMUNICATIONSTATUS=1", "header_state = 1, header_status = 1"},
  };
  const std::string script = File("script", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto [code, out] =
        Run(std::string("run header_status_update ") + c.settings + " --script " + script);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(Has(out, std::string("save         ") + c.saved)) << out;
  }
}

// At the console, not-a-number and infinity get a clear message and a second chance.
TEST_F(DdhostRunTest, ConsoleRefusesValuesThatAreNotFinite) {
  const std::string input = File("input", "\n3\nnan\nInf\n-infinity\n1e300\na\n\n");
  auto [code, out] = Run("run loop_test < " + input);
  EXPECT_EQ(code, 3) << out;
  for (const char* spelling : {"nan", "Inf", "-infinity"}) {
    EXPECT_TRUE(Has(out, std::string("'") + spelling +
                             "' is not a number the device can take; enter a finite value."))
        << spelling << "\n"
        << out;
  }
  EXPECT_TRUE(Has(out, "1e+300 does not fit a 4-byte float.")) << out;
  EXPECT_FALSE(Has(out, "command 40")) << out;
}

// The tool's own reads and writes: a limit typed as declared is within it,
// array members and units are read with command 144, non-finite values are refused.
TEST_F(DdhostRunTest, ReadAndWriteAsTyped) {
  struct Case {
    const char* args;
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {"write flow_damping_value=0.01", 0, "wrote flow_damping_value"},
      {"write flow_damping_value=100", 0, "wrote flow_damping_value"},
      {"write flow_damping_value=0.0099", 1, "flow_damping_value = 0.0099 is below its lower limit 0.01"},
      {"write flow_damping_value=100.001", 1, "is above its upper limit 100"},
      {"write flow_damping_value=nan", 1, "value 'nan' is not a finite number"},
      {"read flow_unit_selected", 0, "(command 144)"},
      {"read unit_none", 0, "(command 144)"},
      {"read variable_array_index", 0, "(command 144)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto [code, out] = Run(c.args);
    EXPECT_EQ(code, c.code) << out;
    EXPECT_TRUE(Has(out, c.shown)) << out;
  }
}

// Control characters in texts are escaped as JSON escapes them; the handling
// reads as words.
TEST_F(DdhostRunTest, TextOutputIsTerminalSafe) {
  auto [code, out] = Run("describe __TVX__RefreshOnConnect");
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_TRUE(Has(out, "connect.\\r\\nNo Refresh")) << out;
  EXPECT_TRUE(Has(out, "Handling: read and write (the kernel's default")) << out;
  auto [diameter_code, diameter] = Run("describe flow_tube_diameter");
  EXPECT_EQ(diameter_code, 0);
  EXPECT_TRUE(Has(diameter, "Handling: read only")) << diameter;
  for (const char* args : {"describe --all", "menu --depth 9", "upload"}) {
    SCOPED_TRACE(args);
    auto [c, text] = Run(args);
    EXPECT_EQ(c, 0);
    const auto control = std::find_if(text.begin(), text.end(), [](char ch) {
      return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F;
    });
    EXPECT_TRUE(control == text.end())
        << "control character " << int(*control) << " at " << (control - text.begin());
  }
}

}  // namespace

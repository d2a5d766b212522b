// ddhost in generic mode, as a user meets it: the simulated HART 7
// transmitter uploaded, written, shown as the generic menu and found by
// scan, and served over HART-IP by `ddhost serve --device sim:hart7`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "hartip_support.h"

namespace {

using hartip_test::Shell;
using nlohmann::json;

class GenericCli : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(registry); }
  void TearDown() override { std::filesystem::remove_all(registry); }
  // ddhost with an empty registry and the built component at hand.
  std::string Run(const std::string& args, int* status, bool with_stderr = false) {
    return Shell("DDHOST_REGISTRY='" + registry.string() + "' DDHOST_STORE='" +
                     (registry / "history.db").string() + "' " + DDHOST_EXECUTABLE +
                     " --component '" + TVX_COMPONENT_LIBRARY + "' " + args +
                     (with_stderr ? " 2>&1" : " 2>/dev/null"),
                 status);
  }
  const std::filesystem::path registry = std::filesystem::temp_directory_path() /
                                         ("ddhost_generic_cli_" + std::to_string(::getpid()));
};

// Why: the user-facing path chooses generic mode by the device's identity and
// shows its values with the component's unit and maker names.
TEST_F(GenericCli, UploadMenuAndScanOfTheHart7Device) {
  int status = -1;
  const json upload = json::parse(Run("--device sim:hart7 upload --json", &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(upload["generic"], true);
  EXPECT_TRUE(upload["component"].is_null());
  EXPECT_EQ(upload["identity"]["universal_revision"], 7);
  EXPECT_EQ(upload["identity"]["device_type"], 0xE4A7);
  EXPECT_EQ(upload["values"]["tag"]["value"], "PT7SIM01");
  EXPECT_EQ(upload["values"]["pv"]["unit"], "kPa");
  EXPECT_EQ(upload["values"]["manufacturer_code"]["text"], "Rochester Instrument Systems (36)");

  const json menu = json::parse(Run("--device sim:hart7 menu --json", &status));
  EXPECT_EQ(status, 0);
  std::vector<std::string> labels;
  for (const auto& group : menu["entries"]) labels.push_back(group["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Identity", "Process values", "Ranges", "Status"}));
  EXPECT_EQ(menu["entries"][1]["entries"][0]["name"], "pv");

  const std::string scan = Run("scan --device sim:hart7 --to 1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(scan.find("manufacturer 36, device type 58535, device revision 3, device id "
                      "0x3C5A01, HART 7"),
            std::string::npos)
      << scan;
  EXPECT_NE(scan.find("generic mode"), std::string::npos) << scan;
}

// Why: a write names what generic mode cannot send, and the device keeps its
// value; a write it can send is read back.
TEST_F(GenericCli, WritesOfGenericMode) {
  int status = -1;
  std::string out = Run("--device sim:hart7 write flow_units=1", &status, true);
  EXPECT_EQ(status, 2);  // a name this device does not take: a usage error
  EXPECT_NE(out.find("'flow_units' is not a value the universal commands of HART 7 carry"),
            std::string::npos)
      << out;
  out = Run("--device sim:hart7 write pv_units=7 upper_range_value=8 --json", &status);
  EXPECT_EQ(status, 0) << out;
  const json doc = json::parse(out);
  EXPECT_EQ(doc["writes"][0]["command"], 44);
  EXPECT_EQ(doc["writes"][1]["command"], 35);
  EXPECT_EQ(doc["writes"][1]["value"]["text"], "8");
  EXPECT_EQ(doc["writes"][1]["value"]["unit"], "bar");
}

// Why: `serve --device sim:hart7` puts the transmitter behind HART-IP, and a
// client reaches it in generic mode.
TEST_F(GenericCli, ServeTheHart7Device) {
  FILE* server = popen(("sh -c 'echo $$; exec " + std::string(DDHOST_EXECUTABLE) +
                        " serve --device sim:hart7 --listen 127.0.0.1:0 --tcp --seconds 120'")
                           .c_str(),
                       "r");
  ASSERT_NE(server, nullptr);
  char line[512];
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  const pid_t pid = std::stoi(line);
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  const std::string serving = line;
  EXPECT_NE(serving.find("the simulated HART 7 transmitter"), std::string::npos) << serving;
  const auto colon = serving.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << serving;
  const int port = std::stoi(serving.substr(colon + 10));
  int status = -1;
  const std::string out =
      Run("--device hartip://127.0.0.1:" + std::to_string(port) + " read tag pv", &status);
  kill(pid, SIGTERM);
  pclose(server);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("PT7SIM01"), std::string::npos) << out;
  EXPECT_NE(out.find("250 kPa"), std::string::npos) << out;
}

}  // namespace

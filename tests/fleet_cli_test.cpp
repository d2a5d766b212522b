// ddhost serve --meters, scan and poll as a user runs them: a gateway of 20
// simulated meters in its own process, listed by scan with every identity,
// polled as JSON lines, split by --shard, and options refused as usage
// errors.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ddhost_tool.h"
#include "free_port.h"
#include "store/store.h"

namespace {

// Runs a shell command; its exit status and stdout (stderr too if asked).
std::pair<int, std::string> Sh(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Gateway20 {
 public:
  explicit Gateway20(const char* meters = "20", const char* kind = "flowmeter",
                     const char* silent = nullptr) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (silent != nullptr) {
        execl(DDHOST_EXECUTABLE, DDHOST_EXECUTABLE, "serve", "--meters", meters, "--device-kind",
              kind, "--tcp", "--listen", "127.0.0.1:0", "--silent-sub-devices", silent,
              static_cast<char*>(nullptr));
      }
      execl(DDHOST_EXECUTABLE, DDHOST_EXECUTABLE, "serve", "--meters", meters, "--device-kind",
            kind, "--tcp", "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    banner_ = fgets(line, sizeof line, f) ? line : "";
    fclose(f);
  }
  ~Gateway20() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string Url() const {
    const auto at = banner_.find("127.0.0.1:");
    if (at == std::string::npos) return "";
    return "hartip://127.0.0.1:" + std::to_string(std::stoi(banner_.substr(at + 10)));
  }
  const std::string& Banner() const { return banner_; }
  // The gateway's device id, from "(device ids 0xFIRST to ...".
  std::uint32_t FirstId() const {
    const auto at = banner_.find("device ids 0x");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(banner_.substr(at + 13), nullptr, 16));
  }

 private:
  pid_t pid_ = -1;
  std::string banner_;
};

const std::string kDdhost = DDHOST_EXECUTABLE;

// A loopback port no one listens on (0 when none could be had).

std::set<std::string> PolledDevices(const std::string& out, std::size_t* lines = nullptr) {
  std::set<std::string> devices;
  std::istringstream in(out);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    devices.insert(j.at("device").get<std::string>());
    ++n;
  }
  if (lines) *lines = n;
  return devices;
}

TEST(FleetCli, ServeMetersScanAndPoll) {
  Gateway20 gw;
  ASSERT_NE(gw.Url(), "") << gw.Banner();
  EXPECT_NE(gw.Banner().find("a gateway with 20 simulated meters"), std::string::npos);

  auto [status, scan] = Sh(kDdhost + " scan --device " + gw.Url() + " --timeout-ms 20000");
  EXPECT_EQ(status, 0) << scan;
  EXPECT_NE(scan.find("I/O system: 20 sub-devices"), std::string::npos) << scan;
  for (int i = 1; i <= 20; ++i) {
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "tag FT%04d, manufacturer 17, device type 50, device revision 2, device id "
                  "0x%06X", i, gw.FirstId() + static_cast<std::uint32_t>(i));
    EXPECT_NE(scan.find(expected), std::string::npos) << expected;
  }

  // Readings go into the store named by --store, and by DDHOST_STORE below.
  tvx::testing::TempDir dir;
  const std::string polled_store = (dir.path() / "poll.db").string();
  const std::string shard_store = (dir.path() / "shards.db").string();
  std::size_t lines = 0;
  auto [poll_status, poll] = Sh(kDdhost + " poll " + gw.Url() +
                                " --every 0.05 --cycles 2 --timeout-ms 20000 --store " + polled_store);
  EXPECT_EQ(poll_status, 0);
  EXPECT_EQ(PolledDevices(poll, &lines).size(), 20u) << poll;
  EXPECT_EQ(lines, 20u * 2 * 4);  // two cycles of loop current, PV, SV, TV
  EXPECT_EQ(store::Store(polled_store).Readings("").size(), lines);

  // Two shards of one list: every device in exactly one.
  char list[] = "/tmp/fleet_cli_XXXXXX";
  const int fd = mkstemp(list);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(list) << "# hall 1\nhall1 " << gw.Url() << "\n";
  std::set<std::string> all;
  std::size_t total = 0;
  for (const char* shard : {"1/2", "2/2"}) {
    auto [s, out] = Sh("DDHOST_STORE=" + shard_store + " " + kDdhost + " poll " + list +
                       " --cycles 1 --every 0.05 --commands 1 --shard " + shard +
                       " --timeout-ms 20000");
    EXPECT_EQ(s, 0) << shard;
    const auto devices = PolledDevices(out);
    total += devices.size();
    all.insert(devices.begin(), devices.end());
  }
  std::remove(list);
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(total, 20u);
  EXPECT_TRUE(all.count("hall1/20"));
  const auto stored = store::Store(shard_store).Readings("");
  std::set<std::string> stored_devices;
  for (const auto& r : stored) stored_devices.insert(r.device);
  EXPECT_EQ(stored.size(), 20u);  // one reading of command 1 per device, from both shards
  EXPECT_EQ(stored_devices, all);
}

// serve --device-kind mixed: scan lists the HART 7 transmitters in generic
// mode beside the meters and their component, and poll reads all of them.
TEST(FleetCli, MixedGatewayScanAndPoll) {
  Gateway20 gw("4", "mixed");
  ASSERT_NE(gw.Url(), "") << gw.Banner();
  EXPECT_NE(gw.Banner().find("4 simulated meters and HART 7 transmitters"), std::string::npos)
      << gw.Banner();
  tvx::testing::TempDir registry;
  const auto [registered, said] = tvx::testing::Ddhost(
      registry.path(), std::string("register '") + TVX_COMPONENT_LIBRARY + "'");
  ASSERT_EQ(registered, 0) << said;
  auto [status, scan] = tvx::testing::Ddhost(
      registry.path(), "scan --device " + gw.Url() + " --timeout-ms 20000", false);
  EXPECT_EQ(status, 0) << scan;
  for (const char* tag : {"tag PT0002, manufacturer 36, device type 58535, device revision 3",
                          "tag FT0003, manufacturer 17, device type 50, device revision 2"}) {
    EXPECT_NE(scan.find(tag), std::string::npos) << tag << "\n" << scan;
  }
  const auto after = [&listed = scan](const std::string& tag) {
    const auto at = listed.find(tag);
    return at == std::string::npos ? std::string()
                                   : listed.substr(at, listed.find("sub-device", at + 1) - at);
  };
  EXPECT_NE(after("tag PT0002").find("generic mode"), std::string::npos) << scan;
  EXPECT_NE(after("tag FT0003").find("component"), std::string::npos) << scan;
  EXPECT_EQ(after("tag FT0003").find("generic mode"), std::string::npos) << scan;

  std::size_t lines = 0;
  auto [poll_status, poll] =
      Sh(kDdhost + " poll " + gw.Url() + " --every 0.05 --cycles 1 --timeout-ms 20000");
  EXPECT_EQ(poll_status, 0);
  EXPECT_EQ(PolledDevices(poll, &lines).size(), 4u) << poll;
  EXPECT_EQ(lines, 2u * 4 + 2u * 5);  // loop current and PV-TV; HART 7 also QV
}

// The gateway is one more simulated device: --device sim:gateway?... scans
// it in process, and bad options are refused naming what is wrong.
TEST(FleetCli, TheGatewayIsASimulatedDevice) {
  auto [status, scan] = Sh(kDdhost + " scan --device 'sim:gateway?meters=3&kind=hart7' 2>/dev/null");
  EXPECT_EQ(status, 0) << scan;
  EXPECT_NE(scan.find("I/O system: 3 sub-devices"), std::string::npos) << scan;
  EXPECT_NE(scan.find("tag PT0003, manufacturer 36"), std::string::npos) << scan;
  struct Case {
    const char* device;
    const char* says;
  };
  const Case cases[] = {
      {"sim:gateway", "sim:gateway needs meters=N"},
      {"sim:gateway?meters=0", "meters: '0' is not a number from 1 to 4096"},
      {"sim:gateway?meters=2&kind=valve", "kind: 'valve' is not flowmeter, hart7 or mixed"},
      {"sim:gateway?meters=2&speed=9", "unknown sim:gateway option 'speed'"},
      {"sim:gateway?meters=2&first-id=16777214", "pass the last device id 0xFFFFFF"},
      {"sim:gateway?meters=2&silent=3", "silent: '3' is not a number from 1 to 2"},
      {"sim:gateway?meters=2&silent=1,", "silent: '' is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto [bad, out] = Sh(kDdhost + " scan --device '" + c.device + "' 2>&1");
    EXPECT_EQ(bad, 2) << out;  // a device text no form takes: a usage error
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

// Gateways served by two processes are two sets of unique addresses; a
// sub-device made silent answers nothing while its neighbours are polled.
TEST(FleetCli, ServedGatewaysHaveIdsOfTheirOwnAndSilentSubDevices) {
  Gateway20 a("3");
  Gateway20 b("3", "flowmeter", "2");
  ASSERT_NE(a.FirstId(), 0u) << a.Banner();
  ASSERT_NE(b.FirstId(), 0u) << b.Banner();
  EXPECT_GE(a.FirstId() > b.FirstId() ? a.FirstId() - b.FirstId() : b.FirstId() - a.FirstId(), 4097u);
  EXPECT_NE(b.Banner().find(", 1 silent)"), std::string::npos) << b.Banner();
  auto [status, out] = Sh(kDdhost + " poll " + b.Url() +
                          " --every 0.05 --cycles 2 --timeout-ms 200 --retries 0 2>/dev/null");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(R"("device":"device/2","event":"silent")"), std::string::npos) << out;
  EXPECT_EQ(out.find(R"("device":"device/2","status")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("device":"device/3","status")"), std::string::npos) << out;
}

// A server down when the poll starts is an event line, is tried again, and
// a poll of fixed cycles that never reached it fails naming it.
TEST(FleetCli, AServerNeverReachedIsAnEventAndFailsThePoll) {
  Gateway20 gw("2");
  const int down_port = tvx::testing::FreePort();
  ASSERT_NE(down_port, 0);
  tvx::testing::TempDir dir;
  const auto list = dir.path() / "plant.txt";
  std::ofstream(list) << "up " << gw.Url() << "\ndown hartip://127.0.0.1:" << down_port << "\n";
  auto [status, out] = Sh(kDdhost + " poll " + list.string() +
                          " --every 1 --cycles 3 --timeout-ms 500 2>" + (dir.path() / "err").string());
  std::ifstream err_in(dir.path() / "err");
  const std::string err((std::istreambuf_iterator<char>(err_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 1) << out << err;
  EXPECT_NE(out.find(R"("device":"down","event":"unreachable")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("device":"up/2","status")"), std::string::npos) << out;
  EXPECT_NE(err.find("ddhost: error: 1 server never reached: down"), std::string::npos) << err;
}

// The server's audit log read by the command line: the session of a scan
// before, closed, and the reader's own, open.
TEST(FleetCli, TheAuditLogListsTheServersSessions) {
  Gateway20 gw("2");
  ASSERT_EQ(Sh(kDdhost + " scan --device " + gw.Url() + " 2>&1").first, 0);
  auto [status, out] = Sh(kDdhost + " audit-log --json --device " + gw.Url());
  ASSERT_EQ(status, 0) << out;
  const auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j.at("records").size(), 2u) << out;
  EXPECT_EQ(j["records"][0]["client"], "127.0.0.1");
  EXPECT_GT(j["records"][0]["requests"].get<int>(), 2);
  EXPECT_EQ(j["records"][0]["responses"], j["records"][0]["requests"]);
  EXPECT_TRUE(j["records"][0]["disconnected"].is_string());
  EXPECT_TRUE(j["records"][1]["disconnected"].is_null());
  EXPECT_EQ(j["records"][1]["status_words"], "insecure");
  auto [bad, said] = Sh(kDdhost + " audit-log --device sim 2>&1");
  EXPECT_EQ(bad, 2) << said;
  EXPECT_NE(said.find("audit-log reads a HART-IP server's log"), std::string::npos) << said;
}

// With no broker listening, no reading is ever acknowledged: poll says how
// many were not and fails.
TEST(FleetCli, ReadingsNoBrokerAcknowledgedFailThePoll) {
  Gateway20 gw("2");
  const int port = tvx::testing::FreePort();
  ASSERT_NE(port, 0);
  const std::string broker = fmt::format("mqtt://127.0.0.1:{}/t", port);
  const auto [status, out] = Sh(kDdhost + " poll " + gw.Url() +
                                " --every 0.05 --cycles 1 --timeout-ms 20000 --mqtt " + broker +
                                " 2>&1 >/dev/null");
  EXPECT_EQ(status, 1) << out;
  // Every reading is one message the broker never acknowledged.
  std::smatch readings;
  ASSERT_TRUE(std::regex_search(out, readings, std::regex("ddhost: ([1-9][0-9]*) readings"))) << out;
  EXPECT_NE(out.find("ddhost: error: the MQTT broker at " + broker + " did not acknowledge " +
                     readings[1].str() + " messages\n"),
            std::string::npos)
      << out;
}

TEST(FleetCli, BadPollOptionsAreUsageErrors) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"--shard 3/2", "K is 3, not 1 to N (2)"},
      {"--commands '1|7'", "'7' is not 1, 2, 3 or 9"},
      {"--mqtt http://h/p", "does not start with mqtt://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [status, out] = Sh(kDdhost + " poll hartip://127.0.0.1:1 " + c.args + " 2>&1");
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  const auto [status, out] = Sh(kDdhost + " poll /nonexistent/plant.txt 2>&1");
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("device list /nonexistent/plant.txt"), std::string::npos) << out;
}

}  // namespace

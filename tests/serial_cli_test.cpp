// ddhost end to end over a serial loop, in separate processes: `ddhost serve
// --serial` puts the simulated loop on a pseudo-terminal and prints its
// serial: URL; `ddhost --device serial:...` reads and uploads through it,
// `ddhost listen` shows the loop's frames, and a faulty loop gives the
// fault's name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "ddhost_tool.h"

namespace {

using tvx::testing::ChildProcess;
using tvx::testing::TempDir;

// A served loop; its URL from the first line it prints.
class ServedLoop {
 public:
  explicit ServedLoop(std::vector<std::string> options) : process_(Args(std::move(options)), {}) {
    if (auto line = process_.Line()) {
      const auto at = line->find("serial:");
      if (at != std::string::npos) url_ = line->substr(at);
    }
  }
  const std::string& url() const { return url_; }

 private:
  static std::vector<std::string> Args(std::vector<std::string> options) {
    std::vector<std::string> args = {DDHOST_EXECUTABLE, "serve", "--serial", "--seconds", "120"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  ChildProcess process_;
  std::string url_;
};

std::pair<int, std::string> Ddhost(const TempDir& dir, const std::string& args) {
  return tvx::testing::DdhostIn(dir.path(), args);
}

// Upload and read of the meter at polling address 0, beside a HART 7
// transmitter and while the meter bursts.
TEST(SerialCliTest, UploadAndReadOverTheSimulatedLoop) {
  ServedLoop loop({"--fast", "--burst", "3", "--burst-ms", "100"});
  ASSERT_FALSE(loop.url().empty());
  TempDir dir;
  const auto [read_status, read] = Ddhost(dir, "--device '" + loop.url() + "' read flow_units");
  EXPECT_EQ(read_status, 0) << read;
  EXPECT_NE(read.find("Cum/h"), std::string::npos) << read;
  const auto [upload_status, upload] = Ddhost(dir, "--device '" + loop.url() + "' upload");
  EXPECT_EQ(upload_status, 0) << upload;
  EXPECT_NE(upload.find("tag"), std::string::npos) << upload;
  EXPECT_NE(upload.find("VANTREL1"), std::string::npos) << upload;
}

// The one test at the loop's real 1200-baud speed: a single read, with the
// meter bursting beside it.
TEST(SerialCliTest, ReadAtRealSpeed) {
  ServedLoop loop({"--burst", "3"});
  TempDir dir;
  const auto [status, out] = Ddhost(dir, "--device '" + loop.url() + "' read flow_units");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Cum/h"), std::string::npos) << out;
}

// Burst frames and the other master's request and reply, one line each.
TEST(SerialCliTest, ListenShowsBurstFramesAndTheOtherMaster) {
  ServedLoop loop({"--fast", "--burst", "3", "--burst-ms", "150", "--second-master-ms", "200"});
  TempDir dir;
  const auto [status, out] = Ddhost(dir, "listen '" + loop.url() + "' --count 8 --seconds 20");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("BACK primary master, burst device, address 11:32:00A1B2, command 3"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("BACK secondary master, burst device"), std::string::npos) << out;
  EXPECT_NE(out.find("STX  primary master, address 0, command 1, 0 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("ACK  primary master, address 0, command 1"), std::string::npos) << out;
}

// A loop that damages every reply: the command fails naming the fault, and
// bad URLs and unknown devices name what is wrong.
TEST(SerialCliTest, FaultsAndBadUrlsNamed) {
  ServedLoop loop({"--fast", "--parity-every", "1"});
  TempDir dir;
  const auto [status, out] = Ddhost(dir, "--device '" + loop.url() + "?retries=1' read flow_units");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("parity or framing error"), std::string::npos) << out;
  EXPECT_NE(out.find("(2 tries)"), std::string::npos) << out;
  const auto [bad_status, bad] = Ddhost(dir, "--device 'serial:/dev/null?speed=9600' read flow_units");
  EXPECT_EQ(bad_status, 2) << bad;  // usage errors, as every bad option value
  EXPECT_NE(bad.find("unknown option 'speed=9600' (known: baud=.."), std::string::npos) << bad;
  const auto [unknown_status, unknown] = Ddhost(dir, "--device 'modem' read flow_units");
  EXPECT_NE(unknown_status, 0);
  EXPECT_NE(unknown.find("serial:PATH"), std::string::npos) << unknown;
  const auto [served_status, served] = Ddhost(dir, "serve --serial --device sim:hart7 --seconds 1");
  EXPECT_EQ(served_status, 2);
  EXPECT_NE(served.find("--device 'sim:hart7' with --serial: the loop serves its own devices"),
            std::string::npos)
      << served;
}

// A multidrop loop: the meter at polling address 3, bursting, the HART 7
// transmitter at 5. The meter is uploaded, written, given a method, saved and
// downloaded by its address; the transmitter is read beside it, moved to
// another polling address and reached there.
TEST(SerialCliTest, ADeviceAtPollingAddress3OfABurstingLoop) {
  ServedLoop loop({"--fast", "--meter-address", "3", "--transmitter-address", "5", "--burst", "3",
                   "--burst-ms", "100"});
  ASSERT_FALSE(loop.url().empty());
  TempDir dir;
  // Unpaced, the loop keeps up with the bus times of a faster line.
  const std::string url = loop.url() + "?baud=38400";
  const std::string meter = "--device '3@" + url + "' ";
  const auto run = [&](const std::string& args) {
    auto [status, out] = Ddhost(dir, args);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out;
  };
  EXPECT_NE(run(meter + "upload").find("VANTREL1"), std::string::npos);
  const std::string file = (dir.path() / "meter3.json").string();
  run(meter + "save " + file);
  run(meter + "write flow_damping_value=7");
  std::ofstream(dir.path() / "reset.txt") << "ok\n";
  EXPECT_NE(run(meter + "run reset_totalizer_method --script " + (dir.path() / "reset.txt").string())
                .find("send         command 145  -> response code 0"),
            std::string::npos);
  // A multidrop device keeps its current fixed at 4 mA: a loop test is
  // refused by the meter itself, and the method ends through its abort methods.
  std::ofstream(dir.path() / "loop.txt") << "ok\nchoose 0\nok\n";
  const auto [refused, loop_test] =
      Ddhost(dir, meter + "run loop_test --script " + (dir.path() / "loop.txt").string());
  EXPECT_NE(refused, 0);
  EXPECT_NE(loop_test.find("Command 40: In multidrop mode (response code 11)"), std::string::npos)
      << loop_test;
  run(meter + "download " + file);
  EXPECT_NE(run(meter + "read flow_damping_value").find("flow_damping_value                 2"),
            std::string::npos)
      << "the saved damping is back";

  const auto [nothing, said] = Ddhost(dir, "--device '" + url + "' read tag");
  EXPECT_NE(nothing, 0);
  EXPECT_NE(said.find("no device answers at polling address 0"), std::string::npos) << said;

  EXPECT_NE(run("--device '5@" + url + "' read tag").find("PT7SIM01"), std::string::npos);
  const std::string moved = run("--device '5@" + url + "' write polling_address=6");
  EXPECT_NE(moved.find("next time use --device '6@" + url + "'"), std::string::npos) << moved;
  EXPECT_NE(run("--device '6@" + url + "' read tag").find("PT7SIM01"), std::string::npos);
}

}  // namespace

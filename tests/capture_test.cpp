// ddhost --capture: the frames a command exchanges land in a pcap file that
// tshark reads as HART-IP, packet for packet as our own reader does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "capture_reader.h"
#include "device/simulated_meter.h"
#include "hartip/capture_file.h"
#include "hartip/message.h"
#include "hartip/server.h"
#include "hartip/tls.h"
#include "hartip_support.h"
#include "protocol/hart.h"

namespace {

using hartip_test::Shell;
using hartip_test::ShellAll;

// The fixture skips when tshark is not on the PATH, and gives each test a scratch directory that
// is removed afterwards.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The process id in the name keeps test binaries running at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ddhost_capture_" + std::to_string(::getpid()));
};

// `ddhost --capture FILE --device DEVICE read tag`, with its registry in `dir`.
std::string CaptureCommand(const std::filesystem::path& dir, const std::string& device,
                           const std::filesystem::path& file) {
  // Single quotes protect the paths from the shell, and stderr is merged into the output, so a
  // failing run shows ddhost's complaint.
  return std::string("DDHOST_REGISTRY='") + dir.string() + "' " + DDHOST_EXECUTABLE +
         " --component '" + TVX_COMPONENT_LIBRARY + "' --capture '" + file.string() +
         "' --device '" + device + "' read tag 2>&1";
}

// Runs the capture command; the messages our reader finds in FILE.
std::vector<hartip::CapturedMessage> CaptureRead(const std::filesystem::path& dir,
                                                 const std::string& device,
                                                 const std::filesystem::path& file) {
  int status = -1;
  // The status is checked non-fatally, so the reader still runs on whatever file was written.
  const std::string out = Shell(CaptureCommand(dir, device, file), &status);
  EXPECT_EQ(status, 0) << out;
  return hartip::ReadCapture(file);
}

// tshark's reading of FILE: per packet its message type and id, and the
// command where it carries one; nothing malformed.
struct Dissected {
  int type = -1;
  int id = -1;
  std::optional<int> command;
};
std::string TsharkCommand(const std::filesystem::path& file) {
  // -d decodes both UDP and TCP on that port as HART-IP, and -e limits the JSON to the listed
  // fields; _ws.malformed appears only on a packet tshark could not dissect.
  return "tshark -r '" + file.string() +
         "' -d udp.port==5094,hart_ip -d tcp.port==5094,hart_ip -T json "
         "-e hart_ip.message_type -e hart_ip.message_id -e hart_ip.pt.command "
         "-e _ws.malformed 2>/dev/null";
}
std::vector<Dissected> Dissect(const std::string& json) {
  std::vector<Dissected> packets;
  for (const auto& packet : nlohmann::json::parse(json)) {
    const auto& layers = packet["_source"]["layers"];
    // Any malformed marker fails the test and prints that packet's layers.
    EXPECT_FALSE(layers.contains("_ws.malformed")) << layers.dump();
    auto field = [&](const char* name) -> std::optional<int> {
      if (!layers.contains(name)) return std::nullopt;
      // With -e, tshark gives each field as an array of strings; the first string is parsed as a
      // decimal int.
      return std::stoi(layers[name][0].get<std::string>());
    };
    // A packet without these fields gets -1 for type and id, and no command.
    packets.push_back({field("hart_ip.message_type").value_or(-1),
                       field("hart_ip.message_id").value_or(-1), field("hart_ip.pt.command")});
  }
  return packets;
}
std::vector<Dissected> Tshark(const std::filesystem::path& file) {
  int status = -1;
  const std::string json = Shell(TsharkCommand(file), &status);
  EXPECT_EQ(status, 0) << json;
  return Dissect(json);
}

// Captures a read of the simulated device and checks that our reader and tshark find the same
// alternating requests and replies.
TEST_F(Capture, EveryExchangedFrameOfTheSimulatedMeterOpensInTshark) {
  const auto file = dir / "sim.pcap";
  const auto messages = CaptureRead(dir, "sim", file);

  // Our reader: requests and replies alternate, each reply answering the
  // command of its request with the request's sequence number.
  ASSERT_GE(messages.size(), 4u);
  // An odd count would mean a request without its reply, and the pairing below would then read
  // past the end.
  ASSERT_EQ(messages.size() % 2, 0u);
  std::vector<int> commands;
  for (std::size_t i = 0; i < messages.size(); i += 2) {
    const auto request = hartip::Decode(messages[i].bytes);
    const auto reply = hartip::Decode(messages[i + 1].bytes);
    EXPECT_TRUE(messages[i].to_server);
    EXPECT_FALSE(messages[i + 1].to_server);
    EXPECT_EQ(request.header.type, hartip::MessageType::kRequest);
    EXPECT_EQ(reply.header.type, hartip::MessageType::kResponse);
    EXPECT_EQ(request.header.sequence, reply.header.sequence);
    const auto command = hart::Decode(request.body).command;
    EXPECT_EQ(hart::Decode(reply.body).command, command);
    commands.push_back(command);
  }
  EXPECT_EQ(commands.front(), 0) << "identification first";

  // tshark: the same messages, the same commands.
  const auto dissected = Tshark(file);
  ASSERT_EQ(dissected.size(), messages.size());
  for (std::size_t i = 0; i < dissected.size(); ++i) {
    SCOPED_TRACE(i);
    // The decoding above shows that even indexes are requests, so type 0 is a request and 1 a
    // response. Index 5 is the reply of pair 2 and must carry commands[2].
    EXPECT_EQ(dissected[i].type, static_cast<int>(i % 2));
    EXPECT_EQ(dissected[i].command, commands[i / 2]);
  }
}

// Runs a real HART-IP server on loopback and captures one ddhost read over TCP and one over UDP.
TEST_F(Capture, HartIpIsCapturedAsItWentOverTheWire) {
  device::SimulatedMeter meter;
  hartip::ServerOptions options;
  // Port 0 lets the system pick a free port; server.Port() gives the one chosen, for the device
  // URL.
  options.port = 0;
  hartip::Server server(meter, options);
  server.Start();
  // Both transports at once: a ddhost each, then a tshark each.
  const std::vector<bool> transports = {false, true};
  std::vector<std::string> reads, dissections;
  for (const bool udp : transports) {
    const std::string name = udp ? "udp" : "tcp";
    std::filesystem::create_directories(dir / name);
    reads.push_back(CaptureCommand(
        dir / name, "hartip://127.0.0.1:" + std::to_string(server.Port()) + (udp ? "?udp" : ""),
        dir / (name + ".pcap")));
    dissections.push_back(TsharkCommand(dir / (name + ".pcap")));
  }
  std::vector<int> read_status, tshark_status;
  // Every read finishes before any tshark starts, since each tshark must open a complete capture
  // file.
  const auto read_outs = ShellAll(reads, &read_status);
  const auto jsons = ShellAll(dissections, &tshark_status);
  for (std::size_t t = 0; t < transports.size(); ++t) {
    const bool udp = transports[t];
    SCOPED_TRACE(udp ? "udp" : "tcp");
    EXPECT_EQ(read_status[t], 0) << read_outs[t];
    EXPECT_EQ(tshark_status[t], 0) << jsons[t];
    // Our reader opens the file that tshark read, and every message in it must have used this
    // round's transport.
    const auto messages = hartip::ReadCapture(dir / (udp ? "udp.pcap" : "tcp.pcap"));
    ASSERT_GE(messages.size(), 6u);
    for (const auto& m : messages) EXPECT_EQ(m.udp, udp);
    // The session's own messages are there: initiate first, close last.
    EXPECT_EQ(hartip::Decode(messages.front().bytes).header.id,
              hartip::MessageId::kSessionInitiate);
    EXPECT_EQ(hartip::Decode(messages.back().bytes).header.id, hartip::MessageId::kSessionClose);
    const auto dissected = Dissect(jsons[t]);
    // Equal counts let message i be compared with tshark's packet i.
    ASSERT_EQ(dissected.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      const auto m = hartip::Decode(messages[i].bytes);
      EXPECT_EQ(dissected[i].type, static_cast<int>(m.header.type));
      EXPECT_EQ(dissected[i].id, static_cast<int>(m.header.id));
      // Only token-passing PDUs carry a HART command for tshark to show.
      if (m.header.id == hartip::MessageId::kTokenPassingPdu) {
        EXPECT_EQ(dissected[i].command, hart::Decode(m.body).command);
      }
    }
  }
}

// A version-2 session in TLS: the capture holds its messages decrypted, which
// the file's comment and each such packet's comment say; tshark still
// dissects every one.
TEST_F(Capture, MessagesSentInTlsAreKeptDecryptedAndSaySo) {
  // The server is given the PSK directly; ddhost reads its identity and key from key_file.
  hartip::Psk psk;
  psk.identity = "capture-test";
  psk.key.assign(16, 0x6B);
  const auto key_file = dir / "client.key";
  {
    std::FILE* f = std::fopen(key_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("identity capture-test\nkey 6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b\n", f);
    std::fclose(f);
  }
  std::filesystem::permissions(
      key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  device::SimulatedMeter meter;
  hartip::ServerOptions options;
  options.port = 0;
  options.psk = psk;
  hartip::Server server(meter, options);
  server.Start();
  const auto file = dir / "tls.pcapng";
  int status = -1;
  // The same read as CaptureCommand, plus --psk-file, against the TLS server; the .pcapng name
  // gives a file that can hold comments.
  const std::string out =
      Shell("DDHOST_REGISTRY='" + dir.string() + "' " + DDHOST_EXECUTABLE + " --component '" +
                TVX_COMPONENT_LIBRARY + "' --psk-file '" + key_file.string() + "' --capture '" +
                file.string() + "' --device hartip://127.0.0.1:" + std::to_string(server.Port()) +
                " read tag 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  const auto messages = hartip::ReadCapture(file);
  ASSERT_GE(messages.size(), 6u);
  const auto dissected = Tshark(file);
  ASSERT_EQ(dissected.size(), messages.size());
  // tshark's packet comments, one line per packet (empty: none).
  const std::string comments =
      Shell("tshark -r '" + file.string() + "' -T fields -e frame.comment 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(comments);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), messages.size()) << comments;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    // Decoded with kSecureVersion, the protocol version of this TLS session.
    const auto m = hartip::Decode(messages[i].bytes, hartip::kSecureVersion);
    EXPECT_EQ(dissected[i].id, static_cast<int>(m.header.id));
    // The initiate and its answer went in the clear; the rest inside TLS.
    const bool clear = m.header.id == hartip::MessageId::kSessionInitiate;
    EXPECT_EQ(lines[i], clear ? "" : "decrypted: this message went inside TLS");
  }
  // capinfos -k prints the file's comment, which must carry the note about decryption.
  const std::string info = Shell("capinfos -k '" + file.string() + "' 2>&1", &status);
  EXPECT_NE(info.find("shown here decrypted"), std::string::npos) << info;
  EXPECT_EQ(info.find("6b6b6b6b"), std::string::npos);
}

// A capture path inside a folder that does not exist must make ddhost exit with status 1 and say
// that it cannot write the file.
TEST_F(Capture, AnUnwritableFileIsAClearError) {
  int status = -1;
  const std::string out = Shell(std::string(DDHOST_EXECUTABLE) + " --capture '" + dir.string() +
                                    "/no/such/folder/x.pcap' read tag 2>&1",
                                &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("cannot write the capture file"), std::string::npos) << out;
}

}  // namespace

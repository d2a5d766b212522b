// ddhost --capture: the frames a command exchanges land in a pcap file that
// tshark reads as HART-IP, packet for packet as our own reader does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hartip/capture_file.h"
#include "hartip/message.h"
#include "protocol/hart.h"

namespace {

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ddhost_capture_" + std::to_string(::getpid()));
};

TEST_F(Capture, EveryExchangedFrameOpensInTshark) {
  const auto file = dir / "read.pcap";
  int status = -1;
  const std::string out =
      Shell(std::string("DDHOST_REGISTRY='") + dir.string() + "' " + DDHOST_EXECUTABLE +
              " --component '" + TVX_COMPONENT_LIBRARY + "' --capture '" + file.string() +
              "' read tag 2>&1",
          &status);
  ASSERT_EQ(status, 0) << out;

  // Our reader: requests and replies alternate, each reply answering the
  // command of its request with the request's sequence number.
  const auto messages = hartip::ReadCapture(file);
  ASSERT_GE(messages.size(), 4u);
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

  // tshark: the same messages, the same commands, nothing malformed.
  const std::string json =
      Shell("tshark -r '" + file.string() +
              "' -d udp.port==5094,hart_ip -T json -e hart_ip.message_type -e hart_ip.pt.command "
              "-e _ws.malformed 2>/dev/null",
          &status);
  ASSERT_EQ(status, 0) << json;
  const auto doc = nlohmann::json::parse(json);
  ASSERT_EQ(doc.size(), messages.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& layers = doc[i]["_source"]["layers"];
    EXPECT_FALSE(layers.contains("_ws.malformed"));
    ASSERT_TRUE(layers.contains("hart_ip.pt.command")) << layers.dump();
    EXPECT_EQ(std::stoi(layers["hart_ip.pt.command"][0].get<std::string>()), commands[i / 2]);
    EXPECT_EQ(std::stoi(layers["hart_ip.message_type"][0].get<std::string>()), i % 2);
  }
}

TEST_F(Capture, AnUnwritableFileIsAClearError) {
  int status = -1;
  const std::string out = Shell(std::string(DDHOST_EXECUTABLE) + " --capture '" + dir.string() +
                                  "/no/such/folder/x.pcap' read tag 2>&1",
                              &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("cannot write the capture file"), std::string::npos) << out;
}

}  // namespace

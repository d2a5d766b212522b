// Values the command line takes apart by hand: VAR=VALUE settings and the
// ADDRESS:PORT a server listens on. What is refused says why, with the value
// echoed escaped.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "session/command_values.h"

namespace {

TEST(CommandValues, SettingsSplitAtTheFirstEquals) {
  struct Case {
    std::string text;
    std::optional<ddhost::Setting> taken;  // nothing: refused
    std::string message;                   // what a refusal says
  };
  const Case cases[] = {
      {"tag=FT101", ddhost::Setting{"tag", "FT101"}, ""},
      {"tag=", ddhost::Setting{"tag", ""}, ""},
      {"expr=a=b", ddhost::Setting{"expr", "a=b"}, ""},
      {"=5", std::nullopt, "malformed --set '=5': expected VAR=VALUE"},
      {"tag", std::nullopt, "malformed --set 'tag': expected VAR=VALUE"},
      {"", std::nullopt, "malformed --set '': expected VAR=VALUE"},
      {"x\x1b[2J", std::nullopt, "malformed --set 'x\\u001b[2J'"},
      {"\xff", std::nullopt, "malformed --set '\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outcomes are checked: an accepted text must have an expected Setting, a refused one
    // must not, and its message need only contain the expected text.
    try {
      const ddhost::Setting s = ddhost::SplitSetting(c.text, "--set ");
      ASSERT_TRUE(c.taken) << "taken as " << s.name << " = " << s.value;
      EXPECT_EQ(s.name, c.taken->name);
      EXPECT_EQ(s.value, c.taken->value);
    } catch (const std::invalid_argument& e) {
      ASSERT_FALSE(c.taken) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The write command's arguments name no option.
  try {
    // With an empty prefix the message names no option; here it is compared whole.
    ddhost::SplitSetting("tag", "");
    ADD_FAILURE() << "taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "malformed 'tag': expected VAR=VALUE");
  }
}

// ParseListen takes an IP address, IPv6 in brackets, and an optional port; "[::1]" gets the
// default 7777 passed in. Host names, even "localhost", are refused. The port is checked before
// the address: "host:65536" reports the port while "host:65535" reports the address, and an empty
// or negative port counts as out of range.
TEST(CommandValues, ListenAddressesTakeAnOptionalPort) {
  struct Case {
    std::string text;
    std::string address;  // "" refused
    std::uint16_t port;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1", 0, ""},
      {"0.0.0.0:5094", "0.0.0.0", 5094, ""},
      {"localhost", "", 0, "--listen 'localhost': 'localhost' is not an IP address"},
      {"[::1]:8080", "::1", 8080, ""},
      {"[::1]", "::1", 7777, ""},
      {"10.0.0.1:65535", "10.0.0.1", 65535, ""},
      {"host:65535", "", 0, "'host' is not an IP address"},
      {"host:65536", "", 0, "--listen 'host:65536': port is not 0 to 65535"},
      {"host:", "", 0, "port is not 0 to 65535"},
      {"host:-1", "", 0, "port is not 0 to 65535"},
      {":80", "", 0, "--listen ':80': no address"},
      {"[]:80", "", 0, "no address"},
      {"[::1", "", 0, "--listen: no ']' after the address"},
      {"[::1]80", "", 0, "--listen: expected ':' after ']'"},
      {"\x1b[2J:x", "", 0, "--listen '\\u001b[2J:x': port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const auto [address, port] = ddhost::ParseListen(c.text, 7777);
      // An empty expected address marks a case that must throw.
      ASSERT_FALSE(c.address.empty()) << "taken as " << address << " port " << port;
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } catch (const std::invalid_argument& e) {
      ASSERT_TRUE(c.address.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace

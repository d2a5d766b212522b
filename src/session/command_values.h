// Values the command line takes apart by hand (the others are the parsers of
// their own parts: device texts, links, filters): a setting VAR=VALUE and the
// ADDRESS:PORT a server listens on. Each throws std::invalid_argument naming
// what is wrong, with the text as outside input is echoed (kernel::Clipped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ddhost {

// VAR=VALUE of --set and `ddhost write`: the name (not empty) before the first
// '=', the value after it (may be empty). `option` names the option in the
// message ("--set ", or "" for the write command's arguments).
struct Setting {
  std::string name;
  std::string value;
};
Setting SplitSetting(std::string_view setting, std::string_view option);

// "ADDRESS:PORT", "[IPv6]:PORT", or "ADDRESS" (then `default_port`); the port
// is 0 to 65535 (0: any free one).
std::pair<std::string, std::uint16_t> ParseListen(std::string_view text,
                                                  std::uint16_t default_port);

}  // namespace ddhost

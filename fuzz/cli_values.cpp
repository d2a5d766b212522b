// Values the command line takes apart by hand. The first input byte picks
// which, the rest is the value as typed:
//   0 --device: the device text and then its link (sim, sim:hart7, the
//     simulated gateway, hartip://, serial:), as far as it goes without
//     opening anything
//   1 --set VAR=VALUE (and `ddhost write`'s arguments): split, then the value
//     for a variable of each kind (floating point, integer, text, unknown)
//   2 history --device, --since, --until and --kind (by the second byte)
//   3 poll --commands, --shard and the DEVICES file (by the second byte)
//   4 serve --listen
//
// What must hold: a value is refused with the type its parser documents
// (std::invalid_argument; a DEVICES file std::runtime_error; a hartip:// URL
// HartIpError) and a message that is UTF-8 without control characters (the
// value echoed escaped; the device text's list of forms has lines of its
// own). A value taken is what its grammar
// allows (times as YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z], shards K/N with
// 1 <= K <= N <= 1000, poll commands 1, 2, 3 and 9, numbers finite and in
// their type).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fleet/reading.h"
#include "fleet/targets.h"
#include "hartip/client.h"
#include "protocol/addressing.h"
#include "serial/options.h"
#include "protocol/echo.h"
#include "session/command_values.h"
#include "session/history_query.h"
#include "session/session.h"
#include "session/sim_url.h"

namespace {

// Runs `parse`; a refusal must be an E with a printable message.
template <class E, class F>
bool Taken(F parse) {
  try {
    parse();
    return true;
  } catch (const E& e) {
    const std::string_view what = e.what();
    if (what.empty() || !hart::Printable(what)) std::abort();
    return false;
  }
}

void Device(const std::string& text) {
  hart::DeviceText parsed;
  try {
    parsed = hart::ParseDeviceText(text);
  } catch (const std::invalid_argument& e) {
    // What is wrong, then the forms of a device on lines of their own.
    const std::string forms = "; a device is one of:\n" + std::string(hart::DeviceForms());
    const std::string_view what = e.what();
    if (!what.ends_with(forms) || what.size() == forms.size()) std::abort();
    if (!hart::Printable(what.substr(0, what.size() - forms.size()))) std::abort();
    return;
  }
  const std::string& link = parsed.link;
  if (link.empty() || ddhost::IsSimUrl(link)) {
    Taken<std::invalid_argument>([&] { ddhost::ParseSimUrl(link.empty() ? "sim" : link); });
  } else if (ddhost::IsGatewayUrl(link)) {
    Taken<std::invalid_argument>([&] {
      const ddhost::GatewaySim g = ddhost::ParseGatewayUrl(link);
      if (g.description.empty()) std::abort();
    });
  } else if (hartip::IsHartIpUrl(link)) {
    try {
      const hartip::Url url = hartip::ParseUrl(link);
      if (url.host.empty()) std::abort();
    } catch (const hartip::HartIpError& e) {
      if (e.error() != hartip::Error::kMalformedUrl || !hart::Printable(e.what())) std::abort();
    }
  } else if (serial::IsSerialUrl(link)) {
    Taken<std::invalid_argument>([&] { serial::ParseSerialUrl(link); });
  }
}

void Set(const std::string& text) {
  ddhost::Setting setting;
  if (!Taken<std::invalid_argument>([&] { setting = ddhost::SplitSetting(text, "--set "); })) {
    return;
  }
  if (setting.name.empty() || setting.name.find('=') != std::string::npos ||
      setting.name + "=" + setting.value != text) {
    std::abort();
  }
  using T = host::Variant::Type;
  for (const long kind : {-1L, 0L, 2L, 8L}) {
    host::Variant v;
    if (!Taken<std::invalid_argument>([&] { v = ddhost::ParseValue(setting.value, kind); })) {
      continue;
    }
    switch (v.GetType()) {
      case T::Single:
        if (kind != 0 && kind != -1) std::abort();
        if (!std::isfinite(v.AsSingle())) std::abort();
        break;
      case T::Double:
        if (kind != -1 || !std::isfinite(v.AsDouble())) std::abort();
        break;
      case T::Long:
        if (kind == 0 || kind == 8) std::abort();
        break;
      case T::String:
      case T::Empty:
      case T::Null:
        break;
      default:
        std::abort();
    }
  }
}

void History(std::uint8_t which, const std::string& text) {
  ddhost::HistoryQuery query;
  std::string* field[] = {&query.device, &query.since, &query.until, &query.kind};
  const int index = which % 4;
  *field[index] = text;
  store::Filter filter;
  if (!Taken<std::invalid_argument>([&] { filter = ddhost::HistoryFilter(query, "--"); })) return;
  if ((index == 1 || index == 2) && !text.empty()) {  // "" is no filter
    static const std::regex time(R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?)?Z?)");
    if (!std::regex_match(text, time)) std::abort();
    const std::string& taken = index == 1 ? filter.since : filter.until;
    if (taken.empty() || taken.back() == 'Z' || !text.starts_with(taken)) std::abort();
  }
}

void Poll(std::uint8_t which, const std::string& text) {
  switch (which % 3) {
    case 0: {
      std::vector<std::uint8_t> commands;
      if (!Taken<std::invalid_argument>([&] { commands = fleet::ParseCommands(text); })) return;
      if (commands.empty()) std::abort();
      for (std::uint8_t c : commands) {
        if (!fleet::IsPollCommand(c)) std::abort();
      }
      break;
    }
    case 1: {
      fleet::Shard shard;
      if (!Taken<std::invalid_argument>([&] { shard = fleet::ParseShard(text); })) return;
      if (shard.k < 1 || shard.k > shard.n || shard.n > 1000) std::abort();
      break;
    }
    case 2: {
      std::vector<fleet::ServerEntry> servers;
      if (!Taken<std::runtime_error>([&] { servers = fleet::ParseServerList(text, "plant.txt"); })) {
        return;
      }
      if (servers.empty()) std::abort();
      for (const fleet::ServerEntry& s : servers) {
        if (s.name.empty() || s.name.find_first_of(" \t+#") != std::string::npos ||
            !hartip::IsHartIpUrl(s.url)) {
          std::abort();
        }
      }
      break;
    }
  }
}

void Listen(const std::string& text) {
  std::pair<std::string, std::uint16_t> taken;
  if (!Taken<std::invalid_argument>([&] { taken = ddhost::ParseListen(text, 5094); })) return;
  if (taken.first.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 5) {
    case 0:
      Device(text);
      break;
    case 1:
      Set(text);
      break;
    case 2:
      History(data[1], text);
      break;
    case 3:
      Poll(data[1], text);
      break;
    case 4:
      Listen(text);
      break;
  }
  return 0;
}

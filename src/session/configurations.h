// Configurations as both faces of the host (the command line, the web) use
// them: the document of what a session uploaded, files and snapshots of the
// history store by name, the comparison grouped by menus, and a download
// whose every write is recorded as the device answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "config/target.h"
#include "session/audit.h"
#include "store/store.h"

namespace kernel {
class HartMaster;
struct Identity;
}  // namespace kernel

namespace ddhost {

class Session;

// The component that describes `session`'s device, as a document names it.
config::ComponentIdentity ComponentOf(Session& session);

// The document of what `session` holds after an upload of `identity` over
// `link` (the --device it was read through).
config::Document DocumentOf(Session& session, const kernel::Identity& identity,
                            const std::string& link, const std::string& language);

// True for a snapshot name: @latest, @N, @DATE or @TIME.
bool IsSnapshot(const std::string& source);
// A snapshot of the store (@latest, @N an entry of the history, @DATE or
// @TIME the last one taken by then, UTC) or a file. Throws
// config::DocumentError naming what is wrong.
config::Document LoadConfiguration(store::Store& store, const std::string& source);

// The menu under root_menu that first shows each variable, in menu order.
std::map<std::string, config::Group> MenuGroups(Session& session, const std::string& language);

// The differences of `a` and `b`, grouped by the menus of `session`'s
// description.
std::vector<config::Difference> CompareConfigurations(Session& session, const config::Document& a,
                                                      const config::Document& b,
                                                      const std::string& language);
// What `ddhost compare --json` prints: `a`, `b` (what was compared), `equal`
// and the `differences`.
nlohmann::json CompareJson(const std::string& a, const std::string& b,
                           const std::vector<config::Difference>& differences);

// A download sent and recorded: the download entry first, then each write's
// entry before it is sent and its completion as the device answers it
// (before the next), then the download's completion with the results.
struct RecordedDownload {
  config::DownloadReport report;
  nlohmann::json result;  // plan, writes, equal, remaining: `ddhost download --json`
  int acknowledged = 0;   // warnings included
  int wanted = 0;   // writes the device did not hold already
  int already = 0;  // writes an earlier one made unneeded
  int refused = 0;  // refused by the device or by the checks
  int no_answer = 0;
  int not_sent = 0;
  bool Succeeded() const { return acknowledged == wanted && report.Equal(); }
  // One line: how many of the wanted writes went how.
  std::string Counts() const;
};
RecordedDownload DownloadAndRecord(
    config::Target& target, const store::DeviceKey& device, AuditTrail& trail,
    const config::Plan& plan, const config::Document& file, const config::DownloadOptions& options,
    const std::string& source, const std::function<void(const config::WriteOutcome&)>& on_write,
    const std::function<config::Document()>& read_back);

}  // namespace ddhost

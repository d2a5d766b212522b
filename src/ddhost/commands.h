// The ddhost subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "hartip/tls.h"
#include "kernel/master.h"
#include "kernel/method_services.h"
#include "kernel/scripted.h"
#include "session/history_query.h"
#include "session/identify.h"
#include "universal/discovery.h"
#include "session/menu_tree.h"
#include "session/options.h"

namespace ddhost {

class Session;

struct DescribeOptions {
  std::string name;
  bool all = false;
  std::vector<std::string> settings;  // VAR=VALUE
  bool trace = false;
  std::string language;  // --lang
};

struct RunOptions {
  std::string method;
  std::string script;  // dialog answers and device answers; empty: the console
  std::vector<std::string> settings;  // applied after the device is identified
  std::string language;
  bool force = false;  // run even when the method's validity is False
  // Seconds until the method is aborted through its abort methods; unset:
  // kDefaultScriptTimeout for a script, no bound at the console.
  std::optional<double> timeout;
};

inline constexpr double kDefaultScriptTimeout = 60;

// What `ddhost run` exits with.
enum class RunExit : int {
  kSuccess = 0,
  kError = 1,        // refused before running, or the script does not fit the run
  kUserAbort = 3,    // the user (or the script) aborted; the abort methods ran
  kDeviceFailure = 4,  // a command went unanswered or was refused
  kGaveUp = 5,       // an abort method gave up: the output may still be fixed
  kTimedOut = 6,     // the run-time bound aborted the method
};

int RunInfo(const Options& options);
int RunDemo(const Options& options, bool interactive, const std::string& language);
// Prints a menu tree (as ddhost menu does) for a session's current values.
void PrintMenu(Session& session, const MenuOptions& menu);
int RunUpload(const Options& options, const std::string& language);
int RunRead(const Options& options, const std::vector<std::string>& variables,
            const std::string& language);
int RunWrite(const Options& options, const std::vector<std::string>& settings,
             const std::string& language);
int RunRun(const Options& options, const RunOptions& run);
int RunMenu(const Options& options, const MenuOptions& menu);
int RunDescribe(const Options& options, const DescribeOptions& describe);
int RunValidity(const Options& options, const DescribeOptions& describe);
int RunItems(const Options& options, const std::string& kind);
// What `items --kind` takes: every item kind's name, and "relation" for both
// relation kinds.
std::vector<std::string> KindOptionNames();
int RunRegister(const std::string& library);

// Configurations and their audit trail (config_commands.cpp, history.cpp).
struct DownloadCliOptions {
  std::string source;  // a file or a snapshot (@latest, @N, a date)
  bool dry_run = false;
  std::string only;  // VAR,...
  bool clone = false;
  bool force = false;
  bool stop_on_error = false;
};
int RunSave(const Options& options, const std::string& file, const std::string& language);
// Exit status like diff: 0 equal, 1 different, 2 error.
int RunCompare(const Options& options, const std::string& a, const std::string& b,
               const std::string& language);
int RunDownload(const Options& options, const DownloadCliOptions& download,
                const std::string& language);
struct HistoryOptions {
  HistoryQuery query;     // --device, --tag, --since, --until, --kind
  std::int64_t show = 0;  // history show N
  bool verify = false;    // history verify
};
int RunHistory(const Options& options, const HistoryOptions& history);
int RunUnregister(const std::string& library);
int RunRegistryList(const Options& options);

// ddhost serve: a simulated meter behind a HART-IP server.
struct ServeOptions {
  std::string device = "sim";             // the simulated device served: sim[?...] or sim:hart7
  std::string listen = "127.0.0.1:5094";  // ADDRESS:PORT, port 0 picks a free one
  bool tcp = true;
  bool udp = true;
  std::optional<hartip::Psk> psk;  // version 2 only: TLS (TCP), DTLS (UDP)
  std::string psk_file;            // where a key written with command 542 is kept
  double seconds = 0;  // 0: until Ctrl-C
  int publish_ms = 1000;
  bool publish_all = false;  // publish to every session, not only subscribers
  int max_sessions = 4;
  int max_sessions_per_source = 2;
  int reclaim_idle_ms = 30000;
  int max_connections = 32;
  int max_connections_per_source = 8;
  int max_inactivity_ms = 300000;  // the longest inactivity timer a client obtains
  int initiate_timeout_ms = 5000;  // a connection without a session is closed then
  int handshake_timeout_ms = 5000;  // a TLS handshake not done by then: closed (--psk-file)
  int read_timeout_ms = 5000;      // a message begun must be complete by then
  int max_reply_queue = 65536;     // bytes waiting for a peer that does not read
  bool verbose = false;            // log sessions and refused messages
  int meters = 0;                  // above 0: a gateway with this many sub-devices
  std::string device_kind = "flowmeter";  // the sub-devices: flowmeter, hart7 or mixed
  std::string first_device_id;            // the gateway's; empty: one of this process's own
  std::string silent;                     // sub-devices that answer nothing: "3,7"
};
int RunServe(const ServeOptions& serve);

// ddhost scan: command 0 to every polling address up to `to`.
struct ScanOptions {
  int to = 15;
  int timeout_ms = 500;  // per address over HART-IP
  int max_sub_devices = universal::kDefaultSubDeviceLimit;  // of a gateway
};
int RunScan(const Options& options, const ScanOptions& scan);
// The audit log of the HART-IP server --device names (--json: JSON).
int RunAuditLog(const Options& options);
// ddhost provision-key FILE: writes the client key of FILE to a HART-IP
// server (command 542) in a session opened with --psk-file, recorded first.
int RunProvisionKey(const Options& options, const std::string& key_file);

// ddhost poll: every device of a list (gateways stand for their
// sub-devices) polled concurrently; readings as JSON lines and to MQTT.
struct PollCommandOptions {
  std::string devices;            // a file of NAME URL lines, or one hartip:// URL
  double every = 1;               // seconds between cycles
  std::string commands = "3";     // poll commands, in order: "3", "1|9", "1,2"
  std::uint64_t cycles = 0;       // 0: until Ctrl-C
  int timeout_ms = 1000;
  int retries = 2;
  int in_flight = 8;              // per gateway
  int max_in_flight = 256;        // overall
  std::string shard = "1/1";
  int shards = 0;                 // shared through the PostgreSQL store (0: not shared)
  std::string mqtt;               // mqtt://HOST:PORT/PREFIX
  std::string buffer = "10000";   // readings kept while the broker is away: N, or Ns of them
  std::string client_id;          // empty: made up for the run
  int max_sub_devices = universal::kDefaultSubDeviceLimit;  // per gateway
};
// Readings also go into the store named by --store or DDHOST_STORE.
int RunPoll(const Options& options, const PollCommandOptions& poll);

// The device methods talk to: the answers a script gives (response code 0
// for every other command), or, when it gives none, the --device.
std::unique_ptr<kernel::MethodDevice> MakeMethodDevice(Session& session, const Options& options,
                                                       const kernel::Script& script);

}  // namespace ddhost

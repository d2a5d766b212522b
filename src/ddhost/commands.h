// The ddhost subcommands.
#pragma once

#include <string>
#include <vector>

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kernel/master.h"
#include "kernel/method_services.h"
#include "kernel/scripted.h"

namespace ddhost {

class Session;

struct Options {
  std::string component;       // --component PATH
  std::string device = "sim";  // --device
  bool json = false;
};

struct DescribeOptions {
  std::string name;
  bool all = false;
  std::vector<std::string> settings;  // VAR=VALUE
  bool trace = false;
  std::string language;  // --lang
};

struct MenuOptions {
  std::string name;  // default root_menu
  std::vector<std::string> settings;
  std::string language;
  int depth = -1;  // -1: the whole tree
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
// The menu tree `ddhost menu --json` prints.
nlohmann::json MenuTree(Session& session, const MenuOptions& menu);
// Identifies the device on `link` and picks the component that describes it
// (registry, --component, the library built next to ddhost); `generic` tells
// that none does and only universal commands may be sent.
std::unique_ptr<Session> ChooseComponent(const Options& options, kernel::Link& link,
                                         bool& generic);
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
int RunRegister(const std::string& library);
int RunUnregister(const std::string& library);
int RunRegistryList(const Options& options);

// ddhost serve: a simulated meter behind a HART-IP server.
struct ServeOptions {
  std::string listen = "127.0.0.1:5094";  // ADDRESS:PORT, port 0 picks a free one
  bool tcp = true;
  bool udp = true;
  double seconds = 0;  // 0: until Ctrl-C
  int publish_ms = 1000;
  bool publish_all = false;  // publish to every session, not only subscribers
  int max_sessions = 4;
  int max_connections = 32;
  int max_inactivity_ms = 300000;  // the longest inactivity timer a client obtains
  int initiate_timeout_ms = 5000;  // a connection without a session is closed then
  int read_timeout_ms = 5000;      // a message begun must be complete by then
  int max_reply_queue = 65536;     // bytes waiting for a peer that does not read
  bool verbose = false;            // log sessions and refused messages
};
int RunServe(const ServeOptions& serve);

// ddhost scan: command 0 to every polling address up to `to`.
struct ScanOptions {
  int to = 15;
  int timeout_ms = 500;  // per address over HART-IP
};
int RunScan(const Options& options, const ScanOptions& scan);

// A device that answered command 0 at a polling address.
struct Found {
  int polling = 0;
  std::uint8_t manufacturer = 0;
  std::uint8_t device_type = 0;
  std::uint8_t device_revision = 0;
  std::uint32_t device_id = 0;
};
// Command 0 to one polling address; the identity when a device answers.
std::optional<Found> Poll(kernel::Link& link, int polling);

// The device methods talk to: the answers a script gives (response code 0
// for every other command), or, when it gives none, the --device.
std::unique_ptr<kernel::MethodDevice> MakeMethodDevice(Session& session, const Options& options,
                                                       const kernel::Script& script);

}  // namespace ddhost

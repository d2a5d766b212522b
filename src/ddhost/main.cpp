// ddhost: the reference host for the device-description component.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "ddhost/commands.h"
#include "ddhost/completion.h"
#include "ddhost/usage.h"
#include "session/connection.h"
#include "ddhost/logging.h"
#include "ddhost/serial_commands.h"
#include "ddhost_version.h"
#include "fleet/targets.h"
#include "mqtt/publisher.h"
#include "host/object.h"
#include "kernel/master.h"
#include "kernel/scripted.h"
#include "kernel/suggest.h"
#include "kernel/trace.h"
#include "session/session.h"
#include "session/sim_url.h"
#include "web/web_command.h"

int main(int argc, char** argv) {
  CLI::App app{"ddhost - reference host for the Vantrel 33 device-description component"};
  app.set_version_flag("--version", std::string("ddhost ") + ddhost::kVersion);
  app.require_subcommand(1);
  // Options of ddhost itself may also follow the command.
  app.fallthrough();
  ddhost::Completion completion;
  ddhost::Options options;
  completion.Files(app.add_option("--component", options.component,
                 "component library to use (default: the registry, then the build tree)"));

  auto* device_option = app.add_option("--device", options.device,
                 "the device: [N@|tag:TAG@|long-tag:TEXT@|unique:HEX@|sub:N@|sub-tag:TEXT@]LINK, "
                 "the device at polling address 0 unless told; LINK is sim (the built-in "
                 "simulated meter), sim:hart7 (a simulated HART 7 transmitter), "
                 "sim:gateway?meters=N[&kind=flowmeter|hart7|mixed][&first-id=N][&silent=I,...] "
                 "(a simulated gateway), "
                 "hartip://HOST[:PORT][?udp][&timeout-ms=N][&deadline-ms=N] or "
                 "serial:PATH[?baud=N][&rts=off|on-to-send|off-to-send][&master=primary|secondary]"
                 "[&preambles=N][&echo][&retries=N]... (a HART modem or ddhost serve --serial)");
  // The links a device text starts from, offered on completion.
  const std::vector<std::string> device_links = {"sim", "sim:hart7", "sim:gateway?meters=",
                                                 "hartip://127.0.0.1:5094", "serial:/dev/"};
  completion.Offers(device_option, device_links);
  std::string language;
  completion.Choices(
      app.add_option("--lang", language,
                     "language of the texts: en, de, fr or kt (describe: all of them unless given)"),
      {"en", "de", "fr", "kt"});
  std::string log_level = "warn";
  completion.Choices(
      app.add_option("--log-level", log_level, "log at this level and above (default warn)"),
      ddhost::LogLevelNames());
  std::string capture;
  completion.Files(app.add_option("--store", options.store,
                 "the history store (default $DDHOST_STORE, else "
                 "$XDG_DATA_HOME/ddhost/history.db, else ~/.local/share/ddhost/history.db)"));
  std::string psk_file;
  completion.Files(app.add_option(
      "--psk-file", psk_file,
      "HART-IP sessions of version 2 in TLS (DTLS over UDP) with the pre-shared key in FILE "
      "(lines identity NAME and key HEX; only its owner may read it); with serve: take only "
      "such sessions"));
  bool allow_version1 = false;
  app.add_flag("--allow-version1", allow_version1,
               "with --psk-file: a server that takes no TLS sessions is spoken to in version 1 in "
               "the clear (otherwise the session is refused)");
  completion.Files(app.add_option("--capture", capture,
                 "write every frame exchanged with the device to this pcapng file (opens in "
                 "Wireshark; what went inside TLS or DTLS is kept decrypted)"));

  auto* info = app.add_subcommand("info", "print every answer of the component's identity");
  info->add_flag("--json", options.json, "print JSON");

  std::string kind;
  auto* items = app.add_subcommand("items", "list the item catalogue in registration order");
  completion.Choices(items->add_option("--kind", kind, "only items of this kind"),
                     ddhost::KindOptionNames());
  items->add_flag("--json", options.json, "print JSON");

  ddhost::DescribeOptions describe;
  auto* desc =
      app.add_subcommand("describe", "run an item's Compute operation and show the object");
  auto* describe_name = desc->add_option("NAME", describe.name, "item name");
  desc->add_flag("--all", describe.all, "describe every variable")->excludes(describe_name);
  desc->add_option("--set", describe.settings,
                   "current value VAR=VALUE (number, \"text\", empty, null)");
  desc->add_flag("--json", options.json, "print JSON (full multilingual texts)");
  desc->add_flag("--trace", describe.trace, "include the calls the component made");
  auto* validity = app.add_subcommand("validity", "run an item's validity operation");
  validity->add_option("NAME", describe.name, "variable or method name")->required();
  validity->add_option("--set", describe.settings, "current value VAR=VALUE");
  validity->add_flag("--json", options.json, "print JSON");

  ddhost::MenuOptions menu;
  auto* menu_cmd = app.add_subcommand("menu", "show the menu tree with current values");
  menu_cmd->add_option("NAME", menu.name, "menu to start from (default root_menu)");
  menu_cmd->add_option("--set", menu.settings, "current value VAR=VALUE");
  menu_cmd->add_option("--depth", menu.depth, "levels of submenus to expand")
      ->check(ddhost::AtLeast(0));
  menu_cmd->add_flag("--json", options.json, "print JSON");

  ddhost::RunOptions run;
  auto* run_cmd =
      app.add_subcommand("run", "run a method: dialogs at the console or from a script");
  run_cmd->add_option("METHOD", run.method, "method name")->required();
  completion.Files(run_cmd->add_option(
      "--script", run.script,
      "answers: ok | abort [delay|check] | choose N | enter X | "
      "device C rc=N status=N data=HH,... [none] [always]"));
  run_cmd->add_option("--set", run.settings,
                      "current value VAR=VALUE, applied after the device is identified");
  run_cmd->add_flag("--force", run.force, "run even when the method is not available now");
  run_cmd->add_option("--timeout", run.timeout,
                      "abort the method (through its abort methods) after SECONDS "
                      "(default 60 with a script, none at the console)")
      ->check(ddhost::AtLeast(0));
  run_cmd->add_flag("--json", options.json, "print the transcript as JSON");
  run_cmd->add_option("--reason", options.reason,
                      "why: recorded with the run and what it changes on the device");

  bool interactive = false;
  auto* demo = app.add_subcommand("demo", "the whole road once against the simulated meter");
  demo->add_flag("--interactive", interactive, "answer the method's dialogs yourself");

  std::string device_language;
  auto* upload = app.add_subcommand("upload", "identify the device and read everything");
  upload->add_flag("--json", options.json, "print JSON");
  completion.Files(upload->add_option("--save", options.save, "also save the configuration to this file"));

  std::string save_file;
  auto* save = app.add_subcommand("save", "upload and save the configuration to a file");
  completion.Files(save->add_option("FILE", save_file, "the configuration file (JSON)")->required());
  std::string compare_a;
  std::string compare_b;
  auto* compare = app.add_subcommand(
      "compare", "differences between configurations (exit 0 equal, 1 different, 2 error)");
  completion.Files(compare->add_option("A", compare_a, "a file, a snapshot (@latest, @N, @DATE) or device")
      ->required());
  completion.Files(compare->add_option("B", compare_b, "the same (default: the device)"));
  compare->add_flag("--json", options.json, "print JSON");
  ddhost::DownloadCliOptions download;
  auto* download_cmd =
      app.add_subcommand("download",
                         "write a configuration's differing values to the device (exit 0 the "
                         "file applied whole; 1 not: a file a hand edit broke writes nothing)");
  completion.Files(download_cmd->add_option("SOURCE", download.source, "a file or a snapshot (@latest, @N, @DATE)")
      ->required());
  download_cmd->add_flag("--dry-run", download.dry_run, "show the checked plan and stop");
  download_cmd->add_option("--only", download.only, "only these variables: VAR,...");
  download_cmd->add_flag("--clone", download.clone,
                         "leave out what identifies one physical device (tag, descriptor, ...)");
  download_cmd->add_flag("--force", download.force,
                         "a file of another device: write the variables both descriptions hold");
  download_cmd->add_flag("--stop-on-error", download.stop_on_error,
                         "stop at the first refused write");
  download_cmd->add_flag("--json", options.json, "print JSON");
  download_cmd->add_option("--reason", options.reason, "why: recorded with every write");
  ddhost::HistoryOptions history;
  auto* history_cmd = app.add_subcommand("history", "the audit trail of the history store");
  // A value the history's filters do not take is a usage error, with the reason.
  const auto history_check = [](std::string ddhost::HistoryQuery::*field) {
    return ddhost::Parsed([field](const std::string& text) {
      ddhost::HistoryQuery query;
      query.*field = text;
      ddhost::HistoryFilter(query, "--");
    });
  };
  history_cmd->add_option("--device", history.query.device,
                          "only this device: MANUFACTURER:DEVICE_TYPE:DEVICE_ID, or its id alone "
                          "(0x... or decimal)")
      ->check(history_check(&ddhost::HistoryQuery::device));
  history_cmd->add_option("--tag", history.query.tag, "only the device of this tag");
  history_cmd->add_option("--since", history.query.since, "only from this UTC date or time on")
      ->check(history_check(&ddhost::HistoryQuery::since));
  history_cmd->add_option("--until", history.query.until,
                          "only up to this UTC date or time (to the end of what it names)")
      ->check(history_check(&ddhost::HistoryQuery::until));
  completion.Choices(
      history_cmd->add_option("--kind", history.query.kind, "only entries of this kind"),
      {"upload", "write", "method", "download"});
  history_cmd->add_flag("--json", options.json, "print JSON");
  auto* history_verify = history_cmd->add_subcommand(
      "verify", "walk the chain of hashes and name the first entry altered or removed");
  history_verify->add_flag("--json", options.json, "print JSON");
  auto* history_show = history_cmd->add_subcommand("show", "one entry with everything it holds");
  history_show->add_option("N", history.show, "the entry number")->required()->check(
      ddhost::AtLeast(1));
  history_show->add_flag("--json", options.json, "print JSON");
  std::vector<std::string> variables;
  auto* read = app.add_subcommand("read", "read variables from the device");
  read->add_option("VAR", variables, "variable names")->required();
  read->add_flag("--json", options.json, "print JSON");
  auto* write = app.add_subcommand("write", "write variables to the device");
  write->add_option("VAR=VALUE", variables, "settings")->required();
  write->add_flag("--json", options.json, "print JSON");
  write->add_option("--reason", options.reason, "why: recorded with the writes");

  std::string library;
  auto* reg = app.add_subcommand("register", "register a component library for its device");
  completion.Files(reg->add_option("PATH", library, "the component library")->required());
  auto* unreg = app.add_subcommand("unregister", "remove a component library's registration");
  completion.Files(unreg->add_option("PATH", library, "the component library")->required());
  auto* registry = app.add_subcommand("registry", "list the registered components");
  registry->add_flag("--json", options.json, "print JSON");

  ddhost::ServeOptions serve;
  bool serve_tcp = false;
  bool serve_udp = false;
  bool serve_both = false;
  auto* serve_cmd =
      app.add_subcommand("serve", "serve a simulated meter over HART-IP until Ctrl-C");
  auto* serve_device = serve_cmd->add_option("--device", options.device,
                        "the simulated device: sim[?device-id=N][&tag=T][&refuse-write=N:CODE]"
                        "[&silence-write=N][&refuse=CMD:CODE] (the meter) or sim:hart7 (a HART 7 "
                        "transmitter)");
  serve_cmd->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on (port 0: any free)")
      ->capture_default_str();
  auto* only_tcp = serve_cmd->add_flag("--tcp", serve_tcp, "TCP only");
  auto* only_udp = serve_cmd->add_flag("--udp", serve_udp, "UDP only");
  serve_cmd->add_flag("--both", serve_both, "TCP and UDP (the default)")
      ->excludes(only_tcp)
      ->excludes(only_udp);
  only_tcp->excludes(only_udp);
  serve_cmd->add_option("--seconds", serve.seconds, "stop after this many seconds")
      ->check(ddhost::AtLeast(0));
  serve_cmd->add_option("--publish-ms", serve.publish_ms, "publish period while the meter bursts")
      ->check(ddhost::InRange(10, 3600000));
  serve_cmd->add_flag("--verbose", serve.verbose,
                      "log sessions and refused messages (--log-level info)");
  serve_cmd->add_flag("--publish-all", serve.publish_all,
                      "publish to every session, not only to those that subscribed");
  serve_cmd->add_option("--max-sessions", serve.max_sessions, "sessions open at once")
      ->capture_default_str()
      ->check(ddhost::InRange(1, 1000));
  serve_cmd->add_option("--max-sessions-per-source", serve.max_sessions_per_source,
                        "sessions one client address may hold")
      ->capture_default_str()
      ->check(ddhost::InRange(1, 1000));
  serve_cmd->add_option("--reclaim-idle-ms", serve.reclaim_idle_ms,
                        "a new client finding every session in use closes one idle this long")
      ->capture_default_str()
      ->check(ddhost::InRange(0, 3600000));
  serve_cmd->add_option("--max-connections", serve.max_connections, "TCP connections open at once")
      ->capture_default_str()
      ->check(ddhost::InRange(1, 10000));
  serve_cmd->add_option("--max-connections-per-source", serve.max_connections_per_source,
                        "TCP connections one client address may hold")
      ->capture_default_str()
      ->check(ddhost::InRange(1, 10000));
  serve_cmd->add_option("--max-inactivity-ms", serve.max_inactivity_ms,
                        "the longest inactivity timer a client obtains")
      ->capture_default_str()
      ->check(ddhost::InRange(100, 3600000));
  serve_cmd->add_option("--initiate-timeout-ms", serve.initiate_timeout_ms,
                        "close a TCP connection that opens no session by then")
      ->capture_default_str()
      ->check(ddhost::InRange(10, 3600000));
  serve_cmd
      ->add_option("--handshake-timeout-ms", serve.handshake_timeout_ms,
                   "with --psk-file: close a TCP connection whose TLS handshake (end a UDP "
                   "session whose DTLS handshake) is not done by then (after the session "
                   "initiate's answer)")
      ->capture_default_str()
      ->check(ddhost::InRange(10, 3600000));
  serve_cmd->add_option("--read-timeout-ms", serve.read_timeout_ms,
                        "close a TCP connection whose message is not complete by then")
      ->capture_default_str()
      ->check(ddhost::InRange(10, 3600000));
  serve_cmd->add_option("--max-reply-queue", serve.max_reply_queue,
                        "close a TCP connection with more reply bytes waiting than this")
      ->capture_default_str()
      ->check(ddhost::InRange(1024, 1 << 30));

  auto* serve_meters = serve_cmd->add_option("--meters", serve.meters,
                        "serve a gateway with this many simulated sub-devices")
      ->check(ddhost::InRange(1, 4096));
  completion.Choices(serve_cmd->add_option("--device-kind", serve.device_kind,
                                            "what the sub-devices are: flowmeter, hart7 (the "
                                            "simulated HART 7 transmitter) or mixed (every "
                                            "second one a HART 7 transmitter)"),
                     {"flowmeter", "hart7", "mixed"});
  serve_cmd->add_option("--first-device-id", serve.first_device_id,
                        "the gateway's device id, its sub-devices' following (default: one "
                        "this process picks, so gateways of one machine differ)")
      ->check(ddhost::Parsed([](const std::string& text) { ddhost::ParseFirstDeviceId(text); }))
      ->needs(serve_meters);
  serve_cmd->add_option("--silent-sub-devices", serve.silent,
                        "sub-devices that answer nothing, e.g. 3,7")
      ->needs(serve_meters);
  ddhost::SerialServeOptions serial_serve;
  ddhost::AddSerialServeOptions(*serve_cmd, serial_serve);
  ddhost::ListenOptions listen;
  auto* listen_cmd = ddhost::AddListenCommand(app, listen);

  ddhost::PollCommandOptions poll;
  auto* poll_cmd = app.add_subcommand("poll", "poll many devices concurrently (JSON lines)");
  completion.Files(poll_cmd->add_option("DEVICES", poll.devices, "a file of NAME URL lines, or a hartip:// URL")
      ->required());
  poll_cmd->add_option("--every", poll.every, "seconds between cycles")
      ->capture_default_str()->check(ddhost::InRange(0.0, 3600.0));
  // A value an option does not take is a usage error, with the reason.
  const auto refused = [](auto parse) {
    return ddhost::Parsed([parse](const std::string& text) { parse(text); });
  };
  poll_cmd->add_option("--commands", poll.commands, "poll commands, e.g. 3 or '1|9' (3 by default)")
      ->check(refused(fleet::ParseCommands));
  poll_cmd->add_option("--cycles", poll.cycles, "stop after this many cycles (0: Ctrl-C)");
  poll_cmd->add_option("--timeout-ms", poll.timeout_ms, "wait this long for each reply")
      ->capture_default_str()->check(ddhost::InRange(10, 60000));
  poll_cmd->add_option("--retries", poll.retries, "retries of an unanswered exchange")
      ->capture_default_str()->check(ddhost::InRange(0, 100));
  poll_cmd->add_option("--in-flight", poll.in_flight, "exchanges in flight per gateway")
      ->capture_default_str()->check(ddhost::InRange(1, 255));
  poll_cmd->add_option("--max-in-flight", poll.max_in_flight, "exchanges in flight overall")
      ->capture_default_str()->check(ddhost::InRange(1, 100000));
  auto* shard_option =
      poll_cmd->add_option("--shard", poll.shard, "poll only the devices of shard K of N (K/N)")
          ->check(refused(fleet::ParseShard));
  poll_cmd
      ->add_option("--shards", poll.shards,
                   "share the devices in N shards with the other pollers of the same PostgreSQL "
                   "store, taking a dead poller's shards")
      ->check(ddhost::InRange(1, 1000))
      ->excludes(shard_option);
  poll_cmd->add_option("--max-sub-devices", poll.max_sub_devices,
                       "poll at most this many sub-devices of each gateway")
      ->capture_default_str()->check(ddhost::InRange(0, 65535));
  poll_cmd->add_option("--mqtt", poll.mqtt, "publish to mqtt://HOST[:PORT]/PREFIX")
      ->check(refused(mqtt::ParseMqttUrl));
  poll_cmd->add_option("--mqtt-buffer", poll.buffer,
                       "readings kept while the broker is away: a count, or the readings of "
                       "so many seconds (60s); beyond, the oldest are dropped")
      ->capture_default_str()->check(refused(mqtt::ParseBufferBound));
  poll_cmd->add_option("--mqtt-client-id", poll.client_id,
                       "the poller's MQTT client id, kept from run to run (its status topic "
                       "stays); without it one is made up and its topics are cleared at the end")
      ->check(refused(mqtt::ParseClientId));

  ddhost::ScanOptions scan;
  auto* scan_cmd = app.add_subcommand("scan", "poll the polling addresses with command 0");
  scan_cmd->add_flag("--json", options.json, "print JSON");
  auto* scan_device = scan_cmd->add_option(
      "--device", options.device,
      "the device: sim or hartip://HOST[:PORT][?udp][&timeout-ms=N][&deadline-ms=N]");
  scan_cmd->add_option("--to", scan.to, "last polling address (15 by default; up to 63)")
      ->check(ddhost::InRange(0, 63));
  scan_cmd->add_option("--timeout-ms", scan.timeout_ms, "wait this long for each address")
      ->check(ddhost::InRange(10, 60000));
  scan_cmd->add_option("--max-sub-devices", scan.max_sub_devices,
                       "read at most this many sub-devices of a gateway")
      ->capture_default_str()->check(ddhost::InRange(0, 65535));

  auto* audit_cmd = app.add_subcommand("audit-log", "read a HART-IP server's audit log of sessions");
  std::string new_key_file;
  auto* provision_cmd = app.add_subcommand(
      "provision-key",
      "write a new client key to a HART-IP server (command 542), in a TLS or DTLS session opened "
      "with "
      "--psk-file; recorded in the history store first");
  completion.Files(provision_cmd
                       ->add_option("KEY_FILE", new_key_file,
                                    "the new key file (identity NAME, key HEX; mode 0600)")
                       ->required());
  provision_cmd->add_option("--device", options.device, "the server: hartip://HOST[:PORT][?udp]");
  provision_cmd->add_option("--reason", options.reason, "why, for the history store");
  audit_cmd->add_flag("--json", options.json, "print JSON");
  audit_cmd->add_option("--device", options.device, "the server: hartip://HOST[:PORT][?udp]");

  web::WebOptions web_options;
  auto* web_cmd = app.add_subcommand("web", "serve the browser configurator until Ctrl-C");
  web_cmd->add_option("--listen", web_options.listen, "ADDRESS:PORT to listen on (port 0: any free)")
      ->capture_default_str();
  web_cmd->add_option("--token", web_options.token, "secret every request must carry");
  web_cmd->add_flag("--open", web_options.open, "open the page in the desktop's browser");
  web_cmd->add_flag("--allow-unrecorded-changes", options.allow_unrecorded,
                    "let the page change the device while the history store cannot record "
                    "(every page then says that changes are not recorded)");

  completion.Offers(serve_device, {"sim", "sim:hart7"});
  completion.Offers(scan_device, device_links);

  std::string help_topic;
  auto* help_cmd = app.add_subcommand("help", "the help of ddhost or of one of its commands");
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
  }
  completion.Choices(help_cmd->add_option("COMMAND", help_topic, "the command"), commands);
  // Every command's help says where ddhost's own options are.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    sub->footer(
        "Options of ddhost itself (--device, --component, --lang, --log-level, --store, "
        "--capture, --psk-file) go before or after the command: ddhost --help lists them.");
  }

  // Completion for the shells: ddhost __complete WORD... CURRENT.
  if (argc >= 2 && std::string(argv[1]) == ddhost::kCompleteCommand) {
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const std::string& candidate :
         completion.Complete(app, words.empty() ? std::vector<std::string>{""} : words,
                             ddhost::CompletionItems)) {
      std::cout << candidate << '\n';
    }
    return 0;
  }

  // The command (for the "(run ddhost CMD --help)" of usage errors); an
  // unknown one is named plainly rather than only asking for a subcommand.
  std::string command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--component" || arg == "--device" || arg == "--capture" || arg == "--lang" ||
        arg == "--log-level" || arg == "--store" || arg == "--psk-file") {
      ++i;
      continue;
    }
    if (arg.empty() || arg[0] == '-') continue;
    if (std::find(commands.begin(), commands.end(), arg) == commands.end()) {
      return ddhost::UsageError(
          "", fmt::format("unknown command '{}'{}", kernel::Clipped(arg),
                          kernel::DidYouMean(arg, commands)));
    }
    command = arg;
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version print and succeed; every other parse error is a usage
    // error (2), whatever code the parser gives it.
    return ddhost::ParseFailure(app, e, command);
  }
  if (*help_cmd) {
    if (help_topic.empty()) {
      // Not app.help(): that shows the help of the command parsed (help).
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    } else {
      std::cout << app.get_subcommand(help_topic)->help();
    }
    return 0;
  }

  describe.language = menu.language = run.language = device_language = language;
  const std::string demo_language = language.empty() ? "en" : language;

  try {
    ddhost::SetUpLogging(serve.verbose && log_level == "warn" ? "info" : log_level);
    if (!capture.empty()) ddhost::CaptureTo(capture);
    if (allow_version1 && psk_file.empty()) {
      throw std::invalid_argument("--allow-version1 goes with --psk-file");
    }
    if (!psk_file.empty()) {
      serve.psk = hartip::LoadPskFile(psk_file);
      serve.psk_file = psk_file;
      ddhost::UsePsk(*serve.psk, allow_version1);
    }
    if (*info) return ddhost::RunInfo(options);
    if (*items) return ddhost::RunItems(options, kind);
    if (*desc) return ddhost::RunDescribe(options, describe);
    if (*menu_cmd) return ddhost::RunMenu(options, menu);
    if (*run_cmd) return ddhost::RunRun(options, run);
    if (*demo) return ddhost::RunDemo(options, interactive, demo_language);
    if (*upload) return ddhost::RunUpload(options, device_language);
    if (*read) return ddhost::RunRead(options, variables, device_language);
    if (*write) return ddhost::RunWrite(options, variables, device_language);
    if (*validity) return ddhost::RunValidity(options, describe);
    if (*reg) return ddhost::RunRegister(library);
    if (*unreg) return ddhost::RunUnregister(library);
    if (*registry) return ddhost::RunRegistryList(options);
    if (*serve_cmd && serial_serve.serial) {
      serial_serve.seconds = serve.seconds;
      serial_serve.device = options.device;
      return ddhost::RunSerialServe(serial_serve);
    }
    if (*listen_cmd) return ddhost::RunListen(listen);
    if (*serve_cmd) {
      serve.tcp = !serve_udp;
      serve.udp = !serve_tcp;
      serve.device = options.device;
      return ddhost::RunServe(serve);
    }
    if (*scan_cmd) return ddhost::RunScan(options, scan);
    if (*audit_cmd) return ddhost::RunAuditLog(options);
    if (*provision_cmd) return ddhost::RunProvisionKey(options, new_key_file);
    if (*save) return ddhost::RunSave(options, save_file, device_language);
    if (*compare) return ddhost::RunCompare(options, compare_a, compare_b, device_language);
    if (*download_cmd) return ddhost::RunDownload(options, download, device_language);
    if (*history_cmd) {
      history.verify = history_verify->parsed();
      return ddhost::RunHistory(options, history);
    }
    if (*poll_cmd) return ddhost::RunPoll(options, poll);
    if (*web_cmd) return web::RunWeb(options, web_options);
  } catch (const kernel::MasterError& e) {
    std::cerr << "ddhost: error: " << e.what() << '\n';
    return 1;
  } catch (const ddhost::ValueRefused& e) {
    std::cerr << "ddhost: error: " << e.what() << '\n';
    return 1;
  } catch (const std::invalid_argument& e) {
    // An argument the command cannot take (a malformed or unknown name or
    // value): a usage error.
    return ddhost::UsageError(command, e.what());
  } catch (const kernel::ScriptError& e) {
    std::cerr << "ddhost: error: " << e.what() << '\n';
    return 1;
  } catch (const host::KernelError& e) {
    std::cerr << "ddhost: error: " << e.Source() << ": " << e.Description() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "ddhost: error: " << e.what() << '\n';
    return 1;
  }
  return 1;
}

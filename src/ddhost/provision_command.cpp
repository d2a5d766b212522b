// ddhost provision-key: a new client key for a HART-IP server, written with
// command 542 inside a TLS (or DTLS) session opened with the current key.
// The change is recorded in the history store before it is sent (the
// identities, never a key); a session that is not secured sends nothing.
// After the server took it, a new session with the new key shows it works.
#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

#include "ddhost/commands.h"
#include "hartip/client.h"
#include "hartip/key_store.h"
#include "kernel/trace.h"
#include "session/audit.h"
#include "session/connection.h"
#include "universal/discovery.h"

namespace ddhost {
namespace {

constexpr std::uint8_t kExpandedCommand = 31;

hart::Bytes Command0() {
  hart::Frame f;
  f.address = hart::Address::Short(0);
  f.command = 0;
  return hart::Encode(f, 0);
}

// The server's own device as the history store keys it, from its command 0.
store::DeviceKey Identify(hartip::Client& client) {
  const auto reply = client.Transact(Command0());
  if (!reply) throw std::runtime_error("the server's device did not answer command 0");
  const hart::Frame frame = hart::Decode(*reply);
  if (frame.response_code != 0) {
    throw std::runtime_error(fmt::format("the server's device refused command 0 (response code {})",
                                         frame.response_code));
  }
  const universal::DeviceIdentity id = universal::IdentityFromCommand0(frame.data);
  return {id.manufacturer, id.device_type, id.device_revision, id.device_id, ""};
}

}  // namespace

int RunProvisionKey(const Options& options, const std::string& key_file) {
  if (!hartip::IsHartIpUrl(options.device)) {
    throw std::invalid_argument(
        fmt::format("provision-key writes a HART-IP server's key: --device "
                    "hartip://HOST[:PORT][?udp], not '{}'",
                    kernel::Clipped(options.device)));
  }
  hartip::ClientOptions client_options = KeyedClientOptions();
  if (!client_options.psk) {
    throw std::invalid_argument(
        "provision-key needs the server's current key: --psk-file FILE (a key is never sent in "
        "the clear)");
  }
  client_options.allow_version1 = false;  // the new key goes inside TLS or DTLS, or not at all
  const hartip::Psk next = hartip::LoadPskFile(key_file);
  const std::string old_identity = client_options.psk->identity;

  auto store = OpenStore(options);
  AuditTrail trail(*store, CommandLineActor(options));
  hartip::Client client(options.device, client_options);
  const store::DeviceKey device = Identify(client);

  store::Entry entry;
  entry.kind = store::EntryKind::kWrite;
  entry.device = device;
  entry.name = "client key";
  entry.command = hartip::kWriteClientPsk;
  entry.summary = fmt::format("client key: identity '{}' -> '{}' (command {})", old_identity,
                              next.identity, hartip::kWriteClientPsk);
  entry.detail = {{"old_identity", old_identity}, {"new_identity", next.identity}};
  const std::int64_t id = trail.Begin(entry);

  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = kExpandedCommand;
  hart::PutUnsigned(request.data, hartip::kWriteClientPsk, 2);
  const auto data = hartip::EncodeWritePsk(next);
  request.data.insert(request.data.end(), data.begin(), data.end());
  std::optional<hart::Bytes> reply;
  store::Completion completion;
  try {
    reply = client.Transact(hart::Encode(request, 0));
  } catch (const std::exception& e) {
    completion.outcome = std::string(ChangeOutcomeText(ChangeOutcome::kNoAnswer));
    completion.summary = fmt::format("{}: {}", completion.outcome, e.what());
    trail.Finish(id, completion);
    throw;
  }
  if (!reply) {
    completion.outcome = std::string(ChangeOutcomeText(ChangeOutcome::kNoAnswer));
    completion.summary = completion.outcome;
    trail.Finish(id, completion);
    throw std::runtime_error(
        "the server did not answer command 542: it may have taken the new key; try a session "
        "with each key");
  }
  const hart::Frame answer = hart::Decode(*reply);
  const std::uint8_t rc = answer.response_code;
  completion.outcome = std::string(
      ChangeOutcomeText(rc == 0 ? ChangeOutcome::kAcknowledged : ChangeOutcome::kRefused));
  completion.response_code = rc;
  completion.summary = fmt::format("{}: response code {} {}", completion.outcome, rc,
                                   hartip::WritePskResponseText(rc));
  trail.Finish(id, completion);
  for (const auto& problem : trail.problems()) std::cerr << "ddhost: warning: " << problem << '\n';
  if (rc != 0) {
    std::cerr << fmt::format(
        "ddhost: error: the server refused the new key: response code {} ({})\n", rc,
        hartip::WritePskResponseText(rc));
    return 1;
  }
  client.Close();
  std::cout << fmt::format("the server takes the client key of identity '{}' from now on\n",
                           kernel::Escaped(next.identity));
  // A new session with the new key.
  hartip::ClientOptions fresh;
  fresh.psk = next;
  hartip::Client check(options.device, fresh);
  if (!check.Transact(Command0())) {
    throw std::runtime_error("a new session with the new key got no answer to command 0");
  }
  check.Close();
  std::cout << fmt::format("a new session with {} works; use it from now on\n",
                           kernel::Escaped(key_file));
  return 0;
}

}  // namespace ddhost

// Client keys written with command 542: the request's checks, the key file
// replaced whole, a server that takes a new key only inside TLS, a capture
// that never holds a key, and ddhost provision-key, which records the change
// before it sends it.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture_reader.h"
#include "hartip/capture_file.h"
#include "hartip/key_store.h"
#include "hartip_support.h"

namespace hartip_test {
namespace {

namespace fs = std::filesystem;
using hartip::Psk;

// Builds a 16-byte key whose bytes step by 3 from `fill`, wrapping through the uint8_t cast: fill
// 0x10 gives 0x10, 0x13, 0x16 and so on. Different fills give different keys, so a test can tell
// the old key from the new one.
Psk MakeKey(std::string identity, std::uint8_t fill) {
  Psk psk;
  psk.identity = std::move(identity);
  for (int i = 0; i < 16; ++i) psk.key.push_back(static_cast<std::uint8_t>(fill + i * 3));
  return psk;
}

// Two lowercase hex digits per byte, so {0x10, 0xab} gives "10ab". Tests search outputs, errors
// and files for this text to show the key never appears in them.
std::string Hex(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// A scratch directory named after the process id, so separate test processes never share one. It
// is emptied when constructed, in case an earlier run left files behind, and removed with
// everything in it when destroyed.
class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / ("ddhost_provision_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  // `folder / ""` yields the directory itself with a trailing separator; tests use that for
  // listing it and for HOME.
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `psk` with SavePskFile and returns the path as a string, ready for options or a command
  // line.
  std::string KeyFile(const std::string& name, const Psk& psk) const {
    const auto file = (path_ / name).string();
    hartip::SavePskFile(file, psk);
    return file;
  }

 private:
  fs::path path_;
};

// Reads the whole file into a string. Tests use it to compare a key file before and after, and to
// search written files for key bytes.
std::string Text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- the request and its checks ------------------------------------------------

TEST(WriteClientKey, TheChecksumOfTheWellKnownDefaultKey) {
  // Fixes KeyChecksum's output for one known input, so any change to the checksum shows up here.
  const std::string text = "www.hartcomm.org";
  EXPECT_EQ(hartip::KeyChecksum(Bytes(text.begin(), text.end())), 0x6E1D);
}

// The untouched request must have exactly kWritePskSize bytes and give back the same identity and
// key; each case then spoils a copy.
TEST(WriteClientKey, EachFaultOfARequestHasItsResponseCode) {
  const Psk good = MakeKey("plant-client-7", 0x21);
  const Bytes request = hartip::EncodeWritePsk(good);
  ASSERT_EQ(request.size(), hartip::kWritePskSize);
  const auto taken = hartip::CheckWritePsk(request);
  ASSERT_EQ(taken.response_code, 0) << taken.why;
  EXPECT_EQ(taken.psk.identity, good.identity);
  EXPECT_EQ(taken.psk.key, good.key);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::uint8_t response_code;
  };
  // Byte 0 is the slot and byte 2 counts the key plus its two checksum bytes, so 12 means a
  // 10-byte key and 67 a 65-byte one. The 16-byte key starts at byte 3, its checksum at 3+16, and
  // the identifier at 69. Zeroing from 69+7 leaves 7 characters of "plant-client-7".
  const std::vector<Case> cases = {
      {"one byte short", [](Bytes& r) { r.pop_back(); }, 5},
      {"slot 1", [](Bytes& r) { r[0] = 0x01; }, 12},
      {"a key of 10 bytes", [](Bytes& r) { r[2] = 12; }, 10},
      {"a key of 65 bytes", [](Bytes& r) { r[2] = 67; }, 10},
      {"a byte after the key", [](Bytes& r) { r[3 + 18 + 4] = 1; }, 11},
      {"a wrong checksum", [](Bytes& r) { r[3 + 16] ^= 0x01; }, 65},
      {"a key byte changed", [](Bytes& r) { r[3] ^= 0x80; }, 65},
      {"a blank in the identifier", [](Bytes& r) { r[69 + 5] = ' '; }, 66},
      {"a control character", [](Bytes& r) { r[69 + 2] = 0x07; }, 66},
      {"an identifier of 7 characters", [](Bytes& r) { std::fill(r.begin() + 69 + 7, r.end(), 0); },
       67},
      {"a byte after the identifier's end", [](Bytes& r) { r[69 + 120] = 'x'; }, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes spoiled = request;
    c.spoil(spoiled);
    const auto check = hartip::CheckWritePsk(spoiled);
    EXPECT_EQ(check.response_code, c.response_code) << check.why;
    // On every refusal the returned key stays empty, and `why` must not hold even the first 8 hex
    // digits (4 bytes) of the key.
    EXPECT_TRUE(check.psk.key.empty());
    EXPECT_EQ(check.why.find(Hex(good.key).substr(0, 8)), std::string::npos);
  }
}

TEST(WriteClientKey, TheKeyFileIsReplacedWholeForItsOwnerOnly) {
  Folder folder;
  const std::string file = folder.KeyFile("server.key", MakeKey("plant-client-1", 0x10));
  const Psk next = MakeKey("plant-client-2", 0x60);
  hartip::SavePskFile(file, next);
  // Mode 0600 means only the owner may read or write the key file.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const Psk read = hartip::LoadPskFile(file);
  EXPECT_EQ(read.identity, next.identity);
  EXPECT_EQ(read.key, next.key);
  // Nothing left beside it.
  int files = 0;
  // Exactly one entry in the folder shows that no temporary or backup file was left beside the key
  // file.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder / "")) ++files;
  EXPECT_EQ(files, 1);
  // A folder that is not there: the error names the file, never the key.
  try {
    hartip::SavePskFile((folder / "none/server.key").string(), next);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("none/server.key"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(Hex(next.key)), std::string::npos);
  }
}

// --- the server --------------------------------------------------------------

Bytes Command542(const Psk& psk) {
  // The write is carried inside command 31: the first two data bytes hold kWriteClientPsk, then
  // the request. That is why offsets into `data` elsewhere start at 2.
  hart::Frame f;
  f.address = hart::Address::Short(0);
  f.command = 31;
  hart::PutUnsigned(f.data, hartip::kWriteClientPsk, 2);
  const Bytes data = hartip::EncodeWritePsk(psk);
  f.data.insert(f.data.end(), data.begin(), data.end());
  return hart::Encode(f, 0);
}

// A frame to short address 0 with every other field at its default. The tests send it to check
// that a session still answers.
hart::Bytes Command0() {
  hart::Frame f;
  f.address = hart::Address::Short(0);
  return hart::Encode(f, 0);
}

// A 3000 ms timeout keeps a failing handshake from stalling the test for long.
hartip::ClientOptions With(const Psk& psk) {
  hartip::ClientOptions o;
  o.psk = psk;
  o.timeout = 3000ms;
  return o;
}

// A server with `psk`, kept in its key file in `folder`, with room for the
// sessions a case opens.
hartip::ServerOptions KeyedServer(const Folder& folder, const Psk& psk) {
  hartip::ServerOptions options;
  options.psk = psk;
  options.psk_file = folder.KeyFile("server.key", psk);
  // The test opens several sessions from 127.0.0.1. Per-source room is raised to match, since the
  // default `Served` setup allows only 2 per source.
  options.max_sessions = 8;
  options.max_sessions_per_source = 8;
  return options;
}

TEST(WriteClientKey, AServerTakesANewKeyInTlsKeepsItAndNewSessionsUseIt) {
  Folder folder;
  const Psk first = MakeKey("plant-client-1", 0x10);
  const Psk next = MakeKey("plant-client-2", 0x60);
  const hartip::ServerOptions options = KeyedServer(folder, first);
  Served served(options);
  hartip::Client client(served.Url(false), With(first));

  // A request the server refuses leaves the key as it was.
  hart::Frame spoiled = hart::Decode(Command542(next));
  // 2 skips the command number and 3 skips the slot and length bytes, so this flips the sixth key
  // byte. Its checksum then fails and the server answers 65, as in the table of checks.
  spoiled.data[2 + 3 + 5] ^= 0x01;  // a key byte: its checksum no longer matches
  const auto refused = client.Transact(hart::Encode(spoiled, 0));
  ASSERT_TRUE(refused);
  EXPECT_EQ(hart::Decode(*refused).response_code, 65);
  // The refused write leaves the file on its old identity.
  EXPECT_EQ(hartip::LoadPskFile(options.psk_file).identity, first.identity);

  const auto reply = client.Transact(Command542(next));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 0);
  EXPECT_EQ(hartip::LoadPskFile(options.psk_file).key, next.key);
  // The open session goes on; a new one takes only the new key.
  EXPECT_TRUE(client.Transact(Command0()));
  hartip::Client fresh(served.Url(false), With(next));
  EXPECT_TRUE(fresh.Transact(Command0()));
  hartip::ClientOptions old = With(first);
  old.command_deadline = 3000ms;
  EXPECT_THROW(
      {
        hartip::Client stale(served.Url(false), old);
        stale.Transact(Command0());
      },
      hartip::HartIpError);
  // The audit log tells when security last changed.
  const auto log = fresh.ReadAuditLog(0, 1);
  ASSERT_TRUE(log);
  EXPECT_GT(log->last_security_change, 0);
  // The direct PDU reaches the same command; 538 gives the port.
  const std::vector<hartip::DirectCommand> ports = {{hartip::kReadServerPorts, {}}};
  const auto direct = fresh.Direct(ports);
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->results.size(), 1u);
  EXPECT_EQ(direct->results[0].response_code, 0);
  EXPECT_EQ(hart::GetUnsigned(std::span(direct->results[0].data).subspan(2, 2), 2),
            served.server->Port());
  // Over DTLS too: back to the first key.
  hartip::Client datagrams(served.Url(true), With(next));
  const auto back = datagrams.Transact(Command542(first));
  ASSERT_TRUE(back);
  EXPECT_EQ(hart::Decode(*back).response_code, 0);
  EXPECT_EQ(hartip::LoadPskFile(options.psk_file).key, first.key);
}

TEST(WriteClientKey, OutsideTlsAKeyIsRefused) {
  Folder folder;
  hartip::ServerOptions options;
  options.psk_file = folder.KeyFile("server.key", MakeKey("plant-client-1", 0x10));
  const std::string before = Text(options.psk_file);
  Served served(options);
  hartip::Client client(served.Url(false));
  const auto reply = client.Transact(Command542(MakeKey("plant-client-2", 0x60)));
  ASSERT_TRUE(reply);
  // Without a PSK the session is not inside TLS, so the server answers 16 and leaves the key file
  // byte for byte as it was.
  EXPECT_EQ(hart::Decode(*reply).response_code, 16);
  EXPECT_EQ(Text(options.psk_file), before);
}

// --- ddhost provision-key -------------------------------------------------------

TEST(ProvisionKey, RecordsTheChangeFirstAndSendsNothingWhenItCannot) {
  Folder folder;
  const Psk first = MakeKey("plant-client-1", 0x10);
  const Psk next = MakeKey("plant-client-2", 0x60);
  const hartip::ServerOptions options = KeyedServer(folder, first);
  Served served(options);
  const std::string client_key = folder.KeyFile("client.key", first);
  const std::string new_key = folder.KeyFile("new.key", next);
  const std::string ddhost = std::string(DDHOST_EXECUTABLE) + " --device " + served.Url(false);
  // HOME points into the scratch folder so any default files ddhost uses land there. stderr is
  // merged so refusal messages can be searched.
  const auto run = [&](const std::string& args, int* status) {
    return Shell("HOME='" + (folder / "").string() + "' " + ddhost + " " + args + " 2>&1", status);
  };
  struct Refusal {
    const char* what;
    std::string args;
    int status;
    const char* says;
  };
  // Each refusal gives an exit status and a word the output must contain. Status 2 goes with the
  // missing --psk-file and status 1 with the other two.
  const std::vector<Refusal> refusals = {
      {"no current key", "provision-key " + new_key, 2, "--psk-file"},
      {"a store that cannot record (a file that is no store)",
       "--psk-file " + client_key + " --store " + (folder / "broken.db").string() +
           " provision-key " + new_key,
       1, "broken.db"},
      {"a new key file others may read",
       "--psk-file " + client_key + " provision-key " + (folder / "open.key").string(), 1,
       "open.key"},
  };
  {
    // Group and others may read this key file, so ddhost must refuse it as a new key.
    std::ofstream(folder / "open.key") << "identity plant-client-3\nkey " << Hex(next.key) << "\n";
    fs::permissions(folder / "open.key", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  }
  std::ofstream(folder / "broken.db") << "not a history store, whatever its name says\n";
  const std::string before = Text(options.psk_file);
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    int status = -1;
    const std::string out = run(r.args, &status);
    EXPECT_EQ(status, r.status) << out;
    EXPECT_NE(out.find(r.says), std::string::npos) << out;
    // An unchanged server key file shows the refusal came before anything reached the server.
    EXPECT_EQ(Text(options.psk_file), before);  // nothing was sent
  }
  const std::string store = (folder / "history.db").string();
  int status = -1;
  // With a current key, a working store and a reason, the change succeeds with exit 0 and these
  // two lines of output. The server's file then holds `next`.
  std::string out = run("--psk-file " + client_key + " --store " + store + " provision-key " +
                            new_key + " --reason rotation",
                        &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "the server takes the client key of identity 'plant-client-2' from now on\n"
            "a new session with " +
                new_key + " works; use it from now on\n");
  EXPECT_EQ(hartip::LoadPskFile(options.psk_file).key, next.key);
  out = run("--store " + store + " history", &status);
  // The history keeps both identities, the command, that it was acknowledged, and the reason. The
  // store file must never contain the new key in hex.
  EXPECT_NE(out.find("client key: identity 'plant-client-1' -> 'plant-client-2' (command 542) "
                     "[acknowledged] reason: rotation"),
            std::string::npos)
      << out;
  EXPECT_EQ(Text(store).find(Hex(next.key)), std::string::npos);
  // The audit log is read in a session with the key too.
  out = run("--psk-file " + new_key + " audit-log", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("session records"), std::string::npos) << out;
}

// --- what a capture keeps ------------------------------------------------------

TEST(WriteClientKey, ACaptureLeavesTheKeyOut) {
  Folder folder;
  const Psk psk = MakeKey("plant-client-2", 0x60);
  const auto file = folder / "keys.pcapng";
  // The key is written twice: inside a token-passing PDU, and as the second command of a direct
  // PDU.
  const Bytes token_passing =
      hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 7, 0, Command542(psk));
  const std::vector<hartip::DirectCommand> commands = {
      {0, {}}, {hartip::kWriteClientPsk, hartip::EncodeWritePsk(psk)}};
  const Bytes direct = hartip::Encode(MessageType::kRequest, MessageId::kDirectPdu, 8, 0,
                                      hartip::EncodeDirectRequest(commands));
  {
    // The inner block ends the capture before its file is read.
    hartip::CaptureFile capture(file.string());
    capture.Message(hartip::CaptureDirection::kToDevice, hartip::CaptureTransport::kTcp,
                    token_passing);
    capture.Message(hartip::CaptureDirection::kToDevice, hartip::CaptureTransport::kTcp, direct);
  }
  const std::string bytes = Text(file);
  // The first 8 raw key bytes must not occur anywhere in the file, while the identity must.
  const std::string key(psk.key.begin(), psk.key.begin() + 8);
  EXPECT_EQ(bytes.find(key), std::string::npos);
  EXPECT_NE(bytes.find("plant-client-2"), std::string::npos);  // the identity stays
  const auto messages = hartip::ReadCapture(file);
  ASSERT_EQ(messages.size(), 2u);
  const hart::Frame frame = hart::Decode(hartip::Decode(messages[0].bytes).body);
  // The captured frame keeps its full length, 2 + kWritePskSize, even though the key bytes are
  // absent from the file.
  EXPECT_EQ(frame.data.size(), 2 + hartip::kWritePskSize);
  int comments = 0;
  // Searching again from `at + 1` counts every occurrence of the note. Two notes means one for
  // each message that carried the key.
  for (auto at = bytes.find("the client key of command 542 is left out"); at != std::string::npos;
       at = bytes.find("the client key of command 542 is left out", at + 1)) {
    ++comments;
  }
  EXPECT_EQ(comments, 2);
}

}  // namespace
}  // namespace hartip_test

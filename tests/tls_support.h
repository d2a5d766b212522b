// Helpers shared by the TLS and DTLS suites: test keys, key files, the
// server and client options with a key, and OpenSSL's own tools as peers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "hartip/tls.h"
#include "hartip_support.h"

namespace hartip_test {

using hartip::Psk;

// Test keys, made here: an identity and 16 key bytes, and others that differ.
inline Psk Key(std::string identity = "ddhost-test-client", std::uint8_t fill = 0x5A) {
  Psk psk;
  psk.identity = std::move(identity);
  for (int i = 0; i < 16; ++i) psk.key.push_back(static_cast<std::uint8_t>(fill + i * 7));
  return psk;
}

inline std::string Hex(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// A directory of its own for key files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "tls_keys_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

inline hartip::ServerOptions Provisioned(const Psk& psk = Key()) {
  hartip::ServerOptions o;
  o.psk = psk;
  o.handshake_timeout = 3000ms;
  return o;
}

inline hartip::ClientOptions Secure(const Psk& psk = Key()) {
  hartip::ClientOptions o;
  o.psk = psk;
  o.timeout = 5000ms;
  return o;
}

inline Bytes Stripped(const Bytes& frame) {
  const auto s = hart::WithoutPreambles(frame);
  return Bytes(s.begin(), s.end());
}

// What the served meter itself answers to `request`, without preambles.
inline Bytes Direct(Served& served, const Bytes& request) {
  std::optional<Bytes> answer;
  served.server->WithDevice([&](device::Device& d) { answer = d.Transact(request); });
  return answer ? Stripped(*answer) : Bytes{};
}

inline bool HaveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// `openssl ARGS...` with its standard input and output on pipes; ended when
// destroyed.
class Openssl {
 public:
  explicit Openssl(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    args.insert(args.begin(), "openssl");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("openssl", argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Openssl() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next whole HART-IP message on its output, nothing within `wait`.
  std::optional<Bytes> Message(std::chrono::milliseconds wait = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (int i = 0; i < 1000; ++i) {
      if (rx_.size() >= 8 && rx_.size() >= hartip::PeekHeader(rx_).byte_count) {
        const auto n =
            static_cast<long>(std::max<std::size_t>(hartip::PeekHeader(rx_).byte_count, 8));
        Bytes m(rx_.begin(), rx_.begin() + n);
        rx_.erase(rx_.begin(), rx_.begin() + n);
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      std::array<std::uint8_t, 2048> buffer{};
      const ssize_t n = ::read(from_, buffer.data(), buffer.size());
      if (n <= 0) return std::nullopt;
      rx_.insert(rx_.end(), buffer.begin(), buffer.begin() + n);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  Bytes rx_;
};

// A free loopback TCP port (bound and let go).
inline std::uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace hartip_test

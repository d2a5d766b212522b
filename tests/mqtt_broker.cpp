/*
 * Runs a private mosquitto broker for tests and provides a subscriber client that collects what it
 * receives. The broker constructor writes a config into a fresh temp folder, which holds
 * persistence and log, and binds to a free loopback port. Start then spawns the broker and polls
 * until the port accepts connections. Pause and Resume freeze and continue the process with
 * signals, and Stop terminates and reaps it. The Subscriber subscribes from its connect callback
 * and appends messages under a mutex on the library's network thread, while Messages and WaitFor
 * read copies; Eventually is the shared bounded polling loop.
 */
#include "mqtt_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "free_port.h"

extern char** environ;

namespace testing_mqtt {
namespace {

using tvx::testing::FreePort;

// Makes one TCP connect attempt to loopback and closes the socket either way. If socket() itself
// fails, connect on -1 fails and the result is false.
bool Accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Checks `done` every 5 ms. The deadline is tested only after a failed check, so a condition met
// late is still reported true.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Broker::Broker() {
  // mkdtemp rewrites the XXXXXX in place, which is why the name is a writable array.
  char name[] = "/tmp/mqtt-broker-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("cannot make the broker's folder");
  dir_ = name;
  port_ = FreePort();
  std::ofstream conf(dir_ / "mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "allow_anonymous true\n"
       << "persistence true\n"
       // A subscriber that falls behind gets everything (the default keeps
       // 1000 messages per client and drops the rest).
       << "max_queued_messages 0\n"
       << "persistence_location " << dir_.string() << "/\n"
       << "log_dest file " << (dir_ / "broker.log").string() << "\n";
  // Run as root, the broker would switch to its own user, who cannot write
  // in this folder: keep it as the user running the test.
  if (geteuid() == 0) conf << "user root\n";
  // Closed before Start so the broker reads the complete file.
  conf.close();
  Start();
}

Broker::~Broker() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Broker::Start() {
  const std::string conf = (dir_ / "mosquitto.conf").string();
  // `conf` must outlive the spawn call, because argv points into it.
  const char* argv[] = {"/usr/sbin/mosquitto", "-c", conf.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw std::runtime_error("cannot start /usr/sbin/mosquitto (is the mosquitto package installed?)");
  }
  pid_ = pid;
  // A broker that never accepts within the bound is stopped and reaped before the throw, so no
  // process is left behind.
  if (!Eventually([&] { return Accepts(port_); })) {
    Stop();
    throw std::runtime_error("mosquitto did not accept connections");
  }
}

void Broker::Pause() {
  // A stopped broker keeps its connections open but answers nothing until Resume. After Stop, pid_
  // is -1 and this does nothing.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Broker::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void Broker::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a paused broker ends too
  int status = 0;
  // Reaps the child so no zombie remains. Setting pid_ to -1 makes a second Stop, as in the
  // destructor, return at once.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Subscriber::Subscriber(std::uint16_t port, const std::string& filter) : filter_(filter) {
  mosquitto_lib_init();
  // Clean session is off, and `this` is passed as the userdata that every callback below casts
  // back.
  client_ = mosquitto_new("test-subscriber", false, this);
  mosquitto_connect_callback_set(client_, &Subscriber::OnConnect);
  mosquitto_subscribe_callback_set(client_, &Subscriber::OnSubscribe);
  mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("subscriber cannot connect");
  }
  // Callbacks run on the network thread started here, which is why subscribed_ and messages_ are
  // only touched under mutex_.
  mosquitto_loop_start(client_);
  // Waiting for the subscription to be acknowledged means messages published after the constructor
  // returns are not missed.
  if (!Eventually([&] {
        std::lock_guard lock(mutex_);
        return subscribed_;
      })) {
    throw std::runtime_error("subscription not confirmed");
  }
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void Subscriber::OnConnect(struct mosquitto* m, void* self, int rc) {
  auto* s = static_cast<Subscriber*>(self);
  // Subscribing from the connect callback, at QoS 1, repeats the subscription after each
  // successful reconnect.
  if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
}

void Subscriber::OnSubscribe(struct mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  s->subscribed_ = true;
}

void Subscriber::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // The payload is copied with its length, since it need not end in a NUL.
  s->messages_.push_back(Received{m->topic,
                                  std::string(static_cast<const char*>(m->payload),
                                              static_cast<std::size_t>(m->payloadlen)),
                                  m->retain});
}

std::vector<Received> Subscriber::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool Subscriber::WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::seconds bound) const {
  // Takes a fresh copy of the messages on every poll, so `done` never sees the list while the
  // network thread changes it.
  return Eventually([&] { return done(Messages()); }, bound);
}

}  // namespace testing_mqtt

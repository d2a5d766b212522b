// The page's API: one device connection shared by every open page, its
// requests run one at a time on a thread of its own, methods run in the host
// with the page answering their dialogs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/document.h"
#include "session/audit.h"
#include "session/options.h"
#include "store/store.h"
#include "web/method_user.h"
#include "web/server.h"

namespace web {

class DeviceApi final : public Handler {
 public:
  // `options.device` is offered first on the page; `options.component` picks
  // the component as on the command line.
  explicit DeviceApi(ddhost::Options options);
  // Aborts a running method (through its abort methods) and ends the thread.
  ~DeviceApi() override;
  DeviceApi(const DeviceApi&) = delete;
  DeviceApi& operator=(const DeviceApi&) = delete;

  // Aborts a running method, waits for its abort methods, and ends the
  // device's thread; nothing reaches the server after it.
  void Shutdown();

  // Where pages' sockets are reached; set before serving.
  void SetServer(Server* server) { server_ = server; }

  void Handle(const Request& request, Respond respond) override;
  void SocketOpened(std::uint64_t socket) override;
  void SocketClient(std::uint64_t socket, const std::string& client) override;
  void SocketMessage(std::uint64_t socket, const std::string& text) override;
  void SocketClosed(std::uint64_t socket) override;

  struct Connection;

 private:
  // Runs `job` on the device's thread, after the jobs before it.
  void Post(std::function<void()> job);
  void Work();
  Response Route(const Request& request);
  Response Connect(const nlohmann::json& body);
  Response Scan(const nlohmann::json& body);
  Response Menu(const std::string& query);
  Response Variable(const std::string& query);
  Response Methods(const std::string& query);
  Response Check(const nlohmann::json& body);
  Response Apply(const Request& request, const nlohmann::json& body);
  Response Refresh(const nlohmann::json& body);
  Response Status();
  Response Trend();
  // Saved configurations and the history (configurations.cpp).
  Response Configurations(const Request& request, const nlohmann::json& body);
  Response Download(const Request& request, const nlohmann::json& body);
  // The device's configuration read again and recorded as a snapshot named
  // `why`; its entry number in `snapshot` when asked.
  config::Document ReadDevice(const std::string& why, std::int64_t* snapshot = nullptr);
  // The configuration a request names (a snapshot or a document the page
  // read); `name` says which.
  config::Document Source(const nlohmann::json& body, std::string& name);
  // The history store (--store, else the default), opened when first used;
  // throws StoreUnavailable when it cannot be.
  store::Store& Store();
  store::Store* StoreIfAvailable();
  // The trail a change from the page is recorded in, for the page's client
  // and the request's "reason". When the store cannot record, it throws
  // StoreUnavailable (nothing may be changed), unless the server was started
  // with --allow-unrecorded-changes: then the trail is kept in memory only.
  std::unique_ptr<ddhost::AuditTrail> Trail(const std::string& client, const nlohmann::json& body);
  // Whether changes are recorded, for the pages (`recording`, and why not).
  nlohmann::json Recording();
  void RunMethod(std::uint64_t socket, const std::string& method, const std::string& language);
  void Broadcast(const nlohmann::json& message);
  void Send(std::uint64_t socket, const nlohmann::json& message);
  Connection& Connected();

  ddhost::Options options_;
  Server* server_ = nullptr;
  std::unique_ptr<Connection> connection_;  // on the device's thread only
  std::unique_ptr<store::Store> store_;     // on the device's thread only
  std::string store_problem_;  // why store_ cannot record ("" it can); device's thread
  std::unique_ptr<store::Store> unrecorded_;  // in memory: --allow-unrecorded-changes

  std::mutex mutex_;  // guards what follows
  std::condition_variable work_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::shared_ptr<PageUser> user_;  // the running method's
  std::uint64_t method_socket_ = 0;  // the page that started it
  bool page_gone_ = false;  // the page that started the running method closed
  std::string notice_;  // what became of the last method whose page went away
  std::map<std::uint64_t, std::string> clients_;  // each socket's peer address

  std::atomic<bool> method_running_{false};
  std::thread worker_;
};

}  // namespace web

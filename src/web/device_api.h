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
#include <set>
#include <string>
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

  // Where pages' sockets are reached (the server); set before serving.
  void SetPages(Pages* pages) { pages_ = pages; }

  void Handle(const Request& request, Respond respond) override;
  void SocketOpened(std::uint64_t socket) override;
  void SocketClient(std::uint64_t socket, const std::string& client) override;
  void SocketMessage(std::uint64_t socket, const std::string& text) override;
  void SocketClosed(std::uint64_t socket) override;

  struct Connection;
  struct LinkState;

 private:
  // Runs `job` on the device's thread, after the jobs before it.
  void Post(std::function<void()> job);
  void Work();
  // Runs the request on the device's thread; every failure becomes an error
  // answer.
  Response Answer(const Request& request);
  Response Route(const Request& request);
  Response Connect(const nlohmann::json& body);
  Response Scan(const nlohmann::json& body);
  Response Menu(const std::string& query);
  Response Variable(const std::string& query);
  Response Methods(const std::string& query);
  Response Check(const nlohmann::json& body);
  Response Apply(const Request& request, const nlohmann::json& body);
  Response Refresh(const nlohmann::json& body);
  // Status and the device list answer on the server's thread at once, from
  // what the device's thread last saw, even while a method waits.
  Response Status();
  Response Devices();
  Response Trend(const std::string& language);
  // The device at a glance (dashboard.cpp): identity, the variables of
  // commands 3 and 2 with labels and units, the status byte and command 48's
  // bits in words; and command 38, recorded first.
  Response Dashboard(const std::string& language);
  Response AcknowledgeChanged(const Request& request, const nlohmann::json& body);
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
  // `why` holds the person's "reason", when given.
  void RunMethod(std::uint64_t socket, const std::string& method, const std::string& language,
                 const nlohmann::json& why);
  void StartMethod(std::uint64_t socket, const nlohmann::json& message);
  // After a method: reads again the variables its replies set (they are what
  // the device said during the run, not after it) and the dynamic variables.
  nlohmann::json ReadAgain(const std::set<std::string>& touched);
  // Command 0 when nothing was exchanged lately, so that status stays current.
  void RefreshStatus();
  void Broadcast(const nlohmann::json& message);
  void Send(std::uint64_t socket, const nlohmann::json& message);
  Connection& Connected();
  // What a person sees of a variable or method: `label` (the description's
  // label in `language`, else one made from its name) and, for a variable,
  // its `unit`. An unknown name is labelled by its name.
  nlohmann::json Shown(const std::string& name, const std::string& language);
  // Adds Shown's `label` and `unit` to each object of `list` that has
  // `variable` (a plan's writes, a download's outcomes, refusals).
  void AddShown(nlohmann::json& list, const std::string& language);
  // A value the description's checks refused: `variable`, `error` (the text
  // `ddhost write` gives), Shown's `label` and `unit`, the limits `min` and
  // `max` where the description sets them, and `problem` "above_max" or
  // "below_min" with the number `value` when that is what was wrong.
  nlohmann::json Refusal(const std::string& name, const std::string& text,
                         const std::string& error, const std::string& language);

  ddhost::Options options_;
  Pages* pages_ = nullptr;
  std::unique_ptr<Connection> connection_;  // on the device's thread only
  std::unique_ptr<store::Store> store_;     // on the device's thread only
  std::string store_problem_;  // why store_ cannot record ("" it can); device's thread
  std::unique_ptr<store::Store> unrecorded_;  // in memory: --allow-unrecorded-changes

  std::mutex mutex_;  // guards what follows
  std::condition_variable work_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::shared_ptr<PageUser> user_;  // the running method's
  std::string method_;  // its name
  std::uint64_t method_socket_ = 0;  // the page that started it
  bool page_gone_ = false;  // the page that started the running method closed
  std::string notice_;  // what became of the last method whose page went away
  std::string notice_method_;  // that method's name
  bool notice_gave_up_ = false;  // whether an abort method of it gave up
  std::map<std::uint64_t, std::string> clients_;  // each socket's peer address
  nlohmann::json recording_;  // whether changes are recorded, as the pages are told
  // The connected device as status shows it: its text and what its link saw.
  std::string shown_device_;
  std::shared_ptr<LinkState> shown_link_;
  nlohmann::json connected_doc_;  // its device, identity and component, for pages opened later
  // Each method's label in every language ({"loop_test": {"en": ..., "de": ...}}),
  // so that a page names a running method by its label even when it cannot
  // ask (the device is busy with that method).
  nlohmann::json method_labels_;
  // `method`'s labels as method_labels_ holds them, else its name in every
  // language; called with mutex_ held.
  nlohmann::json MethodLabels(const std::string& method) const;
  // The method running (method_running, method, method_label) and the notice
  // a page has not read yet, into `doc`; called with mutex_ held.
  void AddMethodState(nlohmann::json& doc) const;
  bool refresh_queued_ = false;  // a RefreshStatus waits on the device's thread

  std::atomic<bool> method_running_{false};
  std::thread worker_;
};

}  // namespace web

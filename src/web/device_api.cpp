/*
 * Serves the pages' API for one shared device connection. Handle answers status and the device
 * list at once on the server's thread. It posts every other request as a job to one worker thread,
 * which runs jobs in order, so the connection, store and master are used only there. Route sends
 * each request by method and path to a handler that reads the description through the Connection
 * and answers JSON, and Answer turns each failure into a status code. What the server's thread
 * also reads (jobs, method state, shown device, labels) is kept under mutex_, and Broadcast tells
 * every page about progress and changes.
 */
#include "web/device_api.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include "config/document.h"
#include "kernel/describe.h"
#include "kernel/language.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/trace.h"
#include "session/audit.h"
#include "session/component_source.h"
#include "session/configurations.h"
#include "session/identify.h"
#include "session/menu_tree.h"
#include "session/connection.h"
#include "session/scan.h"
#include "protocol/addressing.h"
#include "session/session.h"
#include "session/values.h"
#include "web/api_support.h"
#include "web/device_connection.h"
#include "web/query.h"

namespace web {
using nlohmann::json;

DeviceApi::DeviceApi(ddhost::Options options) : options_(std::move(options)) {
  // Whether changes are recorded is known before any page asks (the store
  // is opened here, before the device's thread owns it).
  recording_ = Recording();
  // Started last, so every member Work or a job reads is set before the thread exists.
  worker_ = std::thread([this] { Work(); });
}

DeviceApi::~DeviceApi() { Shutdown(); }

void DeviceApi::Shutdown() {
  // A second call returns here because the first join left worker_ unjoinable, so calling Shutdown
  // and then the destructor is fine.
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the predicate of Work's wait sees it. The running method's user is
    // aborted first so that the job running it can end before the join waits for it.
    stopping_ = true;
    if (user_) user_->Abort();
  }
  work_.notify_all();
  worker_.join();
}

void DeviceApi::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
}

void DeviceApi::Work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued work: the jobs still in jobs_ are dropped, and their respond is
      // never called.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Each job's exception is caught here, since one escaping a std::thread's function would call
    // std::terminate and end the server.
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("ddhost web: a job of the device's thread failed: {}", ValidUtf8(e.what()));
    } catch (...) {
      spdlog::error("ddhost web: a job of the device's thread failed");
    }
  }
}

void DeviceApi::Broadcast(const json& message) {
  // Before SetPages there is nowhere to send, so the message is dropped.
  if (pages_ != nullptr) pages_->Broadcast(Dump(message));
}

void DeviceApi::Send(std::uint64_t socket, const json& message) {
  if (pages_ != nullptr) pages_->Send(socket, Dump(message));
}

DeviceApi::Connection& DeviceApi::Connected() {
  if (!connection_) throw BadRequest("no device connected: connect first");
  return *connection_;
}

void DeviceApi::Handle(const Request& request, Respond respond) {
  // These two are answered on the calling thread without queueing, so a page can still poll them
  // while the worker is busy.
  if (request.method != "POST" && request.path == "/api/status") return respond(Status());
  if (request.method != "POST" && request.path == "/api/devices") return respond(Devices());
  {
    std::lock_guard lock(mutex_);
    // While a method runs, the worker is held by it, so any other request is refused at once with
    // 409 rather than waiting in the queue behind it.
    if (method_running_) {
      respond(Error(Status::kConflict,
                    fmt::format("{} is running: the device is busy until it is answered or aborted "
                                "on the page that started it",
                                method_)));
      return;
    }
  }
  // The request is copied into the job because the job runs after Handle has returned.
  Post([this, request, respond = std::move(respond)] { respond(Answer(request)); });
}

Response DeviceApi::Answer(const Request& request) {
  // Catch clauses are tried in order, so each specific type must stay above std::exception or it
  // would be answered as 500.
  try {
    return Route(request);
  } catch (const BadRequest& e) {
    return Error(Status::kBadRequest, e.what());
  } catch (const StoreUnavailable& e) {
    return Error(Status::kServiceUnavailable, e.what());
  } catch (const DeviceUnreachable& e) {
    return Error(Status::kBadGateway, e.what());
  } catch (const std::invalid_argument& e) {
    return Error(Status::kUnprocessable, e.what());
  } catch (const config::DocumentError& e) {
    return Error(Status::kUnprocessable, e.what());
  } catch (const kernel::MasterError& e) {
    // A master failure marks the last exchange as failed, so the menu's last_failed shows it.
    if (connection_) connection_->Exchanged(false);
    return Error(Status::kBadGateway, e.what());
  } catch (const std::exception& e) {
    return Error(Status::kInternalError, e.what());
  } catch (...) {
    return Error(Status::kInternalError, "the request failed");
  }
}

Response DeviceApi::Route(const Request& request) {
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  json body;
  if (post) {
    // Parsed without exceptions: an empty or malformed body comes back discarded. A JSON array or
    // number is refused too.
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      throw BadRequest("malformed request: the body must be a JSON object");
    }
  }
  // A prefix match, so every path under these two goes to Configurations, for both GET and POST.
  if (path.rfind("/api/configurations", 0) == 0 || path.rfind("/api/history", 0) == 0) {
    return Configurations(request, body);
  }
  if (post && path == "/api/connect") return Connect(body);
  if (post && path == "/api/scan") return Scan(body);
  if (!post && path == "/api/menu") return Menu(request.query);
  if (!post && path == "/api/variable") return Variable(request.query);
  if (!post && path == "/api/methods") return Methods(request.query);
  if (post && path == "/api/check") return Check(body);
  if (post && path == "/api/apply") return Apply(request, body);
  if (post && path == "/api/refresh") return Refresh(body);
  if (post && path == "/api/notice/dismiss") {
    // notice_ is read by Status on the server's thread, so it is cleared under the lock even here.
    std::lock_guard lock(mutex_);
    notice_.clear();
    notice_method_.clear();
    return Json({{"ok", true}});
  }
  if (!post && path == "/api/trend") return Trend(Language(request.query));
  if (!post && path == "/api/dashboard") return Dashboard(Language(request.query));
  if (post && path == "/api/acknowledge-configuration-changed") return AcknowledgeChanged(request, body);
  return Error(Status::kNotFound, fmt::format("no endpoint {} {}", request.method, kernel::Clipped(path)));
}

Response DeviceApi::Devices() {
  json devices = json::array({{{"device", "sim"}, {"label", "built-in simulated meter"}}});
  // The simulated meter is always listed first, and the configured device is added only when it
  // differs, so "sim" never appears twice.
  if (options_.device != "sim") devices.push_back({{"device", options_.device}, {"label", options_.device}});
  json doc = {{"devices", devices}, {"configurations", true}};
  std::lock_guard lock(mutex_);
  doc["recording"] = recording_;
  // shown_device_ stays empty until a Connect succeeds, so pages opened before that get no
  // connection.
  if (!shown_device_.empty()) {
    doc["connected"] = shown_device_;
    doc["connection"] = connected_doc_;
  }
  doc["method_running"] = method_running_.load();
  if (method_running_) {
    doc["method"] = method_;
    doc["method_label"] = MethodLabels(method_);
  }
  return Json(doc);
}

void DeviceApi::AddMethodState(json& doc) const {
  doc["method_running"] = method_running_.load();
  if (method_running_) {
    doc["method"] = method_;
    doc["method_label"] = MethodLabels(method_);
  }
  if (!notice_.empty()) {
    doc["notice"] = notice_;
    doc["notice_method"] = notice_method_;
    doc["notice_gave_up"] = notice_gave_up_;
  }
}

json DeviceApi::MethodLabels(const std::string& method) const {
  // Checked first because operator[] on a const json with a missing key is undefined behaviour in
  // nlohmann::json.
  if (method_labels_.contains(method)) return method_labels_[method];
  return {{"en", method}, {"de", method}, {"fr", method}, {"kt", method}};
}

json DeviceApi::Shown(const std::string& name, const std::string& language) {
  // Throws BadRequest when nothing is connected. A name that is neither a variable nor a method is
  // labelled by the name itself.
  Connection& c = Connected();
  const auto item = c.k().Find(name);
  json doc = json::object();
  if (auto v = std::dynamic_pointer_cast<kernel::KVariable>(item)) {
    c.k().kernel()->Describe(v);
    doc["label"] = ddhost::LabelOf(v->label(), name, language).text;
    doc["unit"] = kernel::DisplayedUnit(c.k(), c.k().relations(), name, language);
  } else if (auto m = std::dynamic_pointer_cast<kernel::KMethod>(item)) {
    c.k().kernel()->Describe(m);
    doc["label"] = ddhost::LabelOf(m->label(), name, language).text;
  } else {
    doc["label"] = name;
  }
  return doc;
}

void DeviceApi::AddShown(json& list, const std::string& language) {
  // Entries that are not objects, or whose variable is missing or not a string, are left as they
  // are. update overwrites any label or unit already in the entry.
  if (!list.is_array()) return;
  for (json& entry : list) {
    if (!entry.is_object() || !entry.contains("variable") || !entry["variable"].is_string()) continue;
    entry.update(Shown(entry["variable"].get<std::string>(), language));
  }
}

json DeviceApi::Refusal(const std::string& name, const std::string& text, const std::string& error,
                        const std::string& language) {
  json doc = {{"variable", name}, {"error", error}};
  doc.update(Shown(name, language));
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(Connected().k().Find(name));
  auto type = v ? std::dynamic_pointer_cast<kernel::KVariableType>(v->type()) : nullptr;
  if (!type) return doc;
  // Only the limit stored under key 0 is used; a missing or null one means there is no limit on
  // that side.
  const auto limit = [](const auto& limits) -> std::optional<double> {
    auto it = limits.find(0);
    if (it == limits.end() || it->second.IsNull()) return std::nullopt;
    return it->second.ToNumber();
  };
  const std::optional<double> min = limit(type->min_values());
  const std::optional<double> max = limit(type->max_values());
  if (min) doc["min"] = *min;
  if (max) doc["max"] = *max;
  // Which limit a number broke, so that the page can say it in its language.
  double value = 0;
  // The whole text must parse as a number: "150abc", "" or " 150" leave the answer without
  // problem. With max 100, "150" gives problem above_max and value 150.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return doc;
  if (max && value > *max) doc["problem"] = "above_max";
  // Checked after max, so if both limits were broken, below_min is the one reported.
  if (min && value < *min) doc["problem"] = "below_min";
  if (doc.contains("problem")) doc["value"] = value;
  return doc;
}

Response DeviceApi::Connect(const json& body) {
  ddhost::Options options = options_;
  options.device = StringField(body, "device");
  // The working connection stays until the new one is up.
  const auto failed = [&](const std::exception& e) {
    return fmt::format("{}; {}", e.what(),
                       connection_ ? "still connected to " + connection_->device : "no device connected");
  };
  // The new connection is built here and replaces connection_ only once its upload has succeeded,
  // so a failure leaves the old device connected.
  std::unique_ptr<Connection> c;
  kernel::HartMaster::UploadReport report;
  try {
    c = std::make_unique<Connection>(options);
    double last_sent = 0;
    report = c->master.Upload([&](int done, int total, const std::string& step) {
      // At most a few messages a second, and always the last.
      const double now = Seconds();
      // At most one message every 0.05 s, but done == total always passes. Steps at 0.00, 0.03 and
      // 0.06 s send the first and the third.
      if (done < total && now - last_sent < 0.05) return;
      last_sent = now;
      Broadcast({{"type", "progress"}, {"done", done}, {"total", total}, {"step", step}});
    });
  } catch (const std::invalid_argument& e) {
    // A bad device text stays invalid_argument (422); any other failure is reported as an
    // unreachable device (502).
    throw std::invalid_argument(failed(e));  // the device text
  } catch (const std::exception& e) {
    throw DeviceUnreachable(failed(e));
  }
  // An upload with any failed command marks the last exchange as failed.
  c->Exchanged(report.failed == 0);
  const auto& id = *c->master.identity();
  json doc = {{"device", c->device},
              {"identity",
               {{"manufacturer_id", id.manufacturer},
                {"device_type", id.device_type},
                {"device_id", id.device_id},
                {"universal_revision", id.universal_revision},
                {"device_revision", id.device_revision}}},
              {"component",
               {{"library", c->session->library_path()},
                {"product_name", c->session->info().product_name ? c->session->info().product_name : ""},
                {"dd_revision", c->session->info().dd_revision},
                {"generic", c->generic}}},
              {"commands", report.commands},
              {"failed", report.failed},
              {"problems", report.problems}};
  // The polling address, where the device text selects the device by it.
  if (const hart::DeviceText text = hart::ParseDeviceText(c->device);
      text.selector.kind == hart::SelectorKind::kPolling) {
    doc["polling_address"] = text.selector.polling;
  }
  // Must come before the labels loop, because Shown reaches the device through Connected(), which
  // reads connection_.
  connection_ = std::move(c);
  json labels = json::object();
  for (const auto& item : connection_->k().Items()) {
    if (!std::dynamic_pointer_cast<kernel::KMethod>(item.item)) continue;
    // Labels in all four languages are kept, so that while a method holds the worker, the server's
    // thread can name it in any page's language.
    for (const char* language : {"en", "de", "fr", "kt"}) {
      labels[item.name][language] = Shown(item.name, language)["label"];
    }
  }
  {
    // Status and Devices read these on the server's thread, so they are replaced under the lock.
    std::lock_guard lock(mutex_);
    method_labels_ = std::move(labels);
    shown_device_ = connection_->device;
    shown_link_ = connection_->state;
    connected_doc_ = {{"device", doc["device"]},
                      {"identity", doc["identity"]},
                      {"component", doc["component"]}};
    if (doc.contains("polling_address")) connected_doc_["polling_address"] = doc["polling_address"];
  }
  // Recorded as every upload is, when the history store can be used.
  if (store::Store* s = StoreIfAvailable(); s != nullptr && !connection_->generic) {
    auto& cn = *connection_;
    ddhost::RecordSnapshot(*s, cn.k(),
                           config::ToJson(ddhost::DocumentOf(*cn.session, id, cn.device, "en")),
                           "upload");
  }
  // Sent after the shown state is set, so a page that asks on this message finds the new device.
  Broadcast({{"type", "connected"}, {"device", doc["device"]}});
  return Json(doc);
}

Response DeviceApi::Scan(const json& body) {
  const std::string& device = StringField(body, "device");
  // A missing or non-integer "to" falls back to 3.
  const int to = body.contains("to") && body["to"].is_number_integer() ? body["to"].get<int>() : 3;
  if (to < 0 || to > 15) throw BadRequest(fmt::format("\"to\": {} is not a polling address from 0 to 15", to));
  // Scan opens its own link to the device text and does not need or change connection_.
  const auto link = ddhost::Connect(device);
  const std::shared_ptr<kernel::ComponentLibrary> at_hand = ddhost::OpenComponent(options_.component);
  const ddhost::ScanReport report =
      ddhost::ScanLink(*link, hart::ParseDeviceText(device).link, to);
  json result = ddhost::ScanJson(report, options_, at_hand.get());
  result["device"] = device;
  return Json(result);
}

Response DeviceApi::Menu(const std::string& query) {
  Connection& c = Connected();
  ddhost::MenuOptions menu;
  menu.name = QueryValue(query, "name");
  menu.language = Language(query);
  // Captures c by reference; it is used only during the MenuTree call below.
  menu.readable = [&c](const std::string& name) { return c.master.ReadCommandFor(name).has_value(); };
  json tree = ddhost::MenuTree(*c.session, menu);
  tree["last_exchange"] = c.last_exchange;
  tree["last_failed"] = c.last_failed;
  return Json(tree);
}

Response DeviceApi::Variable(const std::string& query) {
  Connection& c = Connected();
  const std::string name = QueryValue(query, "name");
  const std::string language = Language(query);
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(c.k().Find(name));
  if (!v) throw BadRequest(fmt::format("'{}' is not a variable of the description", kernel::Clipped(name)));
  c.k().kernel()->Describe(v);
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
  // -1 when the variable has no type or its type sets no kind.
  const long kind = type && type->kind() ? *type->kind() : -1;
  json doc = {{"name", name},
              {"label", kernel::LanguageText(v->label().value_or(name), language)},
              {"type_kind", kind},
              {"value", ddhost::ValueJson(c.k(), name, language)},
              {"unit", kernel::DisplayedUnit(c.k(), c.k().relations(), name, language)},
              {"read_only", v->handling_set() && !v->handling()[0]},
              {"valid", v->validity()}};
  if (type) {
    if (auto it = type->min_values().find(0); it != type->min_values().end() && !it->second.IsNull())
      doc["min"] = it->second.ToNumber().value_or(0);
    if (auto it = type->max_values().find(0); it != type->max_values().end() && !it->second.IsNull())
      doc["max"] = it->second.ToNumber().value_or(0);
    if (type->size()) doc["size"] = *type->size();
    json entries = json::array();
    // Enumeration values and then bit-enumeration values go into one entries list; it is left out
    // when both are empty.
    for (const auto& [value, e] : type->enum_values()) {
      entries.push_back({{"value", value},
                         {"text", kernel::LanguageText(
                                      std::dynamic_pointer_cast<kernel::KEnumValue>(e)->description(),
                                      language)}});
    }
    for (const auto& [bit, e] : type->bit_enum_values()) {
      entries.push_back({{"value", bit},
                         {"text", kernel::LanguageText(
                                      std::dynamic_pointer_cast<kernel::KBitEnumValue>(e)->description(),
                                      language)}});
    }
    if (!entries.empty()) doc["entries"] = entries;
  }
  return Json(doc);
}

Response DeviceApi::Methods(const std::string& query) {
  Connection& c = Connected();
  const std::string language = Language(query);
  json methods = json::array();
  for (const auto& item : c.k().Items()) {
    auto method = std::dynamic_pointer_cast<kernel::KMethod>(item.item);
    if (!method) continue;
    c.k().kernel()->Describe(method);
    const ddhost::ShownLabel label = ddhost::LabelOf(method->label(), item.name, language);
    json entry = {{"name", item.name}, {"label", label.text}};
    // Marked only when LabelOf had to build the label from the name.
    if (label.from_name) entry["label_from_name"] = true;
    entry["valid"] = c.session->ComputeValidity(item.name);
    methods.push_back(std::move(entry));
  }
  return Json({{"methods", methods}});
}

Response DeviceApi::Check(const json& body) {
  Connection& c = Connected();
  const std::string& name = StringField(body, "variable");
  const std::string& text = StringField(body, "value");
  const std::string language = CheckedLanguage(OptionalString(body, "lang", "en"));
  // Check sends nothing; Apply makes the same checks again before it writes.
  try {
    // The checks Write makes, then its request encoded as it would be sent:
    // what the frame cannot carry (a text's length or characters, an
    // integer's bytes) is refused here, not when Apply sends it.
    c.master.CheckWriteRequest(name, ddhost::ParseWriteValue(c.k(), name, text));
  } catch (const kernel::MasterError& e) {
    // refused before sending: the page's value
    return Json(Refusal(name, text, e.what(), language), Status::kUnprocessable);
  } catch (const std::invalid_argument& e) {
    // For a name the description lacks, the error is rethrown and answered as a plain 422, not as
    // a refusal.
    if (!c.k().Find(name)) throw;
    return Json(Refusal(name, text, e.what(), language), Status::kUnprocessable);
  }
  return Json({{"ok", true}});
}

Response DeviceApi::Apply(const Request& request, const json& body) {
  Connection& c = Connected();
  if (!body.contains("writes") || !body["writes"].is_array() || body["writes"].empty()) {
    throw BadRequest("the request needs \"writes\": [{\"variable\": ..., \"value\": ...}, ...]");
  }
  const std::string language = CheckedLanguage(OptionalString(body, "lang", "en"));
  // Every value is checked before anything is sent.
  std::vector<std::pair<std::string, host::Variant>> values;
  json refused = json::array();
  // First pass: each value is parsed and checked, and a single refusal stops anything from being
  // sent.
  for (const json& w : body["writes"]) {
    const std::string& name = StringField(w, "variable");
    const std::string& text = StringField(w, "value");
    try {
      host::Variant value = ddhost::ParseWriteValue(c.k(), name, text);
      c.master.CheckWriteRequest(name, value);
      values.emplace_back(name, std::move(value));
    } catch (const BadRequest&) {
      // A write missing "variable" or "value" makes the whole request malformed (400), not a
      // refusal.
      throw;
    } catch (const std::exception& e) {
      refused.push_back(Refusal(name, text, e.what(), language));
    }
  }
  if (!refused.empty()) return Json({{"refused", refused}, {"error", "nothing was sent"}}, Status::kUnprocessable);
  // Recorded first: without a store that records, nothing is sent.
  const std::unique_ptr<ddhost::AuditTrail> trail = Trail(request.client, body);
  // The trail stays attached until Apply returns or throws, so changes a write triggers are
  // recorded in it.
  const Connection::TrailAttached attached(c, trail.get());
  json writes = json::array();
  int failures = 0;
  for (const auto& [name, value] : values) {
    kernel::CommandResult r;
    try {
      r = ddhost::RecordedWrite(*trail, c.master, c.k(), name, value);
    } catch (const store::StoreError& e) {
      // The writes before this one were already sent and stay on the device.
      throw StoreUnavailable(fmt::format("{}: {} and the writes after it were not sent",
                                         e.what(), name));
    }
    c.Exchanged(r.Executed());
    // A write that did not execute is counted and listed, but the rest are still sent.
    failures += r.Executed() ? 0 : 1;
    json entry = ddhost::WriteJson(c.k(), name, r, language);
    entry["label"] = Shown(name, language)["label"];
    writes.push_back(std::move(entry));
  }
  Broadcast({{"type", "values_changed"}});
  json doc = {{"writes", writes}, {"failed", failures}};
  // Only the in-memory store of --allow-unrecorded-changes is reported this way.
  if (&trail->store() == unrecorded_.get()) doc["recorded"] = false;
  return Json(doc);
}

namespace {

// The variables of a menu tree, submenus included.
void VariablesOf(const json& menu, std::vector<std::string>& names) {
  // Depth first, in menu order; a variable shown in several submenus is listed once each time.
  if (!menu.contains("entries")) return;
  for (const json& e : menu["entries"]) {
    if (e["kind"] == "variable") names.push_back(e["name"]);
    if (e["kind"] == "menu") VariablesOf(e, names);
  }
}

}  // namespace

Response DeviceApi::Refresh(const json& body) {
  Connection& c = Connected();
  ddhost::MenuOptions menu;
  menu.name = StringField(body, "menu");
  std::vector<std::string> names;
  VariablesOf(ddhost::MenuTree(*c.session, menu), names);
  // Each read command once, however many of the menu's variables it carries.
  // A variable no read command of the description carries cannot be asked
  // for: it is listed as such, not as a failure.
  std::set<std::string> done;
  int read = 0;
  json failed = json::array();
  json not_readable = json::array();
  for (const std::string& name : names) {
    // Skips names already read, whether asked for directly or carried by an earlier reply.
    if (!done.insert(name).second) continue;
    // A variable no read command carries is listed as not readable and never sent.
    if (!c.master.ReadCommandFor(name)) {
      not_readable.push_back(name);
      continue;
    }
    try {
      const kernel::CommandResult r = c.master.Read(name);
      c.Exchanged(r.Ok());
      if (!r.Ok()) {
        failed.push_back(name);
        continue;
      }
      ++read;
      // A reply can carry more of the menu's variables. If a menu holds a and b and reading a
      // returns both, read becomes 2 and b is not asked for. The asked name is already in done, so
      // it is not counted twice.
      for (const auto& [n, v] : r.values) {
        // the menu's other variables this reply carried are read too
        if (std::find(names.begin(), names.end(), n) != names.end() && done.insert(n).second) ++read;
      }
    } catch (const kernel::MasterError&) {
      c.Exchanged(false);
      failed.push_back(name);
    }
  }
  Broadcast({{"type", "values_changed"}});
  return Json({{"read", read}, {"failed", failed}, {"not_readable", not_readable}});
}

Response DeviceApi::Status() {
  // Runs on the server's thread; everything shared is read under the lock.
  std::lock_guard lock(mutex_);
  json doc;
  AddMethodState(doc);
  if (!shown_link_) return Json(doc);
  const LinkState::Seen seen = shown_link_->Get();
  doc["device"] = shown_device_;
  doc["answered"] = seen.answered;
  doc["device_status"] = seen.device_status;
  // The device status of every answer tells whether the loop current is fixed.
  doc["output_fixed"] = (seen.device_status & 0x08) != 0;
  doc["seen_at"] = seen.when;
  // Nothing exchanged lately: command 0 on the device's thread, for the next
  // time status is asked; this answer does not wait for it.
  if (!method_running_ && !refresh_queued_ && Seconds() - seen.when > 1) {
    refresh_queued_ = true;
    // Pushed straight onto jobs_ rather than through Post, because Post would lock mutex_ again
    // while it is held here and deadlock.
    jobs_.push_back([this] { RefreshStatus(); });
    work_.notify_one();
  }
  return Json(doc);
}

void DeviceApi::RefreshStatus() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the exchange, so a status asked during it can queue the next refresh.
    refresh_queued_ = false;
  }
  if (!connection_) return;
  try {
    // Only the device's answer matters here; the link's LinkState notes its device status for
    // Status to read.
    connection_->Exchanged(connection_->master.Execute(0).Ok());
  } catch (const std::exception&) {
    connection_->Exchanged(false);  // the link noted it
  }
}

}  // namespace web

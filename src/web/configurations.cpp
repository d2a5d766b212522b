// Saved configurations and the audit trail as the page reaches them: save the
// device's configuration into the history store, list and fetch saved ones,
// compare one with the device, download one (a checked plan first, sent only
// when the page confirms it), and the history.
#include <fmt/format.h>

#include <charconv>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "config/kernel_target.h"
#include "kernel/trace.h"
#include "session/audit.h"
#include "session/configurations.h"
#include "session/history_query.h"
#include "web/api_support.h"
#include "web/device_api.h"
#include "web/device_connection.h"
#include "web/query.h"

namespace web {
using nlohmann::json;

namespace {

// Upper bound for a saved snapshot's name, checked by /save. It is compared with
// std::string::size, so it counts bytes.
constexpr std::size_t kMaxName = 80;
// Upper bound for an audit "reason", checked in Trail, also counted in bytes.
constexpr std::size_t kMaxReason = 500;

// The names of the snapshots taken by themselves, by the page and the command
// line alike: on connecting or uploading, and around a compare or download.
bool Automatic(const std::string& name) {
  // An exact, case-sensitive match. /save refuses these names, so a saved snapshot is never shown
  // as automatic.
  return name == "upload" || name == "compare" || name == "before download" || name == "after download";
}

std::int64_t EntryNumber(const std::string& text, const char* what) {
  std::int64_t id = 0;
  // Decimal only. A leading '+', spaces or trailing text are not accepted.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Traces: "12" gives 12. "12a" fails because `p` stops early. "0", "-3" and "" are refused. A
  // number too big for int64 sets `ec` to result_out_of_range.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || id <= 0) {
    throw BadRequest(fmt::format("{} '{}' is not an entry number of the history", what,
                                 kernel::Clipped(text)));
  }
  return id;
}

// An absent key means false. A present key that is not a JSON boolean, such as "true" or 1, is a
// 400.
bool Flag(const json& body, const char* key) {
  if (!body.contains(key)) return false;
  if (!body[key].is_boolean()) throw BadRequest(fmt::format("\"{}\" must be true or false", key));
  return body[key].get<bool>();
}

}  // namespace

// The store is opened on first need and cached. If the writable open fails, a read-only open is
// tried, and the first error is kept in store_problem_ so that Trail and Recording can refuse
// changes. If both opens fail, store_ stays empty and the next call tries again.
store::Store& DeviceApi::Store() {
  if (!store_) {
    try {
      store_ = ddhost::OpenStore(options_);
    } catch (const std::exception& e) {
      // Read what can be read (a store of another user, say); it records nothing.
      try {
        store_ = ddhost::OpenStore(options_, store::Store::Access::kRead);
        store_problem_ = e.what();
      } catch (const std::exception&) {
        throw StoreUnavailable(fmt::format("the history store cannot be used: {}", e.what()));
      }
    }
  }
  return *store_;
}

// Only StoreUnavailable becomes nullptr. Any other exception still propagates.
store::Store* DeviceApi::StoreIfAvailable() {
  try {
    return &Store();
  } catch (const StoreUnavailable&) {
    return nullptr;
  }
}

// The reason is checked before the store is touched, so a bad reason is a 400 even when the store
// is down.
std::unique_ptr<ddhost::AuditTrail> DeviceApi::Trail(const std::string& client, const json& body) {
  ddhost::Actor actor{ddhost::kPageFace, client, ""};
  if (body.contains("reason")) {
    actor.reason = StringField(body, "reason");
    if (actor.reason.size() > kMaxReason) {
      throw BadRequest(fmt::format("\"reason\" may be up to {} characters", kMaxReason));
    }
  }
  std::string why;
  try {
    store::Store& s = Store();
    // A store opened read-only counts as a failure, as does a failed integrity check. Either one
    // sends control to the fallback below.
    if (!store_problem_.empty()) throw store::StoreError(store_problem_);
    s.CheckIntegrity();
    return std::make_unique<ddhost::AuditTrail>(s, std::move(actor));
  } catch (const std::exception& e) {
    why = e.what();
  }
  // The in-memory store is made once and then reused by every later unrecorded change.
  if (options_.allow_unrecorded) {
    // Kept in memory only, so the change goes the same way, checked and completed.
    if (!unrecorded_) unrecorded_ = std::make_unique<store::Store>(":memory:");
    return std::make_unique<ddhost::AuditTrail>(*unrecorded_, std::move(actor));
  }
  // Without the option, the change is refused before anything reaches the device.
  throw StoreUnavailable(fmt::format(
      "nothing was changed: the history store cannot record it ({}); start ddhost web with "
      "--allow-unrecorded-changes to change devices without recording",
      why));
}

// May open the store itself. "recorded" is true only for a store that opened writable.
json DeviceApi::Recording() {
  std::string why;
  try {
    store::Store& s = Store();
    if (store_problem_.empty()) return {{"recorded", true}, {"store", s.path()}};
    why = store_problem_;
  } catch (const std::exception& e) {
    why = e.what();
  }
  json doc = {{"recorded", false}, {"why", why}};
  // The notice tells the page whether changes proceed unrecorded or are blocked.
  doc["notice"] = options_.allow_unrecorded
                      ? "changes are not recorded: the history store cannot record them"
                      : "the device cannot be changed: the history store cannot record changes";
  return doc;
}

// The configuration a request names: "source", a snapshot of the store
// (@latest, @N, @DATE), or "document", a configuration file the page read.
// No path from the page reaches the file system.
config::Document DeviceApi::Source(const json& body, std::string& name) {
  // Exactly one of the two keys is required: both or neither is a 400.
  const bool has_source = body.contains("source");
  if (has_source == body.contains("document")) {
    throw BadRequest("the request needs either \"source\" (a snapshot: @latest, @N) or \"document\"");
  }
  if (has_source) {
    name = StringField(body, "source");
    if (!ddhost::IsSnapshot(name)) {
      throw BadRequest(fmt::format(
          "\"source\" '{}' is not a snapshot (@latest, @N, @YYYY-MM-DD): the page names no files",
          kernel::Clipped(name)));
    }
    return ddhost::LoadConfiguration(Store(), name);
  }
  // The fixed label stands in for a name in compare and download results.
  if (!body["document"].is_object()) throw BadRequest("\"document\" must be a configuration object");
  name = "a file from the page";
  return config::FromJson(body["document"], name);
}

// Uploads the device, builds its document, and records it as a snapshot named `why`. The snapshot
// is recorded even when some uploads failed; only the exchange status reflects that. A generic
// connection is refused before any exchange.
config::Document DeviceApi::ReadDevice(const std::string& why, std::int64_t* snapshot) {
  Connection& c = Connected();
  if (c.generic) {
    throw std::invalid_argument(
        "configurations (save, compare, download) need a component that describes the device; "
        "generic mode has none");
  }
  const auto report = c.master.Upload();
  c.Exchanged(report.failed == 0);
  config::Document d = ddhost::DocumentOf(*c.session, *c.master.identity(), c.device, "en");
  std::int64_t id = 0;
  try {
    id = ddhost::RecordSnapshot(Store(), c.k(), config::ToJson(d), why);
  } catch (const store::StoreError& e) {
    throw StoreUnavailable(fmt::format("the history store cannot record the snapshot: {}", e.what()));
  }
  // The snapshot's id is written only when the caller asks for it.
  if (snapshot != nullptr) *snapshot = id;
  return d;
}

// Dispatches on method and path. Every pair not matched here is a 404.
Response DeviceApi::Configurations(const Request& request, const json& body) {
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  if (!post && path == "/api/configurations") {
    store::Filter filter;
    // Only uploaded snapshots are listed, and the automatic ones are marked for the page.
    filter.kind = store::EntryKind::kUpload;
    json list = json::array();
    for (const auto& e : Store().List(filter)) {
      json entry = ddhost::EntryJson(e, false);
      if (Automatic(e.name)) entry["automatic"] = true;
      list.push_back(std::move(entry));
    }
    return Json({{"store", Store().path()}, {"configurations", list}});
  }
  if (!post && path == "/api/configurations/document") {
    const std::int64_t id = EntryNumber(QueryValue(request.query, "id"), "id");
    const auto e = Store().Get(id);
    // An id that names an entry of another kind is reported as not found, the same as a missing
    // id.
    if (!e || e->kind != store::EntryKind::kUpload) {
      return Error(Status::kNotFound, fmt::format("the history has no snapshot {}", id));
    }
    return Json(e->detail);
  }
  if (post && path == "/api/configurations/save") {
    std::string name = "saved from the page";
    if (body.contains("name")) {
      name = StringField(body, "name");
      // Rejects an empty name or one over 80 bytes. A name taken by the automatic snapshots is
      // rejected as well.
      if (name.empty() || name.size() > kMaxName) {
        throw BadRequest(fmt::format("\"name\" must be 1 to {} characters", kMaxName));
      }
      if (Automatic(name)) {
        throw BadRequest(fmt::format("\"name\": '{}' names the snapshots taken by themselves "
                                     "(upload, compare, before download, after download); choose another",
                                     name));
      }
    }
    std::int64_t id = 0;
    const config::Document d = ReadDevice(name, &id);
    return Json({{"id", id},
                 {"values", d.values.size()},
                 {"document", config::ToJson(d)}});
  }
  if (post && path == "/api/configurations/compare") {
    std::string name;
    // The source is checked before the device is read, so a bad request never reaches the device.
    // Each compare records a "compare" snapshot.
    const config::Document saved = Source(body, name);
    const config::Document device = ReadDevice("compare");
    // The language defaults to "en" and is checked like the query's "lang".
    json doc = ddhost::CompareJson(name, "device",
                                   ddhost::CompareConfigurations(*Connected().session, saved,
                                                                 device, CheckedLanguage(OptionalString(body, "lang", "en"))));
    doc["schema"] = "ddhost.compare/1";
    return Json(doc);
  }
  if (post && path == "/api/configurations/download") return Download(request, body);
  // Query values are passed as read; HistoryFilter decides what an empty one means.
  if (!post && path == "/api/history") {
    ddhost::HistoryQuery query;
    query.device = QueryValue(request.query, "device");
    query.tag = QueryValue(request.query, "tag");
    query.since = QueryValue(request.query, "since");
    query.until = QueryValue(request.query, "until");
    query.kind = QueryValue(request.query, "kind");
    const auto filter = ddhost::HistoryFilter(query);
    json list = json::array();
    for (const auto& e : Store().List(filter)) list.push_back(ddhost::EntryJson(e, false));
    return Json({{"schema", "ddhost.history/1"}, {"store", Store().path()}, {"entries", list}});
  }
  if (!post && path == "/api/history/entry") {
    const std::int64_t id = EntryNumber(QueryValue(request.query, "id"), "id");
    const auto e = Store().Get(id);
    if (!e) return Error(Status::kNotFound, fmt::format("the history has no entry {}", id));
    json doc = ddhost::EntryJson(*e, true);
    doc["schema"] = "ddhost.history_entry/1";
    return Json(doc);
  }
  return Error(Status::kNotFound,
               fmt::format("no endpoint {} {}", request.method, kernel::Clipped(path)));
}

// Reads the source and options, records a "before download" snapshot, then plans. Only a confirmed
// plan that passes its checks is written. Any other request returns the plan as a dry run, with
// 422 when the checks fail, even if "confirm" was sent.
Response DeviceApi::Download(const Request& request, const json& body) {
  std::string name;
  const config::Document file = Source(body, name);
  config::DownloadOptions o;
  o.clone = Flag(body, "clone");
  o.force = Flag(body, "force");
  o.stop_on_error = Flag(body, "stop_on_error");
  const bool confirm = Flag(body, "confirm");
  const std::string language = CheckedLanguage(OptionalString(body, "lang", "en"));
  // Each element of "only" must be a string. An empty list is accepted as given.
  if (body.contains("only")) {
    if (!body["only"].is_array()) throw BadRequest("\"only\" must be a list of variable names");
    for (const json& v : body["only"]) {
      if (!v.is_string()) throw BadRequest("\"only\" must be a list of variable names");
      o.only.push_back(v.get<std::string>());
    }
  }
  Connection& c = Connected();
  // This snapshot is recorded even for a dry run.
  ReadDevice("before download");
  config::KernelTarget target(c.master, c.k(), ddhost::ComponentOf(*c.session));
  const config::Plan plan = config::MakePlan(target, file, o);
  // Without the page's confirmation only the checked plan goes back.
  if (!confirm || !plan.Checked()) {
    json shown = config::PlanJson(plan);
    // Adds the page's labels to each of the plan's three lists.
    for (const char* list : {"writes", "left_out", "refused"}) AddShown(shown[list], language);
    json doc = {{"schema", "ddhost.download/1"},
                {"source", name},
                {"plan", shown},
                {"checked", plan.Checked()},
                {"dry_run", true}};
    if (!plan.Checked()) {
      doc["error"] = "the plan breaks the checks: nothing was written";
      return Json(doc, Status::kUnprocessable);
    }
    return Json(doc);
  }
  // Recorded first: a download without a store that records it is refused.
  const std::unique_ptr<ddhost::AuditTrail> trail = Trail(request.client, body);
  // Declared after `trail`, so it is destroyed first and the trail outlives it.
  const Connection::TrailAttached attached(c, trail.get());
  ddhost::RecordedDownload d;
  try {
    // Each write marks the exchange good if it was acknowledged or never sent. The last callback
    // records the "after download" snapshot.
    d = ddhost::DownloadAndRecord(
        target, ddhost::DeviceOf(c.k()), *trail, plan, file, o, name,
        [&](const config::WriteOutcome& w) { c.Exchanged(w.Acknowledged() || !w.Sent()); },
        [&] { return ReadDevice("after download"); });
  } catch (const store::StoreError& e) {
    // A store failure during the download becomes a 503 that says where it stopped.
    throw StoreUnavailable(fmt::format("{}: the download stopped before that write", e.what()));
  }
  // Tells the connected pages that values may have changed.
  Broadcast({{"type", "values_changed"}});
  json doc = d.result;
  if (doc.contains("writes")) AddShown(doc["writes"], language);
  doc["schema"] = "ddhost.download/1";
  doc["source"] = name;
  doc["acknowledged"] = d.acknowledged;
  doc["wanted"] = d.wanted;
  doc["summary"] = d.Counts();
  // "recorded": false appears only when the in-memory fallback was used.
  if (&trail->store() == unrecorded_.get()) doc["recorded"] = false;
  return Json(doc);
}

}  // namespace web

// What the host records in the history store as it talks to a device.
#include "session/audit.h"

#include <fmt/format.h>

#include <charconv>

#include "config/document.h"
#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/method_services.h"
#include "kernel/trace.h"
#include "protocol/hart.h"

namespace ddhost {
using nlohmann::json;

std::unique_ptr<store::Store> OpenStore(const Options& options) {
  return std::make_unique<store::Store>(options.store.empty() ? store::Store::DefaultPath()
                                                              : options.store);
}

store::DeviceKey DeviceOf(kernel::ReferenceKernel& k) {
  auto number = [&](const char* name) {
    const auto n = k.Value(name).IsNumeric() ? k.Value(name).ToNumber() : std::nullopt;
    return n ? static_cast<std::int64_t>(*n) : 0;
  };
  store::DeviceKey key;
  key.manufacturer = static_cast<int>(number("manufacturer_id"));
  key.device_type = static_cast<int>(number("device_type"));
  key.device_revision = static_cast<int>(number("transmitter_revision"));
  key.device_id = static_cast<std::uint32_t>(number("device_id"));
  const host::Variant tag = k.Value("tag");
  if (tag.GetType() == host::Variant::Type::String) key.tag = tag.AsString();
  return key;
}

store::DeviceKey DeviceOf(const config::DeviceIdentity& device) {
  return {device.manufacturer, device.device_type, device.device_revision, device.device_id,
          device.tag};
}

std::int64_t RecordWrite(store::Store& store, kernel::ReferenceKernel& k,
                         const std::string& variable, const host::Variant& old_value,
                         const host::Variant& new_value, const kernel::CommandResult& r,
                         std::optional<std::int64_t> parent, const std::string& outcome) {
  return RecordWrite(store, DeviceOf(k), variable, old_value, new_value, r, parent, outcome);
}

std::int64_t RecordWrite(store::Store& store, const store::DeviceKey& device,
                         const std::string& variable, const host::Variant& old_value,
                         const host::Variant& new_value, const kernel::CommandResult& r,
                         std::optional<std::int64_t> parent, const std::string& outcome) {
  store::Entry e;
  e.kind = store::EntryKind::kWrite;
  e.parent = parent;
  e.device = device;
  e.name = variable;
  e.command = r.number;
  if (r.answered) e.response_code = r.response_code;
  e.outcome = !outcome.empty() ? outcome
              : r.Ok()         ? "accepted"
              : r.answered     ? "refused"
                               : "no answer";
  e.summary = fmt::format(
      "{} {} -> {} (command {}: {})", variable, kernel::VariantToJson(old_value)["value"].dump(),
      kernel::VariantToJson(new_value)["value"].dump(), r.number,
      r.answered ? fmt::format("response code {}", r.response_code) : std::string("no answer"));
  e.detail = {{"old_value", kernel::VariantToJson(old_value)},
              {"new_value", kernel::VariantToJson(new_value)},
              {"response_text", r.response_text}};
  return store.Add(std::move(e));
}

std::int64_t RecordSnapshot(store::Store& store, kernel::ReferenceKernel& k, const json& document,
                            const std::string& name) {
  return RecordSnapshot(store, DeviceOf(k), document, name);
}

std::int64_t RecordSnapshot(store::Store& store, const store::DeviceKey& device,
                            const json& document, const std::string& name) {
  store::Entry e;
  e.kind = store::EntryKind::kUpload;
  e.device = device;
  e.name = name;
  e.summary = fmt::format("snapshot of {} values ({})",
                          document.value("values", json::object()).size(), name);
  e.outcome = "read";
  e.detail = document;
  return store.Add(std::move(e));
}

MethodEnd EndOf(const kernel::RunOutcome& outcome, bool script_problems, bool page_closed) {
  if (outcome.gave_up) return MethodEnd::kGaveUp;
  if (script_problems) return MethodEnd::kScriptMismatch;
  if (outcome.timed_out) return MethodEnd::kTimedOut;
  if (outcome.user_aborted) return page_closed ? MethodEnd::kPageClosed : MethodEnd::kUserAbort;
  if (outcome.DeviceFailed()) return MethodEnd::kDeviceFailure;
  return MethodEnd::kSuccess;
}

std::string_view MethodEndText(MethodEnd end) {
  switch (end) {
    case MethodEnd::kSuccess:
      return "success";
    case MethodEnd::kScriptMismatch:
      return "script mismatch";
    case MethodEnd::kUserAbort:
      return "aborted by the user";
    case MethodEnd::kPageClosed:
      return "aborted: the page closed";
    case MethodEnd::kDeviceFailure:
      return "device failure";
    case MethodEnd::kGaveUp:
      return "gave up: the output may still be fixed";
    case MethodEnd::kTimedOut:
      return "timed out";
  }
  return "unknown end";
}

std::int64_t RecordMethod(store::Store& store, kernel::ReferenceKernel& k,
                          const std::string& method, const std::string& outcome,
                          const json& transcript) {
  store::Entry e;
  e.kind = store::EntryKind::kMethod;
  e.device = DeviceOf(k);
  e.name = method;
  e.outcome = outcome;
  e.summary = fmt::format("{} ended: {}", method, outcome);
  e.detail = {{"transcript", transcript}};
  return store.Add(std::move(e));
}

json EntryJson(const store::Entry& e, bool with_detail) {
  json j = {{"id", e.id},
            {"time", e.time},
            {"user", e.user},
            {"kind", store::EntryKindName(e.kind)},
            {"device",
             {{"manufacturer_id", e.device.manufacturer},
              {"device_type", e.device.device_type},
              {"device_revision", e.device.device_revision},
              {"device_id", e.device.device_id},
              {"tag", e.device.tag}}},
            {"name", e.name},
            {"summary", e.summary},
            {"outcome", e.outcome}};
  if (e.parent) j["parent"] = *e.parent;
  if (e.command) j["command"] = *e.command;
  if (e.response_code) j["response_code"] = *e.response_code;
  if (with_detail) j["detail"] = e.detail;
  return j;
}

store::Filter HistoryFilter(const std::string& device, const std::string& since,
                            const std::string& prefix) {
  store::Filter filter;
  if (!device.empty()) {
    const bool hex = device.size() > 2 && device[0] == '0' && (device[1] == 'x' || device[1] == 'X');
    std::uint32_t id = 0;
    const char* first = device.data() + (hex ? 2 : 0);
    auto [p, ec] = std::from_chars(first, device.data() + device.size(), id, hex ? 16 : 10);
    if (ec != std::errc() || p != device.data() + device.size() || id > 0xFFFFFF) {
      throw std::invalid_argument(fmt::format("{}device '{}' is not a device id (a number up to 0xFFFFFF)",
                                              prefix, kernel::Clipped(device)));
    }
    filter.device_id = id;
  }
  if (!since.empty()) {
    // a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM...) in UTC, compared as text
    if (since.size() < 10 || hart::DateProblem(since.substr(0, 10))) {
      throw std::invalid_argument(
          fmt::format("{}since '{}' is not a date (YYYY-MM-DD) or UTC time (YYYY-MM-DDTHH:MM:SS)",
                      prefix, kernel::Clipped(since)));
    }
    filter.since = since;
  }
  return filter;
}

}  // namespace ddhost

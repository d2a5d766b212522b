// ddhost history, and what every command records in the history store.
#include <fmt/format.h>

#include <charconv>
#include <iostream>

#include "config/document.h"
#include "ddhost/audit.h"
#include "ddhost/json_output.h"
#include "kernel/describe.h"
#include "kernel/master.h"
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

namespace {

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

std::optional<std::uint32_t> DeviceIdFrom(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint32_t id = 0;
  const char* first = text.data() + (hex ? 2 : 0);
  auto [p, ec] = std::from_chars(first, text.data() + text.size(), id, hex ? 16 : 10);
  if (ec != std::errc() || p != text.data() + text.size() || id > 0xFFFFFF) {
    throw std::invalid_argument(fmt::format(
        "--device '{}' is not a device id (a number up to 0xFFFFFF)", kernel::Clipped(text)));
  }
  return id;
}

}  // namespace

int RunHistory(const Options& options, const HistoryOptions& history) {
  auto s = OpenStore(options);
  if (history.show > 0) {
    const auto e = s->Get(history.show);
    if (!e) throw std::invalid_argument(fmt::format("the history has no entry {}", history.show));
    if (options.json) {
      PrintJson(EntryJson(*e, true), "history_entry");
    } else {
      std::cout << fmt::format("entry {}: {} by {} at {}\n", e->id, store::EntryKindName(e->kind),
                               e->user, e->time);
      std::cout << fmt::format(
          "device: manufacturer {}, device type {}, device id 0x{:06X}, tag {}\n",
          e->device.manufacturer, e->device.device_type, e->device.device_id,
          kernel::Escaped(e->device.tag));
      std::cout << kernel::Escaped(e->summary) << "\n" << e->detail.dump(2) << "\n";
    }
    return 0;
  }
  store::Filter filter;
  filter.device_id = DeviceIdFrom(history.device);
  if (!history.since.empty()) {
    // a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM...) in UTC, compared as text
    if (history.since.size() < 10 || hart::DateProblem(history.since.substr(0, 10))) {
      throw std::invalid_argument(
          fmt::format("--since '{}' is not a date (YYYY-MM-DD) or UTC time (YYYY-MM-DDTHH:MM:SS)",
                      kernel::Clipped(history.since)));
    }
    filter.since = history.since;
  }
  const auto entries = s->List(filter);
  if (options.json) {
    json list = json::array();
    for (const auto& e : entries) list.push_back(EntryJson(e, false));
    PrintJson({{"store", s->path()}, {"entries", list}}, "history");
    return 0;
  }
  for (const auto& e : entries) {
    std::cout << fmt::format("{:>5}  {}  {:<8}  {:<8}  0x{:06X}  {}{}{}\n", e.id, e.time, e.user,
                             store::EntryKindName(e.kind), e.device.device_id, e.parent ? "  " : "",
                             kernel::Escaped(e.summary),
                             e.outcome.empty() ? "" : fmt::format(" [{}]", e.outcome));
  }
  return 0;
}

}  // namespace ddhost

// The device at a glance: identity, the dynamic variables, the status byte
// and command 48's additional status in words; the trend's samples; and the
// acknowledgement of "configuration changed" (command 38), recorded as every
// change is.
#include <fmt/format.h>

#include "kernel/describe.h"
#include "kernel/language.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "session/audit.h"
#include "session/session.h"
#include "session/values.h"
#include "web/api_support.h"
#include "web/device_api.h"
#include "web/device_connection.h"

namespace web {
using nlohmann::json;

namespace {

// The set bits of `value` as the bit-enumerated variable `name` describes
// them, in `language`: [{"bit", "text"}].
json SetBits(kernel::ReferenceKernel& k, const std::string& name, long long value,
             const std::string& language) {
  json bits = json::array();
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
  if (!v) return bits;
  k.kernel()->Describe(v);
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
  if (!type) return bits;
  long long described = 0;
  for (const auto& [bit, e] : type->bit_enum_values()) {
    described |= bit;
    if ((value & bit) == 0) continue;
    bits.push_back({{"bit", bit},
                    {"text", kernel::LanguageText(
                                 std::dynamic_pointer_cast<kernel::KBitEnumValue>(e)->description(),
                                 language)}});
  }
  // A bit the description does not name is still shown, by its value.
  for (long long bit = 1; bit <= 0x80000000LL; bit <<= 1) {
    if ((value & bit) != 0 && (described & bit) == 0) bits.push_back({{"bit", bit}, {"text", ""}});
  }
  return bits;
}

bool BitEnumerated(kernel::ReferenceKernel& k, const std::string& name) {
  auto v = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
  if (!v) return false;
  k.kernel()->Describe(v);
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
  return type && !type->bit_enum_values().empty();
}

}  // namespace

Response DeviceApi::Dashboard(const std::string& language) {
  Connection& c = Connected();
  auto& k = c.k();
  // The dynamic variables and the loop current, the percent of range, and
  // the additional status; each reply's status byte is the device's now.
  const kernel::CommandResult dynamic = c.master.Execute(3);
  const kernel::CommandResult percent = c.master.Execute(2);
  std::optional<kernel::CommandResult> more;
  try {
    more = c.master.Execute(48);
  } catch (const kernel::MasterError& e) {
    if (e.code() != kernel::MasterErrorCode::kNotDescribed) throw;
  }
  c.Exchanged(dynamic.Ok() && percent.Ok() && (!more || more->Ok()));
  if (!dynamic.answered) {
    throw kernel::MasterError(kernel::MasterErrorCode::kNoDevice,
                              "the device did not answer command 3");
  }
  const auto readout = [&](const std::string& name) {
    json r = Shown(name, language);
    r["name"] = name;
    r["value"] = ddhost::ValueJson(k, name, language);
    return r;
  };
  // The measured values the replies carry, in their order, their units and
  // the status bytes left out: command 3 gives the loop current, then PV, SV,
  // TV and QV; command 2 the loop current again and the percent of range.
  const auto measured = [&](const kernel::CommandResult& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.values) {
      if (name == "response_code" || name == "device_status" || !value.ToNumber()) continue;
      auto v = std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
      if (!v) continue;
      auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
      if (type && (!type->enum_values().empty() || !type->bit_enum_values().empty())) continue;
      names.push_back(name);
    }
    return names;
  };
  json readouts = json::array();
  static constexpr const char* kRoles[] = {"loop_current", "pv", "sv", "tv", "qv"};
  const std::vector<std::string> dynamic_names = measured(dynamic);
  for (std::size_t i = 0; i < dynamic_names.size() && i < std::size(kRoles); ++i) {
    json r = readout(dynamic_names[i]);
    r["role"] = kRoles[i];
    readouts.push_back(std::move(r));
  }
  if (const std::vector<std::string> p = measured(percent); p.size() >= 2) {
    json r = readout(p.back());
    r["role"] = "percent_range";
    readouts.push_back(std::move(r));
  }
  const std::uint8_t status = dynamic.device_status;
  json doc = {{"time", Seconds()},
              {"device", c.device},
              {"readouts", readouts},
              {"device_status", status},
              {"device_status_bits", SetBits(k, "device_status", status, language)},
              {"last_exchange", c.last_exchange},
              {"last_failed", c.last_failed}};
  // Command 48: every bit-enumerated byte its reply carries, with the bits set.
  json additional = json::array();
  if (more && more->Ok()) {
    for (const auto& [name, value] : more->values) {
      if (name == "device_status" || !BitEnumerated(k, name)) continue;
      json entry = Shown(name, language);
      entry["name"] = name;
      entry["value"] = static_cast<long long>(value.ToNumber().value_or(0));
      entry["bits"] = SetBits(k, name, entry["value"].get<long long>(), language);
      additional.push_back(std::move(entry));
    }
  } else if (more) {
    doc["additional_status_error"] = more->answered ? more->response_text : "no answer";
  }
  doc["additional_status"] = additional;
  // Who the device is, as the component names it.
  const auto& id = *c.master.identity();
  json identity = {{"manufacturer_id", id.manufacturer},
                   {"device_type", id.device_type},
                   {"device_id", id.device_id},
                   {"universal_revision", id.universal_revision},
                   {"device_revision", id.device_revision}};
  if (!c.generic) {
    identity["product_name"] = c.session->info().product_name ? c.session->info().product_name : "";
    identity["dd_revision"] = c.session->info().dd_revision;
    for (const char* name : {"tag", "long_tag", "manufacturer_id", "device_type"}) {
      if (!k.Find(name)) continue;
      json r = Shown(name, language);
      r["text"] = kernel::ValueText(k, name, language);
      identity["shown"][name] = r;
    }
  }
  doc["identity"] = identity;
  return Json(doc);
}

Response DeviceApi::AcknowledgeChanged(const Request& request, const json& body) {
  Connection& c = Connected();
  // Recorded first: without a store that records, nothing is sent.
  const std::unique_ptr<ddhost::AuditTrail> trail = Trail(request.client, body);
  const Connection::TrailAttached attached(c, trail.get());
  auto& k = c.k();
  const kernel::Exchange e =
      c.recorded_device.Send(38, [&k](const std::string& name) { return k.Value(name); });
  const bool answered = e.result != -3;
  const std::uint8_t code = e.status.empty() ? 0 : e.status[0];
  const std::uint8_t status = e.status.size() > 1 ? e.status[1] : 0;
  c.Exchanged(e.result == 0);
  if (!answered) throw DeviceUnreachable("command 38: the device did not answer");
  Broadcast({{"type", "values_changed"}});
  json doc = {{"command", 38}, {"ok", e.result == 0}, {"response_code", code}, {"device_status", status}};
  if (&trail->store() == unrecorded_.get()) doc["recorded"] = false;
  return Json(doc);
}

Response DeviceApi::Trend(const std::string& language) {
  Connection& c = Connected();
  const kernel::CommandResult dynamic = c.master.Execute(3);
  const kernel::CommandResult percent = c.master.Execute(2);
  c.Exchanged(dynamic.Ok() && percent.Ok());
  if (!dynamic.Ok() || !percent.Ok()) {
    throw kernel::MasterError(kernel::MasterErrorCode::kDeviceRefused,
                              "reading the dynamic variables failed");
  }
  auto& k = c.k();
  const auto number = [&](const std::string& name) { return k.Value(name).ToNumber().value_or(0); };
  double percent_of_range = 0;
  std::string percent_name;
  if (!percent.values.empty()) {
    percent_of_range = percent.values.back().second.ToNumber().value_or(0);
    percent_name = percent.values.back().first;
  }
  // Each series as a person reads it: the variable's label and unit in `language`.
  json series = json::array();
  for (const auto& [key, name] : {std::pair<std::string, std::string>{"pv", "flow_value"},
                                  {"loop_current", "flow_analog_value"},
                                  {"percent_range", percent_name}}) {
    if (name.empty()) continue;
    json entry = Shown(name, language);
    entry["key"] = key;
    entry["name"] = name;
    series.push_back(std::move(entry));
  }
  return Json({{"time", Seconds()},
               {"pv", number("flow_value")},
               {"pv_unit", kernel::DisplayedUnit(k, k.relations(), "flow_value", "en")},
               {"loop_current", number("flow_analog_value")},
               {"percent_range", percent_of_range},
               {"series", series}});
}

}  // namespace web

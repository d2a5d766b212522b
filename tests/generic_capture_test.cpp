// Wireshark's HART-IP dissector (tshark) against the simulated HART 7
// transmitter's frames: a generic upload captured with --capture opens
// without malformed packets, and every field the dissector decodes holds the
// value our universal-command records decoded from the same frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "capture_reader.h"
#include "hartip/capture_file.h"
#include "hartip/message.h"
#include "hartip_support.h"
#include "universal/codec.h"

namespace {

using hartip_test::Shell;

// Our field name and the dissector's, for the fields both decode.
const std::map<std::string, std::string> kDissectorFields = {
    {"expanded_device_type", "hart_ip.pt.rsp.expanded_device_type"},
    {"request_preambles", "hart_ip.pt.rsp.req_min_preambles"},
    {"universal_revision", "hart_ip.pt.rsp.hart_univ_rev"},
    {"device_revision", "hart_ip.pt.rsp.device_rev"},
    {"software_revision", "hart_ip.pt.rsp.software_rev"},
    {"device_flags", "hart_ip.pt.rsp.flags"},
    {"device_id", "hart_ip.pt.rsp.device_id"},
    {"response_preambles", "hart_ip.pt.rsp.rsp_min_preambles"},
    {"max_device_variables", "hart_ip.pt.rsp.device_variables"},
    {"config_change_counter", "hart_ip.pt.rsp.configure_change"},
    {"manufacturer_code", "hart_ip.pt.rsp.manufacturer_Id"},
    {"distributor_code", "hart_ip.pt.rsp.private_label"},
    {"device_profile", "hart_ip.pt.rsp.device_profile"},
    {"loop_current", "hart_ip.pt.rsp.pv_loop_current"},
    {"percent_of_range", "hart_ip.pt.rsp.pv_percent_range"},
    {"pv_units", "hart_ip.pt.rsp.pv_units"},
    {"pv", "hart_ip.pt.rsp.pv"},
    {"sv_units", "hart_ip.pt.rsp.sv_units"},
    {"sv", "hart_ip.pt.rsp.sv"},
    {"tv_units", "hart_ip.pt.rsp.tv_units"},
    {"tv", "hart_ip.pt.rsp.tv"},
    {"qv_units", "hart_ip.pt.rsp.qv_units"},
    {"qv", "hart_ip.pt.rsp.qv"},
    {"loop_current_mode", "hart_ip.pt.rsp.loop_current_mode"},
    {"pv_class", "hart_ip.pt.rsp.primary_variable_classification"},
    {"qv_class", "hart_ip.pt.rsp.quaternary_variable_classification"},
    {"slot0_code", "hart_ip.pt.rsp.slot0_device_var"},
    {"slot0_class", "hart_ip.pt.rsp.slot0_device_var_classification"},
    {"slot0_units", "hart_ip.pt.rsp.slot0_units"},
    {"slot0_value", "hart_ip.pt.rsp.slot0_device_var_value"},
    {"slot0_status", "hart_ip.pt.rsp.slot0_device_var_status"},
    {"slot3_code", "hart_ip.pt.rsp.slot3_device_var"},
    {"slot3_value", "hart_ip.pt.rsp.slot3_device_var_value"},
    {"slot0_time", "hart_ip.pt.rsp.slot0_data_timestamp"},
    {"extended_status", "hart_ip.pt.rsp.ext_device_status"},
    {"long_tag", "hart_ip.pt.rsp.tag"},  // the dissector calls command 20's long tag "Tag"
    {"message", "hart_ip.pt.rsp.message"},
    {"tag", "hart_ip.pt.rsp.tag"},
    {"descriptor", "hart_ip.pt.rsp.descriptor"},
    {"transducer_serial", "hart_ip.pt.rsp.transducer_serail_number"},
    {"transducer_units", "hart_ip.pt.rsp.transducer_limit_min_span_units"},
    {"upper_transducer_limit", "hart_ip.pt.rsp.upper_transducer_limit"},
    {"lower_transducer_limit", "hart_ip.pt.rsp.lower_transducer_limit"},
    {"minimum_span", "hart_ip.pt.rsp.minimum_span"},
    {"alarm_selection", "hart_ip.pt.rsp.pv_alarm_selection_code"},
    {"transfer_function", "hart_ip.pt.rsp.pv_transfer_function_code"},
    {"range_units", "hart_ip.pt.rsp.pv_upper_and_lower_range_values_units"},
    {"upper_range_value", "hart_ip.pt.rsp.pv_upper_range_value"},
    {"lower_range_value", "hart_ip.pt.rsp.pv_lower_range_value"},
    {"pv_damping", "hart_ip.pt.rsp.pv_damping_value"},
    {"write_protect", "hart_ip.pt.rsp.write_protect_code"},
    {"analog_channel_flags", "hart_ip.pt.rsp.pv_analog_channel_flags"},
    {"final_assembly_number", "hart_ip.pt.rsp.final_assembly_number"},
    {"operating_mode", "hart_ip.pt.rsp.device_op_mode"},
    {"standardized_status_0", "hart_ip.pt.rsp.standardized_status_0"},
    {"standardized_status_1", "hart_ip.pt.rsp.standardized_status_1"},
    {"analog_channel_saturated", "hart_ip.pt.rsp.analog_channel_saturated"},
    {"standardized_status_2", "hart_ip.pt.rsp.standardized_status_2"},
    {"standardized_status_3", "hart_ip.pt.rsp.standardized_status_3"},
    {"analog_channel_fixed", "hart_ip.pt.rsp.analog_channel_fixed"},
};

// Fields the dissector shows as their bytes, in hex without a prefix.
const std::set<std::string> kShownAsBytes = {"device_id", "transducer_serial",
                                             "final_assembly_number", "slot0_time"};

// The dissector's text for a field, as our value would print it.
bool Same(const std::string& name, const host::Variant& ours, const std::string& theirs) {
  // Strings match by text once trailing spaces are trimmed from the dissector's value, so a
  // space-padded field still equals ours; only their side is trimmed.
  if (ours.GetType() == host::Variant::Type::String) {
    std::string t = theirs;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t == ours.AsString();
  }
  // ToNumber is dereferenced unchecked, so every non-string value that reaches this point must
  // convert to a number.
  const double a = *ours.ToNumber();
  // Hex is chosen when the text starts with "0x" or the field is in kShownAsBytes. Base-16 stoul
  // also accepts the "0x" prefix, so a device_id shown as "3c5a01" parses to 3955201.
  const bool hex = theirs.rfind("0x", 0) == 0 || kShownAsBytes.count(name) != 0;
  const double b = hex ? static_cast<double>(std::stoul(theirs, nullptr, 16)) : std::stod(theirs);
  // NaN never compares equal, so a NaN of ours matches only a NaN in the dissector's text.
  if (std::isnan(a)) return std::isnan(b);
  // The tolerance is relative above magnitude 1 and absolute below it. Ours 250 accepts theirs
  // within 0.0025; ours 0.5 accepts within 0.00001. This absorbs the rounding in the dissector's
  // printed floats.
  return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(a));
}

// Why: the dissector is an independent reading of the HART 7 layouts; where
// both decode a field, they must agree on every frame.
TEST(GenericCapture, TsharkReadsTheHart7DeviceAsOurRecordsDo) {
  // Without tshark in the path there is nothing to compare against, so the test skips instead of
  // failing.
  if (!hartip_test::HaveTshark()) GTEST_SKIP() << "no tshark";
  // The process id in the name keeps concurrent runs from sharing a registry, store or capture
  // file.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ddhost_generic_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "hart7.pcap";
  int status = -1;
  // The upload runs with an empty registry and a fresh store inside dir, and --capture writes
  // every frame to file. Stderr is merged so a failing run's messages appear in the assertion.
  const std::string out =
      Shell("DDHOST_REGISTRY='" + dir.string() + "' DDHOST_STORE='" + (dir / "history.db").string() +
                "' " + DDHOST_EXECUTABLE + " --component '" +
                TVX_COMPONENT_LIBRARY + "' --capture '" + file.string() +
                "' --device sim:hart7 upload 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  // Frames come back in capture order; the loop below pairs message i with tshark's packet i.
  const auto messages = hartip::ReadCapture(file);

  std::string args;
  // Each mapped dissector field is requested, plus the five fields the dissector groups
  // differently, which are checked separately further down.
  for (const auto& [ours, theirs] : kDissectorFields) args += " -e " + theirs;
  for (const char* more : {"year", "month", "day", "hardrev_and_physical_signal", "device_sp_status"})
    args += std::string(" -e hart_ip.pt.rsp.") + more;
  // The -d option makes tshark decode UDP port 5094 as HART-IP. Stderr is discarded so only the
  // JSON reaches the parser. With -T json and -e, each field appears under _source.layers as an
  // array of strings.
  const std::string json = Shell("tshark -r '" + file.string() +
                                     "' -d udp.port==5094,hart_ip -T json -e hart_ip.pt.command "
                                     "-e _ws.malformed -e _ws.expert" +
                                     args + " 2>/dev/null",
                                 &status);
  ASSERT_EQ(status, 0) << json;
  const auto packets = nlohmann::json::parse(json);
  // Equal counts are what make the index pairing of messages and packets valid.
  ASSERT_EQ(packets.size(), messages.size());
  std::map<std::string, int> compared;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& layers = packets[i]["_source"]["layers"];
    SCOPED_TRACE(layers.dump());
    // Every frame is checked for malformed output, requests included. Only replies (not to_server)
    // are decoded and compared.
    EXPECT_FALSE(layers.contains("_ws.malformed"));
    if (messages[i].to_server) continue;
    // The HART-IP body is unwrapped into a HART frame, and its data is decoded with the HART 7
    // record for its command. A reply whose command has no record fails the test.
    const hart::Frame reply = hart::Decode(hartip::Decode(messages[i].bytes).body);
    const auto* record = universal::FindCommand(7, reply.command);
    ASSERT_NE(record, nullptr) << "command " << int(reply.command);
    const auto decoded = universal::DecodeReply(*record, 7, reply.data);
    for (const auto& [name, value] : decoded.values) {
      const auto field = kDissectorFields.find(name);
      // A field is skipped if it is absent from the map or not shown for this frame. Index [0]
      // takes the first occurrence. long_tag and tag share one dissector name, so both are
      // compared against it.
      if (field == kDissectorFields.end() || !layers.contains(field->second)) continue;
      const std::string theirs = layers[field->second][0].get<std::string>();
      // This text is used only in the failure message; Same does the comparison itself.
      const std::string text = value.GetType() == host::Variant::Type::String
                                   ? value.AsString()
                                   : std::to_string(*value.ToNumber());
      EXPECT_TRUE(Same(name, value, theirs)) << name << ": ours " << text << ", tshark "
                                       << theirs << " (command " << int(reply.command) << ")";
      // These counts feed the final check that each listed field was compared at least once.
      ++compared[name];
    }
    // Fields the dissector shows in another grouping.
    std::map<std::string, double> numbers;
    std::string date;
    // Strings are kept only for date; every numeric value is collected by name for the grouped
    // checks below.
    for (const auto& [name, value] : decoded.values) {
      if (value.GetType() == host::Variant::Type::String) {
        if (name == "date") date = value.AsString();
      } else {
        numbers[name] = *value.ToNumber();
      }
    }
    // The lambda returns the first value of a field. Each use is guarded by a contains check on
    // the group's first field.
    auto theirs = [&](const char* field) { return layers[field][0].get<std::string>(); };
    // The date string is read as "YYYY-MM-DD" by fixed offsets 0, 5 and 8. The dissector's year is
    // the raw byte, so a year byte N must equal the date's year minus 1900.
    if (!date.empty() && layers.contains("hart_ip.pt.rsp.year")) {
      // The dissector shows the year as sent (year - 1900).
      EXPECT_EQ(std::stoi(theirs("hart_ip.pt.rsp.year")) + 1900, std::stoi(date.substr(0, 4)));
      EXPECT_EQ(std::stoi(theirs("hart_ip.pt.rsp.month")), std::stoi(date.substr(5, 2)));
      EXPECT_EQ(std::stoi(theirs("hart_ip.pt.rsp.day")), std::stoi(date.substr(8, 2)));
      ++compared["date"];
    }
    // The dissector shows one byte, in hex, that combines two of our values: the hardware revision
    // shifted left by three plus the physical signaling code. For example, revision 2 and code 1
    // give 17, which prints as 0x11.
    if (numbers.count("hardware_revision") && layers.contains("hart_ip.pt.rsp.hardrev_and_physical_signal")) {
      EXPECT_EQ(std::stoul(theirs("hart_ip.pt.rsp.hardrev_and_physical_signal"), nullptr, 16),
                static_cast<unsigned>(numbers["hardware_revision"]) * 8 +
                    static_cast<unsigned>(numbers["physical_signaling_code"]));
      ++compared["hardware_revision"];
    }
    // Our six device-specific status bytes are joined as two-digit lowercase hex and matched
    // against the dissector's byte string. Bytes 0,0,1,0,0,255 give "0000010000ff". The presence
    // of _5 stands in for all six.
    if (numbers.count("device_specific_status_5") && layers.contains("hart_ip.pt.rsp.device_sp_status")) {
      std::string hex;
      // operator[] on numbers inserts 0 for any byte name that was not decoded.
      for (int k = 0; k < 6; ++k) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x",
                      static_cast<unsigned>(numbers["device_specific_status_" + std::to_string(k)]));
        hex += byte;
      }
      EXPECT_EQ(theirs("hart_ip.pt.rsp.device_sp_status"), hex);
      ++compared["device_specific_status"];
    }
  }
  // The fields of commands 0, 3, 9, 13 and 48 that the dissector decodes
  // were all compared.
  for (const char* name : {"expanded_device_type", "config_change_counter", "manufacturer_code",
                           "device_profile", "qv", "qv_units", "slot0_value", "slot3_value", "tag",
                           "descriptor", "message", "final_assembly_number", "pv_damping",
                           "standardized_status_0", "analog_channel_fixed", "date", "long_tag",
                           "slot0_time", "hardware_revision", "device_specific_status"}) {
    // A field that stops being produced by either side would otherwise pass silently by being
    // skipped. Each listed name must have been compared at least once across all replies.
    EXPECT_GT(compared[name], 0) << name << " never compared";
  }
  // Cleanup is reached only when no ASSERT above returned early.
  std::filesystem::remove_all(dir);
}

}  // namespace

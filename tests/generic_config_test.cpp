// Configurations of a device read in generic mode, against the simulated
// HART 7 transmitter in process: the document names the universal commands
// as its description and keeps its values through the file; a download puts
// back what writes changed, in the order the universal commands need, with
// the outcome of each write; a document of another description is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "config/universal_target.h"
#include "ddhost_tool.h"
#include "device/simulated_transmitter.h"
#include "direct_link.h"
#include "component/dd_data_model.h"
#include "kernel/reference_kernel.h"
#include "universal/generic_master.h"
#include "universal/kernel_code_names.h"

namespace {

using device::SimulatedTransmitter;
using host::Variant;
using tvx::testing::DirectLink;

class GenericConfig : public ::testing::Test {
 protected:
  GenericConfig() { tables.Register(std::make_shared<tvx::component::DDDataModel>()); }
  config::Document Upload() {
    const auto report = master.Upload();
    EXPECT_EQ(report.failed, 0) << ::testing::PrintToString(report.problems);
    return config::FromUniversal(master, "sim:hart7");
  }
  void Write(const std::string& name, const Variant& value) {
    const auto r = master.Write(name, value);
    ASSERT_TRUE(r.Ok()) << name << ": " << int{r.response_code} << " " << r.response_text;
  }
  std::size_t At(const config::Plan& plan, const std::string& name) {
    const auto it = std::find_if(plan.writes.begin(), plan.writes.end(),
                                 [&](const config::PlannedWrite& w) { return w.variable == name; });
    return static_cast<std::size_t>(it - plan.writes.begin());
  }

  SimulatedTransmitter transmitter;
  DirectLink link{transmitter};
  kernel::ReferenceKernel tables;
  universal::KernelCodeNames names{tables};
  universal::GenericMaster master{link, &names};
  config::UniversalTarget target{master};
};

// Why: a generic document must name the universal commands, not a component,
// keep each value exactly through the file, and mark what the device changes
// by itself; a reader of the component form must not take it for one.
TEST_F(GenericConfig, TheDocumentNamesTheUniversalCommands) {
  const config::Document read = Upload();
  tvx::testing::TempDir dir;
  const std::string file = (dir.path() / "hart7.json").string();
  config::WriteFile(read, file);
  const config::Document back = config::ReadFile(file);
  EXPECT_EQ(back.described_by, config::DescribedBy::kUniversal);
  EXPECT_EQ(back.device.device_type, SimulatedTransmitter::kExpandedDeviceType);
  EXPECT_EQ(back.device.manufacturer, SimulatedTransmitter::kManufacturerCode);
  EXPECT_EQ(back.device.tag, transmitter.state().tag);
  ASSERT_EQ(back.values.size(), read.values.size());
  for (const auto& [name, v] : read.values) {
    SCOPED_TRACE(name);
    ASSERT_EQ(back.values.count(name), 1u);
    EXPECT_EQ(back.values.at(name).value.GetType(), v.value.GetType());
    EXPECT_TRUE(back.values.at(name).value == v.value);
    EXPECT_EQ(back.values.at(name).role, v.role);
  }
  EXPECT_EQ(back.values.at("upper_range_value").value.AsSingle(),
            transmitter.state().upper_range_kpa);
  EXPECT_EQ(back.values.at("long_tag").value.AsString(), transmitter.state().long_tag);
  for (const char* dynamic : {"pv", "loop_current", "device_status", "config_change_counter"})
    EXPECT_EQ(back.values.at(dynamic).role, config::ValueRole::kDynamic) << dynamic;
  for (const char* kept : {"pv_units", "pv_damping", "tag", "device_id", "loop_current_mode"})
    EXPECT_EQ(back.values.at(kept).role, config::ValueRole::kConfiguration) << kept;

  const nlohmann::json doc = config::ToJson(read);
  EXPECT_FALSE(doc.contains("component"));
  EXPECT_EQ(doc["description"]["kind"], "universal");
  EXPECT_EQ(doc["description"]["universal_revision"], 7);
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"claimed as the component form", [](auto& j) { j["format_version"] = 1; },
       "'component' is missing"},
      {"no description", [](auto& j) { j.erase("description"); }, "'description' is missing"},
      {"unknown description", [](auto& j) { j["description"]["kind"] = "fdi"; },
       "unknown kind 'fdi'"},
      {"another revision", [](auto& j) { j["description"]["universal_revision"] = 6; },
       "names HART 6, the device's identity HART 7"},
      {"a newer version", [](auto& j) { j["format_version"] = 3; },
       "format version 3 is not one this ddhost reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json edited = doc;
    c.edit(edited);
    try {
      config::FromJson(edited, "f.json");
      ADD_FAILURE() << "accepted";
    } catch (const config::DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Why: a download puts back what writes changed on the transmitter itself,
// the PV unit before the range values the device converts into it, and the
// device then equals the file; a changed polling address is followed.
TEST_F(GenericConfig, ADownloadRestoresTheTransmitter) {
  const SimulatedTransmitter::State before = transmitter.state();
  const config::Document saved = Upload();
  Write("pv_units", Variant::FromLong(7));  // bar
  Write("upper_range_value", Variant::FromSingle(8));
  Write("pv_damping", Variant::FromSingle(2.5F));
  Write("message", Variant::FromString("CHANGED AFTER THE SAVE"));
  Write("tag", Variant::FromString("OTHER"));
  Write("long_tag", Variant::FromString("another long tag"));
  Write("final_assembly_number", Variant::FromLong(4711));
  Write("loop_current_mode", Variant::FromLong(0));
  Write("polling_address", Variant::FromLong(3));
  const config::Document changed = Upload();
  std::set<std::string> differ;
  for (const auto& d : config::Compare(saved, changed)) differ.insert(d.name);
  for (const char* name : {"pv_units", "range_units", "upper_range_value", "pv_damping", "message",
                           "tag", "long_tag", "final_assembly_number", "loop_current_mode",
                           "polling_address"}) {
    EXPECT_EQ(differ.count(name), 1u) << name;
  }
  EXPECT_EQ(differ.count("pv"), 0u);
  EXPECT_EQ(differ.count("config_change_counter"), 0u);

  const config::Plan plan = config::MakePlan(target, saved, {});
  ASSERT_TRUE(plan.Checked());
  EXPECT_LT(At(plan, "pv_units"), At(plan, "upper_range_value"));
  EXPECT_LT(At(plan, "pv_units"), At(plan, "range_units"));
  EXPECT_EQ(At(plan, "pv"), plan.writes.size());  // dynamic: never written
  const auto report = config::Execute(target, plan, saved, {}, nullptr, [&] { return Upload(); });
  for (const auto& w : report.writes) {
    EXPECT_TRUE(w.Acknowledged() || w.status == config::WriteStatus::kAlreadyThere)
        << w.write.variable << ": " << config::WriteStatusName(w.status);
  }
  EXPECT_TRUE(report.Equal()) << config::DifferencesJson(report.remaining).dump();

  const SimulatedTransmitter::State& now = transmitter.state();
  EXPECT_EQ(now.pv_units, before.pv_units);
  EXPECT_EQ(now.upper_range_kpa, before.upper_range_kpa);
  EXPECT_EQ(now.lower_range_kpa, before.lower_range_kpa);
  EXPECT_EQ(now.damping_s, before.damping_s);
  EXPECT_EQ(now.message, before.message);
  EXPECT_EQ(now.tag, before.tag);
  EXPECT_EQ(now.descriptor, before.descriptor);
  EXPECT_EQ(now.date, before.date);
  EXPECT_EQ(now.long_tag, before.long_tag);
  EXPECT_EQ(now.final_assembly_number, before.final_assembly_number);
  EXPECT_EQ(now.loop_current_enabled, before.loop_current_enabled);
  EXPECT_EQ(now.polling_address, before.polling_address);
  EXPECT_TRUE(config::Compare(saved, Upload()).empty());
}

// Why: a value the transmitter refuses is reported with its response code,
// what the device holds is read back, and the writes after it go on or stop
// as --stop-on-error says.
TEST_F(GenericConfig, ARefusedWriteContinuesOrStops) {
  config::Document file = Upload();
  file.values.at("message").value = Variant::FromString("NEW MESSAGE");
  file.values.at("pv_damping").value = Variant::FromSingle(100);  // the device takes up to 60 s
  file.values.at("upper_range_value").value = Variant::FromSingle(400);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "continue");
    const SimulatedTransmitter::State before = transmitter.state();
    Upload();
    config::DownloadOptions options;
    options.stop_on_error = stop;
    const config::Plan plan = config::MakePlan(target, file, options);
    ASSERT_EQ(plan.writes.size(), 3u);
    const auto report =
        config::Execute(target, plan, file, options, nullptr, [&] { return Upload(); });
    std::map<std::string, config::WriteOutcome> outcome;
    for (const auto& w : report.writes) outcome.emplace(w.write.variable, w);
    EXPECT_EQ(outcome.at("message").status, config::WriteStatus::kAccepted);
    EXPECT_EQ(outcome.at("pv_damping").status, config::WriteStatus::kRefused);
    EXPECT_EQ(outcome.at("pv_damping").response_code, 3);
    EXPECT_TRUE(outcome.at("pv_damping").device_value == Variant::FromSingle(before.damping_s));
    EXPECT_EQ(outcome.at("upper_range_value").status,
              stop ? config::WriteStatus::kNotSent : config::WriteStatus::kAccepted);
    EXPECT_EQ(transmitter.state().damping_s, before.damping_s);
    EXPECT_EQ(transmitter.state().upper_range_kpa, stop ? before.upper_range_kpa : 400.0F);
    EXPECT_FALSE(report.Equal());
    // Back as before for the next round.
    Write("upper_range_value", Variant::FromSingle(before.upper_range_kpa));
    Write("message", Variant::FromString(before.message));
  }
}

// Why: a component's document downloaded to a device read in generic mode
// would write one description's values as the other's; it is refused even
// with --force, before anything is planned.
TEST_F(GenericConfig, AComponentsDocumentIsRefused) {
  config::Document file = Upload();
  file.described_by = config::DescribedBy::kComponent;
  file.component.device_name = "Vantrel / 33 / V2.04.00";
  config::DownloadOptions force;
  force.force = true;
  try {
    config::MakePlan(target, file, force);
    ADD_FAILURE() << "planned";
  } catch (const config::DocumentError& e) {
    EXPECT_NE(std::string(e.what()).find("the file was read through the component 'Vantrel / 33 "
                                         "/ V2.04.00', the device through the HART 7 universal "
                                         "commands"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace

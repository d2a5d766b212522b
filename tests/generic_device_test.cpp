// Generic mode against the simulated HART 7 transmitter, in process and over
// HART-IP (TCP and UDP): the upload, reads and writes through the universal
// commands of HART 7, every value compared with what the device holds, and
// the refusals generic mode owes a device it has no description for.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "direct_link.h"
#include "component/dd_data_model.h"
#include "hartip/client.h"
#include "hartip/server.h"
#include "kernel/reference_kernel.h"
#include "kernel/master.h"
#include "universal/generic_master.h"
#include "universal/kernel_code_names.h"

namespace {

using device::SimulatedTransmitter;
using host::Variant;
using tvx::testing::DirectLink;

enum class Transport { kDirect, kTcp, kUdp };

class GenericDevice : public ::testing::TestWithParam<Transport> {
 protected:
  GenericDevice() {
    tables.Register(std::make_shared<tvx::component::DDDataModel>());
    if (GetParam() == Transport::kDirect) {
      link = std::make_unique<DirectLink>(transmitter);
    } else {
      hartip::ServerOptions options;
      options.port = 0;
      options.tcp = GetParam() == Transport::kTcp;
      options.udp = GetParam() == Transport::kUdp;
      server = std::make_unique<hartip::Server>(transmitter, options);
      server->Start();
      const std::string url = "hartip://127.0.0.1:" + std::to_string(server->Port()) +
                              (GetParam() == Transport::kUdp ? "?udp" : "");
      hartip::ClientOptions client;
      client.timeout = std::chrono::milliseconds(10000);
      client.command_deadline = std::chrono::milliseconds(30000);
      link = std::make_unique<hartip::Client>(url, client);
    }
    master = std::make_unique<universal::GenericMaster>(*link, &names);
  }

  double Number(const std::string& name) { return *master->Value(name).ToNumber(); }
  std::string Text(const std::string& name) { return master->Value(name).AsString(); }

  SimulatedTransmitter transmitter;
  kernel::ReferenceKernel tables;
  universal::KernelCodeNames names{tables};
  std::unique_ptr<hartip::Server> server;
  std::unique_ptr<hart::FrameExchange> link;
  std::unique_ptr<universal::GenericMaster> master;
};

// Why: a HART 7 device of another maker is read through its own revision's
// layouts; every value the upload stores is the one the device holds.
TEST_P(GenericDevice, UploadReadsWhatTheDeviceHolds) {
  const auto report = master->Upload();
  EXPECT_EQ(report.failed, 0) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(report.notes.empty()) << ::testing::PrintToString(report.notes);
  const auto& id = *master->identity();
  EXPECT_EQ(id.universal_revision, 7);
  EXPECT_EQ(id.manufacturer, SimulatedTransmitter::kManufacturerCode);
  EXPECT_EQ(id.device_type, SimulatedTransmitter::kExpandedDeviceType);
  const auto& s = transmitter.state();
  EXPECT_EQ(id.device_id, s.device_id);
  EXPECT_EQ(Text("tag"), s.tag);
  EXPECT_EQ(Text("descriptor"), s.descriptor);
  EXPECT_EQ(Text("message"), s.message);
  EXPECT_EQ(Text("date"), s.date);
  EXPECT_EQ(Text("long_tag"), s.long_tag);
  EXPECT_EQ(Number("final_assembly_number"), s.final_assembly_number);
  EXPECT_EQ(Number("config_change_counter"), s.config_change_counter);
  EXPECT_FLOAT_EQ(Number("pv"), transmitter.Pv());
  EXPECT_FLOAT_EQ(Number("sv"), s.sensor_temperature_c);
  EXPECT_FLOAT_EQ(Number("tv"), s.static_pressure_kpa);
  EXPECT_FLOAT_EQ(Number("qv"), s.electronics_temperature_c);
  EXPECT_FLOAT_EQ(Number("loop_current"), transmitter.LoopCurrent());
  EXPECT_FLOAT_EQ(Number("percent_of_range"), transmitter.PercentOfRange());
  EXPECT_FLOAT_EQ(Number("upper_range_value"), s.upper_range_kpa);
  EXPECT_FLOAT_EQ(Number("lower_range_value"), s.lower_range_kpa);
  EXPECT_FLOAT_EQ(Number("pv_damping"), s.damping_s);
  EXPECT_EQ(Number("pv_units"), s.pv_units);
  EXPECT_EQ(Number("polling_address"), s.polling_address);
  EXPECT_EQ(Number("loop_current_mode"), 1);
  EXPECT_EQ(Number("slot3_code"), 249);  // command 9 for the four dynamic variables
  EXPECT_FLOAT_EQ(Number("slot3_value"), s.electronics_temperature_c);
  EXPECT_EQ(Number("device_specific_status_1"), s.additional_status[1]);
  EXPECT_EQ(Number("standardized_status_0"), s.additional_status[8]);
  // Units and manufacturer named from the component's common tables;
  // command 48's device-specific bits shown without meanings.
  EXPECT_EQ(master->Text("pv_units"), "kPa (12)");
  EXPECT_EQ(master->UnitOf("sv"), "degC");
  EXPECT_EQ(master->Text("manufacturer_code"),
            names.Name(universal::Table::kManufacturer, 36) + " (36)");
  EXPECT_FALSE(names.Name(universal::Table::kManufacturer, 36).empty());
  EXPECT_EQ(master->Text("device_specific_status_1"), "0x02: bit 1");
}

// Why: each universal and common-practice write reaches the device and is
// read back; the device's state is the value written.
TEST_P(GenericDevice, WritesChangeTheDeviceAndAreReadBack) {
  master->Upload();
  struct Case {
    const char* variable;
    Variant value;
  };
  const Case cases[] = {
      {"tag", Variant::FromString("NEWTAG7")},
      {"descriptor", Variant::FromString("LEVEL VESSEL 2")},
      {"message", Variant::FromString("CALIBRATED BY GENERIC HOST")},
      {"date", Variant::FromString("2026-01-31")},
      {"long_tag", Variant::FromString("Druck \xC3\xBC 7")},
      {"final_assembly_number", Variant::FromLong(123456)},
      {"pv_damping", Variant::FromSingle(2.5F)},
      {"upper_range_value", Variant::FromSingle(800)},
      {"pv_units", Variant::FromLong(7)},            // bar: the range is now shown in bar
      {"lower_range_value", Variant::FromSingle(-0.5F)},  // in bar: -50 kPa
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const auto r = master->Write(c.variable, c.value);
    ASSERT_TRUE(r.Ok()) << r.response_code << " " << r.response_text;
  }
  const auto& s = transmitter.state();
  EXPECT_EQ(s.tag, "NEWTAG7");
  EXPECT_EQ(s.descriptor, "LEVEL VESSEL 2");
  EXPECT_EQ(s.message, "CALIBRATED BY GENERIC HOST");
  EXPECT_EQ(s.date, "2026-01-31");
  EXPECT_EQ(s.long_tag, "Druck \xFC 7");  // as the device holds it: ISO 8859-1
  EXPECT_EQ(s.final_assembly_number, 123456u);
  EXPECT_FLOAT_EQ(s.damping_s, 2.5F);
  EXPECT_FLOAT_EQ(s.upper_range_kpa, 800);
  EXPECT_FLOAT_EQ(s.lower_range_kpa, -50);
  EXPECT_FLOAT_EQ(Number("upper_range_value"), 8);
  EXPECT_EQ(Number("range_units"), 7);
  EXPECT_EQ(s.pv_units, 7);
  EXPECT_EQ(Text("long_tag"), "Druck \xC3\xBC 7");
  // Read back in the new unit: 250 kPa is 2.5 bar.
  master->Read("pv");
  EXPECT_FLOAT_EQ(Number("pv"), transmitter.Pv());
  EXPECT_FLOAT_EQ(Number("pv"), 2.5F);
  EXPECT_EQ(master->UnitOf("pv"), "bar");
  EXPECT_EQ(s.config_change_counter, 10);
}

INSTANTIATE_TEST_SUITE_P(Transports, GenericDevice,
                         ::testing::Values(Transport::kDirect, Transport::kTcp, Transport::kUdp),
                         [](const auto& info) {
                           switch (info.param) {
                             case Transport::kDirect:
                               return std::string("Direct");
                             case Transport::kTcp:
                               return std::string("Tcp");
                             default:
                               return std::string("Udp");
                           }
                         });

// Why: the HART 5 records read this flowmeter as a generic HART 5 device
// would be read; what they decode is what the meter holds.
TEST(GenericHart5, TheMeterReadThroughTheHart5Records) {
  device::SimulatedMeter meter;
  DirectLink link(meter);
  universal::GenericMaster master(link);
  const auto report = master.Upload();
  EXPECT_EQ(report.failed, 0) << ::testing::PrintToString(report.problems);
  const auto& id = *master.identity();
  EXPECT_EQ(id.universal_revision, 5);
  EXPECT_EQ(id.manufacturer, device::SimulatedMeter::kManufacturerId);
  EXPECT_EQ(id.device_type, device::SimulatedMeter::kDeviceType);
  const auto& m = meter.Identity();
  EXPECT_EQ(id.device_id, m.device_id);
  EXPECT_EQ(master.Value("tag").AsString(), m.tag);
  EXPECT_EQ(master.Value("descriptor").AsString(), m.descriptor);
  EXPECT_EQ(master.Value("message").AsString(), m.message);
  EXPECT_EQ(master.Value("date").AsString(), m.date);
  EXPECT_EQ(*master.Value("final_assembly_number").ToNumber(), m.final_assembly_number);
  EXPECT_FLOAT_EQ(static_cast<float>(*master.Value("upper_range_value").ToNumber()),
                  meter.UpperRangeValue());
  EXPECT_FLOAT_EQ(static_cast<float>(*master.Value("pv_damping").ToNumber()), meter.Damping());
  EXPECT_EQ(*master.Value("pv_units").ToNumber(), meter.FlowUnits());
  EXPECT_TRUE(master.Value("long_tag").IsEmpty()) << "HART 5 has no command 20";
  // A write through command 18 reaches the meter.
  ASSERT_TRUE(master.Write("tag", Variant::FromString("GENERIC5")).Ok());
  EXPECT_EQ(meter.Identity().tag, "GENERIC5");
}

// Why: generic mode checks what it can before sending, sends nothing
// device-specific, and passes on what the device refuses.
TEST(GenericRefusals, WhatGenericModeRefusesAndWhy) {
  SimulatedTransmitter transmitter;
  DirectLink link(transmitter);
  kernel::ReferenceKernel tables;
  tables.Register(std::make_shared<tvx::component::DDDataModel>());
  universal::KernelCodeNames names(tables);
  universal::GenericMaster master(link, &names);
  master.Upload();
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"device-specific command", [&] { master.Execute(128); },
       "command 128 is device-specific: generic mode has no description"},
      {"the flowmeter's variable", [&] { master.Write("flow_units", Variant::FromLong(1)); },
       "'flow_units' is not a value the universal commands of HART 7 carry"},
      {"unit code outside the table", [&] { master.Write("pv_units", Variant::FromLong(200)); },
       "pv_units = 200 is not a code of the units table"},
      {"read-only value", [&] { master.Write("device_id", Variant::FromLong(1)); },
       "device_id is read only in generic mode"},
      {"tag too long", [&] { master.Write("tag", Variant::FromString("TOO LONG TAG")); },
       "longer than 8 characters"},
      {"date that does not exist", [&] { master.Write("date", Variant::FromString("2024-02-30")); },
       "date:"},
      {"number for a text", [&] { master.Write("tag", Variant::FromLong(5)); }, "tag takes a text"},
      {"polling address of HART 5 and 6 only", [&] { master.Write("polling_address", Variant::FromLong(64)); },
       "polling_address = 64 is above 63"},
      {"negative damping", [&] { master.Write("pv_damping", Variant::FromSingle(-1)); },
       "is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = link.exchanges;
    try {
      c.act();
      ADD_FAILURE() << "not refused";
    } catch (const kernel::MasterError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(link.exchanges, before) << "sent although refused";
  }
  // A units code of the table that the device does not take: its answer.
  const auto r = master.Write("pv_units", Variant::FromLong(32));
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.response_code, 2);
  EXPECT_EQ(r.response_text, "invalid selection");
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(transmitter.state().pv_units, 12);
}

}  // namespace

// Why: a HART-IP client subscribes to the transmitter's published data by
// its unique id (expanded device type, device id); the server must know that
// id as the transmitter's, whatever the manufacturer byte's top bits, and
// refuse another device's.
TEST(GenericHart7Subscriptions, TheTransmitterKnowsItsUniqueId) {
  SimulatedTransmitter transmitter;
  hartip::ServerOptions options;
  options.port = 0;
  options.udp = false;
  hartip::Server server(transmitter, options);
  server.Start();
  hartip::ClientOptions patient;
  patient.timeout = std::chrono::milliseconds(10000);
  hartip::Client client("hartip://127.0.0.1:" + std::to_string(server.Port()), patient);
  const std::uint32_t id = transmitter.state().device_id;
  const auto type_high = static_cast<std::uint8_t>(SimulatedTransmitter::kExpandedDeviceType >> 8);
  const auto type_low = static_cast<std::uint8_t>(SimulatedTransmitter::kExpandedDeviceType & 0xFF);
  struct Case {
    const char* what;
    std::array<std::uint8_t, 5> unique_id;
    int response_code;
  };
  const auto id_bytes = [](std::uint32_t n) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(n >> 16),
                                       static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n)};
  };
  const auto own = id_bytes(id);
  const auto other = id_bytes(id + 1);
  const Case cases[] = {
      {"its own", {type_high, type_low, own[0], own[1], own[2]}, 0},
      {"top bits clear", {static_cast<std::uint8_t>(type_high & 0x3F), type_low, own[0], own[1],
                          own[2]}, 0},
      {"another device id", {type_high, type_low, other[0], other[1], other[2]}, 65},
      {"another device type", {type_high, static_cast<std::uint8_t>(type_low + 1), own[0], own[1],
                               own[2]}, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hart::Frame request;
    request.address = hart::Address::Short(0);
    request.command = 31;  // expanded: 533, write subscription
    request.data = {0x02, 0x15};
    request.data.insert(request.data.end(), c.unique_id.begin(), c.unique_id.end());
    request.data.insert(request.data.end(), {0x00, 0x01});  // process data
    const auto reply = client.Transact(hart::Encode(request, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(hart::Decode(*reply).response_code, c.response_code);
  }
}

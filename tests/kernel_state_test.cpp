// The kernel's state in a long session against the simulated meter: stored
// validity and entries follow every value their rules read, numbers are never
// shown in a unit they were not read in, and descriptions are kept until a
// value they read changes, without changing a single frame.
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "device/simulated_meter.h"
#include "fixture.h"
#include "kernel/describe.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "recording_link.h"

namespace {

using host::Ptr;
using host::Variant;
using tvx::testing::RecordingLink;

class KernelStateTest : public tvx::testing::ComponentTest {
 protected:
  KernelStateTest() { master.Upload(); }

  Ptr<kernel::KVariable> Variable(const std::string& name) {
    return std::dynamic_pointer_cast<kernel::KVariable>(k.Find(name));
  }
  // The validity as the kernel answers it now (its accessor computes a stale
  // description again first; nothing else is described here).
  bool StoredValidity(const std::string& name) { return Variable(name)->validity(); }
  std::vector<host::Long> StoredEntries(const std::string& name) {
    auto type = std::dynamic_pointer_cast<kernel::KVariableType>(Variable(name)->type());
    std::vector<host::Long> out;
    for (const auto& [value, entry] : type->enum_values()) out.push_back(value);
    return out;
  }
  void Write(const std::string& name, Variant value) {
    const kernel::CommandResult r = master.Write(name, value);
    ASSERT_TRUE(r.Ok()) << name << ": " << r.response_text;
    ASSERT_EQ(k.Value(name).ToNumber(), value.ToNumber()) << name;
  }

  device::SimulatedMeter meter;
  RecordingLink link{meter};
  kernel::HartMaster master{k, link};
};

// The batching relation lists batch_qty but not batch_status or
// reset_batch_cycles, though their validity rules read assign_batch_variable
// too: the rules decide.
TEST_F(KernelStateTest, ValidityFollowsEveryValueItsRuleReads) {
  const char* const batching[] = {"batch_qty", "batch_status", "reset_batch_cycles"};
  for (const char* name : batching) {
    k.kernel()->EnsureDescribed(Variable(name));
    EXPECT_FALSE(StoredValidity(name)) << name << " with batching off";
  }
  struct Step {
    host::Long assign;
    bool valid;
  };
  for (const Step& step : {Step{1, true}, Step{0, false}, Step{1, true}}) {
    SCOPED_TRACE("assign_batch_variable = " + std::to_string(step.assign));
    Write("assign_batch_variable", Variant::FromLong(step.assign));
    for (const char* name : batching) EXPECT_EQ(StoredValidity(name), step.valid) << name;
    ASSERT_TRUE(master.Read("batch_qty").Ok());
    for (const char* name : batching) EXPECT_EQ(StoredValidity(name), step.valid) << name;
  }
}

// current_range is on the right of no relation, yet the simulation entries
// offer 25 mA only with span 1 and 22 mA only with span 3. A write, and a
// read of a value another master changed, both update the stored entries.
TEST_F(KernelStateTest, EntriesFollowAValueNoRelationCovers) {
  k.kernel()->EnsureDescribed(Variable("analog_simulation_select"));
  EXPECT_EQ(StoredEntries("analog_simulation_select"), (std::vector<host::Long>{0, 2, 3, 5, 6, 7}));
  Write("current_range", Variant::FromLong(1));
  EXPECT_EQ(StoredEntries("analog_simulation_select"), (std::vector<host::Long>{0, 2, 3, 5, 6, 8}));

  kernel::ReferenceKernel other_kernel;
  other_kernel.Register(dd);
  kernel::HartMaster other(other_kernel, link);
  other.Upload();
  ASSERT_TRUE(other.Write("current_range", Variant::FromLong(3)).Ok());
  ASSERT_TRUE(master.Read("current_range").Ok());
  EXPECT_EQ(k.Value("current_range"), Variant::FromLong(3));
  EXPECT_EQ(StoredEntries("analog_simulation_select"), (std::vector<host::Long>{0, 2, 3, 5, 6, 7}));
}

// Writing flow_units (command 44) makes the device answer every value of the
// unit relation in the new unit: they are read again before anything shows
// them. One whose read fails stays stale and is shown in the unit it was
// read in.
TEST_F(KernelStateTest, UnitRelationValuesAreReadAgainAfterAUnitChange) {
  k.DescribeAll();
  const std::vector<std::string> dependents = k.relations().DependentsOf("flow_units");
  ASSERT_EQ(dependents.size(), 12u);
  ASSERT_EQ(kernel::ValueText(k, "flow_units", "en"), "Cum/h");
  EXPECT_EQ(k.Value("flow_range1_value"), Variant::FromSingle(100.0f));

  const std::set<std::string> from_command_14 = {"flow_upper_sensor_limit",
                                                 "flow_lower_sensor_limit", "flow_minimum_span"};
  for (std::size_t i = 0; i < from_command_14.size(); ++i) meter.SilenceNext(14);
  Write("flow_units", Variant::FromLong(17));  // L/min; the sensor limits' reads go unanswered
  for (const std::string& name : dependents) {
    SCOPED_TRACE(name);
    const std::string unit = kernel::DisplayedUnit(k, k.relations(), name, "en");
    if (from_command_14.count(name) != 0) {
      EXPECT_TRUE(k.ValueStale(name));
      EXPECT_EQ(unit, "Cum/h (stale)");
      continue;
    }
    EXPECT_FALSE(k.ValueStale(name));
    EXPECT_EQ(unit, "L/min");
  }
  EXPECT_NEAR(*k.Value("flow_range1_value").ToNumber(), 100.0 * 1000.0 / 60.0, 0.01);

  // Reading the stale values again makes them fresh (the silences left, if
  // any, are used up first).
  bool answered = false;
  for (int attempt = 0; attempt <= 3 && !answered; ++attempt) {
    answered = master.Read("flow_upper_sensor_limit").Ok();
  }
  ASSERT_TRUE(answered);
  kernel::ReferenceKernel truth;  // what the device answers now
  truth.Register(dd);
  kernel::HartMaster reader(truth, link);
  reader.Upload();
  for (const std::string& name : dependents) {
    EXPECT_EQ(k.Value(name), truth.Value(name)) << name;
  }
  for (const std::string& name : from_command_14) {
    EXPECT_FALSE(k.ValueStale(name)) << name;
    EXPECT_EQ(kernel::DisplayedUnit(k, k.relations(), name, "en"), "L/min") << name;
  }
}

// A command whose description read nothing that changed is not described
// again; one that read a changed value is. Every frame is the one a freshly
// described command gives, for the value-dependent commands too: 144 and 145
// with each variable_array_index (reply items with unit_none and with the
// flow unit), the relay entries after the functions they depend on change.
TEST_F(KernelStateTest, DescriptionsAreKeptUntilAValueTheyReadChanges) {
  auto read_pv = std::dynamic_pointer_cast<kernel::KCommand>(k.Find("read_pv"));
  const auto* transactions = read_pv->transactions().get();
  ASSERT_TRUE(master.Execute("read_pv").Ok());
  ASSERT_TRUE(master.Execute("read_pv").Ok());
  EXPECT_EQ(read_pv->transactions().get(), transactions) << "read_pv was described again";

  auto member =
      std::dynamic_pointer_cast<kernel::KCommand>(k.Find("read_member_of_variable_array"));
  const auto* before = member->transactions().get();
  ASSERT_TRUE(master.Read("flow_range2_value").Ok());
  EXPECT_NE(member->transactions().get(), before) << "another index, another description";

  // The same exchanges against a twin meter, every command described afresh
  // before it is sent.
  device::SimulatedMeter twin_meter;
  RecordingLink twin_link(twin_meter);
  kernel::ReferenceKernel fresh;
  fresh.Register(dd);
  kernel::HartMaster twin(fresh, twin_link);
  twin.Upload();
  ASSERT_TRUE(twin.Read("flow_range2_value").Ok());
  auto same_exchange = [&](const std::string& what,
                           const std::function<void(kernel::HartMaster&)>& run) {
    SCOPED_TRACE(what);
    for (const auto& item : fresh.Items()) {
      if (item.kind == host::ItemKind::Command) fresh.kernel()->Describe(item.item);
    }
    run(master);
    run(twin);
    EXPECT_EQ(link.last_request, twin_link.last_request);
    EXPECT_EQ(link.last_reply, twin_link.last_reply);
  };
  const char* const members[] = {"flow_value",
                                 "flow_units",
                                 "flow_range2_value",
                                 "relais1_fct_select",
                                 "relais1_switch_on_point",
                                 "batch_qty",
                                 "code_entry",
                                 "flow_tube_diameter"};
  for (const char* name : members) {
    same_exchange(std::string("read ") + name, [&](kernel::HartMaster& m) { m.Read(name); });
  }
  same_exchange("write empty_pipe_control", [&](kernel::HartMaster& m) {
    m.Write("empty_pipe_control", Variant::FromLong(1));
  });
  EXPECT_EQ(StoredEntries("relais1_fct_select"), (std::vector<host::Long>{0, 1, 2, 5, 6}));
  same_exchange("write relais1_fct_select", [&](kernel::HartMaster& m) {
    m.Write("relais1_fct_select", Variant::FromLong(1));
  });
  EXPECT_EQ(k.Value("relais1_fct_select"), Variant::FromLong(1));
  same_exchange("write flow_units",
                [&](kernel::HartMaster& m) { m.Write("flow_units", Variant::FromLong(17)); });
  for (const char* name : members) {
    same_exchange(std::string("read again ") + name, [&](kernel::HartMaster& m) { m.Read(name); });
    EXPECT_EQ(k.Value(name), fresh.Value(name)) << name;
  }
}

// A value change leaves the descriptions that read it stale instead of
// computing them again; the first read of an attribute computes them, with
// the answer a description computed afresh gives. Variables and methods,
// validity and entries, each read first through its own accessor.
TEST_F(KernelStateTest, StaleDescriptionsAreComputedWhenFirstRead) {
  using Read = std::function<std::string(const std::string&)>;
  const Read variable_validity = [&](const std::string& name) {
    return std::to_string(Variable(name)->validity());
  };
  const Read method_validity = [&](const std::string& name) {
    return std::to_string(std::dynamic_pointer_cast<kernel::KMethod>(k.Find(name))->validity());
  };
  const Read entries = [&](const std::string& name) {
    std::string out;
    for (host::Long value : StoredEntries(name)) out += std::to_string(value) + " ";
    return out;
  };
  struct Case {
    const char* changed;
    host::Long value;
    const char* reader;
    const Read& read;
  };
  const Case cases[] = {
      {"assign_batch_variable", 1, "batch_status", variable_validity},
      {"assign_batch_variable", 0, "reset_batch_cycle_method", method_validity},
      {"current_range", 1, "analog_simulation_select", entries},
      {"empty_pipe_control", 1, "relais1_fct_select", entries},
  };
  const kernel::Dependencies& dependencies = k.shared()->dependencies;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " after " + c.changed);
    const Ptr<kernel::KItem> reader = k.Find(c.reader);
    ASSERT_TRUE(reader);
    k.kernel()->Describe(reader);
    const std::string before = c.read(c.reader);
    k.SetValue(c.changed, Variant::FromLong(c.value));
    EXPECT_EQ(dependencies.StateOf(reader.get()), kernel::Dependencies::State::kStale);
    const std::string first_read = c.read(c.reader);
    EXPECT_EQ(dependencies.StateOf(reader.get()), kernel::Dependencies::State::kCurrent);
    EXPECT_NE(first_read, before) << "the change does not reach this attribute";
    k.kernel()->Describe(reader);
    EXPECT_EQ(first_read, c.read(c.reader));
  }
}


// Every item of `a` has the description its namesake in `b` has, and every
// variable the same value.
void ExpectSameState(kernel::ReferenceKernel& a, kernel::ReferenceKernel& b) {
  int compared = 0;
  for (const kernel::RegisteredItem& item : b.Items()) {
    SCOPED_TRACE(item.name);
    const Ptr<kernel::KItem> mine = a.Find(item.name);
    ASSERT_TRUE(mine);
    EXPECT_EQ(kernel::ItemToJson(*mine), kernel::ItemToJson(*item.item));
    EXPECT_EQ(a.Value(item.name), b.Value(item.name));
    EXPECT_EQ(a.ValueStale(item.name), b.ValueStale(item.name));
    ++compared;
  }
  EXPECT_GT(compared, 200);
}

// A kernel kept for another meter of the same identity, its values forgotten,
// describes every item as a fresh kernel does, and uploads the other meter
// with the same frames to the same values and descriptions: nothing the
// first meter's configuration decided is left behind.
TEST(KernelReuse, ForgottenValuesLeaveNothingOfTheFirstMeter) {
  const auto registered = [](kernel::ReferenceKernel& k) {
    k.Register(std::make_shared<tvx::component::DDDataModel>());
  };
  kernel::ReferenceKernel kept;
  registered(kept);
  {
    device::SimulatedMeter first;
    RecordingLink link{first};
    kernel::HartMaster master{kept, link};
    master.Upload();
    const std::pair<const char*, host::Long> changes[] = {
        {"assign_batch_variable", 1}, {"current_range", 3}, {"empty_pipe_control", 1},
        {"relais1_fct_select", 1},    {"flow_units", 17}};
    for (const auto& [name, value] : changes) {
      ASSERT_TRUE(master.Write(name, Variant::FromLong(value)).Ok()) << name;
    }
  }
  kept.ForgetValues();
  kept.DescribeAll();
  kernel::ReferenceKernel empty;
  registered(empty);
  empty.DescribeAll();
  {
    SCOPED_TRACE("no values");
    ExpectSameState(kept, empty);
  }

  device::MeterIdentity identity;
  identity.device_id = 0x000777;
  identity.tag = "LINE4";
  device::SimulatedMeter second(identity);
  device::SimulatedMeter twin(identity);
  RecordingLink kept_link{second};
  RecordingLink fresh_link{twin};
  kernel::HartMaster{kept, kept_link}.Upload();
  kernel::ReferenceKernel fresh;
  registered(fresh);
  kernel::HartMaster{fresh, fresh_link}.Upload();
  EXPECT_EQ(kept_link.requests, fresh_link.requests);
  SCOPED_TRACE("after an upload of another meter");
  ExpectSameState(kept, fresh);
}

// An upload through a link that keeps several requests in flight sends them
// in batches, yet the same requests (in the same order when nothing goes
// wrong) and leaves the kernel as one exchange at a time does; a reply lost
// in a batch is reported as such, a busy one is asked again.
TEST(UploadInBatches, SameRequestsAndStateAsOneAtATime) {
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> drop;
    std::optional<std::pair<int, int>> busy;
  };
  const Case cases[] = {
      {"nothing goes wrong", std::nullopt, std::nullopt},
      {"a member read lost", std::pair{144, 7}, std::nullopt},
      {"a member read answered busy", std::nullopt, std::pair{144, 5}},
      {"a read command answered busy", std::nullopt, std::pair{13, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device::SimulatedMeter one_meter;
    device::SimulatedMeter batched_meter;
    RecordingLink one{one_meter};
    RecordingLink batched{batched_meter};
    batched.in_flight = 8;
    for (RecordingLink* link : {&one, &batched}) {
      link->drop = c.drop;
      link->busy = c.busy;
    }
    kernel::ReferenceKernel one_kernel;
    kernel::ReferenceKernel batched_kernel;
    for (kernel::ReferenceKernel* k : {&one_kernel, &batched_kernel})
      k->Register(std::make_shared<tvx::component::DDDataModel>());
    const auto one_report = kernel::HartMaster{one_kernel, one}.Upload();
    const auto batched_report = kernel::HartMaster{batched_kernel, batched}.Upload();
    EXPECT_EQ(batched_report.commands, one_report.commands);
    EXPECT_EQ(batched_report.failed, one_report.failed);
    EXPECT_EQ(batched_report.problems, one_report.problems);
    EXPECT_EQ(batched_report.notes, one_report.notes);
    EXPECT_EQ(batched_report.failed, c.drop ? 1 : 0);
    EXPECT_TRUE(one.batches.empty());
    ASSERT_FALSE(batched.batches.empty());
    EXPECT_EQ(*std::max_element(batched.batches.begin(), batched.batches.end()), 8u);
    if (c.busy) {
      // The busy request is asked again after the rest of its batch.
      EXPECT_TRUE(std::is_permutation(one.requests.begin(), one.requests.end(),
                                      batched.requests.begin(), batched.requests.end()));
    } else {
      EXPECT_EQ(batched.requests, one.requests);
    }
    ExpectSameState(batched_kernel, one_kernel);
  }
}

}  // namespace

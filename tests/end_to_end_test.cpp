// The master, the description-driven codec and the methods against the
// simulated meter: every command round trip, the upload, and the methods'
// effect on the meter.
#include <cmath>
#include <functional>
#include <map>

#include "commands/variable_arrays.h"
#include "component/catalogue.h"
#include "device/simulated_meter.h"
#include "fixture.h"
#include "kernel/frame_layout.h"
#include "kernel/master.h"
#include "kernel/scripted.h"
#include "recording_link.h"

namespace {

using host::Variant;

using tvx::testing::RecordingLink;

// Fixture wiring the simulated meter, a recording link, the master and the method device into one
// chain. Members initialise in declaration order, so each of meter, link, master and method_device
// is built before the next one, which holds a reference to it.
class EndToEndTest : public tvx::testing::ComponentTest {
 protected:
  EndToEndTest() {
    // Methods run outside RunWith use these default services, which carry only the device: no user
    // and no transcript.
    services.device = &method_device;
    kernel::AttachMethodServices(k, services);
    // Actions the master triggers (such as a post-read action) run as methods on the same kernel,
    // so they reach the meter through method_device.
    master.SetActionRunner([this](const std::string& m) { kernel::RunMethod(k, m); });
  }
  // Runs a method with `user` answering its dialogs, against the meter.
  std::vector<kernel::TranscriptEntry> RunWith(kernel::MethodUser& user,
                                               const std::string& method) {
    std::vector<kernel::TranscriptEntry> transcript;
    // A fresh set of services, so the device has to be given again next to the user and
    // transcript.
    kernel::MethodServices s;
    s.user = &user;
    s.device = &method_device;
    s.transcript = &transcript;
    kernel::AttachMethodServices(k, s);
    kernel::RunMethod(k, method);
    kernel::AttachMethodServices(k, services);  // the run's user and transcript end here
    return transcript;
  }
  // Runs a method with scripted dialog answers against the meter.
  std::vector<kernel::TranscriptEntry> Run(const std::string& method, const std::string& script) {
    // The script's answers feed a ScriptedUser. Its problems are copied out before it goes out of
    // scope, so `problems` always reflects only the latest Run.
    kernel::ScriptedUser user(kernel::ParseScript(script).answers);
    auto transcript = RunWith(user, method);
    problems = user.problems();
    return transcript;
  }

  device::SimulatedMeter meter;
  // Wraps the meter and keeps the last request and reply, per-command send counts, the raw
  // requests, and an optional request to drop.
  RecordingLink link{meter};
  kernel::HartMaster master{k, link};
  kernel::MasterMethodDevice method_device{master};
  kernel::MethodServices services;
  // Overwritten by each Run.
  std::vector<std::string> problems;
};

// Executes every named command against the meter and checks that the bytes on the wire match the
// widths the description's layout gives for request and reply.
TEST_F(EndToEndTest, EveryCommandRoundTripsWithTheDescribedWidths) {
  master.Upload();
  // Values the meter accepts, and the state a command needs first.
  auto fixed_at = [&](float current) {
    return master.Execute("enter_exit_fixed_pv_current_mode", [&](const std::string& n) {
      return n == "flow_analog_value" ? Variant::FromSingle(current) : k.Value(n);
    });
  };
  // The service code has to be entered before some writes are accepted.
  auto service_code = [&] {
    ASSERT_TRUE(master.Write("code_entry", Variant::FromLong(6027)).Ok());
  };
  // Commands that need the meter in a given state first. The trims need the output fixed at 4 mA
  // for zero and at 20 mA for gain.
  const std::map<std::string, std::function<void()>> prepare = {
      {"trim_pv_current_dac_zero", [&] { ASSERT_TRUE(fixed_at(4).Ok()); }},
      {"trim_pv_current_dac_gain", [&] { ASSERT_TRUE(fixed_at(20).Ok()); }},
      {"write_pv_sensor_serial_number", service_code},
  };
  // Write-only variables have no value until one is given.
  k.SetValue("response_preambles", Variant::FromLong(5));
  k.SetValue("burst_command_number", Variant::FromLong(1));
  k.SetValue("burst_mode_select", Variant::FromLong(0));
  k.SetValue("polling_address", Variant::FromLong(0));
  for (std::string_view n : tvx::component::kCommandNames) {
    const std::string name(n);
    SCOPED_TRACE(name);
    if (auto it = prepare.find(name); it != prepare.end()) it->second();
    const kernel::CommandResult r = master.Execute(name);
    // ASSERT stops the loop at the first command the meter does not answer, before last_reply is
    // read.
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.response_code, 0) << r.response_text;
    auto command = std::dynamic_pointer_cast<kernel::KCommand>(k.Find(name));
    // Request and reply layouts as described, each with a total width in bytes.
    auto [request, reply] = kernel::CommandLayout(*k.kernel(), *command);
    const hart::Frame sent = hart::Decode(link.last_request);
    const hart::Frame answer = hart::Decode(link.last_reply.value());
    EXPECT_EQ(static_cast<int>(sent.data.size()), request.width);
    // The described reply is two bytes wider than the decoded data. For example, a reply width of
    // 6 must decode to 4 data bytes.
    EXPECT_EQ(static_cast<int>(answer.data.size()) + 2, reply.width);
    // Nothing arrived beyond what the layout describes.
    EXPECT_EQ(r.extra_bytes, 0u);
  }
}

// Reads each described member of the variable array by its index and checks that the reply names
// that member and carries a value.
TEST_F(EndToEndTest, VariableArrayMembersRoundTripAtEveryIndex) {
  master.Upload();
  auto array = std::dynamic_pointer_cast<kernel::KReferenceArray>(k.Find("variable_array"));
  // A copy: every lookup describes the array again with a new element list.
  const auto elements =
      dynamic_cast<const kernel::KArrayElementList*>(array->elements().get())->elements();
  // The description lists 71 members.
  ASSERT_EQ(elements.size(), 71u);
  for (const auto& e : elements) {
    const auto* element = dynamic_cast<const kernel::KArrayElement*>(e.get());
    const host::Long index = *element->index();
    SCOPED_TRACE(index);
    const kernel::CommandResult r =
        master.Execute("read_member_of_variable_array", [&](const std::string& n) {
          return n == "variable_array_index" ? Variant::FromLong(index) : k.Value(n);
        });
    ASSERT_TRUE(r.Ok()) << r.response_text;
    // The member's own name and value are the fifth pair of the reply.
    ASSERT_EQ(r.values.size(), 5u);
    EXPECT_EQ(r.values[4].first, kernel::RefName(element->ref()));
    EXPECT_FALSE(r.values[4].second.IsEmpty());
  }
  // An index with no member: code 2, only the status bytes.
  const kernel::CommandResult bad =
      master.Execute("read_member_of_variable_array", [&](const std::string& n) {
        // Index 6 is not among the described members. The meter answers with response code 2.
        return n == "variable_array_index" ? Variant::FromLong(6) : k.Value(n);
      });
  EXPECT_EQ(bad.response_code, 2);
}

// After one upload, every variable that a reply of an operation-0 command carries, or that is a
// variable-array member, must hold a value.
TEST_F(EndToEndTest, UploadGivesEveryReadableVariableAValue) {
  const auto report = master.Upload();
  // The ternary keeps problems[0] from being read when the list is empty.
  EXPECT_EQ(report.failed, 0) << (report.problems.empty() ? "" : report.problems[0]);
  std::vector<std::string> missing;
  for (const auto& item : k.Items()) {
    if (item.kind != host::ItemKind::Variable) continue;
    auto v = std::dynamic_pointer_cast<kernel::KVariable>(item.item);
    // Carried by a read command or by the variable array: a value after upload.
    bool readable = master.MemberIndex(item.name).has_value();
    for (const auto& c : k.Items()) {
      auto cmd = std::dynamic_pointer_cast<kernel::KCommand>(c.item);
      // Only commands with operation 0 are taken as reads here.
      if (!cmd || cmd->operation() != 0) continue;
      auto [request, reply] = kernel::CommandLayout(*k.kernel(), *cmd);
      // Reply items with `info` set do not make a variable count as readable.
      for (const auto& l : reply.items) readable = readable || (l.name == item.name && !l.info);
    }
    if (readable && k.Value(item.name).IsEmpty()) missing.push_back(item.name);
  }
  // gtest evaluates the streamed message only on failure, so missing[0] is read only when the list
  // is non-empty.
  EXPECT_TRUE(missing.empty()) << missing.size() << " without a value, first " << missing[0];
  EXPECT_EQ(k.Value("tag"), Variant::FromString("VANTREL1"));
  // header_status holds 0 only because the post-read action ran.
  EXPECT_EQ(k.Value("header_status"), Variant::FromLong(0)) << "the post-read action ran";
}

// In universal-only mode the upload sends identify and ten reads, and member reads of the variable
// array are refused.
TEST_F(EndToEndTest, GenericModeSendsUniversalCommandsOnly) {
  master.SetUniversalOnly(true);
  const auto report = master.Upload();
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(report.commands, 1 + 10) << "identify and the ten universal and common-practice reads";
  EXPECT_FALSE(k.Value("tag").IsEmpty());
  EXPECT_TRUE(k.Value("code_entry").IsEmpty()) << "no member of the variable array was read";
  try {
    // Expected to throw MasterError with kGenericMode; returning normally is a failure.
    master.Read("code_entry");
    ADD_FAILURE() << "a member of the variable array was read in generic mode";
  } catch (const kernel::MasterError& e) {
    EXPECT_EQ(e.code(), kernel::MasterErrorCode::kGenericMode) << e.what();
  }
}

TEST_F(EndToEndTest, WritesReachTheMeterAndFollowTheRelations) {
  master.Upload();
  ASSERT_TRUE(master.Write("flow_damping_value", Variant::FromDouble(5.0)).Ok());
  EXPECT_FLOAT_EQ(meter.Damping(), 5.0f);
  ASSERT_TRUE(master.Write("flow_units", Variant::FromLong(17)).Ok());
  EXPECT_EQ(meter.FlowUnits(), 17);
  ASSERT_TRUE(master.Write("tag", Variant::FromString("FT-101")).Ok());
  EXPECT_TRUE(meter.ConfigurationChanged());
  // After the tag write the master's device_status is exactly 0x40. value_or(0) turns an empty
  // value into a failed comparison instead of a throw.
  EXPECT_EQ(k.Value("device_status").ToNumber().value_or(0), 0x40);
  ASSERT_TRUE(master.Execute("reset_configuration_change_flag").Ok());
  EXPECT_FALSE(meter.ConfigurationChanged());
  // A write the meter refuses reports its response code and keeps the value.
  meter.SetWriteProtected(true);
  const kernel::CommandResult refused = master.Write("message", Variant::FromString("X"));
  EXPECT_EQ(refused.response_code, 7);
}

TEST_F(EndToEndTest, DacTrimTrimsTheOutputAndLeavesFixedCurrentMode) {
  master.Upload();
  // Answers dialogs by looking at the meter itself: it confirms everything, and it enters the real
  // loop current as the reference reading.
  struct Technician final : kernel::MethodUser {
    device::SimulatedMeter& meter;
    explicit Technician(device::SimulatedMeter& m) : meter(m) {}
    bool Acknowledge(const std::string&) override { return true; }
    bool Delay(host::Long, const std::string&) override { return true; }
    std::optional<host::Long> Select(const std::string&, const std::vector<std::string>&) override {
      // Option 0 when the output is within 0.002 of the fixed current it was set to, otherwise
      // option 1.
      return std::fabs(meter.LoopCurrent() - *meter.FixedCurrent()) < 0.002 ? 0 : 1;
    }
    std::optional<double> Enter(const std::string&, const kernel::ValueRules&) override {
      return meter.LoopCurrent();
    }
    void Show(const std::string&) override {}
  } technician(meter);
  RunWith(technician, "dac_trim");
  EXPECT_FALSE(meter.FixedCurrent()) << "never left in fixed-current mode";
  // Fixing the output at 12 mA after the trim must give 12 mA within 0.001, which shows that both
  // zero and gain were trimmed.
  ASSERT_TRUE(master
                  .Execute("enter_exit_fixed_pv_current_mode",
                           [&](const std::string& n) {
                             return n == "flow_analog_value" ? Variant::FromSingle(12.0f)
                                                             : k.Value(n);
                           })
                  .Ok());
  EXPECT_NEAR(meter.LoopCurrent(), 12.0, 0.001) << "trimmed zero and gain";
}

// Runs the loop test with several scripted answer sequences, plus one run where command 40 goes
// unanswered, and checks that the output is never left fixed.
TEST_F(EndToEndTest, LoopTestNeverLeavesTheOutputFixed) {
  struct Case {
    const char* name;
    const char* script;
    std::uint8_t fault;  // response code injected on the second command 40, 0 none
  };
  const Case cases[] = {
      {"End", "ok\nchoose 0\nok\nchoose 3\nok\n", 0},
      {"dialog cancelled", "ok\nchoose 1\nok\nabort\nok\n", 0},
      {"device error on leaving", "ok\nchoose 0\nok\nchoose 3\nok\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh identify before each run.
    master.Identify();
    Run("loop_test", c.script);
    EXPECT_FALSE(meter.FixedCurrent());
  }
  // The meter ignores the next command 40.
  meter.SilenceNext(40);
  Run("loop_test", "ok\nchoose 0\nok\n");
  EXPECT_FALSE(meter.FixedCurrent()) << "no answer: never fixed";
}

// Drives the totalizer reset and the current-simulation method, and checks the meter's state after
// each.
TEST_F(EndToEndTest, ResetsAndSimulationsReachTheMeter) {
  master.Upload();
  // Lets the totalizer accumulate so that the reset has something to clear.
  meter.Advance(3600);
  ASSERT_GT(meter.Totalizer(), 0.0f);
  Run("reset_totalizer_method", "ok\n");
  EXPECT_FLOAT_EQ(meter.Totalizer(), 0.0f);
  k.SetValue("analog_simulation_select", Variant::FromLong(3));
  Run("enter_exit_current_simulation", "ok\n");
  // With simulation select 3, bit 0x02 of the first status byte is set; with 0, it is cleared.
  EXPECT_EQ(meter.XmtrStatus()[0] & 0x02, 0x02);
  k.SetValue("analog_simulation_select", Variant::FromLong(0));
  Run("enter_exit_current_simulation", "ok\n");
  EXPECT_EQ(meter.XmtrStatus()[0] & 0x02, 0x00);
  // Only the last Run's problems are left at this point.
  EXPECT_TRUE(problems.empty());
}

TEST_F(EndToEndTest, MasterResetReportsTheMetersStatusBits) {
  master.Upload();
  // 0x05 is the bits of value 1 and 4, and 0x80 is the bit of value 128. These are exactly the
  // three entries expected below, which name bits by value.
  meter.SetXmtrStatus({0x05, 0x80, 0, 0});
  const auto t = Run("flow_master_reset", "ok\n");
  std::vector<std::string> shown;
  for (const auto& e : t) {
    // Keeps the text up to the colon, the part naming the status byte and bit.
    if (e.kind == "show") shown.push_back(e.text.substr(0, e.text.find(':')));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"xmtr_specific_status_0 bit 1",
                                             "xmtr_specific_status_0 bit 4",
                                             "xmtr_specific_status_1 bit 128"}));
}

// Answers as a careful technician: confirms, picks 4 mA then End in the loop
// test, reads the output's actual current as the reference meter, and says
// whether output and meter agree.
class AutoUser final : public kernel::MethodUser {
 public:
  explicit AutoUser(device::SimulatedMeter& meter) : meter_(meter) {}
  // Every dialog counts toward kMaxDialogs. The 60th dialog returns false, which aborts a method
  // that keeps asking.
  bool Acknowledge(const std::string&) override { return ++dialogs_ < kMaxDialogs; }
  bool Delay(host::Long, const std::string&) override { return ++dialogs_ < kMaxDialogs; }
  std::optional<host::Long> Select(const std::string&,
                                   const std::vector<std::string>& options) override {
    if (++dialogs_ >= kMaxDialogs) return std::nullopt;
    // A four-option list is taken as the loop-test menu: the first pick is 0, every later pick is
    // 3.
    if (options.size() == 4) return selections_++ == 0 ? 0 : 3;  // loop test: 4mA, then End
    const auto fixed = meter_.FixedCurrent();
    // When the output is not fixed, the answer is 1.
    return fixed && std::fabs(meter_.LoopCurrent() - *fixed) < 0.002 ? 0 : 1;
  }
  std::optional<double> Enter(const std::string&, const kernel::ValueRules&) override {
    if (++dialogs_ >= kMaxDialogs) return std::nullopt;
    return meter_.LoopCurrent();
  }
  void Show(const std::string&) override {}

 private:
  static constexpr int kMaxDialogs = 60;  // a method that keeps asking is aborted
  device::SimulatedMeter& meter_;
  int dialogs_ = 0;
  int selections_ = 0;
};

// For each method and each command it sends, injects either response code 6 or silence on the next
// sending of that command. Checks that the method still leaves the output unfixed and really sent
// that command.
TEST_F(EndToEndTest, EveryMethodSurvivesAFaultOnEveryCommandItSends) {
  struct Case {
    const char* method;
    std::vector<std::uint8_t> commands;
  };
  const Case cases[] = {
      {"loop_test", {40}},
      {"dac_trim", {40, 45, 46}},
      {"reset_totalizer_method", {145}},
      {"reset_batch_cycle_method", {145}},
      {"enter_exit_current_simulation", {145}},
      {"enter_exit_frequency_simulation", {145}},
      {"flow_master_reset", {42, 48}},
      {"__TVX__ResetCCFMethod", {38}},
      {"leave_fixed_current_mode", {40}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t command : c.commands) {
      for (const char* fault : {"response code", "no answer"}) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(command) + " " + fault);
        // A new upload before every case, so each run starts from freshly read values.
        master.Upload();
        k.SetValue("assign_batch_variable", Variant::FromLong(1));
        if (std::string(fault) == "no answer") {
          meter.SilenceNext(command);
        } else {
          meter.FailNext(command, 6);
        }
        // A fresh user per run, so its dialog and selection counters start at zero.
        AutoUser user(meter);
        const auto transcript = RunWith(user, c.method);
        EXPECT_FALSE(meter.FixedCurrent()) << "the output was left fixed";
        bool sent = false;
        for (const auto& e : transcript)
          sent = sent || e.text == "command " + std::to_string(command);
        EXPECT_TRUE(sent) << "the fault was never reached";
      }
    }
  }
}

// A request lost on the link, at every exchange a method makes: the method
// must see the silence, and the output is never left fixed.
TEST_F(EndToEndTest, EveryMethodSurvivesALostRequestAtEveryExchange) {
  // For each method, counts how often each listed command is sent in a clean run, then reruns once
  // per sending with exactly that sending dropped.
  struct Case {
    const char* method;
    std::vector<int> commands;
  };
  const Case cases[] = {
      {"loop_test", {40}},
      {"dac_trim", {40, 45, 46}},
      {"reset_totalizer_method", {145}},
      {"enter_exit_current_simulation", {145}},
      {"flow_master_reset", {42, 48}},
      {"__TVX__ResetCCFMethod", {38}},
      {"leave_fixed_current_mode", {40}},
  };
  int lost = 0;
  for (const Case& c : cases) {
    // How often each command is sent when nothing is lost.
    master.Upload();
    // Clears the counts and any drop left from an earlier method, so `clean` reflects an
    // undisturbed run.
    link.sent.clear();
    link.drop.reset();
    {
      AutoUser user(meter);
      RunWith(user, c.method);
    }
    const std::map<int, int> clean = link.sent;
    for (int command : c.commands) {
      // count() before at() keeps a command that was never sent from throwing; it gives 0 instead.
      const int times = clean.count(command) != 0 ? clean.at(command) : 0;
      EXPECT_GT(times, 0) << c.method << " never sends " << command;
      for (int n = 1; n <= times; ++n) {
        SCOPED_TRACE(std::string(c.method) + ": request " + std::to_string(n) + " of command " +
                     std::to_string(command) + " lost");
        master.Upload();
        link.sent.clear();
        // Drops the nth request of `command`. For example, (40, 2) loses only the second command
        // 40.
        link.drop = std::make_pair(command, n);
        AutoUser user(meter);
        const auto transcript = RunWith(user, c.method);
        link.drop.reset();
        ++lost;
        EXPECT_FALSE(meter.FixedCurrent()) << "the output was left fixed";
        int silences = 0;
        // The dropped request must surface as exactly one "no answer" in the transcript.
        for (const auto& e : transcript) silences += e.answer == "no answer" ? 1 : 0;
        EXPECT_EQ(silences, 1);
        if (command == 40 && n > 1) {
          // Once the output was fixed, a lost command 40 is followed by another one
          // that takes it out of fixed-current mode.
          EXPECT_GT(link.sent[40], n) << "nothing was sent after the lost command 40";
        }
      }
    }
  }
  // The lost-request runs above must add up to more than 12.
  EXPECT_GT(lost, 12);
}

// Every fractional limit the description gives can itself be written, in
// either length unit, and a value just outside it is refused.
TEST_F(EndToEndTest, EveryFractionalLimitCanBeWrittenAndNothingBeyondIt) {
  master.Upload();
  int limits = 0;
  // Every limit is checked under each of the two length units, 49 and 47.
  for (host::Long length_units : {49, 47}) {
    for (std::string_view view : tvx::component::kVariableNames) {
      const std::string name(view);
      // Repeated before each write, so that every write starts from the same length unit, service
      // code and pulse mode.
      auto prepare = [&] {
        k.SetValue("length_units", Variant::FromLong(length_units));
        k.SetValue("code_entry", Variant::FromLong(6027));  // the service code
        k.SetValue("freq_pulse_switch", Variant::FromLong(1));  // pulse mode
      };
      prepare();
      const auto v = Describe(name);
      auto type = std::dynamic_pointer_cast<kernel::KVariableType>(v->type());
      // Only variables whose type has kind 0 are checked.
      if (!type || type->kind() != 0) continue;
      for (const auto* bound : {&type->min_values(), &type->max_values()}) {
        // Only the limit stored under key 0 is checked, and a null one is skipped.
        auto it = bound->find(0);
        if (it == bound->end() || it->second.IsNull()) continue;
        const double limit = *it->second.ToNumber();
        // Whole-number limits are skipped. For example, 5.0 is passed over while 0.1 is checked.
        if (limit == std::nearbyint(limit)) continue;
        const bool lower = bound == &type->min_values();
        SCOPED_TRACE(name + (lower ? " lower " : " upper ") + std::to_string(limit) + " unit " +
                     std::to_string(length_units));
        ++limits;
        // The limit is written once as a double and once as a float.
        for (const Variant& at : {Variant::FromDouble(limit),
                                  Variant::FromSingle(static_cast<float>(limit))}) {
          prepare();
          try {
            master.Write(name, at);
          } catch (const kernel::MasterError& e) {
            ADD_FAILURE() << "the limit itself was refused: " << e.what();
          }
        }
        // Upper: the limit plus a millionth of itself, so 100.5 gives 100.5001005. Lower: from the
        // float-rounded limit minus a millionth, stepped to the next double down. So 0.1 becomes
        // 0.100000001490116 − 0.0000001, about 0.0999999915, then one step lower.
        const double outside = lower ? std::nextafter(static_cast<double>(static_cast<float>(limit)) -
                                                          std::fabs(limit) * 1e-6,
                                                      -INFINITY)
                                     : limit + std::fabs(limit) * 1e-6;
        prepare();
        try {
          master.Write(name, Variant::FromDouble(outside));
          ADD_FAILURE() << outside << " was not refused";
        } catch (const kernel::MasterError& e) {
          EXPECT_EQ(e.code(), kernel::MasterErrorCode::kValueRefused) << e.what();
          // The refusal message must name the side that was crossed.
          EXPECT_NE(std::string(e.what()).find(lower ? "below its lower limit"
                                                     : "above its upper limit"),
                    std::string::npos)
              << e.what();
        }
      }
    }
  }
  // At least two fractional limits must have been found across both unit passes.
  EXPECT_GE(limits, 2) << "flow_damping_value and flow_tube_diameter in inches at least";
}

// Every variable a read command carries can be read, the variable and unit
// array elements and the array index included.
TEST_F(EndToEndTest, ReadFindsTheCommandForEveryCarriedVariable) {
  // Every variable and unit of the numbered variables, plus the array index, must be readable one
  // by one after only an identify.
  master.Identify();
  std::vector<std::string> names = {"variable_array_index"};
  for (const auto& numbered : tvx::commands::kNumberedVariables) {
    for (std::string_view n : {numbered.variable, numbered.unit}) {
      // Keeps each name once, since several entries may share a unit.
      if (std::find(names.begin(), names.end(), n) == names.end()) names.emplace_back(n);
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Emptied first, so a value afterwards can only come from this read.
    k.SetValue(name, Variant());
    const kernel::CommandResult r = master.Read(name);
    EXPECT_TRUE(r.Ok()) << r.response_text;
    EXPECT_FALSE(k.Value(name).IsEmpty()) << "read by command " << r.number;
  }
  try {
    // A name the description lacks is refused with kNotDescribed.
    master.Read("header_state");
    ADD_FAILURE() << "header_state was read";
  } catch (const kernel::MasterError& e) {
    EXPECT_EQ(e.code(), kernel::MasterErrorCode::kNotDescribed) << e.what();
  }
}

// After a write, the variables it changes are read again with one exchange per
// read command.
TEST_F(EndToEndTest, ARefreshReadsEachCommandOnce) {
  // After a write, every (command, data) exchange on the link must appear exactly once.
  master.Upload();
  for (const char* setting : {"flow_tube_diameter", "flow_units"}) {
    SCOPED_TRACE(setting);
    ASSERT_TRUE(master.Write("code_entry", Variant::FromLong(6027)).Ok());  // the service code
    // flow_units is written with its current value, and the diameter with its value plus one.
    const Variant value = std::string(setting) == "flow_units"
                              ? k.Value(setting)
                              : Variant::FromDouble(*k.Value(setting).ToNumber() + 1);
    link.sent.clear();
    link.requests.clear();
    const kernel::CommandResult written = master.Write(setting, value);
    ASSERT_TRUE(written.Ok()) << written.answered << " " << int(written.response_code) << " "
                              << written.response_text;
    // Keyed by command and data, so one command sent with different data (for example, different
    // indexes) counts as separate exchanges.
    std::map<std::pair<int, std::vector<std::uint8_t>>, int> exchanges;
    for (const auto& request : link.requests) {
      const hart::Frame f = hart::Decode(request);
      ++exchanges[{f.command, f.data}];
    }
    for (const auto& [exchange, times] : exchanges) {
      EXPECT_EQ(times, 1) << "command " << exchange.first << " sent " << times << " times";
    }
    // More than one distinct exchange means the write was followed by reads.
    EXPECT_GT(exchanges.size(), 1u) << "the write is followed by a refresh";
  }
}

}  // namespace

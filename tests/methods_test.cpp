// Method attributes, validity and the 13 bodies, run against a scripted user
// and device; checked through the run's transcript and the calls made.
#include "kernel/method_services.h"

#include <functional>
#include <map>

#include "fixture.h"
#include "kernel/scripted.h"

namespace {

using host::Ptr;
using host::Variant;
using kernel::Exchange;
using kernel::TranscriptEntry;

// A device that answers from a queue and keeps what each request carried.
class RecordingDevice final : public kernel::MethodDevice {
 public:
  // Records the request as the command number followed by each of the five listed values that
  // `value_of` returns non-empty, e.g. "145 variable_array_index=Long 81 flow_totalizer_reset=Long
  // 1". It then forwards the call to the scripted device, so answers still come from the script's
  // queue.
  kernel::Exchange Send(host::Long command,
                        const std::function<Variant(const std::string&)>& value_of) override {
    std::string carried;
    // The order of this list fixes the order inside each recorded string. The tests compare those
    // strings whole, so reordering the names changes what they must expect.
    for (const char* name : {"flow_analog_value", "variable_array_index", "flow_totalizer_reset",
                             "reset_batch_cycles", "analog_simulation_select"}) {
      const Variant v = value_of(name);
      // Empty values are skipped, so a command carrying none of these names is recorded as its
      // bare number, e.g. "145 variable_array_index=Long 23" carries only one.
      if (!v.IsEmpty())
        carried +=
            std::string(carried.empty() ? "" : " ") + name + "=" + kernel::DescribeVariant(v);
    }
    // The request is recorded before the scripted device answers. A command the script leaves
    // unanswered or refuses is therefore still counted, as the sends_40 figures in
    // NoAnswerIsAFailureTheMethodSees rely on.
    sent.push_back(std::to_string(command) + (carried.empty() ? "" : " " + carried));
    return scripted.Send(command, value_of);
  }
  // Replaced whole by each Run with the queue parsed from that run's script.
  kernel::ScriptedDevice scripted;
  std::vector<std::string> sent;
};

// Each Run rebuilds the user, the device, the transcript and the outcome. The kernel `k` is not
// rebuilt, so values set before a run, or stored by an earlier run in the same test, are still
// seen by the next one.
class MethodsTest : public tvx::testing::ComponentTest {
 protected:
  // Runs `method` with `script` (answers and device answers); returns a
  // compact transcript: "method:kind:text-start[:answer]".
  std::vector<std::string> Run(const std::string& method, const std::string& script,
                               int abort_at = 0) {
    // ParseScript splits the script into dialog answers, queued device answers and "always"
    // answers. It throws ScriptError for a value that is not finite, as
    // ScriptsRefuseValuesThatAreNotFinite checks.
    kernel::Script parsed = kernel::ParseScript(script);
    user = std::make_unique<kernel::ScriptedUser>(parsed.answers);
    device = std::make_unique<RecordingDevice>();
    device->scripted = kernel::ScriptedDevice(parsed.device, parsed.always);
    transcript.clear();
    // Clearing the outcome keeps flags such as gave_up or DeviceFailed from one run from leaking
    // into the checks of the next run in the same test.
    outcome = {};
    kernel::MethodServices services;
    services.user = user.get();
    services.device = device.get();
    services.transcript = &transcript;
    // With the default 0 the run is not forced to abort.
    // EveryAbortCheckEndsThroughTheAbortMethodsRegisteredThen passes 1, 2, 3 and so on to abort at
    // each check in turn.
    services.abort_at_check = abort_at;
    services.outcome = &outcome;
    // Language and time bound are read from the fixture fields at every Run, so a test must set
    // them before calling Run. An empty `time_is_up` means the run has no time bound.
    services.language = language;
    services.time_is_up = time_is_up;
    // The services point at objects this fixture owns. They stay valid until the next Run replaces
    // the user and the device.
    kernel::AttachMethodServices(k, services);
    Record([&] { kernel::RunMethod(k, method); });
    std::vector<std::string> out;
    for (const TranscriptEntry& e : transcript) {
      // Start and end entries are left out of the compact lines; Started reads them from the raw
      // transcript instead.
      if (e.kind == "start" || e.kind == "end") continue;
      // Text is cut to 60 characters, so the checks match on prefixes such as
      // "loop_test:acknowledge:Fld dev output is fixed at 12.50 mA".
      std::string line = e.method + ":" + e.kind + ":" + e.text.substr(0, 60);
      if (!e.answer.empty()) line += ":" + e.answer;
      out.push_back(line);
    }
    return out;
  }
  // Which methods' bodies ran, in order (each start of a context).
  std::vector<std::string> Started() const {
    std::vector<std::string> out;
    for (const TranscriptEntry& e : transcript) {
      // A body started as an abort method gets " (abort)", giving lists like {"loop_test",
      // "return_to_normal (abort)"}.
      if (e.kind == "start") out.push_back(e.text + (e.in_abort ? " (abort)" : ""));
    }
    return out;
  }
  bool Has(const std::vector<std::string>& t, const std::string& prefix) const {
    return std::any_of(t.begin(), t.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  // How many commands `number` the device was sent.
  long Sent(const std::string& number) const {
    return std::count_if(device->sent.begin(), device->sent.end(), [&](const std::string& s) {
      // A match needs the exact number or the number followed by a space. Sent("40") therefore
      // counts "40 flow_analog_value=Single 4" but neither "45 ..." nor "145 ...".
      return s == number || s.rfind(number + " ", 0) == 0;
    });
  }
  // The transcript lines starting with `prefix`, in order.
  std::vector<std::string> Lines(const std::vector<std::string>& t,
                                 const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : t) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  std::unique_ptr<kernel::ScriptedUser> user;
  std::unique_ptr<RecordingDevice> device;
  std::vector<TranscriptEntry> transcript;
  kernel::RunOutcome outcome;
  // GivingUpIsSaidInEveryLanguage changes this and puts "en" back before its last run.
  std::string language = "en";
  // Empty by default, which means the run has no time bound.
  std::function<bool()> time_is_up;
};

// --- attributes and validity ------------------------------------------------------

TEST_F(MethodsTest, AttributesAndValidity) {
  // Builds a fresh method object, lets the description fill it by name, and returns it so that
  // label, help and validity can be read from it.
  auto describe = [&](const std::string& name) {
    auto obj = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
    Record([&] {
      std::string n = name;
      Ptr<host::Method> o = obj;
      dd->ComputeMethodAttrs(k.kernel(), k.model(), n, o);
    });
    return obj;
  };
  // Seeds the object with `before` and returns what the description computes. Passing the opposite
  // of the expected result proves the value is computed rather than kept.
  auto validity = [&](const std::string& name, bool before) {
    auto obj = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
    obj->SetValidity(before);
    std::string n = name;
    Ptr<host::Method> o = obj;
    bool result = false;
    Record([&] { result = dd->ComputeMethodValidity(k.kernel(), k.model(), n, o); });
    return result;
  };
  // One label string holds every language, separated by '|'.
  EXPECT_EQ(describe("dac_trim")->label(),
            "D/A trim|fr|Ajustage CNA|de|D/A Abgleich|kt|.b.D/A .e.torimu");
  EXPECT_EQ(describe("enter_exit_current_simulation")->label(), "");
  EXPECT_FALSE(describe("enter_exit_current_simulation")->help());
  EXPECT_EQ(describe("__TVX__ResetCCFMethod")->label(),
            "|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers");

  struct Case {
    const char* method;
    const char* variable;
    Variant value;
    bool valid;
  };
  // For dac_trim, a write_protect of 1 makes the method invalid, and an empty value counts as
  // valid. For reset_batch_cycle_method, only an assign_batch_variable of 1 is valid, and an empty
  // value counts as invalid.
  const Case cases[] = {
      {"dac_trim", "write_protect", L(1), false},
      {"dac_trim", "write_protect", L(0), true},
      {"dac_trim", "write_protect", Variant(), true},
      {"reset_batch_cycle_method", "assign_batch_variable", L(0), false},
      {"reset_batch_cycle_method", "assign_batch_variable", L(1), true},
      {"reset_batch_cycle_method", "assign_batch_variable", Variant(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + kernel::DescribeVariant(c.value));
    Set(c.variable, c.value);
    EXPECT_EQ(validity(c.method, !c.valid), c.valid);
    EXPECT_EQ(Sets("Validity", "True"), c.valid ? 2 : 1);
    EXPECT_EQ(describe(c.method)->validity(), c.valid);
  }
  // loop_test has no rule here, so the false passed in comes back unchanged and no Validity is
  // set.
  EXPECT_FALSE(validity("loop_test", false)) << "the kernel's own validity stays";
  EXPECT_EQ(Sets("Validity"), 0);

  auto header = describe("header_status_update");
  const auto& flags =
      std::dynamic_pointer_cast<kernel::KMethodClassSet>(header->classes())->flags();
  // Only the first class flag is expected to be set for header_status_update.
  EXPECT_TRUE(flags[0]);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
  EXPECT_EQ(Sets("Flag"), 12) << "11 cleared, then one set";
}

// --- loop test ----------------------------------------------------------------------

TEST_F(MethodsTest, LoopTestEndAsFirstChoice) {
  // The script answers: ok to the first note, End at the first choice, ok to the closing note. No
  // command is sent, and return_to_normal runs as the abort method.
  const auto t = Run("loop_test", "ok\nchoose End\nok\n");
  EXPECT_TRUE(device->sent.empty());
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
  EXPECT_TRUE(Has(t, "return_to_normal:acknowledge:NOTE-Loop may be returned"));
}

TEST_F(MethodsTest, LoopTestFourMilliampsThenEnd) {
  // Choice 0 sends 4 mA on command 40, and choice 3 ends the loop. Leaving sends 0 mA, and here
  // leave_fixed_current_mode, not return_to_normal, runs as the abort method.
  const auto t = Run("loop_test", "ok\nchoose 0\nok\nchoose 3\nok\n");
  EXPECT_EQ(device->sent, (std::vector<std::string>{"40 flow_analog_value=Single 4",
                                                    "40 flow_analog_value=Single 0"}));
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "leave_fixed_current_mode (abort)"}));
  EXPECT_TRUE(Has(t, "loop_test:acknowledge:Fld dev output is fixed"));
  EXPECT_TRUE(Has(t, "leave_fixed_current_mode:delay:Returning fld dev"));
  EXPECT_TRUE(Has(t, "leave_fixed_current_mode:acknowledge:NOTE-Loop may"));
}

TEST_F(MethodsTest, LoopTestValueTooHighIsShownOnceAndAskedAgain) {
  // Response code 3 on the 4 mA command is shown once and the user is asked again. The method is
  // not ended.
  const auto t = Run("loop_test", "ok\nchoose 1\ndevice 40 rc=3\nchoose End\nok\n");
  int shown = 0;
  for (const auto& l : t)
    shown += l.rfind("loop_test:show:Command 40: Value was too", 0) == 0 ? 1 : 0;
  EXPECT_EQ(shown, 1) << "3 is no reason to reject: the status is shown once";
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
}

TEST_F(MethodsTest, LoopTestRejectedCommandEndsThroughTheAbortMethod) {
  // Response code 7 is shown, the method announces its abort, and return_to_normal runs. With
  // nothing sent successfully there is no fixed current to leave.
  const auto t = Run("loop_test", "ok\nchoose 0\ndevice 40 rc=7\nok\n");
  EXPECT_TRUE(Has(t, "loop_test:show:Command 40: In write prot"));
  EXPECT_TRUE(Has(t, "loop_test:delay:Aborting method due to"));
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
}

TEST_F(MethodsTest, PromptShowsTheValueTheKernelHolds) {
  // Choice 2 asks for a value. The entered 12.5 comes back in the prompt with two decimals.
  const auto t = Run("loop_test", "ok\nchoose 2\nenter 12.5\nok\nchoose End\nok\n");
  EXPECT_TRUE(Has(t, "loop_test:acknowledge:Fld dev output is fixed at 12.50 mA"));
}

// --- D/A trim ----------------------------------------------------------------------------

TEST_F(MethodsTest, DacTrimNoThenYesAtBothCurrents) {
  // The trims go out as command 45 at 4 mA and command 46 at 20 mA, carrying the entered readings.
  // Answering No repeats the 4 mA entry with a new reading before the trim is accepted.
  const auto t = Run("dac_trim",
                     "ok\nok\nok\n"            // warning, meter, 4 mA
                     "enter 4.1\nchoose No\n"  // zero trim, not equal yet
                     "enter 4.01\nchoose Yes\n"
                     "ok\n"  // 20 mA
                     "enter 19.9\nchoose 0\n"
                     "ok\n");  // closing note of leave_fixed_current_mode
  EXPECT_EQ(device->sent,
            (std::vector<std::string>{
                "40 flow_analog_value=Single 4", "45 flow_analog_value=Single 4.1",
                "45 flow_analog_value=Single 4.01", "40 flow_analog_value=Single 20",
                "46 flow_analog_value=Single 19.9", "40 flow_analog_value=Single 0"}));
  EXPECT_EQ(Started(), (std::vector<std::string>{"dac_trim", "leave_fixed_current_mode (abort)"}));
  EXPECT_TRUE(Has(t, "dac_trim:select:Fld dev output 4.00 mA eq"));
  EXPECT_EQ(user->problems(), std::vector<std::string>{});
}

TEST_F(MethodsTest, DacTrimRetriesWithoutAskingOnTooHighOrTooLow) {
  Run("dac_trim",
      "ok\nok\nok\nenter 4\nchoose 0\nok\n"
      "enter 30\ndevice 46 rc=3\nenter 21\ndevice 46 rc=4\nenter 19.8\nchoose 0\nok\n");
  // Codes 3 and 4 on command 46 make the method ask for a new reading without a yes/no question.
  // That gives three 46 commands, and every script entry is consumed.
  EXPECT_EQ(std::count_if(device->sent.begin(), device->sent.end(),
                          [](const std::string& s) { return s.rfind("46", 0) == 0; }),
            3);
  EXPECT_EQ(user->problems(), std::vector<std::string>{});
  EXPECT_EQ(user->unused(), 0u);
}

TEST_F(MethodsTest, DacTrimRejectedFirstCommandOnlyShowsTheNote) {
  // A refusal with code 16 on the first command 40 leaves that single command as the only request.
  // The abort method is return_to_normal.
  Run("dac_trim", "ok\nok\nok\ndevice 40 rc=16\nok\n");
  EXPECT_EQ(Started(), (std::vector<std::string>{"dac_trim", "return_to_normal (abort)"}));
  EXPECT_EQ(device->sent.size(), 1u);
}

// --- resets and simulations ---------------------------------------------------------------

TEST_F(MethodsTest, ResetsAndSimulationsGoThroughTheVariableArray) {
  struct Case {
    const char* method;
    const char* script;
    std::vector<std::string> sent;
  };
  // An abort at the first dialog sends nothing. The index carried by command 145 differs per
  // method: 81, 71 and 23 in these cases.
  const Case cases[] = {
      {"reset_totalizer_method",
       "ok\n",
       {"145 variable_array_index=Long 81 flow_totalizer_reset=Long 1"}},
      {"reset_batch_cycle_method",
       "ok\n",
       {"145 variable_array_index=Long 71 reset_batch_cycles=Long 1"}},
      {"reset_totalizer_method", "abort\n", {}},
      {"enter_exit_current_simulation", "ok\n", {"145 variable_array_index=Long 23"}},
      {"enter_exit_frequency_simulation", "abort\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.script);
    Run(c.method, c.script);
    EXPECT_EQ(device->sent, c.sent);
  }
  // The select value decides whether the acknowledge text says Enter or Exit: 5 gives Enter for
  // the current simulation, 0 gives Exit for the frequency one.
  Set("analog_simulation_select", L(5));
  auto t = Run("enter_exit_current_simulation", "ok\n");
  EXPECT_TRUE(Has(t, "enter_exit_current_simulation:acknowledge:About to Enter Simulati"));
  EXPECT_TRUE(Has(t, "enter_exit_current_simulation:delay:Simulation mode entered"));
  Set("freq_simulation_select", L(0));
  t = Run("enter_exit_frequency_simulation", "ok\n");
  EXPECT_TRUE(Has(t, "enter_exit_frequency_simulation:acknowledge:About to Exit Simulatio"));
  EXPECT_EQ(Calls("SendCommand", Args{"145"}), 1);
  EXPECT_EQ(Matching([](const kernel::TraceEntry& e) {
              return e.kind == kernel::TraceEntry::Kind::kCall && e.member == "Send" && !e.args.empty() && e.args[0] == "145";
            }), 0);
}

// --- master reset and status methods -----------------------------------------------------

TEST_F(MethodsTest, MasterResetReportsEveryStatusBit) {
  // The device answers command 48 with status data. The test expects one show line per reported
  // bit, named by status byte and bit, and no success note.
  const auto t = Run("flow_master_reset", "ok\ndevice 48 data=05,80,00,00\n");
  std::vector<std::string> shown;
  for (const auto& l : t) {
    // The 23 characters skipped are exactly "flow_master_reset:show:" (17 for the method name plus
    // 6 for ":show:").
    if (l.rfind("flow_master_reset:show:", 0) == 0) shown.push_back(l.substr(23));
  }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].substr(0, 30), "xmtr_specific_status_0 bit 1: ");
  EXPECT_EQ(shown[1].substr(0, 30), "xmtr_specific_status_0 bit 4: ");
  EXPECT_EQ(shown[2].substr(0, 32), "xmtr_specific_status_1 bit 128: ");
  EXPECT_EQ(Calls("DisplayXmtrStatus", Args{"\"xmtr_specific_status_0\"", "1"}), 1);
  EXPECT_EQ(Calls("DisplayXmtrStatus", Args{"\"xmtr_specific_status_0\"", "4"}), 1);
  EXPECT_EQ(Calls("DisplayXmtrStatus", Args{"\"xmtr_specific_status_1\"", "128"}), 1);
  EXPECT_FALSE(Has(t, "flow_master_reset:acknowledge:Master Reset OK"));

  // With command 48 answered normally the run ends on the success note. With no answer it ends on
  // "Device maybe stuck".
  const auto ok = Run("flow_master_reset", "ok\nok\n");
  EXPECT_EQ(ok.back(), "flow_master_reset:acknowledge:Master Reset OK:ok");
  const auto stuck = Run("flow_master_reset", "ok\ndevice 48 none\nok\n");
  EXPECT_TRUE(Has(stuck, "flow_master_reset:acknowledge:Device maybe stuck"));
}

TEST_F(MethodsTest, HeaderStatusFollowsDeviceAndCommunicationStatus) {
  struct Case {
    host::Long device_status;
    host::Long communication;
    host::Long expected;
    int communication_reads;
  };
  // Where device_status alone yields 1 (0x41, 0x80) the communication status is never read. Where
  // it yields 0 (0x40, 0) it is read once, and a value of 5 there turns the result to 1.
  const Case cases[] = {{0x40, 0, 0, 1}, {0x41, 0, 1, 0}, {0, 5, 1, 1}, {0x80, 5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_status);
    Set("device_status", L(c.device_status));
    Set("__TVX__LASTCOMMUNICATIONSTATUS", L(c.communication));
    Run("header_status_update", "");
    EXPECT_EQ(k.Value("header_status"), L(c.expected));
    EXPECT_EQ(k.Value("header_state"), L(c.expected));
    EXPECT_EQ(Calls("IntValue", Args{"\"__TVX__LASTCOMMUNICATIONSTATUS\""}), c.communication_reads);
  }
}

TEST_F(MethodsTest, ValuesWithoutSaveValuesAreDiscarded) {
  // The run sends 4 mA and then 0 mA, yet afterwards the kernel still holds 7.5. Values the method
  // assigned are dropped when it ends.
  Set("flow_analog_value", Variant::FromSingle(7.5f));
  Run("loop_test", "ok\nchoose 0\nok\nchoose End\nok\n");
  EXPECT_EQ(k.Value("flow_analog_value"), Variant::FromSingle(7.5f));
}

TEST_F(MethodsTest, ResetConfigurationChangedFlag) {
  // The refusal of command 38 is shown, and no local variables are published.
  auto t = Run("__TVX__ResetCCFMethod", "device 38 rc=7\n");
  EXPECT_TRUE(Has(t, "__TVX__ResetCCFMethod:show:Command 38: In write prot"));
  EXPECT_EQ(Sets("LocalVariables"), 0) << "no dialogs, no publication";
  // give_update_notice writes no transcript lines but still creates one method context.
  t = Run("give_update_notice", "");
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(Calls("CreateMethodContext"), 1);
}

// --- a method run inside another, and aborts --------------------------------------------

TEST_F(MethodsTest, AnAbortInsideAnAbortMethodIsIgnored) {
  // The user aborts at leave_fixed_current_mode's closing note: it still ends normally.
  Run("loop_test", "ok\nchoose 0\nok\nchoose End\nabort\n");
  // The abort at the closing note is ignored: the 0 mA command is still the last one sent.
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "leave_fixed_current_mode (abort)"}));
  EXPECT_EQ(device->sent.back(), "40 flow_analog_value=Single 0");
}

TEST_F(MethodsTest, AbortInAbortMethodBoundsTheRepetition) {
  // The 40 refusals with code 6 are more than the abort method will use. The count check below
  // therefore measures its own limit, not the script's length.
  std::string script = "ok\nchoose 0\nok\nchoose End\n";
  for (int i = 0; i < 40; ++i) script += "device 40 rc=6\n";
  // Prepending puts the accepting answer first in command 40's queue, so the 4 mA set succeeds and
  // every later attempt is refused.
  script = "device 40 rc=0\n" + script;
  Run("loop_test", script + "ok\n");
  const auto sends = std::count_if(device->sent.begin(), device->sent.end(),
                                   [](const std::string& s) { return s.rfind("40", 0) == 0; });
  // One accepted set plus 10 attempts to leave, e.g. 11 in all, leaving 30 queued refusals unused.
  EXPECT_EQ(sends, 1 + 10) << "one set, then a bounded number of attempts to leave";
}

TEST_F(MethodsTest, UnresolvedAnalogOutputReachesTheBuiltinsAsNothing) {
  // Only key 1 of dynamic_variables resolves, to flow_value. Any other lookup yields nothing,
  // which the test expects to reach the builtins as "!Nothing!" and to be reported in the
  // diagnostics.
  k.kernel()->SetLookupHook(
      [&](const std::string& c, const Variant& key) -> std::optional<Ptr<host::DDItem>> {
        if (c == "dynamic_variables" && key == Variant::FromInteger(1))
          return Ptr<host::DDItem>(k.Find("flow_value"));
        return std::nullopt;
      });
  Run("loop_test", "ok\nchoose 2\nenter 5\nok\nchoose End\nok\n");
  EXPECT_EQ(Calls("GetDevVarValue", Args{"\"Output\"", "Integer 0", "\"!Nothing!\""}), 1);
  EXPECT_EQ(Calls("ItemId", Args{"\"!Nothing!\""}), 1);
  const auto& diagnostics = k.model()->diagnostics()->lines();
  EXPECT_NE(
      std::find(diagnostics.begin(), diagnostics.end(),
                "00\\\\03\\\\0702\\\\CMN7_2.DDL:  73,103: reference must evaluate to collections"),
      diagnostics.end());
  // The lookup hook lives on the kernel, which Run does not rebuild, so it still applies to this
  // second run.
  Run("leave_fixed_current_mode", "ok\n");
  EXPECT_EQ(Calls("AssignFloat", Args{"\"!Nothing!\"", "Single 0"}), 1);
}

TEST_F(MethodsTest, EveryAbortCheckEndsThroughTheAbortMethodsRegisteredThen) {
  // Walk the abort checks of the two methods one by one.
  struct Case {
    const char* method;
    const char* script;
  };
  const Case cases[] = {
      {"dac_trim", "ok\nok\nok\nenter 4\nchoose 0\nok\nenter 20\nchoose 0\nok\nok\nok\n"},
      {"loop_test", "ok\nchoose 0\nok\nchoose 2\nenter 8\nok\nchoose 3\nok\nok\n"},
  };
  for (const Case& c : cases) {
    int walked = 0;
    // Walks check numbers upward and stops at the first one the method never reaches. Requiring
    // more than 8 walked ensures at least 9 checks were exercised per method.
    for (int check = 1; check < 60; ++check) {
      SCOPED_TRACE(std::string(c.method) + " check " + std::to_string(check));
      Run(c.method, c.script, check);
      // The abort methods registered when the abort hit, in registration order.
      std::vector<std::string> registered;
      bool hit = false;
      for (const TranscriptEntry& e : transcript) {
        // Only the outer method's own entries count, and the scan stops at the abort. `registered`
        // then holds the abort methods registered and not yet removed at that moment, in
        // registration order.
        if (e.method != c.method || e.in_abort) continue;
        if (e.kind == "abort" && e.text.rfind("aborted at check", 0) == 0) {
          hit = true;
          break;
        }
        if (e.kind == "abort_method" && e.text.rfind("registered ", 0) == 0)
          registered.push_back(e.text.substr(11));
        if (e.kind == "abort_method" && e.text.rfind("removed ", 0) == 0) {
          registered.erase(std::find(registered.begin(), registered.end(), e.text.substr(8)));
        }
      }
      if (!hit) break;  // the method made fewer checks
      ++walked;
      std::vector<std::string> expected = {c.method};
      // The expected starts are the method itself followed by each abort method still registered,
      // marked " (abort)".
      for (const auto& m : registered) expected.push_back(m + " (abort)");
      EXPECT_EQ(Started(), expected);
    }
    EXPECT_GT(walked, 8) << c.method;
  }
}

// --- failures the method must see -------------------------------------------------------

// A device that does not answer must never look like one that accepted: every
// repetition "until response code 0" repeats after a silence, and a method that
// stops on a refusal stops on a silence too.
TEST_F(MethodsTest, NoAnswerIsAFailureTheMethodSees) {
  struct Case {
    const char* name;
    const char* method;
    const char* script;
    long sends_40;          // commands 40 sent in all
    const char* last_send;  // the last request
    const char* shown;      // the response status shown for the silence
    bool device_failed;
  };
  // A silence while leaving is repeated, e.g. 2 sends of 0 mA. A silence to the first set or to a
  // trim counts as a device failure.
  const Case cases[] = {
      {"leave_fixed_current_mode repeats after a silence", "leave_fixed_current_mode",
       "device 40 none\nok\n", 2, "40 flow_analog_value=Single 0",
       "leave_fixed_current_mode:show:Command 40: no answer from the device", false},
      {"loop_test: the first 0 mA on leaving is not answered", "loop_test",
       "ok\nchoose 0\nok\nchoose End\nok\ndevice 40\ndevice 40 none\n", 3,
       "40 flow_analog_value=Single 0",
       "leave_fixed_current_mode:show:Command 40: no answer from the device", false},
      {"dac_trim: the 0 mA at the end is not answered", "dac_trim",
       "ok\nok\nok\nenter 4\nchoose 0\nok\nenter 20\nchoose 0\nok\n"
       "device 40\ndevice 40\ndevice 40 none\n",
       4, "40 flow_analog_value=Single 0",
       "leave_fixed_current_mode:show:Command 40: no answer from the device", false},
      {"loop_test: no answer to the first command 40 is a rejection", "loop_test",
       "ok\nchoose 0\ndevice 40 none\nok\n", 1, "40 flow_analog_value=Single 4",
       "loop_test:show:Command 40: no answer from the device", true},
      {"dac_trim: no answer to the zero trim ends it through the abort method", "dac_trim",
       "ok\nok\nok\nenter 4\ndevice 45 none\nok\n", 2, "40 flow_analog_value=Single 0",
       "dac_trim:show:Command 45: no answer from the device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = Run(c.method, c.script);
    EXPECT_EQ(Sent("40"), c.sends_40);
    ASSERT_FALSE(device->sent.empty());
    EXPECT_EQ(device->sent.back(), c.last_send);
    EXPECT_EQ(Lines(t, c.shown).size(), 1u);
    EXPECT_EQ(outcome.DeviceFailed(), c.device_failed);
    // The closing note comes after the last command, never before it was answered.
    std::size_t last_send = 0;
    std::size_t note = 0;
    // Keeps the index of the last command 40 sent and of the closing note, so the note can be
    // checked to come later.
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i].find(":send:command 40") != std::string::npos) last_send = i;
      if (t[i].find(":acknowledge:NOTE-Loop may be returned") != std::string::npos) note = i;
    }
    EXPECT_GT(note, last_send);
    EXPECT_EQ(user->problems(), std::vector<std::string>{});
    EXPECT_EQ(user->unused(), 0u);
  }
}

// The prompt after command 40 shows the current the device reported, not the
// one asked for; a reply the description cannot hold is a failure.
TEST_F(MethodsTest, FixedAtPromptShowsTheReportedCurrent) {
  // The device reports 4.25 mA for a request of 4. The prompt shows 4.25 and the kernel keeps it,
  // unlike values the method only assigned.
  auto t = Run("loop_test", "ok\nchoose 0\ndevice 40 data=40,88,00,00\nok\nchoose End\nok\n");
  EXPECT_EQ(Lines(t, "loop_test:acknowledge:Fld dev output is fixed at 4.25 mA").size(), 1u);
  EXPECT_EQ(device->sent.front(), "40 flow_analog_value=Single 4");
  EXPECT_EQ(k.Value("flow_analog_value"), Variant::FromSingle(4.25f))
      << "the kernel keeps what the device reported";

  // A reply too short for the description is refused: no prompt follows, and the run counts as a
  // device failure.
  t = Run("loop_test", "ok\nchoose 0\ndevice 40 data=40,88\nok\n");
  EXPECT_EQ(Lines(t, "loop_test:send:command 40:reply refused").size(), 1u);
  EXPECT_EQ(Lines(t, "loop_test:acknowledge:Fld dev output is fixed").size(), 0u);
  EXPECT_TRUE(outcome.DeviceFailed());
}

// A script can always end a run: at the next delay, at the next abort check,
// or by the run's time bound; the abort methods still run.
TEST_F(MethodsTest, ScriptedAbortsAndTheTimeBoundEndARefusingDevice) {
  struct Case {
    const char* name;
    const char* method;
    const char* script;
    int checks_until_time_is_up;  // 0: no bound
    std::vector<std::string> started;
    long sends_145;
    bool user_aborted;
    bool timed_out;
  };
  const Case cases[] = {
      {"abort delay ends the repetition", "leave_fixed_current_mode",
       "device 40 rc=6 always\nabort delay\n", 0, {"leave_fixed_current_mode"}, 0, true, false},
      {"abort check ends the repetition", "leave_fixed_current_mode",
       "device 40 rc=6 always\nabort check\n", 0, {"leave_fixed_current_mode"}, 0, true, false},
      {"the time bound ends the repetition", "leave_fixed_current_mode",
       "device 40 rc=6 always\n", 25, {"leave_fixed_current_mode"}, 0, false, true},
      {"a dialog before the delay takes the entry after abort delay", "reset_totalizer_method",
       "abort delay\nok\n", 0, {"reset_totalizer_method"}, 0, true, false},
      {"abort check after the warning runs the abort method", "dac_trim",
       "ok\nok\nabort check\nok\n", 0, {"dac_trim", "return_to_normal (abort)"}, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int checks = 0;
    // The bound counts its own calls through `checks` and reports time up on call number 25 in the
    // third case. The other cases install no bound.
    time_is_up = c.checks_until_time_is_up == 0
                     ? std::function<bool()>()
                     : [&checks, &c] { return ++checks >= c.checks_until_time_is_up; };
    const auto t = Run(c.method, c.script);
    EXPECT_EQ(Started(), c.started);
    EXPECT_EQ(Sent("145"), c.sends_145);
    EXPECT_EQ(outcome.user_aborted, c.user_aborted);
    EXPECT_EQ(outcome.timed_out, c.timed_out);
    // None of these runs reaches the closing note that follows a successful return to 4–20 mA.
    EXPECT_TRUE(Lines(t, std::string(c.method) + ":acknowledge:NOTE-Loop may").empty());
    EXPECT_EQ(user->problems(), std::vector<std::string>{});
    EXPECT_EQ(user->unused(), 0u);
  }
  // Drops the lambda, which holds references to `checks` and to a case of this test.
  time_is_up = nullptr;
}

// Not-a-number and infinity are no values a device can take, however spelt.
TEST_F(MethodsTest, ScriptsRefuseValuesThatAreNotFinite) {
  for (const char* spelling : {"nan", "NaN", "-nan", "inf", "-inf", "INF", "infinity"}) {
    SCOPED_TRACE(spelling);
    try {
      kernel::ParseScript(std::string("ok\nchoose 2\nenter ") + spelling + "\n");
      ADD_FAILURE() << "accepted";
    } catch (const kernel::ScriptError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("script line 3: '") + spelling +
                    "' is not a finite number a device can take");
    }
  }
  EXPECT_NO_THROW(kernel::ParseScript("enter 1e3\nenter -0.5\n"));
}

// After its bounded attempts as an abort method, leave_fixed_current_mode says
// the output may still be fixed, in every language, and the run records it.
TEST_F(MethodsTest, GivingUpIsSaidInEveryLanguage) {
  const std::map<std::string, std::string> closing = {
      {"en", "WARN-Output may be fixed: do not return loop to automatic"},
      {"fr", "ATTENTION- Sortie peut-être fixe: ne pas remettre en auto"},
      {"de", "WARNUNG-Ausgang ev. fest: Autom. Steuerg nicht einschalten"},
      {"kt", "WARN - koteinomama. o-tokonntoro-runi modosanaide"}};  // without .b. .e.
  for (const auto& [lang, text] : closing) {
    SCOPED_TRACE(lang);
    language = lang;
    // The first command 40 (4 mA) is answered normally. Every later one is refused with code 6, so
    // leaving never succeeds and the abort method gives up.
    Run("loop_test", "ok\nchoose 0\nok\nchoose 3\nok\ndevice 40\ndevice 40 rc=6 always\n");
    std::vector<std::string> acknowledged;
    bool gave_up = false;
    for (const TranscriptEntry& e : transcript) {
      if (e.method == "leave_fixed_current_mode" && e.kind == "acknowledge")
        acknowledged.push_back(e.text);
      gave_up = gave_up || e.kind == "gave_up";
    }
    // Exactly one acknowledge is expected from leave_fixed_current_mode, the warning, and no usual
    // closing note.
    EXPECT_EQ(acknowledged, std::vector<std::string>{text});
    EXPECT_TRUE(gave_up);
    EXPECT_TRUE(outcome.gave_up);
  }
  language = "en";
  // Answered at last: the usual note, nothing given up.
  Run("loop_test", "ok\nchoose 0\nok\nchoose 3\nok\ndevice 40\ndevice 40 rc=6\n");
  EXPECT_FALSE(outcome.gave_up);
  EXPECT_FALSE(outcome.DeviceFailed());
}

// A communication error is named as one, with its bits, never as a response code.
TEST_F(MethodsTest, CommunicationErrorsAreShownWithTheirBits) {
  // A status byte of 0xD0 must be reported as a communication error listing its bits. It is the
  // only shown line, and the run counts as a device failure.
  Run("loop_test", "ok\nchoose 0\ndevice 40 rc=0xD0\nok\n");
  std::vector<std::string> shown;
  for (const TranscriptEntry& e : transcript) {
    if (e.kind == "show") shown.push_back(e.text);
  }
  EXPECT_EQ(shown, std::vector<std::string>{"Command 40: communication error: Framing error, "
                                            "Vertical parity error (status byte 0xD0)"});
  EXPECT_TRUE(outcome.DeviceFailed());
}

// Entries a run never used are named, dialog answers by line, device answers by command.
TEST_F(MethodsTest, UnusedScriptEntriesAreReported) {
  Run("loop_test", "ok\nchoose End\nok\nok\ndevice 48 rc=0\ndevice 40 rc=3 always\n");
  EXPECT_EQ(user->Unused(), std::vector<std::string>{"script line 4: this entry was never used"});
  EXPECT_EQ(device->scripted.Unused(),
            std::vector<std::string>{"1 queued answer to command 48 never used"});
}

}  // namespace

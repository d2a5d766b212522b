// Method attributes, validity and the 13 bodies, run against a scripted user
// and device; checked through the run's transcript and the calls made.
#include "kernel/method_services.h"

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
  kernel::Exchange Send(host::Long command,
                        const std::function<Variant(const std::string&)>& value_of) override {
    std::string carried;
    for (const char* name : {"flow_analog_value", "variable_array_index", "flow_totalizer_reset",
                             "reset_batch_cycles", "analog_simulation_select"}) {
      const Variant v = value_of(name);
      if (!v.IsEmpty())
        carried +=
            std::string(carried.empty() ? "" : " ") + name + "=" + kernel::DescribeVariant(v);
    }
    sent.push_back(std::to_string(command) + (carried.empty() ? "" : " " + carried));
    return scripted.Send(command, value_of);
  }
  kernel::ScriptedDevice scripted;
  std::vector<std::string> sent;
};

class MethodsTest : public tvx::testing::ComponentTest {
 protected:
  // Runs `method` with `script` (answers and device answers); returns a
  // compact transcript: "method:kind:text-start[:answer]".
  std::vector<std::string> Run(const std::string& method, const std::string& script,
                               int abort_at = 0) {
    kernel::Script parsed = kernel::ParseScript(script);
    user = std::make_unique<kernel::ScriptedUser>(parsed.answers);
    device = std::make_unique<RecordingDevice>();
    device->scripted = kernel::ScriptedDevice(parsed.device);
    transcript.clear();
    kernel::MethodServices services;
    services.user = user.get();
    services.device = device.get();
    services.transcript = &transcript;
    services.abort_at_check = abort_at;
    kernel::AttachMethodServices(k, services);
    Record([&] { kernel::RunMethod(k, method); });
    std::vector<std::string> out;
    for (const TranscriptEntry& e : transcript) {
      if (e.kind == "start" || e.kind == "end") continue;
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
      if (e.kind == "start") out.push_back(e.text + (e.in_abort ? " (abort)" : ""));
    }
    return out;
  }
  bool Has(const std::vector<std::string>& t, const std::string& prefix) const {
    return std::any_of(t.begin(), t.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::unique_ptr<kernel::ScriptedUser> user;
  std::unique_ptr<RecordingDevice> device;
  std::vector<TranscriptEntry> transcript;
};

// --- attributes and validity ------------------------------------------------------

TEST_F(MethodsTest, AttributesAndValidity) {
  auto describe = [&](const std::string& name) {
    auto obj = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
    Record([&] {
      std::string n = name;
      Ptr<host::Method> o = obj;
      dd->ComputeMethodAttrs(k.kernel(), k.model(), n, o);
    });
    return obj;
  };
  auto validity = [&](const std::string& name, bool before) {
    auto obj = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
    obj->SetValidity(before);
    std::string n = name;
    Ptr<host::Method> o = obj;
    bool result = false;
    Record([&] { result = dd->ComputeMethodValidity(k.kernel(), k.model(), n, o); });
    return result;
  };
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
    EXPECT_EQ(Count(".Validity := True"), c.valid ? 2 : 1);
    EXPECT_EQ(describe(c.method)->validity(), c.valid);
  }
  EXPECT_FALSE(validity("loop_test", false)) << "the kernel's own validity stays";
  EXPECT_EQ(Count(".Validity := "), 0);

  auto header = describe("header_status_update");
  const auto& flags =
      std::dynamic_pointer_cast<kernel::KMethodClassSet>(header->classes())->flags();
  EXPECT_TRUE(flags[0]);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
  EXPECT_EQ(Count(".Flag("), 12) << "11 cleared, then one set";
}

// --- loop test ----------------------------------------------------------------------

TEST_F(MethodsTest, LoopTestEndAsFirstChoice) {
  const auto t = Run("loop_test", "ok\nchoose End\nok\n");
  EXPECT_TRUE(device->sent.empty());
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
  EXPECT_TRUE(Has(t, "return_to_normal:acknowledge:NOTE-Loop may be returned"));
}

TEST_F(MethodsTest, LoopTestFourMilliampsThenEnd) {
  const auto t = Run("loop_test", "ok\nchoose 0\nok\nchoose 3\nok\n");
  EXPECT_EQ(device->sent, (std::vector<std::string>{"40 flow_analog_value=Single 4",
                                                    "40 flow_analog_value=Single 0"}));
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "leave_fixed_current_mode (abort)"}));
  EXPECT_TRUE(Has(t, "loop_test:acknowledge:Fld dev output is fixed"));
  EXPECT_TRUE(Has(t, "leave_fixed_current_mode:delay:Returning fld dev"));
  EXPECT_TRUE(Has(t, "leave_fixed_current_mode:acknowledge:NOTE-Loop may"));
}

TEST_F(MethodsTest, LoopTestValueTooHighIsShownOnceAndAskedAgain) {
  const auto t = Run("loop_test", "ok\nchoose 1\ndevice 40 rc=3\nchoose End\nok\n");
  int shown = 0;
  for (const auto& l : t)
    shown += l.rfind("loop_test:show:Command 40: Value was too", 0) == 0 ? 1 : 0;
  EXPECT_EQ(shown, 1) << "3 is no reason to reject: the status is shown once";
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
}

TEST_F(MethodsTest, LoopTestRejectedCommandEndsThroughTheAbortMethod) {
  const auto t = Run("loop_test", "ok\nchoose 0\ndevice 40 rc=7\nok\n");
  EXPECT_TRUE(Has(t, "loop_test:show:Command 40: In write prot"));
  EXPECT_TRUE(Has(t, "loop_test:delay:Aborting method due to"));
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "return_to_normal (abort)"}));
}

TEST_F(MethodsTest, PromptShowsTheValueTheKernelHolds) {
  const auto t = Run("loop_test", "ok\nchoose 2\nenter 12.5\nok\nchoose End\nok\n");
  EXPECT_TRUE(Has(t, "loop_test:acknowledge:Fld dev output is fixed at 12.50 mA"));
}

// --- D/A trim ----------------------------------------------------------------------------

TEST_F(MethodsTest, DacTrimNoThenYesAtBothCurrents) {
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
  EXPECT_EQ(std::count_if(device->sent.begin(), device->sent.end(),
                          [](const std::string& s) { return s.rfind("46", 0) == 0; }),
            3);
  EXPECT_EQ(user->problems(), std::vector<std::string>{});
  EXPECT_EQ(user->unused(), 0u);
}

TEST_F(MethodsTest, DacTrimRejectedFirstCommandOnlyShowsTheNote) {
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
  Set("analog_simulation_select", L(5));
  auto t = Run("enter_exit_current_simulation", "ok\n");
  EXPECT_TRUE(Has(t, "enter_exit_current_simulation:acknowledge:About to Enter Simulati"));
  EXPECT_TRUE(Has(t, "enter_exit_current_simulation:delay:Simulation mode entered"));
  Set("freq_simulation_select", L(0));
  t = Run("enter_exit_frequency_simulation", "ok\n");
  EXPECT_TRUE(Has(t, "enter_exit_frequency_simulation:acknowledge:About to Exit Simulatio"));
  EXPECT_EQ(Count(".SendCommand(145)"), 1);
  EXPECT_EQ(Count(".Send(145"), 0);
}

// --- master reset and status methods -----------------------------------------------------

TEST_F(MethodsTest, MasterResetReportsEveryStatusBit) {
  const auto t = Run("flow_master_reset", "ok\ndevice 48 data=05,80,00,00\n");
  std::vector<std::string> shown;
  for (const auto& l : t) {
    if (l.rfind("flow_master_reset:show:", 0) == 0) shown.push_back(l.substr(23));
  }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].substr(0, 30), "xmtr_specific_status_0 bit 1: ");
  EXPECT_EQ(shown[1].substr(0, 30), "xmtr_specific_status_0 bit 4: ");
  EXPECT_EQ(shown[2].substr(0, 32), "xmtr_specific_status_1 bit 128: ");
  EXPECT_EQ(Count(".DisplayXmtrStatus(\"xmtr_specific_status_0\", 1)"), 1);
  EXPECT_EQ(Count(".DisplayXmtrStatus(\"xmtr_specific_status_0\", 4)"), 1);
  EXPECT_EQ(Count(".DisplayXmtrStatus(\"xmtr_specific_status_1\", 128)"), 1);
  EXPECT_FALSE(Has(t, "flow_master_reset:acknowledge:Master Reset OK"));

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
  const Case cases[] = {{0x40, 0, 0, 1}, {0x41, 0, 1, 0}, {0, 5, 1, 1}, {0x80, 5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_status);
    Set("device_status", L(c.device_status));
    Set("__TVX__LASTCOMMUNICATIONSTATUS", L(c.communication));
    Run("header_status_update", "");
    EXPECT_EQ(k.Value("header_status"), L(c.expected));
    EXPECT_EQ(k.Value("header_state"), L(c.expected));
    EXPECT_EQ(Count(".IntValue(\"__TVX__LASTCOMMUNICATIONSTATUS\")"), c.communication_reads);
  }
}

TEST_F(MethodsTest, ValuesWithoutSaveValuesAreDiscarded) {
  Set("flow_analog_value", Variant::FromSingle(7.5f));
  Run("loop_test", "ok\nchoose 0\nok\nchoose End\nok\n");
  EXPECT_EQ(k.Value("flow_analog_value"), Variant::FromSingle(7.5f));
}

TEST_F(MethodsTest, ResetConfigurationChangedFlag) {
  auto t = Run("__TVX__ResetCCFMethod", "device 38 rc=7\n");
  EXPECT_TRUE(Has(t, "__TVX__ResetCCFMethod:show:Command 38: In write prot"));
  EXPECT_EQ(Count(".LocalVariables := "), 0) << "no dialogs, no publication";
  t = Run("give_update_notice", "");
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(Count(".CreateMethodContext("), 1);
}

// --- the execution frame ----------------------------------------------------------------

TEST_F(MethodsTest, AnAbortInsideAnAbortMethodIsIgnored) {
  // The user aborts at leave_fixed_current_mode's closing note: it still ends normally.
  Run("loop_test", "ok\nchoose 0\nok\nchoose End\nabort\n");
  EXPECT_EQ(Started(), (std::vector<std::string>{"loop_test", "leave_fixed_current_mode (abort)"}));
  EXPECT_EQ(device->sent.back(), "40 flow_analog_value=Single 0");
}

TEST_F(MethodsTest, AbortInAbortMethodBoundsTheRepetition) {
  std::string script = "ok\nchoose 0\nok\nchoose End\n";
  for (int i = 0; i < 40; ++i) script += "device 40 rc=6\n";
  script = "device 40 rc=0\n" + script;
  Run("loop_test", script + "ok\n");
  const auto sends = std::count_if(device->sent.begin(), device->sent.end(),
                                   [](const std::string& s) { return s.rfind("40", 0) == 0; });
  EXPECT_EQ(sends, 1 + 10) << "one set, then a bounded number of attempts to leave";
}

TEST_F(MethodsTest, UnresolvedAnalogOutputReachesTheBuiltinsAsNothing) {
  k.kernel()->SetLookupHook(
      [&](const std::string& c, const Variant& key) -> std::optional<Ptr<host::DDItem>> {
        if (c == "dynamic_variables" && key == Variant::FromInteger(1))
          return Ptr<host::DDItem>(k.Find("flow_value"));
        return std::nullopt;
      });
  Run("loop_test", "ok\nchoose 2\nenter 5\nok\nchoose End\nok\n");
  EXPECT_EQ(Count(".GetDevVarValue(\"Output\", Integer 0, \"!Nothing!\")"), 1);
  EXPECT_EQ(Count(".ItemId(\"!Nothing!\")"), 1);
  const auto& diagnostics = k.model()->diagnostics()->lines();
  EXPECT_NE(
      std::find(diagnostics.begin(), diagnostics.end(),
                "00\\\\03\\\\0702\\\\CMN7_2.DDL:  73,103: reference must evaluate to collections"),
      diagnostics.end());
  Run("leave_fixed_current_mode", "ok\n");
  EXPECT_EQ(Count(".AssignFloat(\"!Nothing!\", Single 0)"), 1);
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
    for (int check = 1; check < 60; ++check) {
      SCOPED_TRACE(std::string(c.method) + " check " + std::to_string(check));
      Run(c.method, c.script, check);
      // The abort methods registered when the abort hit, in registration order.
      std::vector<std::string> registered;
      bool hit = false;
      for (const TranscriptEntry& e : transcript) {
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
      for (const auto& m : registered) expected.push_back(m + " (abort)");
      EXPECT_EQ(Started(), expected);
    }
    EXPECT_GT(walked, 8) << c.method;
  }
}

}  // namespace

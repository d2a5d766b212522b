// Conditions read every operand through the kernel at the moment they reach
// it, compare numerically (empty is 0), and carry a missing (null) value
// through And and Or with the three-valued rules.
#include "eval/condition.h"

#include "eval/evaluate.h"
#include "fixture.h"
#include "variables/conditions.h"

namespace {

using host::Variant;
using namespace tvx::variables;

// Fixture for evaluating conditions against the kernel and model that the component test sets up;
// its Set, Reads and entries helpers are what the tests below use to stage values and inspect
// calls.
class ConditionTest : public tvx::testing::ComponentTest {
 protected:
  // Evaluates `c` with a fresh Context over the fixture's kernel and model and returns whether it
  // holds.
  bool Holds(const tvx::eval::Condition& c) {
    bool result = false;
    // The result is captured by reference because the evaluation runs inside the callable handed
    // to Record, and the later Reads and entries checks look at the calls it made.
    Record([&] { result = tvx::eval::Holds(tvx::eval::Context{k.kernel(), k.model()}, c); });
    return result;
  }
};

// One table row: the variables to store before evaluating, by name, and whether `condition` is
// expected to hold.
struct Case {
  const char* name;
  const tvx::eval::Condition* condition;
  std::vector<std::pair<const char*, Variant>> values;
  bool holds;
};

TEST_F(ConditionTest, ThreeValuedRules) {
  const Variant empty;
  const Variant null = Variant::Null();
  const auto L = [](int v) { return Variant::FromLong(v); };
  // A condition whose result is null counts as not holding, so "true And null is null" expects
  // false, while "null makes the Not form true" expects true because the Not form inverts the null
  // result.
  const Case cases[] = {
      {"empty counts as 0", &kFrequencyMode, {{"freq_pulse_switch", empty}}, true},
      {"empty in the Not form", &kPulseMode, {{"freq_pulse_switch", empty}}, false},
      {"null makes the plain form false", &kFrequencyMode, {{"freq_pulse_switch", null}}, false},
      {"null makes the Not form true", &kPulseMode, {{"freq_pulse_switch", null}}, true},
      {"pulse", &kPulseMode, {{"freq_pulse_switch", L(1)}}, true},
      {"relay 1 flow direction", &kRelais1SwitchOn, {{"relais1_fct_select", L(5)}}, true},
      {"relay 1 limit", &kRelais1SwitchOn, {{"relais1_fct_select", L(6)}}, true},
      {"relay 1 off point at 5", &kRelais1SwitchOff, {{"relais1_fct_select", L(5)}}, false},
      {"relay 1 other", &kRelais1SwitchOn, {{"relais1_fct_select", L(3)}}, false},
      {"option word 3", &kEccOption, {{"system_options", L(3)}}, true},
      {"option word 2", &kEccOption, {{"system_options", L(2)}}, false},
      {"option word null", &kEccOption, {{"system_options", null}}, false},
      {"recovery with ECC on",
       &kEccRecoveryApplies,
       {{"system_options", L(5)}, {"ecc_function", L(1)}},
       true},
      {"recovery with ECC off",
       &kEccRecoveryApplies,
       {{"system_options", L(5)}, {"ecc_function", L(0)}},
       false},
      {"false And null is false",
       &kEccRecoveryApplies,
       {{"system_options", L(4)}, {"ecc_function", null}},
       false},
      {"true And null is null",
       &kEccRecoveryApplies,
       {{"system_options", L(1)}, {"ecc_function", null}},
       false},
      {"revision at the bound", &kAmplifierModeAvailable, {{"amp_sw_rev", L(30100)}}, true},
      {"revision below", &kAmplifierModeAvailable, {{"amp_sw_rev", L(30099)}}, false},
      {"revision as a double",
       &kAmplifierModeAvailable,
       {{"amp_sw_rev", Variant::FromDouble(30100.0)}},
       true},
      {"US pulse unit", &kUsUnits, {{"flow_units", L(17)}, {"pulse_output_units", L(40)}}, true},
      {"no US unit", &kUsUnits, {{"flow_units", L(17)}, {"pulse_output_units", L(41)}}, false},
      {"null Or true is true",
       &kUsUnits,
       {{"flow_units", null}, {"pulse_output_units", L(244)}},
       true},
      {"null Or false is null",
       &kUsUnits,
       {{"flow_units", null}, {"pulse_output_units", L(41)}},
       false},
      {"US flow unit", &kUsUnits, {{"flow_units", L(235)}, {"pulse_output_units", L(41)}}, true},
      {"batching off", &kBatching, {{"assign_batch_variable", L(0)}}, false},
      {"batching null", &kBatching, {{"assign_batch_variable", null}}, false},
      {"self check while batching null", &kNotBatching, {{"assign_batch_variable", null}}, true},
      {"service code as a string",
       &kServiceCode,
       {{"code_entry", Variant::FromString("6027")}},
       true},
      {"service code as an integer",
       &kServiceCode,
       {{"code_entry", Variant::FromInteger(6027)}},
       true},
      {"customer code", &kServiceCode, {{"code_entry", L(1234)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored values are cleared between rows, so a variable this row does not set starts empty
    // rather than keeping an earlier row's value.
    k.shared()->values.Clear();
    for (const auto& [name, value] : c.values) Set(name, value);
    EXPECT_EQ(Holds(*c.condition), c.holds);
  }
}

// Holds is evaluated once here, so the read counts and the trace checks cover that one evaluation.
TEST_F(ConditionTest, EveryOccurrenceIsReadAtTheMomentItIsReached) {
  Set("flow_units", L(16));  // the first comparison is already true
  EXPECT_TRUE(Holds(kUsUnits));
  // kUsUnits reads flow_units in 7 comparisons and pulse_output_units in 3, matching its 10 reads;
  // all 7 happen even though the first is already true.
  EXPECT_EQ(Reads("flow_units"), 7) << "no short circuit";
  EXPECT_EQ(Reads("pulse_output_units"), 3);
  // Each read is a new ItemRef, a GetVariable and a Value, in order.
  using Kind = kernel::TraceEntry::Kind;
  // The first read of flow_units yields four trace entries: a new ItemRef, its Init, GetVariable
  // on it, and the Value that was read.
  ASSERT_GE(entries().size(), 4u);
  const auto& made = entries()[0];
  EXPECT_EQ(made.kind, Kind::kNew);
  EXPECT_EQ(made.object.rfind("ItemRef#", 0), 0u) << made.object;
  EXPECT_EQ(entries()[1].kind, Kind::kCall);
  EXPECT_EQ(entries()[1].object, made.object);
  EXPECT_EQ(entries()[1].member, "Init");
  EXPECT_EQ(entries()[1].args, (Args{kernel::Quote("flow_units"), "0"}));
  EXPECT_EQ(entries()[2].kind, Kind::kCall);
  EXPECT_EQ(entries()[2].member, "GetVariable");
  EXPECT_EQ(entries()[2].args, Args{made.object});
  EXPECT_EQ(entries()[3].kind, Kind::kGet);
  EXPECT_EQ(entries()[3].member, "Value");
  // "Long 16" is the value stored by Set above.
  EXPECT_EQ(entries()[3].value, "Long 16");

  // Only the read counts below matter here, so the result is not checked.
  EXPECT_TRUE(Holds(kEccRecoveryApplies) || true);
  // Each operand of the And is read exactly once.
  EXPECT_EQ(Reads("system_options"), 1);
  EXPECT_EQ(Reads("ecc_function"), 1);
}

TEST_F(ConditionTest, AValueThatCannotBeReadEndsTheCallWithAnError) {
  // A condition over a variable the model does not know still builds, so the failure only appears
  // when Holds reads the variable.
  constexpr tvx::eval::Condition kUnknown = tvx::eval::When("no_such_variable = 0");
  EXPECT_THROW(Holds(kUnknown), host::KernelError);
  Set("freq_pulse_switch", Variant::FromString("pulse"));
  // A string that is not a number cannot be compared numerically, unlike "6027" in the service
  // code row, so the read ends in a KernelError.
  EXPECT_THROW(Holds(kFrequencyMode), host::KernelError);
}

TEST(ConditionParseTest, StructureFollowsTheWrittenRule) {
  using tvx::eval::NodeOp;
  // 39 nodes: 10 reads, 10 constants, 10 comparisons and 9 Or joining them.
  static_assert(kUsUnits.size() == 39);  // 10 reads, 10 constants, 10 comparisons, 9 Or
  static_assert(kPulseMode.negated() && !kFrequencyMode.negated());
  static_assert(kEccRecoveryApplies.node(kEccRecoveryApplies.root()).op == NodeOp::And);
  // Or chains group from the left: the root's right operand is the last comparison.
  constexpr const auto& root = kUsUnits.node(kUsUnits.root());
  static_assert(root.op == NodeOp::Or);
  // root.rhs is the last comparison; its lhs is the read, which names pulse_output_units.
  static_assert(kUsUnits.node(kUsUnits.node(root.rhs).lhs).variable == "pulse_output_units");
  SUCCEED();
}

}  // namespace

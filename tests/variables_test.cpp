// The variables as the kernel sees them after ComputeVarAttrs and
// ComputeVarValidity: tables, types, entries, conditional attributes.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "component/catalogue.h"
#include "fixture.h"
#include "kernel/describe.h"
#include "kernel/language.h"

namespace {

using host::Variant;
using kernel::KBitEnumValue;
using kernel::KEnumValue;
using kernel::KOutputClass;
using kernel::KOutputClassList;
using kernel::KStatusClassSet;
using kernel::KVariable;
using kernel::KVariableClassSet;
using tvx::testing::Entries;
using tvx::testing::EntryValues;
using tvx::testing::TypeOf;

// Fixture over the component test harness, adding readers for the class flags and handling bits of
// a described variable.
class VariablesTest : public tvx::testing::ComponentTest {
 protected:
  // Returns the indices of the set flags among the 13 in the variable's class set. For example,
  // table variables give {12}.
  std::vector<int> Classes(const KVariable& v) {
    std::vector<int> out;
    const auto& flags = std::dynamic_pointer_cast<KVariableClassSet>(v.classes())->flags();
    for (int i = 0; i < 13; ++i) {
      if (flags[static_cast<std::size_t>(i)]) out.push_back(i);
    }
    return out;
  }
  // "R", "W", "RW", "" (no access) or "-" (no handling call).
  std::string Handling(const KVariable& v) {
    if (!v.handling_set()) return "-";
    return std::string(v.handling()[1] ? "R" : "") + (v.handling()[0] ? "W" : "");
  }
};

// --- standard tables --------------------------------------------------------

TEST_F(VariablesTest, UnitsTableListsItsCodesInTheirOrder) {
  // The table keeps its own order, not numeric order: it starts 32 to 35 and then 1, and it ends
  // at 253.
  const std::vector<host::Long> expected = {
      32,  33,  34,  35,  1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12, 13,
      14,  237, 238, 239, 15,  16,  17,  18,  19,  22,  23,  24,  25,  26,  27,  28, 29,
      30,  31,  121, 122, 123, 130, 131, 132, 133, 134, 135, 136, 137, 138, 235, 20, 21,
      120, 40,  41,  42,  43,  46,  110, 111, 112, 113, 124, 166, 167, 168, 236, 44, 45,
      47,  48,  49,  50,  51,  52,  53,  60,  61,  62,  63,  64,  65,  125, 70,  71, 72,
      73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88, 90,
      91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 102, 103, 104, 54,  55,  36, 58,
      39,  37,  89,  126, 128, 164, 165, 162, 127, 129, 140, 141, 142, 38,  56,  57, 59,
      101, 105, 106, 107, 108, 109, 139, 150, 151, 152, 153, 160, 250, 251, 252, 253};
  auto units = Describe("units_code");
  EXPECT_EQ(EntryValues(*units), expected);
  EXPECT_EQ(TypeOf(*units).highest_value(), 253);
  // Absent codes are not found.
  for (host::Long absent :
       {0, 66, 69, 114, 119, 143, 149, 154, 159, 161, 163, 169, 200, 234, 240, 249, 254, 255}) {
    EXPECT_EQ(TypeOf(*units).EnumValue(absent), nullptr) << absent;
  }
}

// Each description is the English symbol followed by '|'-separated translations, and each help is
// the full English name followed by translations. Both English parts must match the tab-separated
// reference list.
TEST_F(VariablesTest, UnitTextsAgreeWithTheReferenceCodeList) {
  // Symbol (English description) and full name (English help) per code.
  std::ifstream in(std::string(TVX_SOURCE_DIR) + "/data/reference/hart-unit-codes.tsv");
  ASSERT_TRUE(in) << "reference list missing";
  std::string line;
  std::getline(in, line);  // header
  std::map<host::Long, std::pair<std::string, std::string>> reference;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, symbol, name;
    std::getline(fields, code, '\t');
    std::getline(fields, symbol, '\t');
    std::getline(fields, name, '\t');
    // std::stol throws on a non-numeric code column, which fails the test at the bad line.
    reference[std::stol(code)] = {symbol, name};
  }
  auto units = Describe("units_code");
  auto type = std::dynamic_pointer_cast<kernel::KVariableType>(units->type());
  // Equal counts, together with the per-entry lookups below, tie the table to the list both ways.
  ASSERT_EQ(type->enum_values().size(), reference.size());
  for (const auto& [value, e] : type->enum_values()) {
    auto entry = std::dynamic_pointer_cast<KEnumValue>(e);
    // The English text is everything before the first '|', or the whole string if there is none.
    const std::string english = entry->description().substr(0, entry->description().find('|'));
    EXPECT_EQ(english, reference[value].first) << value;
    const std::string help = entry->help().value_or("");
    // Code 151 and the codes from 250 up carry no help at all.
    if (value == 151 || value >= 250) {
      EXPECT_EQ(help, "") << value;
    } else {
      EXPECT_EQ(help.substr(0, help.find('|')), reference[value].second) << value;
    }
    // Every unit description carries a kt translation.
    EXPECT_NE(entry->description().find("|kt|"), std::string::npos) << value;
  }
}

// 86 company entries with code 79 absent. Entry 16 is code 17, so the list is not one entry per
// code from 1.
TEST_F(VariablesTest, CompanyTable) {
  auto companies = Describe("company_identification_code");
  const auto entries = Entries(*companies);
  ASSERT_EQ(entries.size(), 86u);
  std::set<host::Long> values;
  for (const auto& [value, text] : entries) values.insert(value);
  EXPECT_EQ(values.count(79), 0u);
  EXPECT_EQ(Entries(*companies)[16],
            (std::pair<host::Long, std::string>{17, "Tarvenholt|kt|.b.Tarvenholt.e."}));
  EXPECT_EQ(entries.back().second, "Spcl|fr|Spécial|de|Sonder|kt|supesyaru");
}

// The first 16 catalogue names are the table variables. Each has no label, help or handling, only
// class 12, and a one-byte type of kind 4. The bound check makes sure a Classes entry exists
// before the Type-before-Classes order is compared.
TEST_F(VariablesTest, TableVariablesWriteTypeBeforeClassesAndNothingElse) {
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string name(tvx::component::kVariableNames[i]);
    SCOPED_TRACE(name);
    auto v = Describe(name);
    EXPECT_FALSE(v->label());
    EXPECT_FALSE(v->help());
    EXPECT_EQ(Handling(*v), "-");
    EXPECT_EQ(Classes(*v), std::vector<int>{12});
    EXPECT_EQ(TypeOf(*v).kind(), 4);
    EXPECT_EQ(TypeOf(*v).size(), 1);
    ASSERT_LT(FirstOn(v->Label(), "Classes"), entries().size());
    EXPECT_LT(FirstOn(v->Label(), "Type"), FirstOn(v->Label(), "Classes"));
  }
}

// --- the record pattern, over every variable ---------------------------------

TEST_F(VariablesTest, KindCountsOverTheWholeCatalogue) {
  // Counts each catalogue variable's type kind. The totals add up to 141 (30 + 15 + 10 + 72 + 7 +
  // 1 + 5 + 1), one per variable.
  std::map<host::Long, int> kinds;
  for (std::string_view name : tvx::component::kVariableNames) {
    auto v = Describe(std::string(name));
    ASSERT_TRUE(TypeOf(*v).kind()) << name << " has no type kind";
    kinds[*TypeOf(*v).kind()]++;
  }
  EXPECT_EQ(kinds, (std::map<host::Long, int>{
                       {0, 30}, {2, 15}, {3, 10}, {4, 72}, {5, 7}, {6, 1}, {8, 5}, {11, 1}}));
}

TEST_F(VariablesTest, EveryBuilderFollowsThePattern) {
  // Marker strings that must not appear in any text a variable carries.
  static const std::regex kPlaceholder("TODO|TBD|FIXME|\\?\\?\\?|\\.\\.\\.|…");
  for (std::string_view n : tvx::component::kVariableNames) {
    const std::string name(n);
    SCOPED_TRACE(name);
    auto v = Describe(name);
    std::vector<std::string> own;  // the calls on the variable and its class set
    std::string class_set;
    // Learns the class set object's label from the Get of Classes that returned a value, so its
    // Flag calls can be picked out of the trace. A later such Get replaces an earlier one.
    for (const auto& e : entries()) {
      if (e.kind == kernel::TraceEntry::Kind::kGet && e.object == v->Label() &&
          e.member == "Classes" && e.value) {
        class_set = *e.value;
      }
    }
    // Class flags: all 13 cleared in order before any is set.
    std::vector<const kernel::TraceEntry*> flags;
    for (const auto& e : entries()) {
      if (!class_set.empty() && e.kind == kernel::TraceEntry::Kind::kSet && e.object == class_set &&
          e.member == "Flag") {
        flags.push_back(&e);
      }
    }
    ASSERT_GE(flags.size(), 13u);
    // The first 13 Flag calls clear indices 0 to 12 in order. Every Flag call after them may only
    // set a flag.
    for (int i = 0; i <= 12; ++i) {
      const auto& flag = *flags[static_cast<std::size_t>(i)];
      EXPECT_EQ(flag.index, i) << flag.Text();
      EXPECT_EQ(flag.value, "False") << flag.Text();
    }
    for (std::size_t i = 13; i < flags.size(); ++i) {
      EXPECT_EQ(flags[i]->value, "True") << flags[i]->Text();
    }

    const host::Long kind = *TypeOf(*v).kind();
    // Exactly one Set of Type with a fresh VariableType object marks a replaced descriptor. Kinds
    // 0 and 2 must do this and no other kind may.
    const bool replaces = Matching([&](const kernel::TraceEntry& e) {
      return e.kind == kernel::TraceEntry::Kind::kSet && e.object == v->Label() &&
             e.member == "Type" && e.value->rfind("VariableType#", 0) == 0;
    }) == 1;
    EXPECT_EQ(replaces, kind == 0 || kind == 2) << "kinds 0 and 2 replace the type descriptor";
    if (kind == 0 || kind == 2 || kind == 3) {
      // Defaults first, in this order, before any own format or limit.
      const std::string t = kernel::DescribeObject(v->type().get());
      std::vector<const kernel::TraceEntry*> on_type;
      for (const auto& e : entries()) {
        if (e.object == t && e.kind != kernel::TraceEntry::Kind::kNew) on_type.push_back(&e);
      }
      // Kind 0's type gets one call (Kind) before the defaults, and kinds 2 and 3 get two (Kind
      // and Size). For kind 2 the defaults therefore start at on_type[2].
      const std::size_t base = kind == 0 ? 1 : 2;  // Kind, then Size for kinds 2 and 3
      ASSERT_GE(on_type.size(), base + 4);
      const std::pair<const char*, const char*> kDefaults[] = {{"ScalingFactor", "Integer 1"},
                                                               {"DisplayFormat", "\"%G\""},
                                                               {"EditFormat", "\"%G\""},
                                                               {"ArithmeticFlag", "0"}};
      for (std::size_t i = 0; i < 4; ++i) {
        const kernel::TraceEntry& e = *on_type[base + i];
        EXPECT_EQ(e.kind, kernel::TraceEntry::Kind::kSet) << e.Text();
        EXPECT_EQ(e.member, kDefaults[i].first) << e.Text();
        EXPECT_EQ(e.value, kDefaults[i].second) << e.Text();
      }
    }
    // For kind 5 the highest bit must equal the largest bit key. With no bits, largest stays 0.
    if (kind == 5) {
      host::Long largest = 0;
      for (const auto& [bit, e] : TypeOf(*v).bit_enum_values()) largest = std::max(largest, bit);
      EXPECT_EQ(TypeOf(*v).highest_bit(), largest);
    }
    // No placeholder in any text the variable carries.
    const std::string text = kernel::ItemToJson(*v).dump();
    EXPECT_FALSE(std::regex_search(text, kPlaceholder)) << text;
  }
}

TEST_F(VariablesTest, HandlingAsTheTablesGiveIt) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"response_code", "-"},
      {"comm_status", "-"},
      {"device_status", "R"},
      {"manufacturer_id", "R"},
      {"device_type", "R"},
      {"polling_address", "W"},
      {"tag", "-"},
      {"message", "-"},
      {"descriptor", "-"},
      {"date", "-"},
      {"final_assembly_number", "-"},
      {"response_preambles", "W"},
      {"burst_command_number", "W"},
      {"burst_mode_select", "W"},
      {"flow_totalizer_reset", "W"},
      {"reset_batch_cycles", "W"},
      {"flow_value", "R"},
      {"flow_percent_range", "-"},
      {"unit_Hz", "-"},
      {"unit_none", "R"},
      {"transfer_function", "R"},
  };
  for (const auto& [name, handling] : cases) {
    EXPECT_EQ(Handling(*Describe(name)), handling) << name;
  }
}

// Three of these set Handling after Classes, while polling_address sets it before. The bound check
// makes sure a Handling entry exists.
TEST_F(VariablesTest, HandlingAfterClassesWhereTheDescriptionSaysSo) {
  for (const char* name :
       {"response_preambles", "burst_command_number", "burst_mode_select", "polling_address"}) {
    SCOPED_TRACE(name);
    auto v = Describe(name);
    const bool after = std::string(name) != "polling_address";
    ASSERT_LT(FirstOn(v->Label(), "Handling"), entries().size());
    EXPECT_EQ(FirstOn(v->Label(), "Classes") < FirstOn(v->Label(), "Handling"), after);
  }
}

// --- single-variable edge cases ----------------------------------------------

TEST_F(VariablesTest, FloatFormatsAndLimits) {
  // The display format is the variable's own .5g while the edit format keeps the %G default.
  auto pv = Describe("flow_value");
  EXPECT_EQ(TypeOf(*pv).display_format(), ".5g");
  EXPECT_EQ(TypeOf(*pv).edit_format(), "%G");
  EXPECT_EQ(pv->label(), "PV|fr|VP|de|PV|kt|.b.PV.e.");

  // Two calls on one object leave one descriptor with one set of limits.
  auto damping = std::dynamic_pointer_cast<KVariable>(k.factory().NewVariable());
  for (int i = 0; i < 2; ++i) {
    std::string n = "flow_damping_value";
    host::Ptr<host::Variable> o = damping;
    dd->ComputeVarAttrs(k.kernel(), k.model(), n, o);
  }
  EXPECT_EQ(TypeOf(*damping).min_values().size(), 1u);
  EXPECT_EQ(TypeOf(*damping).min_values().at(0), Variant::FromDouble(0.01));
  EXPECT_EQ(TypeOf(*damping).max_values().at(0), Variant::FromInteger(100));

  // 16777215 is 2^24 - 1, the largest value of three unsigned bytes.
  EXPECT_EQ(TypeOf(*Describe("final_assembly_number")).max_values().at(0),
            Variant::FromLong(16777215));
  EXPECT_EQ(TypeOf(*Describe("code_entry")).min_values().at(0), Variant::FromInteger(-1));
  EXPECT_EQ(TypeOf(*Describe("sensor_pipe_zero")).min_values().at(0), Variant::FromInteger(-1000));
  EXPECT_EQ(TypeOf(*Describe("max_pulse_width")).min_values().at(0), Variant::FromDouble(0.05));
}

// An overflow of 0 or an empty Variant gives "Tot", while 3 or a Null value gives "Tot >". In
// every case Label is first set to "" exactly once.
TEST_F(VariablesTest, TotalizerLabelFollowsTheOverflowCounter) {
  for (const auto& [overflow, label] : std::vector<std::pair<Variant, std::string>>{
           {L(0), "Tot"}, {L(3), "Tot >"}, {Variant(), "Tot"}, {Variant::Null(), "Tot >"}}) {
    Set("totalizer_overflow", overflow);
    auto v = Describe("flow_totalisator");
    EXPECT_EQ(v->label(), label);
    EXPECT_EQ(Sets("Label", "\"\"", v->Label()), 1) << "the label is cleared first";
  }
}

// flow_units has 17 entries. The 14 below 241 are copied from units_code, and the table is read
// once per copied entry (17 - 3 = 14). Codes 241 to 243 carry their own texts.
TEST_F(VariablesTest, CopiedDescriptionsComeFromTheTableAtTheTimeOfTheCall) {
  auto units = Describe("units_code");
  auto flow_units = Describe("flow_units");
  EXPECT_EQ(EntryValues(*flow_units),
            (std::vector<host::Long>{24, 17, 138, 241, 242, 28, 131, 19, 16, 136, 235, 23, 133, 134,
                                     135, 26, 243}));
  EXPECT_EQ(Reads("units_code"), 14) << "the table is looked up afresh for every copied entry";
  auto units_type = std::dynamic_pointer_cast<kernel::KVariableType>(units->type());
  for (const auto& [value, text] : Entries(*flow_units)) {
    auto e = std::dynamic_pointer_cast<KEnumValue>(TypeOf(*flow_units).EnumValue(value));
    if (value >= 241) {
      EXPECT_EQ(text, value == 241 ? "hl/min" : value == 242 ? "hl/h" : "cc/min");
    } else {
      // A copied entry takes the table's description but an empty help.
      EXPECT_EQ(text,
                std::dynamic_pointer_cast<KEnumValue>(units_type->EnumValue(value))->description());
      EXPECT_EQ(e->help(), "");
    }
  }
  // The copy follows the table object as the kernel holds it now.
  auto registered_units = std::dynamic_pointer_cast<KVariable>(k.Find("units_code"));
  TypeOf(*registered_units).EnumValue(24)->SetDescription("litre per second");
  EXPECT_EQ(Entries(*Describe("flow_units"))[0].second, "litre per second");

  // The two pulse-unit variables keep different spacing in their own texts.
  EXPECT_EQ(Entries(*Describe("pulse_output_units"))[5].second, "* 1000 gal");
  EXPECT_EQ(Entries(*Describe("pulse_output_unit_selected"))[5].second, "*1000 gal");
  EXPECT_EQ(EntryValues(*Describe("private_label_distributor")).size(), 79u);
}

// Every device_status bit has its action and functional class set to false and a status class set
// with an output class list. Bits up to 8 have no status flags and one output class; bits above 8
// have an empty list.
TEST_F(VariablesTest, StatusBits) {
  auto device_status = Describe("device_status");
  int fixed_mode_classes = 0;
  for (const auto& [bit, e] : TypeOf(*device_status).bit_enum_values()) {
    auto entry = std::dynamic_pointer_cast<KBitEnumValue>(e);
    EXPECT_TRUE(entry->action_set() && !entry->action());
    EXPECT_TRUE(entry->functional_class_set() && !entry->functional_class());
    auto status = std::dynamic_pointer_cast<KStatusClassSet>(entry->status_classes());
    ASSERT_TRUE(status) << bit;
    auto outputs = std::dynamic_pointer_cast<KOutputClassList>(status->output_classes());
    ASSERT_TRUE(outputs) << "a bit with status classes always has an output class list";
    if (bit <= 8) {
      EXPECT_EQ(std::count(status->flags().begin(), status->flags().end(), true), 0) << bit;
      ASSERT_EQ(outputs->classes().size(), 1u) << bit;
      auto oc = std::dynamic_pointer_cast<KOutputClass>(outputs->classes()[0]);
      // Only bit 8 has the first output flag, so the count must end at 1. The other bits up to 8
      // have the second flag. The target is 0 for bits up to 2 and 2 above.
      fixed_mode_classes += oc->flags()[0] ? 1 : 0;
      EXPECT_EQ(oc->flags()[0], bit == 8);
      EXPECT_EQ(oc->flags()[1], bit != 8);
      EXPECT_EQ(oc->target(), bit <= 2 ? 0 : 2);
    } else {
      EXPECT_TRUE(outputs->classes().empty()) << bit;
    }
  }
  EXPECT_EQ(fixed_mode_classes, 1);
  ASSERT_TRUE(device_status->post_read_actions());

  // device_flags bits have their status classes set, but set to null.
  auto device_flags = Describe("device_flags");
  for (const auto& [bit, e] : TypeOf(*device_flags).bit_enum_values()) {
    auto entry = std::dynamic_pointer_cast<KBitEnumValue>(e);
    EXPECT_TRUE(entry->status_classes_set());
    EXPECT_EQ(entry->status_classes(), nullptr) << bit;
  }
  std::vector<host::Long> comm_bits;
  auto comm_status = Describe("comm_status");
  // comm_status has exactly the bits 2, 8, 16, 32 and 64.
  for (const auto& [bit, e] : TypeOf(*comm_status).bit_enum_values()) comm_bits.push_back(bit);
  EXPECT_EQ(comm_bits, (std::vector<host::Long>{2, 8, 16, 32, 64}));
}

// current_range 3 adds entry 7 and 1 adds entry 8, while 2 or Null adds neither. The highest value
// stays 15 in every case.
TEST_F(VariablesTest, ConditionalEntries) {
  struct Case {
    const char* variable;
    std::vector<std::pair<const char*, Variant>> values;
    std::vector<host::Long> entries;
  };
  const Case cases[] = {
      {"analog_simulation_select", {{"current_range", L(3)}}, {0, 2, 3, 5, 6, 7}},
      {"analog_simulation_select", {{"current_range", L(1)}}, {0, 2, 3, 5, 6, 8}},
      {"analog_simulation_select", {{"current_range", L(2)}}, {0, 2, 3, 5, 6}},
      {"analog_simulation_select", {{"current_range", Variant::Null()}}, {0, 2, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // Clearing the shared values makes each row start from only the values it sets.
    k.shared()->values.Clear();
    for (const auto& [n, v] : c.values) Set(n, v);
    auto v = Describe(c.variable);
    EXPECT_EQ(EntryValues(*v), c.entries);
    EXPECT_EQ(TypeOf(*v).highest_value(), 15);
  }
}

// Bits 0, 1 and 2 of combination switch the empty-pipe, range and batch functions. For example, 5
// gives relay 1 {0, 1, 2, 4, 5, 6} and relay 2 {1, 4, 5, 6}.
TEST_F(VariablesTest, RelayFunctionsUnderEveryCombination) {
  // Entries follow from the three configured functions; highest stays fixed.
  for (int combination = 0; combination < 8; ++combination) {
    const bool epd = combination & 1;
    const bool range = combination & 2;
    const bool batch = combination & 4;
    SCOPED_TRACE(combination);
    Set("empty_pipe_control", L(epd ? 2 : 0));
    Set("flow_range_switch", L(range ? 1 : 0));
    Set("assign_batch_variable", L(batch ? 1 : 0));
    std::vector<host::Long> relay1 = {0};
    std::vector<host::Long> relay2;
    if (epd) {
      relay1.insert(relay1.end(), {1, 2});
      relay2.push_back(1);
    }
    if (range) {
      relay1.push_back(3);
      relay2.push_back(3);
    }
    if (batch) {
      relay1.push_back(4);
      relay2.push_back(4);
    }
    relay1.insert(relay1.end(), {5, 6});
    relay2.insert(relay2.end(), {5, 6});
    auto r1 = Describe("relais1_fct_select");
    EXPECT_EQ(EntryValues(*r1), relay1);
    // Three reads in all across the three settings for relay 1's describe.
    EXPECT_EQ(
        Reads("empty_pipe_control") + Reads("flow_range_switch") + Reads("assign_batch_variable"),
        3);
    EXPECT_EQ(TypeOf(*r1).highest_value(), 15);
    auto r2 = Describe("relais2_fct_select");
    EXPECT_EQ(EntryValues(*r2), relay2);
    EXPECT_EQ(TypeOf(*r2).highest_value(), 14);
  }
}

// Only code 6027 opens these nine sensor variables for writing; -1, 1234 and an empty Variant
// leave them read-only. Each describe reads code_entry once and clears the write bit exactly once.
TEST_F(VariablesTest, ServiceCodeOpensTheSensorParameters) {
  const char* gated[] = {"flow_tube_diameter",       "sensor_pipe_zero",
                         "sensor_calf_negative",     "sensor_calf_positive",
                         "act_sampling_rate",        "max_sampling_rate",
                         "sensor_ecc_polarity",      "sensor_empty_pipe_electrode",
                         "flow_sensor_serial_number"};
  for (const auto& [code, access] : std::vector<std::pair<Variant, std::string>>{
           {L(-1), "R"}, {L(6027), "RW"}, {L(1234), "R"}, {Variant(), "R"}}) {
    Set("code_entry", code);
    for (const char* name : gated) {
      auto v = Describe(name);
      EXPECT_EQ(Handling(*v), access) << name << " with code " << kernel::DescribeVariant(code);
      EXPECT_EQ(Reads("code_entry"), 1) << name;
      EXPECT_EQ(Matching([&](const kernel::TraceEntry& e) {
        return e.object == v->Label() && e.member == "Handling" && e.index == 0 &&
               e.value == "False";
      }), 1) << name << " clears first";
    }
  }
  // The serial number's handling comes after its type block.
  auto serial = Describe("flow_sensor_serial_number");
  ASSERT_LT(LastOn(serial->Label(), "Handling"), entries().size());
  EXPECT_GT(LastOn(serial->Label(), "Handling"), LastOn(serial->Label(), "Type"));
}

TEST_F(VariablesTest, LineSizeFollowsTheLengthUnit) {
  struct Case {
    host::Long unit;
    const char* display;
    const char* edit;
    Variant min;
    Variant max;
  };
  // Unit 49 gives whole-number formats and limits 2 to 2000. Unit 47 gives four decimals and
  // limits 0.08333 to 78.
  const Case cases[] = {
      {49, ".0f", "4.0f", Variant::FromInteger(2), Variant::FromInteger(2000)},
      {47, ".4f", "7.4f", Variant::FromDouble(0.08333), Variant::FromInteger(78)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Set("length_units", L(c.unit));
    auto v = Describe("flow_tube_diameter");
    EXPECT_EQ(TypeOf(*v).display_format(), c.display);
    EXPECT_EQ(TypeOf(*v).edit_format(), c.edit);
    EXPECT_EQ(TypeOf(*v).min_values().at(0), c.min);
    EXPECT_EQ(TypeOf(*v).max_values().at(0), c.max);
    // length_units is read four times per describe, one for each of the two formats and two
    // limits.
    EXPECT_EQ(Reads("length_units"), 4);
  }
}

// The upper limit is max_sampling_rate exactly as stored, Single, Long or empty, while the lower
// limit is always the integer 1.
TEST_F(VariablesTest, SamplingRateLimitIsTheMaximumAsHeld) {
  for (const Variant& max : {Variant::FromSingle(30.5f), Variant::FromLong(60), Variant()}) {
    Set("max_sampling_rate", max);
    auto v = Describe("act_sampling_rate");
    EXPECT_EQ(TypeOf(*v).min_values().at(0), Variant::FromInteger(1));
    EXPECT_EQ(TypeOf(*v).max_values().at(0), max);
  }
}

TEST_F(VariablesTest, HeaderStatusHandling) {
  struct Case {
    Variant last_communication;
    Variant header_state;
    std::string handling;
    int state_reads;
  };
  // A last communication status of 4 gives read-write without reading header_state. Any other
  // status, including an empty one, reads header_state once and gives read-only whatever its
  // value.
  const Case cases[] = {
      {L(0), L(0), "R", 1},
      {L(0), L(1), "R", 1},
      {L(4), L(1), "RW", 0},
      {Variant(), L(1), "R", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kernel::DescribeVariant(c.last_communication) + " / " +
                 kernel::DescribeVariant(c.header_state));
    Set("__TVX__LASTCOMMUNICATIONSTATUS", c.last_communication);
    Set("header_state", c.header_state);
    auto v = Describe("header_status");
    EXPECT_EQ(Handling(*v), c.handling);
    EXPECT_EQ(Reads("header_state"), c.state_reads);
  }
}

// Entries keep their listed order, 252 before 0 and 1, and texts keep their leading and trailing
// spaces.
TEST_F(VariablesTest, HousekeepingEntriesKeepTheirListedOrder) {
  EXPECT_EQ(EntryValues(*Describe("__TVX__InterfaceVersion")),
            (std::vector<host::Long>{252, 0, 1}));
  EXPECT_EQ(EntryValues(*Describe("__TVX__RefreshOnConnect")), (std::vector<host::Long>{1, 0}));
  auto static_time = Describe("__TVX__StaticAvailTime");
  EXPECT_EQ(TypeOf(*static_time).size(), 2);
  EXPECT_EQ(Entries(*Describe("unit_none")),
            (std::vector<std::pair<host::Long, std::string>>{{251, ""}}));
  EXPECT_EQ(Entries(*Describe("__TVX__RefreshOnConnect"))[1].second,
            "No Refresh|de|keine Aktualisierung ");
  EXPECT_EQ(Entries(*Describe("empty_pipe_delay"))[0].second.substr(0, 4), " 1 s");
}

// --- validity ------------------------------------------------------------------

TEST_F(VariablesTest, EveryValidityRuleAgreesBetweenAttributesAndValidity) {
  struct Case {
    const char* variable;
    std::vector<std::pair<const char*, Variant>> values;
    bool valid;
  };
  // Each row sets the values a rule reads and states the outcome. empty_pipe_delay and
  // us_conversion_code appear twice, once for each outcome.
  const Case cases[] = {
      {"frequency_full_scale_value", {{"freq_pulse_switch", L(0)}}, true},
      {"frequency_upper_range_limit", {{"freq_pulse_switch", L(1)}}, false},
      {"pulse_scaling", {{"freq_pulse_switch", L(1)}}, true},
      {"max_pulse_width", {{"freq_pulse_switch", L(0)}}, false},
      {"relais1_switch_on_point", {{"relais1_fct_select", L(5)}}, true},
      {"relais1_switch_off_point", {{"relais1_fct_select", L(5)}}, false},
      {"relais2_switch_on_point", {{"relais2_fct_select", L(6)}}, true},
      {"relais2_switch_off_point", {{"relais2_fct_select", L(6)}}, true},
      {"empty_pipe_control", {{"sensor_empty_pipe_electrode", L(1)}}, true},
      {"empty_pipe_delay",
       {{"sensor_empty_pipe_electrode", L(1)}, {"empty_pipe_control", L(2)}},
       false},
      {"empty_pipe_delay",
       {{"sensor_empty_pipe_electrode", L(1)}, {"empty_pipe_control", L(1)}},
       true},
      {"flow_range2_value", {{"flow_range_switch", L(1)}}, true},
      {"flow_range_status", {{"flow_range_switch", L(0)}}, false},
      {"batch_qty", {{"assign_batch_variable", L(1)}}, true},
      {"coarse_qty", {{"assign_batch_variable", L(0)}}, false},
      {"comp_qty", {{"assign_batch_variable", L(1)}}, true},
      {"batch_status", {{"assign_batch_variable", L(0)}}, false},
      {"batch_time", {{"assign_batch_variable", L(1)}}, true},
      {"batch_cycles", {{"assign_batch_variable", L(0)}}, false},
      {"reset_batch_cycles", {{"assign_batch_variable", L(1)}}, true},
      {"self_check_switch", {{"assign_batch_variable", L(0)}}, true},
      {"amplifier_mode", {{"amp_sw_rev", L(30100)}}, true},
      {"amplifier_delay", {{"amp_sw_rev", L(30100)}, {"amplifier_mode", L(2)}}, false},
      {"ecc_function", {{"system_options", L(4)}}, false},
      {"sensor_ecc_polarity", {{"system_options", L(5)}}, true},
      {"ecc_recovery_time", {{"system_options", L(5)}, {"ecc_function", L(1)}}, true},
      {"us_conversion_code", {{"flow_units", L(17)}, {"pulse_output_units", L(244)}}, true},
      {"us_conversion_code", {{"flow_units", L(17)}, {"pulse_output_units", L(41)}}, false},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    covered.insert(c.variable);
    k.shared()->values.Clear();
    for (const auto& [n, v] : c.values) Set(n, v);
    // Validity starts at the opposite of the expected result, so a rule that leaves it alone
    // cannot pass.
    EXPECT_EQ(Validity(c.variable, !c.valid), c.valid);
    // A valid outcome leaves two True sets and an invalid one leaves one.
    EXPECT_EQ(Sets("Validity", "True"), c.valid ? 2 : 1) << "True first, then the outcome";
    auto v = Describe(c.variable);
    EXPECT_EQ(v->validity(), c.valid) << "ComputeVarAttrs applies the same rule";
    EXPECT_TRUE(v->label().has_value()) << "an invalid variable still gets its attributes";
  }
  // 28 rows cover 26 distinct variables.
  EXPECT_EQ(covered.size(), 26u);
}

TEST_F(VariablesTest, VariablesWithoutARuleNeverTouchValidity) {
  for (std::string_view n : tvx::component::kVariableNames) {
    const std::string name(n);
    if (name == "us_conversion_code") continue;
    // Starting from false, a variable whose code never sets Validity must leave exactly one trace
    // entry, the Get of Validity returning False.
    const bool before = Validity(name, false);
    const bool has_rule = Sets("Validity") > 0;
    if (!has_rule) {
      EXPECT_FALSE(before) << name;
      ASSERT_EQ(entries().size(), 1u) << name << " made calls besides reading Validity back";
      EXPECT_EQ(entries()[0].kind, kernel::TraceEntry::Kind::kGet) << entries()[0].Text();
      EXPECT_EQ(entries()[0].member, "Validity") << entries()[0].Text();
      EXPECT_EQ(entries()[0].value, "False") << entries()[0].Text();
    }
  }
  // tag has no rule, so it returns whatever validity it started with.
  EXPECT_FALSE(Validity("tag", false));
  EXPECT_TRUE(Validity("tag", true));
}

TEST_F(VariablesTest, UsConversionReadsEveryOccurrence) {
  Set("flow_units", L(16));
  Set("pulse_output_units", L(41));
  EXPECT_TRUE(Validity("us_conversion_code"));
  // The validity rule reads flow_units 7 times and pulse_output_units 3 times, and the counts stay
  // the same after the describe.
  EXPECT_EQ(Reads("flow_units"), 7);
  EXPECT_EQ(Reads("pulse_output_units"), 3);
  Describe("us_conversion_code");
  EXPECT_EQ(Reads("flow_units"), 7);
  EXPECT_EQ(Reads("pulse_output_units"), 3);
}

TEST_F(VariablesTest, AReadErrorLeavesValidityTrue) {
  // A string where the rule reads a number makes ComputeVarValidity throw a KernelError. Validity
  // was already set to True before the failing read, so it stays true.
  Set("freq_pulse_switch", Variant::FromString("pulse"));
  auto obj = std::dynamic_pointer_cast<KVariable>(k.factory().NewVariable());
  obj->SetValidity(false);
  std::string name = "pulse_scaling";
  host::Ptr<host::Variable> o = obj;
  EXPECT_THROW(dd->ComputeVarValidity(k.kernel(), k.model(), name, o), host::KernelError);
  EXPECT_TRUE(obj->validity());
}

// A text in the chosen language as a person reads it: a kt text without the
// markers around its Latin passages; other languages as they stand.
TEST(LanguageText, PicksTheLanguageAndReadsKtWithoutItsMarkers) {
  struct Case {
    const char* text;
    const char* language;
    const char* shown;
  };
  // Text before the first '|' is the default for a language with no part of its own, such as en.
  // In kt, the .b. and .e. markers are dropped and the rest joins up. An empty default falls
  // through to the |en| part, and a kt part holding only markers gives "".
  const Case cases[] = {
      {"PV|fr|VP|de|PV|kt|.b.PV.e.", "kt", "PV"},
      {"PV|fr|VP|de|PV|kt|.b.PV.e.", "fr", "VP"},
      {"PV|fr|VP|de|PV|kt|.b.PV.e.", "en", "PV"},
      {"x|kt|4.b.mA;20mA;.e.sonota", "kt", "4mA;20mA;sonota"},
      {"Ver.b. and .e.|de|x", "en", "Ver.b. and .e."},  // markers mean something in kt only
      {"|en|Clear flag|de|Merker", "kt", "Clear flag"},
      {"a|kt|.b.", "kt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel::LanguageText(c.text, c.language), c.shown) << c.text << " " << c.language;
  }
}

}  // namespace

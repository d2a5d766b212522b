// Commands, reference arrays and collections as the kernel sees them, and the
// diagnostics of references that do not resolve.
#include <map>
#include <set>

#include "component/catalogue.h"
#include "eval/resolve.h"
#include "fixture.h"
#include "kernel/frame_layout.h"

namespace {

using host::Ptr;
using host::Variant;
using kernel::KArrayElement;
using kernel::KCommand;
using kernel::KDataItem;
using kernel::KItem;

// Builds kernel objects for named items of the test component and reads back what the computation
// put into them and into the model's diagnostics.
class CommandsTest : public tvx::testing::ComponentTest {
 protected:
  // Each call makes a fresh command object and computes the attributes of `name` into it, so a
  // command built after changing variable_array_index reflects the new index.
  Ptr<KCommand> Command(const std::string& name) {
    auto obj = std::dynamic_pointer_cast<KCommand>(k.factory().NewCommand());
    Record([&] {
      std::string n = name;
      // The computation is handed the object as a host::Command pointer; the KCommand returned to
      // the caller is the same object.
      Ptr<host::Command> o = obj;
      dd->ComputeCmdAttrs(k.kernel(), k.model(), n, o);
    });
    return obj;
  }
  // Shared by Array and Collection: `make` creates the empty object and `compute` fills it inside
  // Record. The name is copied into a local because the compute callbacks take it by non-const
  // reference while `name` is const.
  template <class T, class Make, class Compute>
  Ptr<T> Fill(const std::string& name, Make make, Compute compute) {
    auto obj = std::dynamic_pointer_cast<T>(make());
    Record([&] {
      std::string n = name;
      auto o = obj;
      compute(n, o);
    });
    return obj;
  }
  Ptr<kernel::KReferenceArray> Array(const std::string& name) {
    return Fill<kernel::KReferenceArray>(
        name, [&] { return k.factory().NewReferenceArray(); },
        [&](std::string& n, Ptr<kernel::KReferenceArray> o) {
          // Upcast for the attribute computation; the caller still receives the kernel type.
          Ptr<host::ReferenceArray> obj = o;
          dd->ComputeArrayAttrs(k.kernel(), k.model(), n, obj);
        });
  }
  Ptr<kernel::KItemCollection> Collection(const std::string& name) {
    return Fill<kernel::KItemCollection>(
        name, [&] { return k.factory().NewItemCollection(); },
        [&](std::string& n, Ptr<kernel::KItemCollection> o) {
          Ptr<host::ItemCollection> obj = o;
          dd->ComputeCollectionAttrs(k.kernel(), k.model(), n, obj);
        });
  }
  // Every command here has one transaction; the count is only EXPECTed, so a mismatch is reported
  // and the first transaction is still returned.
  static const kernel::KTransaction& Transaction(const KCommand& c) {
    auto list = std::dynamic_pointer_cast<kernel::KTransactionList>(c.transactions());
    EXPECT_EQ(list->transactions().size(), 1u);
    return *std::dynamic_pointer_cast<kernel::KTransaction>(list->transactions().front());
  }
  // The pointers stay owned by the list, so they are valid only while the command holding it
  // lives; they come in the list's order.
  static std::vector<const KDataItem*> Items(const Ptr<host::DataItemList>& list) {
    std::vector<const KDataItem*> out;
    for (const auto& i : std::dynamic_pointer_cast<kernel::KDataItemList>(list)->items()) {
      out.push_back(dynamic_cast<const KDataItem*>(i.get()));
    }
    return out;
  }
  // Items of kind 0 hold a constant and are shown as '=' plus its integer, so 254 becomes "=254";
  // every other item is shown by the name of its reference.
  static std::vector<std::string> Names(const Ptr<host::DataItemList>& list) {
    std::vector<std::string> out;
    for (const KDataItem* item : Items(list)) {
      out.push_back(item->kind() == 0
                        ? std::string("=").append(std::to_string(item->constant()->AsInteger()))
                        : kernel::RefName(item->ref()));
    }
    return out;
  }
  // An incomplete layout fails the test but its width is still returned; the pair is (request
  // width, reply width).
  std::pair<int, int> Widths(const KCommand& c) {
    auto [request, reply] = kernel::CommandLayout(*k.kernel(), c);
    EXPECT_TRUE(request.complete && reply.complete);
    return {request.width, reply.width};
  }
  // Lines accumulate in the model across every build of a test until Clear() is called, so an
  // empty check also covers all earlier builds.
  const std::vector<std::string>& Diagnostics() { return k.model()->diagnostics()->lines(); }
  // Makes the kernel answer `key` of `container` with `answer`.
  void Answer(const std::string& container, const Variant& key, Ptr<host::DDItem> answer) {
    // The lambda copies container, key and answer, so the hook stays valid after this call. A null
    // `answer` still counts as an answer; only other container and key pairs get std::nullopt.
    k.kernel()->SetLookupHook(
        [=](const std::string& c, const Variant& v) -> std::optional<Ptr<host::DDItem>> {
          if (c == container && v == key) return answer;
          return std::nullopt;
        });
  }
};

TEST_F(CommandsTest, FrameWidthsOfEveryCommand) {
  // Request and reply data widths (reply with the two status bytes).
  const std::map<std::string, std::pair<int, int>> expected = {
      {"read_unique_identifier", {0, 14}},
      {"read_pv", {0, 7}},
      {"read_pv_current_and_percent_range", {0, 10}},
      {"read_dynamic_variables_and_pv_current", {0, 21}},
      {"write_polling_address", {1, 3}},
      {"read_unique_identifier_with_tag", {6, 14}},
      {"read_message", {0, 26}},
      {"read_tag_descriptor_date", {0, 23}},
      {"read_pv_sensor_info", {0, 18}},
      {"read_pv_output_info", {0, 19}},
      {"read_final_assembly_number", {0, 5}},
      {"write_message", {24, 26}},
      {"write_tag_descriptor_date", {21, 23}},
      {"write_final_assembly_number", {3, 5}},
      {"write_pv_damping_value", {4, 6}},
      {"write_pv_range_values", {9, 11}},
      {"reset_configuration_change_flag", {0, 2}},
      {"enter_exit_fixed_pv_current_mode", {4, 6}},
      {"perform_master_reset", {0, 2}},
      {"write_pv_units", {1, 3}},
      {"trim_pv_current_dac_zero", {4, 6}},
      {"trim_pv_current_dac_gain", {4, 6}},
      {"read_additional_transmitter_status", {0, 6}},
      {"write_pv_sensor_serial_number", {3, 5}},
      {"write_number_of_response_preambles", {1, 3}},
      {"write_burst_command_number", {1, 3}},
      {"burst_mode_control", {1, 3}},
  };
  // Every listed command must lay out completely with no diagnostic; read_pv's reply of 7, for
  // example, is 5 data bytes plus the 2 status bytes.
  for (const auto& [name, widths] : expected) {
    SCOPED_TRACE(name);
    auto c = Command(name);
    EXPECT_EQ(Widths(*c), widths);
    EXPECT_TRUE(Diagnostics().empty());
  }
}

// read_member_of_variable_array sends one index byte and its reply grows with the element; the
// write form sends two bytes plus the element. For index 35, width 2: read gives (1, 6) and write
// gives (4, 6).
TEST_F(CommandsTest, VariableArrayCommandsFollowTheElementType) {
  // Index and frame width of each numbered variable.
  const std::vector<std::pair<int, int>> numbered = {
      {0, 4},   {1, 4},   {2, 1},   {3, 1},   {4, 1},   {5, 1},   {16, 4},  {17, 1},  {18, 4},
      {19, 1},  {20, 4},  {21, 1},  {22, 1},  {23, 1},  {24, 4},  {32, 1},  {33, 4},  {34, 4},
      {35, 2},  {36, 4},  {37, 1},  {38, 1},  {39, 1},  {40, 4},  {48, 1},  {49, 4},  {50, 4},
      {51, 1},  {52, 4},  {53, 4},  {64, 1},  {65, 4},  {66, 4},  {67, 4},  {68, 1},  {69, 2},
      {70, 4},  {71, 2},  {80, 2},  {81, 2},  {84, 2},  {85, 1},  {86, 2},  {87, 1},  {112, 1},
      {113, 2}, {114, 2}, {115, 1}, {118, 6}, {119, 6}, {128, 4}, {129, 1}, {130, 1}, {131, 1},
      {132, 1}, {133, 1}, {134, 1}, {135, 2}, {136, 1}, {137, 2}, {144, 4}, {145, 4}, {146, 2},
      {147, 4}, {148, 4}, {149, 4}, {150, 3}, {151, 1}, {152, 1}, {167, 2}, {169, 1}};
  // Guards the table itself: it must list all 71 indexes the numbered arrays hold.
  ASSERT_EQ(numbered.size(), 71u);
  for (const auto& [index, width] : numbered) {
    SCOPED_TRACE(index);
    // Set before building, since each Command call computes the layout from the index current at
    // that moment.
    Set("variable_array_index", L(index));
    EXPECT_EQ(Widths(*Command("read_member_of_variable_array")),
              (std::pair<int, int>{1, 4 + width}));
    EXPECT_EQ(Widths(*Command("write_member_of_variable_array")),
              (std::pair<int, int>{2 + width, 4 + width}));
  }
  // Checked once after the loop; as lines accumulate, this still covers every index.
  EXPECT_TRUE(Diagnostics().empty());
}

TEST_F(CommandsTest, ResponseCodesOfEveryCommand) {
  // (value, type) per command number, as the code list names the commands.
  const std::map<int, std::vector<std::pair<int, int>>> expected = {
      {0, {{0, 0}, {6, 6}, {16, 4}}},
      {1, {{0, 0}, {6, 6}, {8, 2}, {16, 4}}},
      {2, {{0, 0}, {6, 6}, {8, 2}, {16, 4}}},
      {3, {{0, 0}, {8, 2}}},
      {6, {{0, 0}, {2, 3}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {11, {{0, 0}, {5, 6}, {6, 6}, {16, 4}}},
      {12, {{0, 0}, {6, 6}, {16, 4}}},
      {13, {{0, 0}, {6, 6}, {16, 4}}},
      {14, {{0, 0}, {6, 6}, {16, 4}}},
      {15, {{0, 0}, {6, 6}, {16, 4}}},
      {16, {{0, 0}, {6, 6}, {16, 4}}},
      {17, {{0, 0}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {18, {{0, 0}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {19, {{0, 0}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {34, {{0, 0}, {3, 3}, {4, 3}, {5, 6}, {6, 6}, {7, 4}, {8, 1}, {16, 4}}},
      {35,
       {{0, 0},
        {2, 3},
        {5, 6},
        {6, 6},
        {7, 4},
        {9, 3},
        {10, 3},
        {11, 3},
        {12, 3},
        {13, 3},
        {14, 1},
        {16, 4}}},
      {38, {{0, 0}, {6, 6}, {7, 4}, {16, 4}}},
      {40, {{0, 0}, {3, 3}, {4, 3}, {5, 6}, {6, 6}, {7, 4}, {11, 4}, {16, 4}}},
      {42, {{0, 0}, {6, 6}, {16, 4}}},
      {44, {{0, 0}, {2, 3}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {45, {{0, 0}, {3, 3}, {4, 3}, {5, 6}, {6, 6}, {7, 4}, {9, 4}, {11, 4}, {16, 4}}},
      {46, {{0, 0}, {3, 3}, {4, 3}, {5, 6}, {6, 6}, {7, 4}, {9, 4}, {11, 4}, {16, 4}}},
      {48, {{0, 0}, {6, 6}, {8, 2}, {16, 4}}},
      {49, {{0, 0}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {59, {{0, 0}, {3, 3}, {4, 3}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {108, {{0, 0}, {2, 3}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {109, {{0, 0}, {2, 3}, {5, 6}, {6, 6}, {7, 4}, {16, 4}}},
      {144, {{0, 0}, {2, 3}, {5, 6}}},
      {145, {{0, 0}, {2, 3}, {3, 3}, {4, 3}, {5, 6}, {7, 4}, {16, 4}}},
  };
  // Every command name is built; its expected list is looked up by the command's number, so a
  // number missing from the table throws out of at() and fails the test.
  for (std::string_view name : tvx::component::kCommandNames) {
    SCOPED_TRACE(name);
    auto c = Command(std::string(name));
    auto list = std::dynamic_pointer_cast<kernel::KResponseCodeList>(c->response_codes());
    std::vector<std::pair<int, int>> codes;
    for (const auto& r : list->codes()) {
      auto code = std::dynamic_pointer_cast<kernel::KResponseCode>(r);
      codes.emplace_back(*code->value(), *code->type());
      EXPECT_EQ(code->help(), "");
      EXPECT_NE(code->description().find("|fr|"), std::string::npos);
    }
    EXPECT_EQ(codes, expected.at(*c->number()));
  }
  // Code 8 by command.
  auto text8 = [&](const char* name) {
    auto list =
        std::dynamic_pointer_cast<kernel::KResponseCodeList>(Command(name)->response_codes());
    for (const auto& r : list->codes()) {
      auto code = std::dynamic_pointer_cast<kernel::KResponseCode>(r);
      if (code->value() == 8) return code->description().substr(0, code->description().find('|'));
    }
    return std::string();
  };
  EXPECT_EQ(text8("read_additional_transmitter_status"), "Update In progress");
  EXPECT_EQ(text8("read_pv"), "Update fail");
  EXPECT_EQ(text8("write_pv_damping_value"), "Set to nearest possible value");
}

// The identity command: number 0, operation 0, an empty request, and a reply whose third item is
// the constant 254 rather than a reference.
TEST_F(CommandsTest, IdentityCommandLayout) {
  auto c = Command("read_unique_identifier");
  EXPECT_EQ(c->number(), 0);
  EXPECT_EQ(c->operation(), 0);
  const auto& t = Transaction(*c);
  EXPECT_EQ(t.number(), 0);
  ASSERT_TRUE(t.request());
  EXPECT_TRUE(Items(t.request()).empty());
  EXPECT_EQ(Names(t.reply()), (std::vector<std::string>{
                                  "response_code", "device_status", "=254", "manufacturer_id",
                                  "device_type", "request_preambles", "universal_revision",
                                  "transmitter_revision", "software_revision", "hardware_revision",
                                  "physical_signaling_code", "device_flags", "device_id"}));
  for (const KDataItem* item : Items(t.reply())) {
    if (item->kind() == 0) {
      EXPECT_FALSE(item->mask());
      EXPECT_FALSE(item->ref_set());
      EXPECT_EQ(*item->constant(), Variant::FromInteger(254));
      continue;
    }
    const std::string name = kernel::RefName(item->ref());
    // Only two reply items carry a mask, and 0xF8 and 0x07 cover disjoint bits of one byte (top
    // five, bottom three); every other referenced item has mask 0.
    EXPECT_EQ(*item->mask(), name == "hardware_revision"         ? 0xF8
                             : name == "physical_signaling_code" ? 0x07
                                                                 : 0);
    EXPECT_FALSE(item->is_info());
    EXPECT_FALSE(item->is_index());
  }
  // Asking with a tag gives operation 2 and puts the tag in the request.
  auto tag = Command("read_unique_identifier_with_tag");
  EXPECT_EQ(tag->operation(), 2);
  EXPECT_EQ(Names(Transaction(*tag).request()), std::vector<std::string>{"tag"});
  auto three = Command("read_dynamic_variables_and_pv_current");
  // A constant can also sit among referenced items: the eighth reply item here is 38.
  EXPECT_EQ(Names(Transaction(*three).reply())[7], "=38");
}

TEST_F(CommandsTest, ItemsAreCreatedLastToFirstAndInsertedInFront) {
  Command("write_pv_range_values");
  using Kind = kernel::TraceEntry::Kind;
  int adds = 0;
  for (const auto& e : entries()) {
    // rfind(prefix, 0) == 0 is a prefix test: only Add calls on objects whose name starts with
    // "DataItemList#" are counted.
    if (e.kind != Kind::kCall || e.member != "Add" || e.object.rfind("DataItemList#", 0) != 0) {
      continue;
    }
    ++adds;
    ASSERT_EQ(e.args.size(), 3u) << e.Text();
    EXPECT_EQ(e.args[1], "1") << e.Text();  // in front
    EXPECT_EQ(e.args[2], "0") << e.Text();
  }
  // The command's lists receive 8 items in all.
  EXPECT_EQ(adds, 8);
  // Dynamic members resolve in reverse frame order: request first, then reply.
  std::vector<std::string> members;
  for (const auto& e : entries()) {
    if (e.kind != Kind::kCall || e.member != "GetCollectionMember") continue;
    ASSERT_EQ(e.args.size(), 2u) << e.Text();
    members.push_back(e.args[1]);
  }
  // Trace arguments are kept in DescribeVariant's text form, so the expected member names are
  // converted the same way before comparing.
  auto text = [](const char* s) { return kernel::DescribeVariant(Variant::FromString(s)); };
  // Each group of three is the reverse of the request order checked below (units, upper, lower),
  // showing that the last item resolves first.
  EXPECT_EQ(members, (std::vector<std::string>{
                         text("LOWER_RANGE_VALUE"), text("UPPER_RANGE_VALUE"), text("RANGE_UNITS"),
                         text("LOWER_RANGE_VALUE"), text("UPPER_RANGE_VALUE"), text("RANGE_UNITS")}));
  // A second build gives the finished object; inserting in front turns the last-to-first creation
  // back into frame order.
  auto c = Command("write_pv_range_values");
  const auto& t = Transaction(*c);
  EXPECT_EQ(Names(t.request()), (std::vector<std::string>{"flow_units", "flow_upper_range_value",
                                                          "flow_lower_range_value"}));
  // flow_units (request[0]) and the reply's third item are INFO items; the upper range value is
  // not.
  EXPECT_EQ(Items(t.request())[0]->is_info(), true);
  EXPECT_EQ(Items(t.reply())[2]->is_info(), true);
  EXPECT_FALSE(Items(t.request())[1]->is_info());
}

TEST_F(CommandsTest, MissingPrimaryElementGivesNothingReferencesAndDoubleLines) {
  // Element 1 of dynamic_variables is answered with no item, so read_pv's references that go
  // through it fail.
  Answer("dynamic_variables", Variant::FromInteger(1), nullptr);
  auto c = Command("read_pv");
  const auto reply = Items(Transaction(*c).reply());
  ASSERT_EQ(reply.size(), 4u);
  // The reference counts as set but holds nothing, unlike an item whose reference was never set.
  EXPECT_TRUE(reply[2]->ref_set() && !reply[2]->ref());
  EXPECT_TRUE(reply[3]->ref_set() && !reply[3]->ref());
  // An unresolved item gets mask 0.
  EXPECT_EQ(reply[3]->mask(), 0);
  // Each of the two failing references writes its line twice.
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{
                "00\\\\02\\\\0501\\\\UNIV5.DDL: 668,132: reference evaluates to Nothing",
                "00\\\\02\\\\0501\\\\UNIV5.DDL: 668,132: reference evaluates to Nothing",
                "00\\\\02\\\\0501\\\\UNIV5.DDL: 668, 94: reference evaluates to Nothing",
                "00\\\\02\\\\0501\\\\UNIV5.DDL: 668, 94: reference evaluates to Nothing"}));
}

TEST_F(CommandsTest, MemberOfTheWrongKind) {
  // flow_rate_0's SENSOR_SERIAL_NUMBER member is answered with root_menu, an item that is not a
  // variable.
  Answer("flow_rate_0", Variant::FromString("SENSOR_SERIAL_NUMBER"), k.Find("root_menu"));
  auto c = Command("write_pv_sensor_serial_number");
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{
                "00\\\\03\\\\0701\\\\COMMON7.DDL:1215, 48: reference must evaluate to variable",
                "00\\\\03\\\\0701\\\\COMMON7.DDL:1220, 78: reference must evaluate to variable"}));
  // The request keeps its single item, whose reference name is empty.
  EXPECT_EQ(Names(Transaction(*c).request()), std::vector<std::string>{""});
}

TEST_F(CommandsTest, VariableArrayCommandsResolveWithTheCurrentIndex) {
  struct Case {
    int index;
    std::vector<std::string> tail;
  };
  // Indexes 0, 24 and 118 give different unit and value items in the last two reply positions.
  const Case cases[] = {{0, {"flow_unit_selected", "flow_value"}},
                        {24, {"unit_mA", "flow_analog_value"}},
                        {118, {"unit_none", "amplifier_sw_version"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Set("variable_array_index", L(c.index));
    auto cmd = Command("read_member_of_variable_array");
    auto names = Names(Transaction(*cmd).reply());
    // Five reply items whatever the index; only positions 3 and 4 follow it.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()), c.tail);
    auto request = Items(Transaction(*cmd).request());
    // The request's item is both INFO and INDEX, while reply[2] is not an INDEX item.
    EXPECT_TRUE(request[0]->is_info() && request[0]->is_index());
    EXPECT_FALSE(Items(Transaction(*cmd).reply())[2]->is_index());
  }
  // INFO and INDEX come after reference and mask; the request is built first.
  const std::set<std::string> flags = {"Kind", "Ref", "Mask", "IsInfo", "IsIndex"};
  std::vector<std::string> order;
  for (const auto& e : entries()) {
    // Only flag setters on objects whose name starts with "DataItem#" are kept, in trace order.
    if (e.kind == kernel::TraceEntry::Kind::kSet && e.object.rfind("DataItem#", 0) == 0 &&
        flags.count(e.member) > 0) {
      order.push_back(e.member);
    }
  }
  // 5 + 5 × 3 = 20 flag settings are expected in all; only the first five, from the first item
  // built, are checked for their order.
  ASSERT_EQ(order.size(), 5u + 5u * 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{"Kind", "Ref", "Mask", "IsInfo", "IsIndex"}));
}

TEST_F(CommandsTest, InvalidIndexGivesNothingReferencesAndOneLinePerItem) {
  // Index 6 is not among the array's indexes (the numbered table jumps from 5 to 16), so the reply
  // items that depend on it resolve to nothing.
  Set("variable_array_index", L(6));
  auto read = Command("read_member_of_variable_array");
  auto reply = Items(Transaction(*read).reply());
  ASSERT_EQ(reply.size(), 5u);
  EXPECT_FALSE(reply[3]->ref());
  EXPECT_FALSE(reply[4]->ref());
  // One line per failing item of the read reply.
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2042, 24: reference evaluates to Nothing",
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2041, 20: reference evaluates to Nothing"}));
  // Cleared so the write command's lines are checked on their own.
  k.model()->diagnostics()->Clear();
  Command("write_member_of_variable_array");
  // Four lines, one per failing item of the write command.
  EXPECT_EQ(Diagnostics(),
            (std::vector<std::string>{
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2063, 24: reference evaluates to Nothing",
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2062, 20: reference evaluates to Nothing",
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2071, 24: reference evaluates to Nothing",
                "11\\\\32\\\\0201\\\\Q33_2.DDL:2070, 20: reference evaluates to Nothing"}));
}

TEST_F(CommandsTest, NumberedArraysShareTheirIndexes) {
  auto variables = Array("variable_array");
  auto units = Array("unit_array");
  // Collects (index, reference name) pairs in list order; each element must have empty description
  // and help and a reference of kind 0.
  auto elements = [](const kernel::KReferenceArray& a) {
    std::vector<std::pair<host::Long, std::string>> out;
    for (const auto& e :
         std::dynamic_pointer_cast<kernel::KArrayElementList>(a.elements())->elements()) {
      auto element = std::dynamic_pointer_cast<KArrayElement>(e);
      out.emplace_back(*element->index(), kernel::RefName(element->ref()));
      EXPECT_EQ(element->description(), "");
      EXPECT_EQ(element->help(), "");
      EXPECT_EQ(kernel::RefKind(element->ref()), 0);
    }
    return out;
  };
  const auto v = elements(*variables);
  const auto u = elements(*units);
  ASSERT_EQ(v.size(), 71u);
  ASSERT_EQ(u.size(), 71u);
  // Both arrays list the same indexes in the same order, strictly ascending, so position i of one
  // matches position i of the other.
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].first, u[i].first);
    if (i > 0) {
      EXPECT_LT(v[i - 1].first, v[i].first);
    }
  }
  EXPECT_EQ(v.front().first, 0);
  // The last index is 169 in both arrays; its variable is system_options and its unit unit_none.
  EXPECT_EQ(v.back(), (std::pair<host::Long, std::string>{169, "system_options"}));
  EXPECT_EQ(u.back().second, "unit_none");
  EXPECT_FALSE(variables->help());

  // The index variable offers exactly the array's indexes.
  auto index = Describe("variable_array_index");
  // The index variable's type lists exactly the array's indexes, in the same order, and names
  // variable_array as the array it indexes.
  auto values = std::dynamic_pointer_cast<kernel::KIndexValueList>(
      tvx::testing::TypeOf(*index).index_values());
  ASSERT_EQ(values->values().size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(values->values()[i], Variant::FromInteger(static_cast<host::Integer>(v[i].first)));
  }
  EXPECT_EQ(kernel::DescribeObject(tvx::testing::TypeOf(*index).indexed_array().get()),
            k.Find("variable_array")->Label());
}

TEST_F(CommandsTest, DynamicVariablesResolveThroughTheTransmitterVariables) {
  // dynamic_variables holds two elements, 1 and 2, whose references are of kind 9 rather than the
  // kind 0 of the numbered arrays.
  auto dynamic = Array("dynamic_variables");
  auto list = std::dynamic_pointer_cast<kernel::KArrayElementList>(dynamic->elements());
  ASSERT_EQ(list->elements().size(), 2u);
  auto pv = std::dynamic_pointer_cast<KArrayElement>(list->elements()[0]);
  auto sv = std::dynamic_pointer_cast<KArrayElement>(list->elements()[1]);
  EXPECT_EQ(pv->index(), 1);
  EXPECT_EQ(sv->index(), 2);
  EXPECT_EQ(kernel::RefName(pv->ref()), "flow_rate_0");
  EXPECT_EQ(kernel::RefKind(pv->ref()), 9);
  EXPECT_EQ(kernel::RefName(sv->ref()), "pulse_output_0");
  EXPECT_EQ(pv->description(), "PV|fr|VP|de|PV|kt|.b.PV.e.");
  EXPECT_TRUE(dynamic->help());

  // A missing transmitter element: the line, no reference, the element kept.
  Answer("transmitter_variables", Variant::FromInteger(0), nullptr);
  auto broken = Array("dynamic_variables");
  auto blist = std::dynamic_pointer_cast<kernel::KArrayElementList>(broken->elements());
  ASSERT_EQ(blist->elements().size(), 2u);
  auto missing = std::dynamic_pointer_cast<KArrayElement>(blist->elements()[0]);
  // Unlike a command item, the broken element has no reference set at all, yet it stays in the
  // list with its description and writes one line.
  EXPECT_FALSE(missing->ref_set());
  EXPECT_EQ(missing->description(), "PV|fr|VP|de|PV|kt|.b.PV.e.");
  EXPECT_EQ(Diagnostics(),
            std::vector<std::string>{
                "11\\\\32\\\\0201\\\\Q33_2.DDL:1962, 32: reference evaluates to Nothing"});
}

TEST_F(CommandsTest, Collections) {
  // flow_rate_0 has 16 members, three of them pointing at flow_units, and every member reference
  // is of kind 0.
  auto flow = Collection("flow_rate_0");
  auto members = std::dynamic_pointer_cast<kernel::KCollectionMemberList>(flow->members());
  ASSERT_EQ(members->members().size(), 16u);
  int to_flow_units = 0;
  for (const auto& m : members->members()) {
    auto member = std::dynamic_pointer_cast<kernel::KCollectionMember>(m);
    to_flow_units += kernel::RefName(member->ref()) == "flow_units" ? 1 : 0;
    EXPECT_EQ(kernel::RefKind(member->ref()), 0);
  }
  EXPECT_EQ(to_flow_units, 3);
  ASSERT_TRUE(flow->help());
  // Only the last four characters of the help are compared.
  EXPECT_EQ(flow->help()->substr(flow->help()->size() - 4), "|049");
  EXPECT_EQ(std::dynamic_pointer_cast<kernel::KCollectionMemberList>(
                Collection("pulse_output_0")->members())
                ->members()
                .size(),
            2u);
  // DTMData has neither a label nor a help.
  auto dtm = Collection("DTMData");
  EXPECT_FALSE(dtm->label());
  EXPECT_FALSE(dtm->help());
}

TEST_F(CommandsTest, MethodSiteResolution) {
  // The three numbers set the positions the diagnostics report: 64, 79 for a problem with the
  // array element and 64, 85 for one with the member.
  constexpr tvx::eval::MethodSite kSite = tvx::eval::MethodAt(64, 79, 85);
  tvx::eval::Context cx{k.kernel(), k.model()};
  // Clears diagnostics first so each call's lines are seen alone, then resolves element 1 of
  // dynamic_variables and its ANALOG_VALUE member.
  auto resolve = [&] {
    k.model()->diagnostics()->Clear();
    return tvx::eval::ResolveMethodVariable(cx, "dynamic_variables", 1, "ANALOG_VALUE", kSite);
  };
  // Unchanged, element 1 leads to flow_rate_0, whose ANALOG_VALUE is flow_analog_value.
  EXPECT_EQ(resolve(), "flow_analog_value");
  EXPECT_TRUE(Diagnostics().empty());

  // Element 1 answered with a variable: resolution gives "!Nothing!" and the line at 64, 79 asks
  // for a collection.
  Answer("dynamic_variables", Variant::FromInteger(1), k.Find("flow_value"));
  EXPECT_EQ(resolve(), "!Nothing!");
  EXPECT_EQ(Diagnostics(),
            std::vector<std::string>{
                "00\\\\03\\\\0702\\\\CMN7_2.DDL:  64, 79: reference must evaluate to collections"});

  // Element 1 answered with no item: "!Nothing!" again, but silently.
  Answer("dynamic_variables", Variant::FromInteger(1), nullptr);
  EXPECT_EQ(resolve(), "!Nothing!");
  EXPECT_TRUE(Diagnostics().empty()) << "a missing element writes nothing";

  // A missing member is reported at 64, 85.
  Answer("flow_rate_0", Variant::FromString("ANALOG_VALUE"), nullptr);
  EXPECT_EQ(resolve(), "!Nothing!");
  EXPECT_EQ(Diagnostics(),
            std::vector<std::string>{
                "00\\\\03\\\\0702\\\\CMN7_2.DDL:  64, 85: reference evaluates to Nothing"});

  // A member that is not a variable is reported at the same position.
  Answer("flow_rate_0", Variant::FromString("ANALOG_VALUE"), k.Find("dac_trim"));
  EXPECT_EQ(resolve(), "!Nothing!");
  EXPECT_EQ(Diagnostics(),
            std::vector<std::string>{
                "00\\\\03\\\\0702\\\\CMN7_2.DDL:  64, 85: reference must evaluate to Variable"});
}

}  // namespace

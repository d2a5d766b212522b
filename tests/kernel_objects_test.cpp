// The reference kernel's objects tell their own classes apart by exact type
// and item kind: another implementation of an interface is never taken for
// one of theirs, and each item answers only its own view. Every recorded
// call is a structured entry whose text is the trace line.
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using host::Long;
using host::Ptr;
using host::Variant;
using kernel::TraceEntry;

// A reference that is not the kernel's, naming a registered variable.
class ForeignRef final : public host::ItemRef {
 public:
  // Init stores the name and kind as given. kind_ starts at -1, so a ForeignRef that was never
  // given Init reports kind -1.
  void Init(const std::string& name, Long kind) override {
    name_ = name;
    kind_ = kind;
  }
  std::string Name() override { return name_; }
  Long Kind() override { return kind_; }

 private:
  std::string name_;
  Long kind_ = -1;
};

// An array that is not the kernel's, with the kernel's own element list.
class ForeignArray final : public host::ReferenceArray {
 public:
  // The array holds only the element list it is handed. SetHelp and Init do nothing and AsItem
  // returns null, so its elements are all it shares with a kernel array. That lets a lookup
  // through it show whether the kernel checks the array object itself or only its contents.
  explicit ForeignArray(Ptr<host::ArrayElementList> elements) : elements_(std::move(elements)) {}
  void SetHelp(const std::string&) override {}
  Ptr<host::ArrayElementList> Elements() override { return elements_; }
  void SetElements(const Ptr<host::ArrayElementList>& list) override { elements_ = list; }
  void Init(const Ptr<host::ItemRef>&) override {}
  Ptr<host::DDItem> AsItem() override { return nullptr; }

 private:
  Ptr<host::ArrayElementList> elements_;
};

class KernelObjectsTest : public tvx::testing::ComponentTest {
 protected:
  // The reference is built through the kernel's own factory, so the lookups below accept it as one
  // of the kernel's. The enum kind is cast to Long because Init takes the numeric kind.
  Ptr<host::ItemRef> KernelRef(const std::string& name, host::ItemKind kind) {
    auto ref = k.factory().NewItemRef();
    ref->Init(name, static_cast<Long>(kind));
    return ref;
  }
};

// Each case pairs a name with the kind written into its reference. A lookup succeeds only when the
// named item exists and the reference's kind is the one that lookup serves. For example,
// flow_units under ReferenceArray finds nothing, though flow_units is a variable. No case here
// yields a collection.
TEST_F(KernelObjectsTest, LookupsAnswerTheirOwnKindAndRefuseForeignObjects) {
  struct Case {
    const char* name;
    host::ItemKind kind;
    bool variable, array, collection;
  };
  const Case cases[] = {
      {"flow_units", host::ItemKind::Variable, true, false, false},
      {"variable_array", host::ItemKind::ReferenceArray, false, true, false},
      {"flow_units", host::ItemKind::ReferenceArray, false, false, false},  // kind and item differ
      {"variable_array", host::ItemKind::Variable, false, false, false},
      {"no_such_item", host::ItemKind::Variable, false, false, false},
  };
  for (const Case& c : cases) {
    const auto ref = KernelRef(c.name, c.kind);
    // Each lookup is compared as found or not found against the case's flag. The name is streamed
    // so a failure shows which case broke.
    EXPECT_EQ(k.kernel()->GetVariable(ref) != nullptr, c.variable) << c.name;
    EXPECT_EQ(k.kernel()->GetReferenceArray(ref) != nullptr, c.array) << c.name;
    EXPECT_EQ(k.kernel()->GetCollection(ref) != nullptr, c.collection) << c.name;
  }

  // This reference has the same name and kind but was not made by the kernel. GetVariable refuses
  // it, and RefName gives "" instead of the name the object holds. RefKind gives -1 for it, the
  // same answer RefKind gives for null.
  auto foreign = std::make_shared<ForeignRef>();
  foreign->Init("flow_units", static_cast<Long>(host::ItemKind::Variable));
  EXPECT_EQ(k.kernel()->GetVariable(foreign), nullptr) << "only the kernel's references count";
  EXPECT_EQ(kernel::RefName(foreign), "");
  EXPECT_EQ(kernel::RefKind(foreign), -1);
  EXPECT_EQ(kernel::RefKind(nullptr), -1);

  // The real array's element list, carried by an array that is not the kernel's.
  auto array = k.kernel()->GetReferenceArray(KernelRef("variable_array", host::ItemKind::ReferenceArray));
  ASSERT_NE(array, nullptr);
  // Index 0 is first shown to exist on the real array, so a null result below can only come from
  // the array object used.
  ASSERT_NE(k.kernel()->GetArrayElement(array, Variant::FromLong(0)), nullptr);
  // stranger carries the very same element list. A null for index 0 therefore means
  // GetArrayElement rejects an array by its own type, not by its elements.
  auto stranger = std::make_shared<ForeignArray>(array->Elements());
  EXPECT_EQ(k.kernel()->GetArrayElement(stranger, Variant::FromLong(0)), nullptr);
}

// Each item is found by name and asked for all three As* views. The variable answers only
// AsVariable, the array only AsReferenceArray, and read_pv and root_menu answer none.
TEST_F(KernelObjectsTest, EachItemAnswersOnlyItsOwnView) {
  struct Case {
    const char* name;
    bool variable, array, collection;
  };
  const Case cases[] = {
      {"flow_units", true, false, false},
      {"variable_array", false, true, false},
      {"read_pv", false, false, false},
      {"root_menu", false, false, false},
  };
  for (const Case& c : cases) {
    const Ptr<kernel::KItem> item = k.Find(c.name);
    // ASSERT ends the test on a missing item, because the calls below would otherwise go through a
    // null pointer.
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->AsVariable() != nullptr, c.variable) << c.name;
    EXPECT_EQ(item->AsReferenceArray() != nullptr, c.array) << c.name;
    EXPECT_EQ(item->AsCollection() != nullptr, c.collection) << c.name;
  }
}

// Seven calls run inside Record. Each recorded entry is then checked field by field, then by its
// Text(), then by the matching lines() string, in call order.
TEST_F(KernelObjectsTest, EntriesKeepTheCallsPartsAndPrintAsTraceLines) {
  // type and list are made before Record starts, so entry's creation is the only kNew entry.
  auto type = k.factory().NewVariableType();
  auto list = k.factory().NewIndexValueList();
  Ptr<host::EnumValue> entry;
  Record([&] {
    entry = k.factory().NewEnumValue();
    type->SetMinValue(2, Variant::FromLong(5));
    type->SetEnumValue(7, entry);
    entry->SetDescription("a \"b\"");
    entry->Description();
    list->Add(Variant::FromInteger(3));
    type->EnumValue(7);
  });
  // DescribeObject gives the name each object is recorded under, and the expected lines are built
  // from these three strings.
  const std::string t = kernel::DescribeObject(type.get());
  const std::string e = kernel::DescribeObject(entry.get());
  const std::string l = kernel::DescribeObject(list.get());
  using K = TraceEntry::Kind;
  struct Expected {
    K kind;
    std::string object, member;
    std::optional<Long> index;
    std::vector<std::string> args;
    std::optional<std::string> value;
    std::string line;
  };
  // A set with an index prints as Member(index) := value, and a get prints as Member -> value. A
  // call lists its args in parentheses, then -> value when it returns one. Strings are stored
  // quoted with inner quotes backslash-escaped, so a "b" turns into \"b\" inside the outer quotes.
  // Reading EnumValue(7) is recorded as a kCall with arg "7", not as a kGet with index 7.
  const std::vector<Expected> expected = {
      {K::kNew, e, "", {}, {}, {}, "new " + e},
      {K::kSet, t, "MinValue", 2, {}, "Long 5", t + ".MinValue(2) := Long 5"},
      {K::kSet, t, "EnumValue", 7, {}, e, t + ".EnumValue(7) := " + e},
      {K::kSet, e, "Description", {}, {}, "\"a \\\"b\\\"\"", e + ".Description := \"a \\\"b\\\"\""},
      {K::kGet, e, "Description", {}, {}, "\"a \\\"b\\\"\"", e + ".Description -> \"a \\\"b\\\"\""},
      {K::kCall, l, "Add", {}, {"Integer 3"}, {}, l + ".Add(Integer 3)"},
      {K::kCall, t, "EnumValue", {}, {"7"}, e, t + ".EnumValue(7) -> " + e},
  };
  // The size is asserted first so the loop's index never runs past entries().
  ASSERT_EQ(entries().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TraceEntry& got = entries()[i];
    const Expected& want = expected[i];
    EXPECT_EQ(got.kind, want.kind) << want.line;
    EXPECT_EQ(got.object, want.object) << want.line;
    EXPECT_EQ(got.member, want.member) << want.line;
    EXPECT_EQ(got.index, want.index) << want.line;
    EXPECT_EQ(got.args, want.args) << want.line;
    EXPECT_EQ(got.value, want.value) << want.line;
    EXPECT_EQ(got.Text(), want.line);
    EXPECT_EQ(lines()[i], want.line);
  }
  // The structured queries the component tests use.
  EXPECT_EQ(Sets("EnumValue"), 1);
  // Sets counts set entries for a member. The optional value and object narrow the match, so a
  // value that was never set counts 0. Calls narrows by the argument list: Args{"8"} matches none
  // of the recorded calls.
  EXPECT_EQ(Sets("Description", "\"a \\\"b\\\"\"", e), 1);
  EXPECT_EQ(Sets("Description", "\"other\""), 0);
  EXPECT_EQ(Calls("EnumValue", Args{"7"}), 1);
  EXPECT_EQ(Calls("EnumValue", Args{"8"}), 0);
  EXPECT_EQ(Calls("Add"), 1);
}

}  // namespace

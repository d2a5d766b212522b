// Dispatch by exact name: a request reaches only its own kind's builder, and
// names outside the kind's catalogue leave the object untouched.
#include <gtest/gtest.h>

#include "component/catalogue.h"
#include "component/dd_data_model.h"
#include "component/dispatch.h"
#include "component/name_index.h"
#include "kernel/describe.h"
#include "kernel/reference_kernel.h"

#include <regex>

namespace {

using host::Ptr;
using kernel::ReferenceKernel;

// Each Find function returns a name's index in its catalogue and nothing on a miss, so every name
// must come back at its own position.
TEST(NameIndexTest, FindsEveryNameOfEveryKindAndNothingElse) {
  using namespace tvx::component;
  for (std::size_t i = 0; i < kVariableNames.size(); ++i) {
    EXPECT_EQ(FindVariable(kVariableNames[i]), i) << kVariableNames[i];
  }
  for (std::size_t i = 0; i < kCommandNames.size(); ++i)
    EXPECT_EQ(FindCommand(kCommandNames[i]), i);
  for (std::size_t i = 0; i < kMenuNames.size(); ++i) EXPECT_EQ(FindMenu(kMenuNames[i]), i);
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) EXPECT_EQ(FindMethod(kMethodNames[i]), i);
  for (std::size_t i = 0; i < kArrayNames.size(); ++i) EXPECT_EQ(FindArray(kArrayNames[i]), i);
  for (std::size_t i = 0; i < kCollectionNames.size(); ++i) {
    EXPECT_EQ(FindCollection(kCollectionNames[i]), i);
  }
  // The relation catalogues are pinned by size and one position: 14 refresh relations put
  // "epd_electrode_relation" at index 13, the last one, and 3 unit relations put
  // "length_unit_relation" last.
  EXPECT_EQ(kRefreshRelationNames.size(), 14u);
  EXPECT_EQ(kUnitRelationNames.size(), 3u);
  EXPECT_EQ(FindUnitRelation("length_unit_relation"), 2u);
  EXPECT_EQ(FindRefreshRelation("epd_electrode_relation"), 13u);

  // Near misses: changed case, a trailing blank, the empty name, a cut-short name and names with
  // extra characters.
  for (const char* miss : {"Tag", "TAG", "tag ", "", "read_pv", "flow_valu", "flow_value_",
                           "root_Menu", "pv_unit_relation_0"}) {
    EXPECT_FALSE(FindVariable(miss)) << miss;
  }
  EXPECT_FALSE(FindRefreshRelation("pv_unit_relation_0"));
  EXPECT_FALSE(FindUnitRelation("epd_relation"));
  EXPECT_FALSE(FindMenu("Root_menu"));
  // Lower-case "tag" is found, so the "Tag" and "TAG" misses come from exact matching, not from
  // the name being absent.
  EXPECT_TRUE(FindVariable("tag"));
}

TEST(NameIndexTest, LookupCostIsFlat) {
  // Every name is found within a few probes, the first as well as the last.
  constexpr tvx::component::NameIndex index{tvx::component::kVariableNames};
  // The index is built as a constexpr, so it exists at compile time, and this bounds the worst
  // probe count over every variable name.
  EXPECT_LE(index.MaxProbes(), 4u);
}

class DispatchTest : public ::testing::Test {
 protected:
  // Each test gets a fresh kernel with the data model registered before any dispatch call.
  DispatchTest() { k.Register(dd); }

  // Runs `call` with the recorder on and returns the lines that touch `label`.
  template <class F>
  std::vector<std::string> LinesOn(const std::string& label, F call) {
    // Lines from earlier calls are cleared before recording starts, and recording stops right
    // after `call`, so only the call's own lines are kept.
    k.recorder().Clear();
    k.recorder().Enable(true);
    call();
    k.recorder().Enable(false);
    std::vector<std::string> out;
    for (const auto& line : k.recorder().Lines()) {
      // The trailing dot keeps a label from matching another label that merely starts with the
      // same text.
      if (line.rfind(label + ".", 0) == 0) out.push_back(line);
    }
    return out;
  }

  ReferenceKernel k;
  Ptr<tvx::component::DDDataModel> dd = std::make_shared<tvx::component::DDDataModel>();
};

TEST_F(DispatchTest, NamesOutsideTheKindLeaveTheObjectUntouched) {
  auto variable = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
  // Names outside the variable catalogue, the empty name included, must return the same object,
  // record nothing on it, leave `obj` as it was and set no label.
  for (const char* name : {"Tag", "read_pv", "root_menu", "no_such_item", ""}) {
    SCOPED_TRACE(name);
    std::string n = name;
    Ptr<host::Variable> obj = variable;
    auto lines = LinesOn(variable->Label(), [&] {
      EXPECT_EQ(dd->ComputeVarAttrs(k.kernel(), k.model(), n, obj), variable);
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(obj, variable);
    EXPECT_FALSE(variable->label());
  }
}

TEST_F(DispatchTest, EditDisplaysAndWriteAsOneNeverTouchTheObject) {
  auto menu = std::dynamic_pointer_cast<kernel::KMenu>(k.factory().NewMenu());
  // These two return the object untouched even for names found in catalogues, and the recorder
  // must stay empty for every object, not only the menu.
  for (const char* name : {"root_menu", "flow_value", "epd_relation", "x"}) {
    SCOPED_TRACE(name);
    std::string n = name;
    Ptr<host::Object> obj = menu;
    auto lines = LinesOn(menu->Label(), [&] {
      EXPECT_EQ(dd->ComputeEditDisplayAttrs(k.kernel(), k.model(), n, obj), menu);
      EXPECT_EQ(dd->ComputeWriteAsOneSpecifier(k.kernel(), k.model(), n, obj), menu);
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(k.recorder().Lines().size(), 0u) << "no kernel object was touched at all";
  }
}

TEST_F(DispatchTest, ValidityOfAnUnknownNameIsTheObjectsOwn) {
  auto variable = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
  // Validity of an unknown name is flipped both ways, so a result that never changes would fail.
  variable->SetValidity(false);
  std::string name = "no_such_variable";
  Ptr<host::Variable> obj = variable;
  EXPECT_FALSE(dd->ComputeVarValidity(k.kernel(), k.model(), name, obj));
  variable->SetValidity(true);
  EXPECT_TRUE(dd->ComputeVarValidity(k.kernel(), k.model(), name, obj));

  auto method = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
  method->SetValidity(false);
  Ptr<host::Method> mobj = method;
  std::string mname = "Loop_test";
  EXPECT_FALSE(dd->ComputeMethodValidity(k.kernel(), k.model(), mname, mobj));
}

TEST_F(DispatchTest, ExecuteMethodBodyWithAnUnknownNameDoesNothing) {
  auto method = std::dynamic_pointer_cast<kernel::KMethod>(k.factory().NewMethod());
  Ptr<host::Method> obj = method;
  std::string name = "no_such_method";
  host::Integer in_abort = host::kFalse;
  auto lines =
      LinesOn("", [&] { dd->ExecuteMethodBody(k.kernel(), k.model(), name, obj, in_abort); });
  EXPECT_TRUE(k.recorder().Lines().empty());
  EXPECT_EQ(in_abort, host::kFalse);
}

TEST_F(DispatchTest, CompilerAttributesAreANewEmptyCollectionEachCall) {
  auto a = dd->GetCompilerAttrs();
  auto b = dd->GetCompilerAttrs();
  ASSERT_TRUE(a && b);
  // Two calls give distinct empty collections, so filling one cannot leak into the next.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(b->Count(), 0);
}

TEST_F(DispatchTest, ComputeVarTypeMatchesComputeVarAttrs) {
  // Object numbers differ between the two runs; everything else must not.
  const auto normalize = [](std::vector<std::string> lines) {
    // Object numbers of the form "#" plus digits are reduced to "#", so lines from two different
    // objects can be compared.
    static const std::regex kId("#[0-9]+");
    for (auto& line : lines) line = std::regex_replace(line, kId, "#");
    return lines;
  };
  for (const char* name : {"flow_value", "units_code", "tag", "device_status", "pulse_scaling"}) {
    SCOPED_TRACE(name);
    auto a = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
    auto b = std::dynamic_pointer_cast<kernel::KVariable>(k.factory().NewVariable());
    std::string n1 = name;
    std::string n2 = name;
    Ptr<host::Variable> oa = a;
    Ptr<host::Variable> ob = b;
    auto la = LinesOn(a->Label(), [&] { dd->ComputeVarAttrs(k.kernel(), k.model(), n1, oa); });
    auto lb = LinesOn(b->Label(), [&] { dd->ComputeVarType(k.kernel(), k.model(), n2, ob); });
    // Guards against the comparison passing because neither call recorded anything.
    EXPECT_FALSE(la.empty());
    // Each line loses its object's label prefix, leaving only the attribute part to compare.
    for (auto& line : la) line = line.substr(a->Label().size());
    for (auto& line : lb) line = line.substr(b->Label().size());
    EXPECT_EQ(normalize(la), normalize(lb));
    // The objects' final JSON states must also agree, not only the recorded calls.
    EXPECT_EQ(kernel::ItemToJson(*a), kernel::ItemToJson(*b));
  }
}

TEST_F(DispatchTest, ACallOnNothingRaisesInsteadOfCrashing) {
  std::string name = "flow_value";
  Ptr<host::Variable> nothing;
  try {
    // A null variable must throw KernelError with kErrObjectNotSet; getting to FAIL means the call
    // returned normally.
    dd->ComputeVarValidity(k.kernel(), k.model(), name, nothing);
    FAIL() << "no error";
  } catch (const host::KernelError& e) {
    EXPECT_EQ(e.Number(), host::kErrObjectNotSet);
  }
}

}  // namespace

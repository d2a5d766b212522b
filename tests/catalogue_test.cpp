// Registration: every name of the catalogue gets its own item object and
// ItemRef, in catalogue order, and only commands and relations are announced.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "component/catalogue.h"
#include "component/dd_data_model.h"
#include "component/record_index.h"
#include "host/kinds.h"
#include "kernel/reference_kernel.h"

namespace {

using kernel::ReferenceKernel;

// Registers the component in a fresh reference kernel: 236 items, whose per-kind counts add up
// (141 + 29 + 29 + 13 + 14 + 3 + 4 + 3 = 236), each with its own name, object and ref.
TEST(CatalogueTest, RegistersEveryKindInOrder) {
  ReferenceKernel k;
  k.Register(std::make_shared<tvx::component::DDDataModel>());
  const auto items = k.Items();
  ASSERT_EQ(items.size(), 236u);

  std::map<host::Long, int> counts;
  std::set<std::string> names;
  std::set<const void*> objects;
  std::set<const void*> refs;
  for (const auto& item : items) {
    // The sets hold raw pointers, so the checks below compare object identity, not equality.
    counts[host::Code(item.kind)]++;
    names.insert(item.name);
    objects.insert(item.item.get());
    refs.insert(item.item->ref().get());
  }
  EXPECT_EQ(counts, (std::map<host::Long, int>{
                        {0, 141}, {1, 29}, {2, 29}, {4, 13}, {5, 14}, {6, 3}, {8, 4}, {9, 3}}));
  EXPECT_EQ(names.size(), 236u) << "names are unique across the catalogue";
  EXPECT_EQ(objects.size(), 236u) << "no item object is reused";
  EXPECT_EQ(refs.size(), 236u) << "no ItemRef is reused";

  // Catalogue order: variables, commands, menus, methods, relations, arrays,
  // collections; relations interleaved as listed.
  EXPECT_EQ(items.front().name, "unique_device_type_code");
  EXPECT_EQ(items[140].name, "__TVX__InterfaceVersion");
  EXPECT_EQ(items[141].name, "read_unique_identifier");
  EXPECT_EQ(items[212].name, "pv_unit_relation_0");
  EXPECT_EQ(host::Code(items[212].kind), 6);
  EXPECT_EQ(items[214].name, "unit_and_barrel_refresh");
  EXPECT_EQ(host::Code(items[214].kind), 5);
  EXPECT_EQ(items[216].name, "length_unit_relation");
  EXPECT_EQ(host::Code(items[216].kind), 6);
  EXPECT_EQ(items.back().name, "DTMData");
  for (std::size_t i = 0; i < tvx::component::kVariableNames.size(); ++i) {
    EXPECT_EQ(items[i].name, tvx::component::kVariableNames[i]);
  }
}

// The relation list mixes kinds: its first ref has kind 6 and its third kind 5, like
// pv_unit_relation_0 and unit_and_barrel_refresh at items 212 and 214.
TEST(CatalogueTest, OnlyCommandsAndRelationsAreAnnounced) {
  ReferenceKernel k;
  k.Register(std::make_shared<tvx::component::DDDataModel>());
  ASSERT_EQ(k.command_list()->refs().size(), 29u);
  ASSERT_EQ(k.relation_list()->refs().size(), 17u);
  // The announced refs are the very refs the items were initialised with.
  EXPECT_EQ(k.command_list()->refs().front(), k.Find("read_unique_identifier")->ref());
  EXPECT_EQ(k.relation_list()->refs().back(), k.Find("epd_electrode_relation")->ref());
  EXPECT_EQ(kernel::RefKind(k.relation_list()->refs()[0]), 6);
  EXPECT_EQ(kernel::RefKind(k.relation_list()->refs()[2]), 5);
}

TEST(CatalogueTest, EachInitTouchesOnlyItsOwnKind) {
  // Item-store growth and list growth per Init operation.
  struct Case {
    const char* name;
    // A pointer to a member of IDDDataModel, so one loop can call each Init with the same three
    // arguments.
    void (host::IDDDataModel::*init)(const host::Ptr<host::ComponentModel>&,
                                     const host::Ptr<host::RegistrationList>&,
                                     const host::Ptr<host::RegistrationList>&);
    std::size_t items, commands, relations;
  };
  const Case cases[] = {
      {"InitVariables", &host::IDDDataModel::InitVariables, 141, 0, 0},
      {"InitCommands", &host::IDDDataModel::InitCommands, 29, 29, 0},
      {"InitMenus", &host::IDDDataModel::InitMenus, 29, 0, 0},
      {"InitMethods", &host::IDDDataModel::InitMethods, 13, 0, 0},
      {"InitRelations", &host::IDDDataModel::InitRelations, 17, 0, 17},
      {"InitArrays", &host::IDDDataModel::InitArrays, 4, 0, 0},
      {"InitCollections", &host::IDDDataModel::InitCollections, 3, 0, 0},
      {"InitEditDisplays", &host::IDDDataModel::InitEditDisplays, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kernel for each Init, so the item count measures that Init alone.
    ReferenceKernel k;
    auto dd = std::make_shared<tvx::component::DDDataModel>();
    auto commands = std::make_shared<kernel::KRegistrationList>(k.shared());
    auto relations = std::make_shared<kernel::KRegistrationList>(k.shared());
    ((*dd).*c.init)(k.model(), commands, relations);
    EXPECT_EQ(k.model()->items()->items().size(), c.items);
    EXPECT_EQ(commands->refs().size(), c.commands);
    EXPECT_EQ(relations->refs().size(), c.relations);
    // Calling it again registers every name again with new objects.
    ((*dd).*c.init)(k.model(), commands, relations);
    EXPECT_EQ(k.model()->items()->items().size(), 2 * c.items);
  }
}

// The recorder is on only for InitCommands, so the trace starts with the first command's steps.
TEST(CatalogueTest, RegistrationStepsComeInOrder) {
  // The first command: item, ref, ref.Init, announce, item.Init(ref, 0, 0),
  // then the generic view into the item store.
  ReferenceKernel k;
  auto dd = std::make_shared<tvx::component::DDDataModel>();
  auto commands = std::make_shared<kernel::KRegistrationList>(k.shared());
  auto relations = std::make_shared<kernel::KRegistrationList>(k.shared());
  k.recorder().Enable(true);
  dd->InitCommands(k.model(), commands, relations);
  const auto& lines = k.recorder().Lines();
  ASSERT_GE(lines.size(), 7u);
  const std::vector<std::string> first(lines.begin(), lines.begin() + 7);
  // Strips the "new " prefix and keeps the label the recorder gave the object; the labels are
  // taken from the trace because their numbers depend on what was created earlier.
  const std::string cmd = first[0].substr(4);  // "Command#N"
  const std::string ref = first[1].substr(4);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "new " + cmd,
                       "new " + ref,
                       ref + ".Init(\"read_unique_identifier\", 1)",
                       commands->Label() + ".Add(" + ref + ")",
                       cmd + ".Init(" + ref + ", 0, 0)",
                       k.model()->Label() + ".Items -> " + k.model()->items()->Label(),
                       cmd + ".AsItem -> " + cmd,
                   }));
  // The eighth line adds the command to the item store, closing its steps.
  EXPECT_EQ(lines[7], k.model()->items()->Label() + ".Add(" + cmd + ")");
  // Each of the 29 commands leaves the same eight lines, so the trace is exactly 29 × 8 = 232
  // lines.
  EXPECT_EQ(lines.size(), 29u * 8u);
}

// Records are matched to catalogue names when the component is compiled; the
// same functions run here show which faults stop the build. Method bodies use
// the stricter index: a method without its body must not build.
TEST(CatalogueTest, RecordIndexRefusesMisfitRecords) {
  struct Named {
    std::string_view name;
  };
  constexpr std::array<std::string_view, 3> kNames = {"a", "b", "c"};
  constexpr Named kAll[] = {{"c"}, {"a"}, {"b"}};
  constexpr Named kMissing[] = {{"a"}, {"c"}};
  constexpr Named kTwice[] = {{"a"}, {"b"}, {"a"}};
  constexpr Named kUnknown[] = {{"a"}, {"b"}, {"c"}, {"d"}};
  struct Case {
    const char* what;
    std::span<const Named> records;
    const char* lenient;  // IndexRecords' complaint, or null
    const char* strict;   // IndexEveryRecord's complaint, or null
  };
  const Case cases[] = {
      {"every name once, in any order", kAll, nullptr, nullptr},
      {"a name without a record", kMissing, nullptr, "a catalogued item has no record"},
      {"two records for one name", kTwice, "two records for one item", "two records for one item"},
      {"a record for no name", kUnknown, "a record names no catalogued item",
       "a record names no catalogued item"},
  };
  // The index functions report a fault by throwing a C string; complaint returns that string, or
  // an empty one when indexing succeeds.
  auto complaint = [](auto index) -> std::string {
    try {
      index();
    } catch (const char* what) {
      return what;
    }
    return "";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(complaint([&] { tvx::component::IndexRecords<Named>(kNames, {c.records}); }),
              c.lenient ? c.lenient : "");
    EXPECT_EQ(complaint([&] { tvx::component::IndexEveryRecord<Named>(kNames, {c.records}); }),
              c.strict ? c.strict : "");
  }
  // The index follows catalogue order, each slot pointing at the record of that name: slot 0 ("a")
  // is kAll[1] and slot 2 ("c") is kAll[0].
  const auto all = tvx::component::IndexEveryRecord<Named>(kNames, {kAll});
  EXPECT_EQ(all[0], &kAll[1]);
  EXPECT_EQ(all[2], &kAll[0]);
  const auto partial = tvx::component::IndexRecords<Named>(kNames, {kMissing});
  // The lenient index leaves a null slot for a name without a record: "b" at slot 1.
  EXPECT_EQ(partial[1], nullptr);
}

// The kind tables are what tools read codes and names through: each kind's
// code and name lead back to it, and codes no kind has are refused.
TEST(CatalogueTest, KindTablesRoundTrip) {
  std::set<host::Long> codes;
  std::set<std::string_view> names;
  // Every entry of kItemKinds must map code to kind, name to kind and kind to name consistently.
  for (const host::ItemKindName& k : host::kItemKinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(host::ItemKindOf(host::Code(k.kind)), k.kind);
    EXPECT_EQ(host::ItemKindNamed(k.name), k.kind);
    EXPECT_EQ(host::NameOf(k.kind), k.name);
    codes.insert(host::Code(k.kind));
    names.insert(k.name);
  }
  EXPECT_EQ(codes, (std::set<host::Long>{0, 1, 2, 4, 5, 6, 8, 9}));
  EXPECT_EQ(names.size(), host::kItemKinds.size());
  // Codes in the gaps (3 and 7) and outside the range are refused, and "relation" is no kind's
  // name.
  for (host::Long unused : {-1, 3, 7, 10}) EXPECT_FALSE(host::ItemKindOf(unused)) << unused;
  EXPECT_FALSE(host::ItemKindNamed("relation"));
  // A kind value with no table entry is named "unknown" rather than refused.
  EXPECT_EQ(host::NameOf(static_cast<host::ItemKind>(3)), "unknown");

  // TypeKindOf accepts its own set of codes, 0, 2 to 6, 8 and 11, checked across -1 to 12; each
  // accepted code must come back unchanged through Code.
  for (host::Long code = -1; code <= 12; ++code) {
    const bool used = code == 0 || (code >= 2 && code <= 6) || code == 8 || code == 11;
    EXPECT_EQ(host::TypeKindOf(code).has_value(), used) << code;
    if (used) {
      EXPECT_EQ(host::Code(*host::TypeKindOf(code)), code);
    }
  }
}

}  // namespace

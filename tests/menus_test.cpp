// Relations and menus as the kernel sees them, and the kernel's use of the
// relations.
#include <map>
#include <set>

#include "component/catalogue.h"
#include "fixture.h"
#include "kernel/presentation.h"

namespace {

using host::Ptr;
using host::Variant;

// Fixture helpers that run the component's menu and relation builders under Record and render the
// results as strings for comparison.
class MenusTest : public tvx::testing::ComponentTest {
 protected:
  // Creates a kernel menu when none is given, then lets the component fill it; passing an existing
  // object tests reuse of that object.
  Ptr<kernel::KMenu> Menu(const std::string& name, Ptr<kernel::KMenu> obj = nullptr) {
    if (!obj) obj = std::dynamic_pointer_cast<kernel::KMenu>(k.factory().NewMenu());
    Record([&] {
      std::string n = name;
      Ptr<host::Menu> o = obj;
      dd->ComputeMenuAttrs(k.kernel(), k.model(), n, o);
    });
    return obj;
  }
  // Entries as "name:kind:qualifiers".
  static std::vector<std::string> Entries(const kernel::KMenu& m) {
    std::vector<std::string> out;
    auto list = std::dynamic_pointer_cast<kernel::KMenuItemList>(m.items());
    for (const auto& i : list->items()) {
      auto item = std::dynamic_pointer_cast<kernel::KMenuItem>(i);
      std::string q =
          std::string(item->qualifiers()[0] ? "D" : "") + (item->qualifiers()[1] ? "R" : "");
      out.push_back(kernel::RefName(item->ref()) + ":" +
                    std::to_string(kernel::RefKind(item->ref())) + (q.empty() ? "" : ":" + q));
    }
    return out;
  }
  template <class T>
  Ptr<T> Relation(const std::string& name, bool unit, Ptr<T> obj) {
    Record([&] {
      std::string n = name;
      if constexpr (std::is_same_v<T, kernel::KUnitRelation>) {
        Ptr<host::UnitRelation> o = obj;
        if (unit) dd->ComputeUnitSpecifier(k.kernel(), k.model(), n, o);
      } else {
        Ptr<host::RefreshRelation> o = obj;
        if (!unit) dd->ComputeRefreshSpecifier(k.kernel(), k.model(), n, o);
      }
    });
    return obj;
  }
  // Each ref in a relation list must have kind 0 before its name is collected.
  static std::vector<std::string> Names(const Ptr<host::ItemRefList>& list) {
    std::vector<std::string> out;
    for (const auto& r : std::dynamic_pointer_cast<kernel::KItemRefList>(list)->refs()) {
      EXPECT_EQ(kernel::RefKind(r), 0);
      out.push_back(kernel::RefName(r));
    }
    return out;
  }
};

TEST_F(MenusTest, EntryCountsAndEveryTargetIsRegistered) {
  // Expected entry counts per menu; counts.at throws for a menu name missing from this map, so it
  // must cover every name in kMenuNames.
  const std::map<std::string, std::size_t> counts = {{"review", 1},
                                                     {"flow_root_hart", 4},
                                                     {"flow_root_status", 4},
                                                     {"flow_root_device_revisions", 3},
                                                     {"hot_key", 6},
                                                     {"offline_root_menu", 5},
                                                     {"root_menu", 5},
                                                     {"flow_root_config", 10},
                                                     {"flow_root_system_units", 4},
                                                     {"flow_root_analog_output", 10},
                                                     {"flow_root_frequency_output", 9},
                                                     {"flow_root_relais", 6},
                                                     {"flow_root_batching", 8},
                                                     {"flow_root_display", 6},
                                                     {"flow_root_prozess_paras", 10},
                                                     {"flow_root_system_paras", 7},
                                                     {"flow_root_sensor_datas", 9},
                                                     {"quorvex_device", 7},
                                                     {"flow_root_reviewer", 75},
                                                     {"upload_variables", 49},
                                                     {"menuObserveTrend", 3},
                                                     {"UPLOAD_MENU_DTM", 4},
                                                     {"__TVX__connection_menu", 5},
                                                     {"menu_Diagnosis", 6},
                                                     {"menu_Header", 7},
                                                     {"menu_Print_Online", 2},
                                                     {"menu_Reset", 1},
                                                     {"menu_Lock", 3},
                                                     {"menu_Simulation", 2}};
  std::size_t total = 0;
  for (std::string_view n : tvx::component::kMenuNames) {
    const std::string name(n);
    SCOPED_TRACE(name);
    auto menu = Menu(name);
    const auto entries = Entries(*menu);
    EXPECT_EQ(entries.size(), counts.at(name));
    total += entries.size();
    auto list = std::dynamic_pointer_cast<kernel::KMenuItemList>(menu->items());
    for (const auto& i : list->items()) {
      auto item = std::dynamic_pointer_cast<kernel::KMenuItem>(i);
      // Each entry's target must be found by name and have the same kind as the reference pointing
      // to it.
      auto target = k.Find(kernel::RefName(item->ref()));
      ASSERT_TRUE(target) << kernel::RefName(item->ref());
      EXPECT_EQ(kernel::RefKind(target->ref()), kernel::RefKind(item->ref()));
      // Entries of kind 4 never carry a qualifier.
      if (kernel::RefKind(item->ref()) == 4) {
        EXPECT_FALSE(item->qualifiers()[0] || item->qualifiers()[1]);
      }
    }
    // One Add call per entry.
    EXPECT_EQ(Calls("Add"), static_cast<int>(entries.size()));
    for (const auto& e : this->entries()) {
      // Adds of a menu item pass the item and two further arguments, both "0".
      if (e.member == "Add" && !e.args.empty() && e.args[0].rfind("MenuItem#", 0) == 0) {
        EXPECT_EQ(e.args.size(), 3u) << e.Text();
        EXPECT_EQ(Args(e.args.begin() + 1, e.args.end()), (Args{"0", "0"})) << e.Text();
      }
      // Any Qualifier trace entry must be a set to True.
      if (e.member == "Qualifier") {
        EXPECT_EQ(e.kind, kernel::TraceEntry::Kind::kSet) << e.Text();
        EXPECT_EQ(e.value, "True") << e.Text();
      }
    }
  }
  // 271 is the sum of the counts above.
  EXPECT_EQ(total, 271u);
}

TEST_F(MenusTest, TreeDetails) {
  auto root = Menu("root_menu");
  auto offline = Menu("offline_root_menu");
  // The online and offline roots list the same entries but keep different labels.
  EXPECT_EQ(Entries(*root), Entries(*offline));
  EXPECT_EQ(root->label(), "Online|fr|Exploitation|de|Online|kt|onnrainn");
  EXPECT_EQ(offline->label(), "Offline");
  EXPECT_EQ(Entries(*root)[1], "flow_value:0:DR");
  EXPECT_EQ(Entries(*Menu("flow_root_status"))[0], "xmtr_specific_status_0:0:DR");
  EXPECT_EQ(Menu("flow_root_status")->label(), "Status |049Status ");
  // A submenu reference has kind 2; both hot_key and flow_root_system_paras point at
  // flow_root_status with only the R qualifier.
  EXPECT_EQ(Entries(*Menu("hot_key"))[2], "flow_root_status:2:R");
  EXPECT_EQ(Entries(*Menu("flow_root_system_paras"))[4], "flow_root_status:2:R");

  // Collects each menu's code_entry entry; it carries D in two menus and no qualifier in the other
  // two.
  std::map<std::string, std::string> code_entry;
  for (std::string_view n : tvx::component::kMenuNames) {
    for (const auto& e : Entries(*Menu(std::string(n)))) {
      if (e.rfind("code_entry:", 0) == 0) code_entry[std::string(n)] = e;
    }
  }
  EXPECT_EQ(code_entry,
            (std::map<std::string, std::string>{{"hot_key", "code_entry:0:D"},
                                                {"flow_root_system_paras", "code_entry:0:D"},
                                                {"upload_variables", "code_entry:0"},
                                                {"menu_Lock", "code_entry:0"}}));
  EXPECT_EQ(Entries(*Menu("review")), std::vector<std::string>{"dummy_menu_entry:0"});

  // The label is left as the kernel made it; the entries are still built.
  auto print = std::dynamic_pointer_cast<kernel::KMenu>(k.factory().NewMenu());
  print->SetLabel("kernel's own");
  Menu("menu_Print_Online", print);
  EXPECT_EQ(print->label(), "kernel's own");
  EXPECT_EQ(Entries(*print).size(), 2u);
}

TEST_F(MenusTest, RepeatedRequestsReplaceTheList) {
  auto menu = Menu("menu_Simulation");
  // Building into the same object again replaces the list, so it still holds two entries, not
  // four.
  Menu("menu_Simulation", menu);
  EXPECT_EQ(Entries(*menu).size(), 2u);
  EXPECT_EQ(Sets("Label"), 1);
}

TEST_F(MenusTest, NamesOutsideTheMenusLeaveTheObjectUntouched) {
  // Lookup is by exact name: a reserved name, a differently cased menu name and a variable name
  // all leave label and items unset.
  for (const char* name : {"__TVX__status_display", "Root_menu", "flow_value"}) {
    auto menu = Menu(name);
    EXPECT_FALSE(menu->label()) << name;
    auto list = std::dynamic_pointer_cast<kernel::KMenuItemList>(menu->items());
    EXPECT_FALSE(list) << name;
  }
}

TEST_F(MenusTest, CollectionMemberEntriesResolveThroughTheKernel) {
  // Member entries are resolved through the kernel's collection lookup, so the two member entries
  // cost two GetCollection and two GetCollectionMember calls.
  auto menu = Menu("__TVX__connection_menu");
  const auto entries = Entries(*menu);
  EXPECT_EQ(entries[0], "tag:0");
  EXPECT_EQ(entries[1], "polling_address:0:R");
  EXPECT_EQ(Calls("GetCollection"), 2);
  EXPECT_EQ(Calls("GetCollectionMember"), 2);

  // A member the kernel cannot find: the entry stays, pointing at nothing.
  k.kernel()->SetLookupHook(
      [](const std::string& c, const Variant& key) -> std::optional<Ptr<host::DDItem>> {
        // The hook answers an empty pointer for the TAG member of DTMData, as if the kernel had no
        // such item; nullopt leaves every other lookup to the kernel.
        if (c == "DTMData" && key == Variant::FromString("TAG")) return Ptr<host::DDItem>();
        return std::nullopt;
      });
  auto broken = Menu("__TVX__connection_menu");
  auto list = std::dynamic_pointer_cast<kernel::KMenuItemList>(broken->items());
  // The missing member does not drop its entry: all five entries remain.
  ASSERT_EQ(list->items().size(), 5u);
  auto first = std::dynamic_pointer_cast<kernel::KMenuItem>(list->items()[0]);
  // The reference is marked as set, but it is null.
  EXPECT_TRUE(first->ref_set());
  EXPECT_FALSE(first->ref());
}

TEST_F(MenusTest, Relations) {
  auto epd = std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  Relation("epd_relation", false, epd);
  // Building twice into one object replaces the lists, so each side still holds exactly one name.
  Relation("epd_relation", false, epd);
  EXPECT_EQ(Names(epd->left_items()), std::vector<std::string>{"empty_pipe_delay"});
  EXPECT_EQ(Names(epd->right_items()), std::vector<std::string>{"empty_pipe_control"});

  auto length = std::dynamic_pointer_cast<kernel::KUnitRelation>(k.factory().NewUnitRelation());
  Relation("length_unit_relation", true, length);
  EXPECT_EQ(kernel::RefName(length->unit_variable()), "length_units");
  EXPECT_EQ(Names(length->dependent_items()), std::vector<std::string>{"flow_tube_diameter"});

  // A relation name of the other kind reaches no builder.
  auto untouched_unit =
      std::dynamic_pointer_cast<kernel::KUnitRelation>(k.factory().NewUnitRelation());
  // A refresh relation name given to the unit builder: nothing is set and nothing is traced.
  Record([&] {
    std::string n = "epd_relation";
    Ptr<host::UnitRelation> o = untouched_unit;
    dd->ComputeUnitSpecifier(k.kernel(), k.model(), n, o);
  });
  EXPECT_FALSE(untouched_unit->unit_variable());
  EXPECT_TRUE(lines().empty());
  auto untouched_refresh =
      std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  // Likewise a unit relation name reaches no refresh builder.
  Relation("pv_unit_relation_0", false, untouched_refresh);
  EXPECT_FALSE(untouched_refresh->left_items());
  EXPECT_TRUE(lines().empty());

  auto dependency =
      std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  Relation("qx_relais_dependency", false, dependency);
  // The three right items of the relay dependency are the triggers used in
  // KernelFollowsTheRelations.
  EXPECT_EQ(Names(dependency->right_items()).size(), 3u);
  auto us = std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  Relation("us_conversion_code_relation", false, us);
  auto diameter =
      std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  Relation("qx_diameter_relation", false, diameter);
  EXPECT_EQ(Names(us->left_items()).front(), "flow_value");
  EXPECT_EQ(Names(us->left_items()).size(), 18u);
  EXPECT_EQ(Names(diameter->left_items())[2], "pulse_scaling");
  EXPECT_EQ(Names(diameter->left_items()).size(), 12u);
}

TEST_F(MenusTest, RelationStepsComeInOrder) {
  auto epd = std::dynamic_pointer_cast<kernel::KRefreshRelation>(k.factory().NewRefreshRelation());
  Relation("epd_relation", false, epd);
  // per list: new, set, then per item: new ref, Init, get, Add
  using Kind = kernel::TraceEntry::Kind;
  const auto& e = entries();
  // Two lists, each created then set, plus per item a new ref, Init, Get and Add: 2 × 2 + 2 × 4 =
  // 12 entries for one item per side.
  ASSERT_EQ(e.size(), 12u);
  const std::string left_list = e[0].object;
  EXPECT_EQ(e[0].kind, Kind::kNew);
  EXPECT_EQ(left_list.rfind("ItemRefList#", 0), 0u) << left_list;
  EXPECT_EQ(e[1].kind, Kind::kSet);
  EXPECT_EQ(e[1].object, epd->Label());
  EXPECT_EQ(e[1].member, "LeftItems");
  EXPECT_EQ(e[1].value, left_list);
  const std::string ref = e[2].object;
  EXPECT_EQ(e[2].kind, Kind::kNew);
  EXPECT_EQ(ref.rfind("ItemRef#", 0), 0u) << ref;
  EXPECT_EQ(e[3].object, ref);
  EXPECT_EQ(e[3].member, "Init");
  // Init takes the quoted item name and kind 0.
  EXPECT_EQ(e[3].args, (Args{kernel::Quote("empty_pipe_delay"), "0"}));
  // Before Add the list is read back through LeftItems, and it must be the same list that was just
  // set.
  EXPECT_EQ(e[4].kind, Kind::kGet);
  EXPECT_EQ(e[4].object, epd->Label());
  EXPECT_EQ(e[4].member, "LeftItems");
  EXPECT_EQ(e[4].value, left_list);
  EXPECT_EQ(e[5].kind, Kind::kCall);
  EXPECT_EQ(e[5].object, left_list);
  EXPECT_EQ(e[5].member, "Add");
  EXPECT_EQ(e[5].args, Args{ref});
  EXPECT_EQ(e[6].kind, Kind::kNew);
  // Entry 6 starts the right-side list, built the same way.
  EXPECT_EQ(e[6].object.rfind("ItemRefList#", 0), 0u) << e[6].object;
}

TEST_F(MenusTest, KernelFollowsTheRelations) {
  // A change of any right item concerns every left item.
  for (const char* trigger : {"empty_pipe_control", "flow_range_switch", "assign_batch_variable"}) {
    // Affected lists what a trigger's change concerns; each of the four relay items must appear
    // for each of the three triggers.
    const auto affected = k.relations().Affected(trigger);
    for (const char* left : {"relais1_fct_select", "relais2_fct_select", "relais2_switch_on_point",
                             "relais2_switch_off_point"}) {
      EXPECT_NE(std::find(affected.begin(), affected.end(), left), affected.end())
          << trigger << " " << left;
    }
  }
  // After the change the left items are described again with the new value.
  Set("assign_batch_variable", L(0));
  // DescribeAll rebuilds descriptions from the current values; with assign_batch_variable at 0,
  // relais1_fct_select offers 0, 5 and 6.
  k.DescribeAll();
  auto relay = std::dynamic_pointer_cast<kernel::KVariable>(k.Find("relais1_fct_select"));
  EXPECT_EQ(tvx::testing::EntryValues(*relay), (std::vector<host::Long>{0, 5, 6}));
  Set("assign_batch_variable", L(1));
  // ValueChanged redescribes the affected items and returns what must be read again, batch_qty
  // among them.
  const auto reread = k.ValueChanged("assign_batch_variable");
  EXPECT_NE(std::find(reread.begin(), reread.end(), "batch_qty"), reread.end());
  // The relay pointer fetched earlier now shows entry 4 too, so the description is updated on the
  // same object.
  EXPECT_EQ(tvx::testing::EntryValues(*relay), (std::vector<host::Long>{0, 4, 5, 6}));

  // The unit a value is shown in follows the unit variable's current entry.
  Set("flow_units", L(19));
  // With flow_units at 19 the range value is shown in "Cum/h"; after switching to 17,
  // low_flow_cutoff is shown in "L/min".
  EXPECT_EQ(kernel::DisplayedUnit(k, k.relations(), "flow_range1_value", "en"), "Cum/h");
  Set("flow_units", L(17));
  EXPECT_EQ(kernel::DisplayedUnit(k, k.relations(), "low_flow_cutoff", "en"), "L/min");
  // Damping is shown in "s" while flow_units is 17, so it does not follow flow_units.
  EXPECT_EQ(kernel::DisplayedUnit(k, k.relations(), "flow_damping_value", "en"), "s");
  // The unit variable named here is the one length_unit_relation builds.
  EXPECT_EQ(k.relations().UnitVariableOf("flow_tube_diameter"), "length_units");
}

}  // namespace

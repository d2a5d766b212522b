// The built component library, loaded the way a kernel loads it: through
// dlopen and its exported entries; its registration; and the ddhost tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "ddhost_tool.h"
#include "kernel/component_library.h"
#include "kernel/reference_kernel.h"
#include "kernel/registry.h"

namespace {

namespace fs = std::filesystem;
using kernel::ComponentLibrary;
using tvx::testing::Ddhost;
using tvx::testing::TempDir;

// The built library is loaded by its path. The test then checks the identity block its exported
// info entry returns, and the objects it creates.
TEST(LibraryTest, LoadsThroughDlopenAndAnswersIdentityAndInit) {
  auto library = ComponentLibrary::Load(TVX_COMPONENT_LIBRARY);
  const TvxComponentInfo& info = library->info();
  EXPECT_EQ(info.manufacturer_id, 17);
  EXPECT_EQ(info.device_type, 50);
  EXPECT_EQ(info.device_revision, 2);
  EXPECT_EQ(info.dd_revision, 1);
  EXPECT_STREQ(info.product_version, "1.4.188.39");
  EXPECT_STREQ(info.file_version, "1.04.0188");
  EXPECT_STREQ(info.internal_name, "TVXQNL_Z11320201");
  EXPECT_STREQ(info.original_filename, "TVXQNL_Z11320201.dll");
  EXPECT_STREQ(info.company_name, "Tarvenholt");
  EXPECT_STREQ(info.string_1000, "TARVENHOLT");

  {
    // The objects live in an inner scope. While they are alive, CanUnloadNow is false; after the
    // scope ends and they are destroyed, it turns true. CanUnloadNow thus reflects whether any
    // object the library created is still alive.
    auto identity = library->CreateKernelInformation();
    EXPECT_EQ(identity->DeviceName(), "Vantrel / 33 / V2.04.00");
    // ServerPath must be the directory that holds the library file, derived here from the same
    // build path.
    EXPECT_EQ(identity->ServerPath(), fs::path(TVX_COMPONENT_LIBRARY).parent_path().string());
    EXPECT_EQ(identity->DeviceIcon()->Width(), 48);
    EXPECT_FALSE(library->CanUnloadNow()) << "an object is alive";

    kernel::ReferenceKernel k;
    k.Register(library->CreateDataModel());
    // Registering the created data model gives 236 items, 29 of them in the command list. The
    // ddhost items test below reports the same two counts.
    EXPECT_EQ(k.Items().size(), 236u);
    EXPECT_EQ(k.command_list()->refs().size(), 29u);
  }
  EXPECT_TRUE(library->CanUnloadNow()) << "every object was released";
}

// Three ways a load can fail, each with its own error code and a phrase the message must contain:
// a path with no file, a file that is not a loadable library, and a real shared library that lacks
// the component's info entry.
TEST(LibraryTest, RefusesWhatIsNotAComponent) {
  TempDir dir;
  const fs::path text = dir.path() / "not-a-library.so";
  // The file holds plain text, so loading it as a library must fail.
  std::ofstream(text) << "hello";
  using Code = kernel::ComponentErrorCode;
  struct Case {
    std::string path;
    Code code;
    const char* reason;  // what the message must name
  };
  const Case cases[] = {
      {(dir.path() / "missing.so").string(), Code::kNotAFile, "does not exist"},
      {text.string(), Code::kLoadFailed, "cannot load component library"},
      {"/lib/x86_64-linux-gnu/libm.so.6", Code::kNotAComponent, "TvxGetComponentInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A case whose path is absent on this machine is skipped. The exception is the missing-file
    // case, which expects no file.
    if (!fs::exists(c.path) && std::string(c.reason) != "does not exist") continue;
    // Load must throw ComponentError. If it returns, FAIL records the case as loaded.
    try {
      ComponentLibrary::Load(c.path);
      FAIL() << "loaded";
    } catch (const kernel::ComponentError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(RegistryTest, RegisterFindAndUnregister) {
  TempDir dir;
  // The registry keeps its manifests as JSON files under the components directory given to it.
  kernel::ComponentRegistry registry(dir.path() / "components");
  EXPECT_TRUE(registry.List().empty());
  // A refused library throws and must not leave a manifest behind.
  EXPECT_THROW(registry.Register((dir.path() / "nothing.so").string()), kernel::ComponentError);
  EXPECT_TRUE(registry.List().empty()) << "a refused library leaves no manifest";

  // The manifest file name joins, with dashes, the four identity numbers asserted in the first
  // test: 17, 50, 2 and 1.
  const kernel::Manifest m = registry.Register(TVX_COMPONENT_LIBRARY).manifest;
  EXPECT_EQ(m.FileName(), "17-50-2-1.json");
  EXPECT_EQ(m.version, "1.4.188.39");
  EXPECT_EQ(m.device_name, "Vantrel / 33 / V2.04.00");
  // With no key, Select returns the registered component. With a key it matches three numbers, so
  // another device revision (3) or device type (51) finds nothing.
  auto found = registry.Select(std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manifest.library, fs::absolute(TVX_COMPONENT_LIBRARY).string());
  EXPECT_TRUE(registry.Select(kernel::DeviceKey{17, 50, 2}));
  EXPECT_FALSE(registry.Select(kernel::DeviceKey{17, 50, 3}));
  EXPECT_FALSE(registry.Select(kernel::DeviceKey{17, 51, 2}));

  // Registering again replaces the manifest rather than adding one.
  registry.Register(TVX_COMPONENT_LIBRARY);
  // A second Register of the same library overwrites its manifest, so List still has one entry.
  EXPECT_EQ(registry.List().size(), 1u);

  // A corrupt manifest is reported and skipped.
  std::ofstream(dir.path() / "components" / "1-2-3-4.json") << "{ not json";
  // A manifest-named file that is not valid JSON is left out of List. It is reported by file name
  // in problems, while the good manifest is still listed.
  std::vector<std::string> problems;
  EXPECT_EQ(registry.List(&problems).size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("1-2-3-4.json"), std::string::npos);

  // UnregisterLibrary returns the manifests it removed, one here, after which Select with no key
  // finds nothing.
  EXPECT_EQ(registry.UnregisterLibrary(TVX_COMPONENT_LIBRARY).size(), 1u);
  EXPECT_FALSE(registry.Select(std::nullopt));
}

// ddhost runs in a fresh temporary directory and its JSON is parsed. The per-kind counts sum to
// the 236 items: 141+29+29+13+14+3+4+3. The 14 refresh relations and 3 unit relations make the 17
// in relation_list.
TEST(DdhostTest, ItemsJsonCountsEveryKind) {
  TempDir dir;
  auto [status, out] = Ddhost(dir.path(), "items --json");
  ASSERT_EQ(status, 0) << out;
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["items"].size(), 236u);
  EXPECT_EQ(doc["counts"]["variable"], 141);
  EXPECT_EQ(doc["counts"]["command"], 29);
  EXPECT_EQ(doc["counts"]["menu"], 29);
  EXPECT_EQ(doc["counts"]["method"], 13);
  EXPECT_EQ(doc["counts"]["refresh-relation"], 14);
  EXPECT_EQ(doc["counts"]["unit-relation"], 3);
  EXPECT_EQ(doc["counts"]["array"], 4);
  EXPECT_EQ(doc["counts"]["collection"], 3);
  EXPECT_EQ(doc["command_list"], 29);
  EXPECT_EQ(doc["relation_list"], 17);

  // --kind relation narrows the list to those 17, and it starts with pv_unit_relation_0.
  auto [rs, relations] = Ddhost(dir.path(), "items --kind relation --json");
  ASSERT_EQ(rs, 0);
  const auto rdoc = nlohmann::json::parse(relations);
  ASSERT_EQ(rdoc["items"].size(), 17u);
  EXPECT_EQ(rdoc["items"][0]["name"], "pv_unit_relation_0");
  EXPECT_EQ(rdoc["items"][0]["kind"], 6);
  EXPECT_EQ(rdoc["items"][2]["kind"], 5);
}

// info --json keeps each answer's text as returned. The local version keeps its leading space, and
// a standard menu entry with nothing behind it is an empty string.
TEST(DdhostTest, InfoJsonCarriesEveryAnswer) {
  TempDir dir;
  auto [status, out] = Ddhost(dir.path(), "info --json");
  ASSERT_EQ(status, 0) << out;
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["GetLocalVersion"], " 1.4.188.39");
  EXPECT_EQ(doc["StdMenuEntry"]["12"], "__TVX__connection_menu");
  EXPECT_EQ(doc["StdMenuEntry"]["13"], "");
  EXPECT_EQ(doc["DeviceIcon"]["width"], 48);
  EXPECT_EQ(doc["ManufacturerIcon"]["bits_per_pixel"], 24);
}

TEST(DdhostTest, DescribeShowsTheObjectTheComponentFilled) {
  TempDir dir;
  auto [status, out] = Ddhost(dir.path(), "describe units_code --json");
  ASSERT_EQ(status, 0) << out;
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["object"]["Type"]["EnumValues"].size(), 152u);
  EXPECT_EQ(doc["object"]["Classes"], nlohmann::json::array({12}));
  EXPECT_TRUE(doc["object"]["Handling"].is_null());

  // --set gives a variable a value before validity is asked. With freq_pulse_switch=1,
  // pulse_scaling is valid. With null it is valid too, since its rule's Not form is true for null.
  auto [vs, valid] = Ddhost(dir.path(), "validity pulse_scaling --set freq_pulse_switch=1 --json");
  ASSERT_EQ(vs, 0) << valid;
  EXPECT_TRUE(nlohmann::json::parse(valid)["validity"].get<bool>());
  auto [is, invalid] = Ddhost(dir.path(), "validity pulse_scaling --set freq_pulse_switch=null");
  EXPECT_EQ(invalid, "pulse_scaling: valid\n") << "null makes the Not form true";

  auto [ts, traced] =
      Ddhost(dir.path(), "describe flow_totalisator --set totalizer_overflow=3 --trace --json");
  ASSERT_EQ(ts, 0) << traced;
  const auto tdoc = nlohmann::json::parse(traced);
  EXPECT_EQ(tdoc["object"]["Label"], "Tot >");
  EXPECT_FALSE(tdoc["trace"].empty());

  auto [ls, german] = Ddhost(dir.path(), "describe flow_range_switch --lang de");
  ASSERT_EQ(ls, 0) << german;
  EXPECT_NE(german.find("Label: \"Umschlt\""), std::string::npos) << german;

  // describe --all is tallied by the numeric kind of each described object's type. The eight
  // buckets sum to 141 (30+15+10+72+7+1+5+1), the variable count above.
  auto [as, all] = Ddhost(dir.path(), "describe --all --json");
  ASSERT_EQ(as, 0);
  std::map<int, int> kinds;
  const auto described = nlohmann::json::parse(all);
  for (const auto& v : described["items"]) kinds[v["object"]["Type"]["Kind"].get<int>()]++;
  EXPECT_EQ(kinds, (std::map<int, int>{
                       {0, 30}, {2, 15}, {3, 10}, {4, 72}, {5, 7}, {6, 1}, {8, 5}, {11, 1}}));
}

// The menu text shows each submenu as "> label (name)" and each variable with its value, unit and
// a read-only mark. The --set values appear in place of values read from a device.
TEST(DdhostTest, MenuRendersTheTreeWithValuesUnitsAndMarks) {
  TempDir dir;
  auto [status, out] =
      Ddhost(dir.path(), "menu root_menu --lang de --set flow_units=19 --set flow_value=12.5");
  ASSERT_EQ(status, 0) << out;
  for (const char* text :
       {"> Online  (root_menu)", "> Gruppenwahl  (flow_root_config)",
        "> Stromausgang  (flow_root_analog_output)", "12.5 m³/h  (flow_value) [read-only]",
        "(flow_root_status) [read-only]", "> Aufnehmer-Daten"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // hot_key has six entries, the third a read-only menu. With --depth 1 the first entry is marked
  // collapsed. describe of a command also shows its frame, here a 7-byte reply.
  auto [js, json_out] =
      Ddhost(dir.path(), "menu hot_key --json --set sensor_empty_pipe_electrode=0");
  ASSERT_EQ(js, 0) << json_out;
  const auto tree = nlohmann::json::parse(json_out);
  EXPECT_EQ(tree["entries"].size(), 6u);
  EXPECT_EQ(tree["entries"][2]["kind"], "menu");
  EXPECT_TRUE(tree["entries"][2]["read_only"].get<bool>());
  auto [ds, shallow] = Ddhost(dir.path(), "menu --depth 1 --json");
  ASSERT_EQ(ds, 0);
  EXPECT_TRUE(nlohmann::json::parse(shallow)["entries"][0]["collapsed"].get<bool>());
  auto [cs, command] = Ddhost(dir.path(), "describe read_pv --json");
  ASSERT_EQ(cs, 0);
  EXPECT_EQ(nlohmann::json::parse(command)["frame"]["reply"]["bytes"], 7);
}

// The output must show registration, registry selection, an upload of 82 commands with none
// failed, a rendered menu, and a method that ends by running its abort method. A second run in the
// same directory finds the component registered, so "registered " no longer appears.
TEST(DdhostTest, DemoRunsTheWholeRoadAndLeavesTheMeterInNormalMode) {
  TempDir dir;
  auto [status, out] = Ddhost(dir.path(), "demo");
  ASSERT_EQ(status, 0) << out;
  for (const char* text :
       {"registered ", "manufacturer 17 (Tarvenholt), device type 50",
        "the registry selects Vantrel / 33 / V2.04.00", "82 commands, 0 failed",
        "> Online  (root_menu)", "- PV: 12.5 Cum/h  (flow_value) [read-only]",
        "> Fld dev output 4.00 mA equal to reference meter?",
        "abort methods run: leave_fixed_current_mode", "fixed-current mode: off"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // A second run finds the component registered.
  auto [again, second] = Ddhost(dir.path(), "demo");
  EXPECT_EQ(again, 0);
  EXPECT_EQ(second.find("registered "), std::string::npos);
}

// Each ddhost call is a separate run against the simulated meter. read names the command each
// variable came from. A write above the variable's upper limit exits nonzero and names that limit.
TEST(DdhostTest, UploadReadWriteAgainstTheSimulatedMeter) {
  TempDir dir;
  auto [us, upload] = Ddhost(dir.path(), "upload --json");
  ASSERT_EQ(us, 0) << upload;
  const auto doc = nlohmann::json::parse(upload);
  EXPECT_EQ(doc["failed"], 0);
  EXPECT_EQ(doc["identity"]["manufacturer_id"], 17);
  EXPECT_EQ(doc["values"]["tag"]["value"], "VANTREL1");
  EXPECT_EQ(doc["values"]["flow_units"]["text"], "Cum/h");
  auto [rs, read] = Ddhost(dir.path(), "read flow_damping_value code_entry");
  ASSERT_EQ(rs, 0) << read;
  EXPECT_NE(read.find("(command 15)"), std::string::npos) << read;
  EXPECT_NE(read.find("(command 144)"), std::string::npos) << read;
  auto [ws, write] = Ddhost(dir.path(), "write flow_damping_value=3.5");
  ASSERT_EQ(ws, 0) << write;
  EXPECT_NE(write.find("wrote flow_damping_value"), std::string::npos) << write;
  auto [bs, bad] = Ddhost(dir.path(), "write flow_damping_value=500");
  EXPECT_NE(bs, 0);
  EXPECT_NE(bad.find("above its upper limit 100"), std::string::npos) << bad;
}

// The script answers the method's prompts in order, one entry per line. Entries of the wrong kind
// ("enter" where a choice is asked) or unknown words stop the run with a nonzero exit. The message
// names what the prompt asks for, or the script line at fault.
TEST(DdhostTest, RunAMethodFromAScript) {
  TempDir dir;
  const fs::path script = dir.path() / "loop.txt";
  std::ofstream(script) << "ok\nchoose 0\nok\nchoose End\nok\n";
  auto [status, out] = Ddhost(dir.path(), "run loop_test --script '" + script.string() + "'");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("== abort method leave_fixed_current_mode"), std::string::npos) << out;
  const fs::path wrong = dir.path() / "wrong.txt";
  std::ofstream(wrong) << "ok\nenter 5\n";
  auto [ws, werr] = Ddhost(dir.path(), "run loop_test --script '" + wrong.string() + "'");
  EXPECT_NE(ws, 0);
  EXPECT_NE(werr.find("asks for a choice"), std::string::npos) << werr;
  const fs::path broken = dir.path() / "broken.txt";
  std::ofstream(broken) << "ok\nfrobnicate\n";
  auto [bs, berr] = Ddhost(dir.path(), "run loop_test --script '" + broken.string() + "'");
  EXPECT_NE(bs, 0);
  EXPECT_NE(berr.find("script line 2: unknown entry 'frobnicate'"), std::string::npos) << berr;
}

// Every case must exit nonzero and print a message containing the given text. That text includes
// the offending word or path, so each error points at its cause.
TEST(DdhostTest, BadInputIsAClearErrorWithNonZeroExit) {
  TempDir dir;
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"items --kind gadget", "gadget"},
      {"items --frobnicate", "frobnicate"},
      {"nonsense", "nonsense"},
      {"--component /no/such/lib.so info", "does not exist"},
      {"register /no/such/lib.so", "does not exist"},
      {"unregister /no/such/lib.so", "no registered component"},
      {"describe no_such_item", "unknown item 'no_such_item'"},
      {"describe tag --set code_entry=abc", "malformed value 'abc'"},
      {"describe tag --set nothing_here=1", "'nothing_here', which is not a variable"},
      {"describe tag --set code_entry", "expected VAR=VALUE"},
      {"validity read_pv", "validity is answered for variables and methods"},
      {"menu flow_value", "'flow_value' is not a menu"},
      {"menu no_menu_here", "unknown item 'no_menu_here'"},
      {"--device modem:/dev/null upload", "unknown device 'modem:/dev/null'"},
      {"--device serial:/dev/null upload", "/dev/null is not a serial port"},
      {"read no_such_variable", "'no_such_variable' is not a variable"},
      {"run no_such_method --script /dev/null", "unknown item 'no_such_method'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto [status, out] = Ddhost(dir.path(), c.args);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

// Registering through the tool writes a manifest into the temporary directory. info then reports
// that library by its absolute path, and unregister removes it again.
TEST(DdhostTest, RegisterThenUseTheRegisteredComponent) {
  TempDir dir;
  auto [rs, reg] = Ddhost(dir.path(), std::string("register '") + TVX_COMPONENT_LIBRARY + "'");
  ASSERT_EQ(rs, 0) << reg;
  EXPECT_NE(reg.find("manufacturer 17, device type 50"), std::string::npos) << reg;
  auto [ls, list] = Ddhost(dir.path(), "registry --json");
  ASSERT_EQ(ls, 0) << list;
  EXPECT_EQ(nlohmann::json::parse(list)["components"].size(), 1u);
  auto [is, info] = Ddhost(dir.path(), "info --json");
  ASSERT_EQ(is, 0) << info;
  EXPECT_EQ(nlohmann::json::parse(info)["library"], fs::absolute(TVX_COMPONENT_LIBRARY).string());
  auto [us, un] = Ddhost(dir.path(), std::string("unregister '") + TVX_COMPONENT_LIBRARY + "'");
  EXPECT_EQ(us, 0) << un;
}

}  // namespace

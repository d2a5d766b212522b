// save, compare and download of a device read in generic mode, as a user runs
// them: the HART 7 transmitter served over HART-IP keeps what was written
// between commands; files of a component and of generic mode are not mixed.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "child_process.h"
#include "ddhost_tool.h"

namespace {

using nlohmann::json;
using tvx::testing::ServedMeter;
using tvx::testing::TempDir;

class GenericConfigCli : public ::testing::Test {
 protected:
  // ddhost with this test's store, an empty registry and the built component
  // at hand; exit status and stdout (+ stderr).
  std::pair<int, std::string> Run(const std::string& args, bool with_stderr = true) {
    return tvx::testing::DdhostIn(
        dir.path(), "--component '" + std::string(TVX_COMPONENT_LIBRARY) + "' " + args, with_stderr);
  }
  json Json(const std::string& args, int expected_status = 0) {
    auto [status, out] = Run(args, false);
    EXPECT_EQ(status, expected_status) << args << "\n" << out;
    return json::parse(out, nullptr, false);
  }
  std::string File(const std::string& name) const { return (dir.path() / name).string(); }
  std::vector<json> Entries(const std::string& kind) {
    std::vector<json> found;
    const json history = Json("history --json");
    for (const auto& e : history["entries"]) {
      if (e["kind"] == kind) found.push_back(e);
    }
    return found;
  }
  TempDir dir;
};

// Why: the served HART 7 transmitter is saved in generic mode's terms,
// changed, compared with the file, and put back by a download whose writes
// are acknowledged one by one and recorded under it; the device then holds
// the file's values again.
TEST_F(GenericConfigCli, SaveCompareAndDownloadOverHartIp) {
  ServedMeter served("sim:hart7");
  ASSERT_NE(served.port(), 0);
  const std::string device = "--device " + served.Url() + " ";
  auto [ss, sout] = Run(device + "save " + File("saved.json"));
  ASSERT_EQ(ss, 0) << sout;
  json saved;
  std::ifstream(File("saved.json")) >> saved;
  EXPECT_EQ(saved["format_version"], 2);
  EXPECT_EQ(saved["description"]["kind"], "universal");
  EXPECT_FALSE(saved.contains("component"));

  auto [ws, wout] = Run(device + "write pv_units=7 upper_range_value=8 message=CHANGED");
  ASSERT_EQ(ws, 0) << wout;
  const json compared = Json(device + "compare " + File("saved.json") + " --json", 1);
  std::map<std::string, std::string> groups;
  for (const auto& d : compared["differences"]) groups[d["name"]] = d["group"];
  EXPECT_EQ(groups["pv_units"], "Ranges") << compared.dump();
  EXPECT_EQ(groups["upper_range_value"], "Ranges") << compared.dump();
  EXPECT_EQ(groups["message"], "Identity") << compared.dump();
  EXPECT_EQ(groups.count("pv"), 0u) << "a process value is not configuration";

  auto [ds, dout] = Run(device + "download " + File("saved.json"), false);
  EXPECT_EQ(ds, 0) << dout;
  const std::size_t units = dout.find("acknowledged pv_units = ");
  const std::size_t range = dout.find("acknowledged upper_range_value = ");
  ASSERT_NE(units, std::string::npos) << dout;
  ASSERT_NE(range, std::string::npos) << dout;
  EXPECT_LT(units, range) << dout;
  int accepted = 0;
  for (std::size_t at = dout.find("\nacknowledged "); at != std::string::npos;
       at = dout.find("\nacknowledged ", at + 1)) {
    ++accepted;
  }
  EXPECT_NE(dout.find(std::to_string(accepted) + " of " + std::to_string(accepted) +
                      " writes acknowledged"),
            std::string::npos)
      << dout;
  EXPECT_NE(dout.find("device now equals file"), std::string::npos) << dout;

  auto [cs, cout] = Run(device + "compare " + File("saved.json"));
  EXPECT_EQ(cs, 0) << cout;
  const json read = Json(device + "read --json pv_units upper_range_value message")["values"];
  for (const char* name : {"pv_units", "upper_range_value", "message"})
    EXPECT_EQ(read[name]["value"], saved["values"][name]["value"]) << name;

  const auto downloads = Entries("download");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0]["outcome"], "device equals file");
  EXPECT_EQ(downloads[0]["device"]["device_type"], saved["device"]["device_type"]);
  int under_download = 0;
  for (const auto& w : Entries("write")) {
    if (!w.contains("parent")) continue;  // the three writes of `write`
    EXPECT_EQ(w["parent"], downloads[0]["id"]);
    EXPECT_EQ(w["outcome"], "acknowledged");
    ++under_download;
  }
  EXPECT_EQ(under_download, accepted);
}

// Why: a component's file written to a device read in generic mode (or the
// reverse) would write one description's values as the other's: download
// refuses it even with --force and writes nothing, compare refuses it.
TEST_F(GenericConfigCli, FilesOfAnotherDescriptionAreRefused) {
  auto [cs, cout] = Run("--device sim save " + File("component.json"));
  ASSERT_EQ(cs, 0) << cout;
  auto [gs, gout] = Run("--device sim:hart7 upload --save " + File("generic.json"));
  ASSERT_EQ(gs, 0) << gout;
  struct Case {
    const char* device;
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"sim:hart7", File("component.json"),
       "the file was read through the component 'Vantrel / 33 / V2.04.00', the device through "
       "the HART 7 universal commands (generic mode)"},
      {"sim", File("generic.json"),
       "the file was read through the HART 7 universal commands (generic mode), the device "
       "through the component 'Vantrel / 33 / V2.04.00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    for (const char* force : {"", " --force"}) {
      auto [status, out] =
          Run(std::string("--device ") + c.device + " download " + c.file + force);
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    auto [status, out] = Run(std::string("--device ") + c.device + " compare " + c.file);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_TRUE(Entries("write").empty());
  EXPECT_TRUE(Entries("download").empty());
}

}  // namespace

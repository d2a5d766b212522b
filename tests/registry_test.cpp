// The component registry: which files it removes, which manifests it
// believes, which component it selects, what it registers, and how it reports
// a folder it cannot use. Libraries of other identities come from
// fixtures/components (the real data model behind changed identity answers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kernel/registry.h"
#include "ddhost_tool.h"

namespace {

namespace fs = std::filesystem;
using kernel::ComponentRegistry;
using kernel::DeviceKey;
using nlohmann::json;
using tvx::testing::Ddhost;
using tvx::testing::Shell;
using tvx::testing::TempDir;

constexpr DeviceKey kMeter{17, 50, 2};

std::string Text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A manifest as a person or another tool might have written it.
json ManifestJson(int dd_revision, const std::string& library) {
  return {{"manufacturer_id", 17},      {"device_type", 50},  {"device_revision", 2},
          {"dd_revision", dd_revision}, {"library", library}, {"version", "hand-written"}};
}

void Write(const fs::path& file, const json& doc) { std::ofstream(file) << doc.dump(2) << '\n'; }

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Runs `body` as the unprivileged user nobody when the test runs as root (root
// reads every file whatever its mode); returns what body returns.
std::string AsUnprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      out = "cannot become nobody";
    } else {
      try {
        out = body();
      } catch (const std::exception& e) {
        out = std::string("threw: ") + e.what();
      }
    }
    const ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Unregistering a library removes exactly the manifests naming it, whatever
// their file names, and never a manifest that names another library.
TEST(RegistryTest, UnregisterRemovesExactlyTheFilesNamingTheLibrary) {
  TempDir dir;
  ComponentRegistry registry(dir.path());
  const fs::path built = registry.Register(TVX_COMPONENT_LIBRARY).manifest.file;
  ASSERT_EQ(built.filename(), "17-50-2-1.json");
  const fs::path stray = dir.path() / "stray.json";
  Write(stray, ManifestJson(1, "/nonexistent.so"));

  auto removed = registry.UnregisterLibrary("/nonexistent.so");
  EXPECT_EQ(removed, std::vector<fs::path>{stray});
  EXPECT_FALSE(fs::exists(stray));
  ASSERT_TRUE(fs::exists(built)) << "the registration of another library was deleted";

  // A listed manifest of any name, naming the library in another spelling, goes.
  const fs::path lib(TVX_COMPONENT_LIBRARY);
  const fs::path named = dir.path() / "my-meter.json";
  Write(named, ManifestJson(7, (lib.parent_path() / "." / lib.filename()).string()));
  const fs::path other = dir.path() / "other.json";
  Write(other, ManifestJson(8, "/opt/other/lib.so"));
  const std::string other_before = Text(other);
  ASSERT_EQ(registry.List().size(), 3u);

  auto [status, out] = Ddhost(dir.path(), "unregister '" + lib.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("unregistered 2 components"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(built));
  EXPECT_FALSE(fs::exists(named));
  EXPECT_EQ(Text(other), other_before) << "a manifest of another library was touched";
}

// A manifest whose library answers another identity is passed over with a
// message naming the file and both identities; the next candidate is used.
TEST(RegistryTest, SelectionBelievesTheLibraryNotTheManifest) {
  TempDir dir;
  ComponentRegistry registry(dir.path());
  registry.Register(TVX_COMPONENT_LIBRARY);
  const fs::path liar = dir.path() / "17-50-2-5.json";
  Write(liar, ManifestJson(5, VARIANT_OTHER_DEVICE));

  std::vector<std::string> problems;
  const auto chosen = registry.Select(kMeter, &problems);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->manifest.dd_revision, 1);
  EXPECT_EQ(chosen->library->info().device_type, 50);
  ASSERT_EQ(problems.size(), 1u);
  for (const char* part :
       {"17-50-2-5.json",
        "claims manufacturer 17, device type 50, device revision 2, DD revision 5",
        "answers manufacturer 17, device type 51, device revision 2, DD revision 1"}) {
    EXPECT_NE(problems[0].find(part), std::string::npos) << problems[0];
  }

  // Only the liar registered: the device is served with the library built
  // next to ddhost, never with the liar's.
  fs::remove(dir.path() / "17-50-2-1.json");
  EXPECT_FALSE(registry.Select(kMeter));
  auto [status, out] = Ddhost(dir.path(), "upload --json", false);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["component"]["library"],
            fs::canonical(TVX_COMPONENT_LIBRARY).string());
}

// Out-of-range, fractional, missing or mistyped fields make a manifest
// invalid: reported with its path and skipped, the others still listed.
TEST(RegistryTest, ManifestsAreValidatedNotWrapped) {
  struct Case {
    const char* field;
    json value;  // null: the field is removed
    const char* problem;
  };
  const Case cases[] = {
      {"device_revision", 300, "\"device_revision\" is 300, outside 0 to 255"},
      {"dd_revision", -1, "\"dd_revision\" is -1, outside 0 to 255"},
      {"manufacturer_id", 17.9, "\"manufacturer_id\" is 17.9, not a whole number"},
      {"manufacturer_id", 0, "\"manufacturer_id\" is 0, outside 1 to 65535"},
      {"device_type", 70000, "\"device_type\" is 70000, outside 1 to 65535"},
      {"device_type", nullptr, "\"device_type\" is missing"},
      {"dd_revision", "1", "\"dd_revision\" is \"1\", not a number"},
      {"library", "lib/relative.so", "not an absolute path"},
      {"library", 5, "\"library\" is 5, not a text"},
  };
  TempDir dir;
  ComponentRegistry registry(dir.path());
  registry.Register(TVX_COMPONENT_LIBRARY);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    json doc = ManifestJson(9, "/opt/x/lib.so");
    if (c.value.is_null()) {
      doc.erase(c.field);
    } else {
      doc[c.field] = c.value;
    }
    const fs::path file = dir.path() / ("case" + std::to_string(n++) + ".json");
    Write(file, doc);
    std::vector<std::string> problems;
    const auto listed = registry.List(&problems);
    ASSERT_EQ(listed.size(), 1u) << "an invalid manifest was listed";
    EXPECT_EQ(listed[0].dd_revision, 1);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(file.string()), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    fs::remove(file);
  }
  // A whole number written as 2.0 is no fraction.
  json whole = ManifestJson(2, "/opt/x/lib.so");
  whole["device_revision"] = 2.0;
  Write(dir.path() / "whole.json", whole);
  EXPECT_EQ(registry.List().size(), 2u);
}

// scan, demo, upload and info choose alike: the highest DD revision whose
// library loads and answers its manifest's identity.
TEST(RegistryTest, OneSelectionRuleForEveryCommand) {
  TempDir dir;
  ComponentRegistry registry(dir.path());
  registry.Register(TVX_COMPONENT_LIBRARY);
  registry.Register(VARIANT_DD_REVISION_2);
  Write(dir.path() / "17-50-2-3.json", ManifestJson(3, "/nonexistent/lib.so"));

  std::vector<std::string> problems;
  const auto chosen = registry.Select(kMeter, &problems);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->manifest.dd_revision, 2);
  EXPECT_TRUE(Mentions(problems, "17-50-2-3.json")) << "the revision that does not load";

  const std::string dd2 = fs::canonical(VARIANT_DD_REVISION_2).string();
  auto [ss, scan] = Ddhost(dir.path(), "scan --to 15");
  EXPECT_EQ(ss, 0) << scan;
  EXPECT_NE(scan.find("DD revision 2 (" + dd2), std::string::npos) << scan;
  auto [ds, demo] = Ddhost(dir.path(), "demo");
  EXPECT_EQ(ds, 0) << demo;
  EXPECT_NE(demo.find("(DD revision 2)\n  " + dd2), std::string::npos) << demo;
  auto [us, upload] = Ddhost(dir.path(), "upload --json", false);
  ASSERT_EQ(us, 0) << upload;
  EXPECT_EQ(json::parse(upload)["component"]["library"], dd2);
  auto [is, info] = Ddhost(dir.path(), "info --json", false);
  ASSERT_EQ(is, 0) << info;
  EXPECT_EQ(json::parse(info)["library"], dd2);
  EXPECT_EQ(json::parse(info)["identity"]["dd_revision"], 2);
}

// register refuses a library whose answers contradict each other or name no
// device, stores the canonical path, and says which registration it replaces.
TEST(RegistryTest, RegisterChecksWhatItRegisters) {
  struct Case {
    const char* library;
    std::vector<const char*> reasons;
  };
  const Case cases[] = {
      {VARIANT_NO_VERSION_BLOCK,
       {"its version block has no ProductVersion", "its version block has no CompanyName"}},
      {VARIANT_NO_MANUFACTURER, {"its manufacturer is 0"}},
      {VARIANT_RENAMED,
       {"its device name 'Vantrel-44' differs from the product name 'Vantrel / 33 / V2.04.00'",
        "its manufacturer name 'Tarvenholt-Werke' differs from the company name 'Tarvenholt'"}},
  };
  TempDir dir;
  ComponentRegistry registry(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    try {
      registry.Register(c.library);
      ADD_FAILURE() << "registered";
    } catch (const kernel::ComponentError& e) {
      EXPECT_EQ(e.code(), kernel::ComponentErrorCode::kRefused) << e.what();
      for (const char* reason : c.reasons) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(registry.List().empty());
  }
  // info shows a missing version-block string rather than failing on it.
  auto [is, info] =
      Ddhost(dir.path(), "--component '" + std::string(VARIANT_NO_VERSION_BLOCK) + "' info --json");
  ASSERT_EQ(is, 0) << info;
  EXPECT_TRUE(json::parse(info)["version_block"]["ProductVersion"].is_null());

  // Two spellings of one library are one registration, stored canonically.
  const fs::path lib = fs::canonical(TVX_COMPONENT_LIBRARY);
  const fs::path dotted =
      lib.parent_path() / ".." / lib.parent_path().filename() / "." / lib.filename();
  EXPECT_EQ(registry.Register(dotted.string()).manifest.library, lib.string());
  EXPECT_TRUE(registry.Register(lib.string()).replaced.empty()) << "the same library";
  ASSERT_EQ(registry.List().size(), 1u);

  // Another library of the same identity replaces it, and says so.
  const fs::path copy = dir.path() / "copy" / lib.filename();
  fs::create_directories(copy.parent_path());
  fs::copy_file(lib, copy);
  auto [rs, out] = Ddhost(dir.path(), "register '" + copy.string() + "'");
  ASSERT_EQ(rs, 0) << out;
  EXPECT_NE(out.find("replaces Vantrel / 33 / V2.04.00 (library " + lib.string()),
            std::string::npos)
      << out;
  const auto listed = registry.List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].library, copy.string());
}

// The registry folder's own troubles are errors that say what is wrong.
TEST(RegistryTest, FolderErrorsAreClear) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path folder = dir.path() / "components";
  // A copy the unprivileged user can reach: the build tree may sit in a
  // folder only its owner may enter.
  const fs::path library = dir.path() / fs::path(TVX_COMPONENT_LIBRARY).filename();
  fs::copy_file(TVX_COMPONENT_LIBRARY, library);
  fs::permissions(library, fs::perms(0755));
  ComponentRegistry registry(folder);
  registry.Register(library.string());
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "17-50-2-1.json") << "a temporary file was left behind";
  }
  const fs::path locked = folder / "locked.json";
  Write(locked, ManifestJson(4, "/opt/x/lib.so"));
  fs::permissions(locked, fs::perms::none);
  const std::string listing = AsUnprivileged([&] {
    std::vector<std::string> problems;
    const auto listed = registry.List(&problems);
    return std::to_string(listed.size()) + (problems.empty() ? "" : " " + problems[0]);
  });
  EXPECT_EQ(listing, "1 manifest '" + locked.string() + "' cannot be read: permission denied");

  // Writing into a folder one may not write to fails cleanly: the manifest
  // there is whole and no temporary file is left.
  const std::string before = Text(folder / "17-50-2-1.json");
  const std::string writing = AsUnprivileged([&] {
    try {
      registry.Register(library.string());
      return std::string("registered");
    } catch (const kernel::RegistryError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_NE(writing.find("cannot write manifest"), std::string::npos) << writing;
  EXPECT_NE(writing.find("permission denied"), std::string::npos) << writing;
  EXPECT_EQ(Text(folder / "17-50-2-1.json"), before);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 2);

  fs::permissions(folder, fs::perms::none);
  EXPECT_EQ(AsUnprivileged([&] {
              try {
                registry.List();
                return std::string("listed");
              } catch (const kernel::RegistryError& e) {
                return std::string(e.what());
              }
            }),
            "cannot read the component registry '" + folder.string() + "': permission denied");
  fs::permissions(folder, fs::perms::owner_all);

  const fs::path file = dir.path() / "a-file";
  std::ofstream(file) << "not a folder";
  auto [fs_status, fs_out] = Ddhost(file, "registry");
  EXPECT_NE(fs_status, 0);
  EXPECT_NE(fs_out.find("the component registry '" + file.string() + "' is not a folder"),
            std::string::npos)
      << fs_out;

  auto [hs, hout] = Shell("cd '" + dir.path().string() +
                          "' && env -u HOME -u XDG_CONFIG_HOME -u DDHOST_REGISTRY '" +
                          DDHOST_EXECUTABLE + "' registry");
  EXPECT_NE(hs, 0) << hout;
  EXPECT_NE(hout.find("no place for the component registry"), std::string::npos) << hout;
  EXPECT_FALSE(fs::exists(dir.path() / ".config")) << "a registry relative to the current folder";
}

}  // namespace

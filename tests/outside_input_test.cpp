// Input from outside the tool, taken apart before anything acts on it: method
// scripts (conflicting device answers, CRLF, huge words), values entered or
// written (not finite, out of range, dates that do not exist, text quoted or
// not) and files that are not regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "ddhost_tool.h"
#include "kernel/method_services.h"
#include "kernel/registry.h"
#include "kernel/regular_file.h"
#include "kernel/scripted.h"
#include "kernel/trace.h"
#include "protocol/hart.h"

namespace {

namespace fs = std::filesystem;
using tvx::testing::Ddhost;
using tvx::testing::TempDir;

std::string ScriptError(const std::string& script) {
  try {
    kernel::ParseScript(script);
  } catch (const kernel::ScriptError& e) {
    return e.what();
  }
  return "accepted";
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A device that does not answer has no response code, status or data to give.
TEST(OutsideInputTest, NoAnswerTakesNoReplyFields) {
  const char* const refused[] = {"device 0 none rc=0",       "device 0 rc=0 none",
                                 "device 48 none status=64", "device 3 status=0 none always",
                                 "device 48 none data=01,02"};
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ScriptError(std::string("ok\n") + line + "\n"),
              "script line 2: 'none' means the device does not answer; it takes no rc=, "
              "status= or data=");
  }
  const kernel::Script s = kernel::ParseScript("device 0 none\ndevice 0 none always\n");
  ASSERT_EQ(s.device.at(0).size(), 1u);
  EXPECT_EQ(s.device.at(0).front().result, -3);
  EXPECT_TRUE(s.device.at(0).front().status.empty());
  EXPECT_EQ(s.always.at(0).result, -3);
}

// A script written on another system reads as the same script.
TEST(OutsideInputTest, ScriptsWithCrlfLineEnds) {
  const std::string lf = "ok\nchoose 0\nchoose Off\nenter 4.5\nabort delay\ndevice 40 rc=6\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const kernel::Script a = kernel::ParseScript(lf);
  const kernel::Script b = kernel::ParseScript(crlf);
  ASSERT_EQ(a.answers.size(), b.answers.size());
  for (std::size_t i = 0; i < a.answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.answers[i].kind, b.answers[i].kind);
    EXPECT_EQ(a.answers[i].number, b.answers[i].number);
    EXPECT_EQ(a.answers[i].text, b.answers[i].text);
  }
  EXPECT_EQ(b.answers[1].text, "");  // "0" is the index, not an option named "0\r"
  EXPECT_EQ(b.device.at(40).front().status, (std::vector<host::Byte>{6, 0}));
}

// Whatever outside input an error message repeats is cut short and escaped.
TEST(OutsideInputTest, EchoedInputIsCut) {
  const std::string word(1 << 20, 'w');
  for (const std::string& script : {word, "enter " + word, "device 0 " + word, "abort " + word,
                                    "device " + word, "ok " + word}) {
    const std::string message = ScriptError(script);
    SCOPED_TRACE(message.substr(0, 60));
    EXPECT_LT(message.size(), 200u);
    EXPECT_TRUE(Has(message, std::string(80, 'w') + "...")) << message;
  }
  // Escapes count as what is printed: a word of 70 NULs and "nter" (found by
  // fuzzing) once came out six times as long.
  std::string nuls = "e" + std::string(70, '\0') + "nter\0nan\n";
  const std::string message = ScriptError(nuls);
  EXPECT_EQ(message, "script line 1: unknown entry 'e" + Repeat("\\u0000", 13) +
                         "...' (expected ok, abort, choose, enter or device)");
  EXPECT_EQ(kernel::Clipped("short"), "short");
  EXPECT_EQ(kernel::Clipped("a\x1b[2Jb"), "a\\u001b[2Jb");
  // Never inside a character: "é" is two bytes, the cut falls between them.
  EXPECT_EQ(kernel::Clipped("abc\xc3\xa9xyz", 4), "abc...");
}

// Clipped echoes as Escaped does: bytes that are no UTF-8 become U+FFFD and C1
// controls are escaped, never sent to a terminal as they came.
TEST(OutsideInputTest, ClippedTextIsEscapedAsEscapedIs) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string clipped;
  };
  const Case cases[] = {
      {"a\xff" "b", 80, "a\xEF\xBF\xBD" "b"},
      {"\xc3(", 80, "\xEF\xBF\xBD("},
      {"\xed\xa0\x80", 80, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xc2\x9b" "31m", 80, "x\\u009b31m"},
      {"\xc2\x85\xc2\x85", 6, "\\u0085..."},
      {"\xff\xff", 3, "\xEF\xBF\xBD..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipped);
    EXPECT_EQ(kernel::Clipped(c.text, c.limit), c.clipped);
    // What is not cut is Escaped's text.
    if (!c.clipped.ends_with("...")) {
      EXPECT_EQ(c.clipped, kernel::Escaped(c.text));
    }
  }
}

// One rule for every value a user enters, checked before any conversion.
TEST(OutsideInputTest, EnteredValuesAreCheckedBeforeConversion) {
  kernel::ValueRules integer{"polling_address", host::TypeKind::UnsignedInteger, 0.0, 63.0, "", "0"};
  kernel::ValueRules unbounded{"counter", host::TypeKind::SignedInteger, std::nullopt, std::nullopt, "", "0"};
  kernel::ValueRules single{"damping", host::TypeKind::Float, std::nullopt, std::nullopt, "s", "1"};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const kernel::ValueRules& rules;
    double value;
    const char* refusal;  // empty: taken
  };
  const Case cases[] = {
      {integer, 5, ""},
      {integer, 64, "64 is above the upper limit 63"},
      {integer, -1, "-1 is below the lower limit 0"},
      {integer, 2.5, "polling_address takes whole numbers only"},
      {unbounded, 1e300, "1e+300 is outside the range of counter (-2147483648 to 2147483647)"},
      {unbounded, -2147483649.0, "is outside the range of counter"},
      {unbounded, -2147483648.0, ""},
      {unbounded, std::nan(""), "nan is not a number a device can take"},
      {single, inf, "inf is not a number a device can take"},
      {single, 1e300, "1e+300 does not fit a 4-byte float"},
      {single, 1e30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto why = c.rules.Refusal(c.value);
    if (*c.refusal == '\0') {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_TRUE(Has(*why, c.refusal)) << *why;
    }
  }
  // A scripted answer goes through the same rule.
  kernel::ScriptedUser user(kernel::ParseScript("enter 1e300\n").answers);
  EXPECT_FALSE(user.Enter("count", unbounded));
  ASSERT_EQ(user.problems().size(), 1u);
  EXPECT_TRUE(Has(user.problems()[0], "script line 1: 1e+300 is outside the range of counter"))
      << user.problems()[0];
}

TEST(OutsideInputTest, DatesAreDatesThatExist) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-29", ""},          {"2023-02-29", "that month has 28 days"},
      {"2024-02-30", "that month has 29 days"}, {"1900-02-29", "that month has 28 days"},
      {"2000-02-29", ""},          {"2024-04-31", "that month has 30 days"},
      {"2024-13-01", "is no date"}, {"2024-00-10", "is no date"},
      {"2024-1-010", "is no date"}, {"+024-01-01", "is no date"},
      {"2156-01-01", "is no date"}, {"2024-01-00", "is no date"},
      {"", "is no date"},
  };
  for (const auto& [text, problem] : cases) {
    SCOPED_TRACE(text);
    const auto why = hart::DateProblem(text);
    if (*problem == '\0') {
      EXPECT_FALSE(why) << *why;
      hart::Bytes out;
      hart::PutDate(out, text);
      EXPECT_EQ(hart::GetDate(out), text);
    } else {
      ASSERT_TRUE(why);
      EXPECT_TRUE(Has(*why, problem)) << *why;
      hart::Bytes out;
      EXPECT_THROW(hart::PutDate(out, text), hart::FrameError);
    }
  }
}

// `write` and `--set`: a text variable takes its text quoted or not; a number
// variable takes a finite number in its range; nothing refused is sent.
TEST(OutsideInputTest, WrittenValues) {
  TempDir dir;
  struct Case {
    const char* args;
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {"write 'date=\"2024-02-30\"'", 1,
       "date: \"2024-02-30\" is no date: that month has 29 days"},
      {"write date=2024-02-30", 1, "that month has 29 days"},
      {"write date=2024-02-29", 0, "wrote date"},
      {"write tag=nan", 0, "wrote tag"},
      {"write tag=abc", 0, "wrote tag"},
      {"write 'tag=\"abc\"'", 0, "wrote tag"},
      {"write flow_damping_value=nan", 1, "value 'nan' is not a finite number"},
      {"write flow_damping_value=1e300", 1,
       "flow_damping_value = 1e+300 does not fit a 4-byte float"},
      {"write \"flow_damping_value='5'\"", 1, "flow_damping_value takes a number, not a text"},
      {"write polling_address=1e300", 1, "is not a whole number from -2147483648 to 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto [code, out] = Ddhost(dir.path(), c.args);
    EXPECT_EQ(code, c.code) << out;
    EXPECT_TRUE(Has(out, c.shown)) << out;
    if (c.code != 0) {
      EXPECT_FALSE(Has(out, "command ")) << out;
    }
  }
  // Unquoted and quoted text read back the same.
  auto [plain_code, plain] = Ddhost(dir.path(), "write tag=abc --json");
  auto [quoted_code, quoted] = Ddhost(dir.path(), "write 'tag=\"abc\"' --json");
  EXPECT_EQ(plain_code, 0);
  EXPECT_EQ(plain, quoted);
}

// Only regular files are read: a FIFO neither hangs the registry nor a script.
TEST(OutsideInputTest, OnlyRegularFilesAreRead) {
  TempDir dir;
  const fs::path registry = dir.path() / "components";
  kernel::ComponentRegistry reg(registry);
  reg.Register(TVX_COMPONENT_LIBRARY);
  ASSERT_EQ(::mkfifo((registry / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(registry / "folder.json");
  std::vector<std::string> problems;
  EXPECT_EQ(reg.List(&problems).size(), 1u);
  std::sort(problems.begin(), problems.end());
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "manifest '" + (registry / "fifo.json").string() +
                             "' cannot be read: is a FIFO, not a regular file");
  EXPECT_EQ(problems[1], "manifest '" + (registry / "folder.json").string() +
                             "' cannot be read: is a directory, not a regular file");

  for (const char* name : {"fifo.json", "folder.json"}) {
    SCOPED_TRACE(name);
    const fs::path path = registry / name;
    auto [code, out] = Ddhost(registry, "run loop_test --script '" + path.string() + "'");
    EXPECT_EQ(code, 1) << out;
    EXPECT_TRUE(Has(out, "cannot read script '" + path.string() + "': is a")) << out;
  }
  auto [missing_code, missing] = Ddhost(registry, "run loop_test --script /nonexistent/x");
  EXPECT_TRUE(Has(missing, "cannot read script '/nonexistent/x': no such file or directory"))
      << missing;
  EXPECT_THROW(kernel::ReadRegularFile(dir.path()), kernel::FileError);
  std::ofstream(dir.path() / "plain") << "ok\n";
  EXPECT_EQ(kernel::ReadRegularFile(dir.path() / "plain"), "ok\n");
}

TEST(OutsideInputTest, ManifestReadingNamesTheFault) {
  EXPECT_TRUE(Has(kernel::ReadManifest("{").problem, "is not JSON"));
  EXPECT_EQ(kernel::ReadManifest("[]").problem, "is invalid: it is not a JSON object");
  const auto reading = kernel::ReadManifest(
      R"({"manufacturer_id":17,"device_type":50,"device_revision":2,"dd_revision":1,)"
      R"("library":"/opt/x/lib.so"})");
  ASSERT_TRUE(reading.manifest) << reading.problem;
  EXPECT_EQ(reading.library, "/opt/x/lib.so");
}

}  // namespace

namespace {

// Why: saving over a symbolic link writes the file it names and keeps the
// link; a path that ends at no regular file (a folder, a device) is refused
// and left as it was; a file keeps its permissions.
TEST(OutsideInputTest, AnAtomicWriteFollowsLinksAndReplacesOnlyRegularFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "saved.json";
  const fs::path link = dir.path() / "latest.json";
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0600);
  fs::create_symlink(file, link);
  kernel::WriteAtomically(link, "new");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link stays a link";
  EXPECT_EQ(kernel::ReadRegularFile(file), "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A dangling link: the file it names is made.
  const fs::path dangling = dir.path() / "next.json";
  fs::create_symlink(dir.path() / "made.json", dangling);
  kernel::WriteAtomically(dangling, "made");
  EXPECT_EQ(kernel::ReadRegularFile(dir.path() / "made.json"), "made");

  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  fs::create_symlink("/dev/null", dir.path() / "null");
  for (const fs::path& refused : {folder, dir.path() / "null"}) {
    try {
      kernel::WriteAtomically(refused, "x");
      ADD_FAILURE() << refused << " was replaced";
    } catch (const kernel::FileError& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace

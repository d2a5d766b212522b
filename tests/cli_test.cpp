// ddhost's conventions as a user meets them: exit codes (0 success, 1 the
// operation failed, 2 usage), results on stdout and errors on stderr, its own
// options before or after the command, --version, --help and --lang.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "ddhost_tool.h"

namespace {

using tvx::testing::TempDir;

// One ddhost run as the tests see it: the exit status, or -1 when the process did not exit
// normally, and everything it wrote to stdout and to stderr.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Reads the whole file into one string; a file that is missing or cannot be opened gives an empty
// string rather than an error.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs ddhost through the shell with DDHOST_REGISTRY pointed into `dir`, so the runs of one test
// share a registry kept apart from any other. Paths are single-quoted, but `args` is pasted in
// unquoted so the shell splits it and a case can quote its own values. Both streams go to files in
// `dir` that each run overwrites.
Outcome Ddhost(const TempDir& dir, const std::string& args) {
  const auto out = dir.path() / "stdout";
  const auto err = dir.path() / "stderr";
  // For args "info --json" this gives DDHOST_REGISTRY='<dir>/registry' '<ddhost>' info --json
  // >'<dir>/stdout' 2>'<dir>/stderr'.
  const std::string command = "DDHOST_REGISTRY='" + (dir.path() / "registry").string() + "' '" +
                              DDHOST_EXECUTABLE + "' " + args + " >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  // std::system returns a wait status, not the exit code; WEXITSTATUS is read only when WIFEXITED
  // holds, so a run ended by a signal shows as -1.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

TEST(Cli, ExitCodesOutputStreamsAndOptionPlaces) {
  struct Case {
    std::string args;
    int status;
    std::string out;  // a regex stdout must match (searched)
    std::string err;  // a regex stderr must match (searched); empty: stderr empty
  };
  // Quoted because `args` is split by the shell, which would otherwise break a library path
  // containing spaces.
  const std::string component = std::string("--component '") + TVX_COMPONENT_LIBRARY + "'";
  // Usage errors expect stdout "^$", that is nothing at all on stdout. The 200-character case
  // checks that an overlong command name is echoed cut to 80 characters followed by "...".
  const std::vector<Case> cases = {
      {"--version", 0, "^ddhost [0-9]+\\.[0-9]+\\.[0-9]+\n$", ""},
      {"info --help", 0, "--json", ""},
      {"", 2, "^$", "subcommand is required"},
      {"bogus", 2, "^$", "unknown command 'bogus'"},
      {"info --bogus", 2, "^$", "--bogus"},
      {"menu --lang xx", 2, "^$", "--lang"},
      {"menu --depth -1", 2, "^$", "--depth"},
      {"--log-level loud info", 2, "^$", "--log-level"},
      {"info --log-level debug " + component, 0, "DeviceName", ""},
      {component + " read tag", 0, "VANTREL1", ""},
      {"read tag " + component + " --device sim", 0, "VANTREL1", ""},
      {"--lang de read tag " + component, 0, "VANTREL1", ""},
      // Usage errors: exit 2, one form, what was wrong named, the nearest names offered.
      {component + " read no_such_variable", 2, "^$", "^ddhost: error: .*no_such_variable"},
      {component + " read flow_dampng_value", 2, "^$",
       "^ddhost: error: 'flow_dampng_value' is not a variable of the description \\(did you mean "
       "'flow_damping_value'\\?\\) \\(run ddhost read --help\\)\n$"},
      {"--device nowhere " + component + " read tag", 2, "^$",
       "unknown device 'nowhere'; a device is one of:\n(.*\n)*.*sub-tag:TEXT@LINK"},
      {component + " describe", 2, "^$", "describe needs an item NAME or --all \\(run ddhost describe --help\\)"},
      {component + " describe --all tag", 2, "^$", "excludes"},
      {component + " describe tag --set foo", 2, "^$", "malformed --set 'foo': expected VAR=VALUE"},
      {component + " write tag", 2, "^$", "malformed 'tag': expected VAR=VALUE"},
      {component + " run loop_tst", 2, "^$", "did you mean 'loop_test'\\?"},
      {component + " run loop_test --timeout -1", 2, "^$",
       "^ddhost: error: --timeout: '-1' is not a number of 0 or more \\(run ddhost run --help\\)\n$"},
      {"scan --to 99", 2, "^$", "^ddhost: error: --to: '99' is not a number from 0 to 63 \\("},
      {"history --since yesterday", 2, "^$", "^ddhost: error: --since 'yesterday' is not a date"},
      {"history --device zz", 2, "^$", "^ddhost: error: --device 'zz' is not a device id"},
      {"serve --listen nope", 2, "^$", "'nope' is not an IP address \\(run ddhost serve --help\\)"},
      {"upload --jsn", 2, "^$", "unknown option '--jsn' \\(did you mean '--json'\\?\\)"},
      {"uplaod", 2, "^$", "^ddhost: error: unknown command 'uplaod' \\(did you mean 'upload'\\?\\) \\(run ddhost --help\\)\n$"},
      {std::string(200, 'x'), 2, "^$", "^ddhost: error: unknown command 'x{80}\\.\\.\\.' "},
      {"help scan", 0, "--timeout-ms(.*\n)*.*ddhost --help lists them", ""},
      {"help", 0, "--device(.*\n)*.*upload(.*\n)*.*scan", ""},
  };
  TempDir dir;
  // All cases share one TempDir; each run overwrites the stdout and stderr files, so no output
  // carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Ddhost(dir, c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // regex_search finds the pattern anywhere, so an unanchored pattern only has to occur
    // somewhere in the output.
    EXPECT_TRUE(std::regex_search(o.out, std::regex(c.out))) << "stdout: " << o.out;
    // An empty pattern would match any text, so it is taken to mean that stderr must be exactly
    // empty.
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_TRUE(std::regex_search(o.err, std::regex(c.err))) << "stderr: " << o.err;
    }
  }
}

TEST(Cli, LanguageChangesTheTextsWhereverItStands) {
  TempDir dir;
  const std::string component = std::string("--component '") + TVX_COMPONENT_LIBRARY + "'";
  // The same menu listing three times: in the default language, with --lang de before the command,
  // and with --lang de after the command's options.
  const Outcome en = Ddhost(dir, component + " menu --depth 1");
  const Outcome de_before = Ddhost(dir, "--lang de " + component + " menu --depth 1");
  const Outcome de_after = Ddhost(dir, component + " menu --depth 1 --lang de");
  ASSERT_EQ(en.status, 0) << en.err;
  ASSERT_EQ(de_before.status, 0) << de_before.err;
  // Differing texts show that --lang took effect; equal German outputs show that its place on the
  // line does not matter.
  EXPECT_NE(en.out, de_before.out);
  EXPECT_EQ(de_before.out, de_after.out);
}

TEST(Cli, EveryJsonDocumentNamesItsSchema) {
  TempDir dir;
  // An empty script (a regular file: a device file is no script).
  const std::string empty_script = (dir.path() / "empty-script").string();
  // The braced temporary creates (or truncates) the file and closes it again at the end of this
  // statement.
  std::ofstream{empty_script};
  struct Case {
    std::string args;
    std::string schema;
    std::string key;  // a key the document holds
  };
  const std::vector<Case> cases = {
      {"info --json", "info", "identity"},
      {"items --json", "items", "counts"},
      {"describe flow_units --json", "describe", "object"},
      {"describe --all --json", "describe_all", "items"},
      {"validity batch_qty --json", "validity", "validity"},
      {"menu --depth 1 --json", "menu", "entries"},
      {"upload --json", "upload", "values"},
      {"read tag --json", "read", "values"},
      {"write flow_damping_value=2.5 --json", "write", "writes"},
      {"registry --json", "registry", "components"},
      {"run loop_test --script '" + empty_script + "' --json", "run", "transcript"},
      {"scan --to 1 --json", "scan", "found"},
  };
  // Appended after each command's own arguments, so every case also exercises a ddhost option
  // placed after the command.
  const std::string component = std::string(" --component '") + TVX_COMPONENT_LIBRARY + "'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Ddhost(dir, c.args + component);
    nlohmann::json doc;
    // ASSERT stops the whole test at the first output that is not JSON, printing both streams.
    ASSERT_NO_THROW(doc = nlohmann::json::parse(o.out)) << o.out << o.err;
    // value() gives "" when the schema key is absent, so a missing key fails this comparison
    // instead of throwing.
    EXPECT_EQ(doc.value("schema", ""), "ddhost." + c.schema + "/1");
    EXPECT_TRUE(doc.contains(c.key)) << o.out.substr(0, 400);
  }
}

}  // namespace

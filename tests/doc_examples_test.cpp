// Every example of the README and the docs, run as shown: each `console`
// block is a transcript whose commands run in a scratch folder (its `build`
// is this build) with a registry and history store of their own, and whose
// output must be what the block shows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "ddhost_tool.h"
#include "doc_transcript.h"
#include "free_port.h"
#include "mqtt_broker.h"
#include "postgres_server.h"

namespace tvx::testing {
namespace {

using tvx::testing::FreePort;

namespace fs = std::filesystem;

// The build folder the docs show in what commands print.
constexpr const char* kShownBuild = "/home/me/vantrel/build";
// What would point ddhost elsewhere than the home folder.
constexpr const char* kUnset = " && unset DDHOST_REGISTRY DDHOST_STORE";

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> DocFiles() {
  const fs::path source(TVX_SOURCE_DIR);
  std::vector<fs::path> files{source / "README.md"};
  std::set<fs::path> docs;
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    if (entry.path().extension() == ".md") docs.insert(entry.path());
  }
  files.insert(files.end(), docs.begin(), docs.end());
  return files;
}

std::vector<Transcript> AllTranscripts() {
  std::vector<Transcript> all;
  for (const fs::path& file : DocFiles()) {
    for (Transcript& t : Transcripts(fs::relative(file, TVX_SOURCE_DIR), Read(file))) {
      all.push_back(std::move(t));
    }
  }
  return all;
}


std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  | " + line + "\n";
  return text;
}

// One transcript's run: its folder, its servers in the background, and what
// it has bound so far.
class TranscriptRun {
 public:
  explicit TranscriptRun(const Transcript& transcript) {
    const fs::path build = fs::canonical(fs::path(DDHOST_EXECUTABLE).parent_path().parent_path());
    fs::create_symlink(build, dir_.path() / "build");
    bindings_.Bind(kShownBuild, build.string());
    // A newcomer's account: the registry and the history store in a home
    // folder of the run's own.
    const fs::path home = dir_.path() / "home";
    fs::create_directory(home);
    bindings_.Bind("/home/me", home.string());
    environment_ = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
                    "XDG_CONFIG_HOME=" + (home / ".config").string()};
    // A loopback address in a command is a port of this run's choosing; the
    // MQTT port is a broker of its own, the PostgreSQL port a server of its
    // own with an empty database "plant".
    static const std::regex loopback(R"(127\.0\.0\.1:([0-9]+))");
    for (const TranscriptStep& step : transcript.steps) {
      for (std::sregex_iterator it(step.command.begin(), step.command.end(), loopback), end;
           it != end; ++it) {
        if (bindings_.Actual(it->str())) continue;
        std::uint16_t port = 0;
        if ((*it)[1] == "1883") {
          broker_ = std::make_unique<testing_mqtt::Broker>();
          port = broker_->Port();
        } else if ((*it)[1] == "5432") {
          postgres_ = std::make_unique<testing_pg::Server>();
          postgres_->NewDatabase("plant");
          port = static_cast<std::uint16_t>(postgres_->Port());
        } else {
          port = FreePort();
        }
        bindings_.Bind(it->str(), "127.0.0.1:" + std::to_string(port));
      }
    }
  }

  void Run(const Transcript& transcript) {
    for (const TranscriptStep& step : transcript.steps) {
      SCOPED_TRACE(transcript.file.string() + ":" + std::to_string(step.line) + ": $ " +
                   step.command);
      step.background ? Background(step) : Foreground(step);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  void Foreground(const TranscriptStep& step) {
    std::string exports;
    for (const std::string& e : environment_) {
      const std::size_t eq = e.find('=');
      exports += " " + e.substr(0, eq + 1) + Quoted(e.substr(eq + 1));
    }
    const auto [status, output] = Shell("cd " + Quoted(dir_.path().string()) + kUnset + " && export" +
                                        exports + " && " + bindings_.ToActual(step.command));
    std::vector<std::string> actual;
    for (const std::string& line : Lines(output)) actual.push_back(bindings_.ToShown(line));
    EXPECT_EQ(status, 0) << Shown(actual);
    EXPECT_TRUE(OutputMatches(step.expected, actual, bindings_))
        << "the docs show\n" << Shown(step.expected) << "it printed\n" << Shown(actual);
  }

  // Started and read until what it printed is what the docs show; it keeps
  // running until the transcript ends.
  void Background(const TranscriptStep& step) {
    const std::string command = "cd " + Quoted(dir_.path().string()) + kUnset + " && exec " +
                                bindings_.ToActual(step.command) + " 2>&1";
    servers_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", command}, environment_));
    bool open_ended = false;
    for (const std::string& line : step.expected) open_ended |= line.find("...") != std::string::npos;
    std::vector<std::string> actual;
    while (!OutputMatches(step.expected, actual, bindings_)) {
      // Without "..." it has printed all the docs show: more would not match.
      const auto line = !open_ended && actual.size() >= step.expected.size()
                            ? std::nullopt
                            : servers_.back()->Line();
      if (!line) {
        ADD_FAILURE() << "the docs show\n" << Shown(step.expected) << "it printed\n" << Shown(actual);
        return;
      }
      actual.push_back(bindings_.ToShown(*line));
    }
  }

  TempDir dir_;
  Bindings bindings_;
  std::vector<std::string> environment_;
  std::unique_ptr<testing_mqtt::Broker> broker_;
  std::unique_ptr<testing_pg::Server> postgres_;
  std::vector<std::unique_ptr<ChildProcess>> servers_;
};

class DocExample : public ::testing::TestWithParam<Transcript> {};

}  // namespace

// Names a transcript by where it is, not by its bytes.
void PrintTo(const Transcript& transcript, std::ostream* out) {
  *out << transcript.file.string() << ":" << transcript.line;
}

namespace {

TEST_P(DocExample, RunsAsShown) {
  TranscriptRun run(GetParam());
  run.Run(GetParam());
}

std::string TranscriptName(const ::testing::TestParamInfo<Transcript>& info) {
  std::string name = info.param.file.stem().string() + "_" + std::to_string(info.param.line);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, ::testing::ValuesIn(AllTranscripts()), TranscriptName);

// A command of ddhost shown anywhere but in a transcript would go unchecked.
TEST(DocExamples, EveryCommandShownIsInATranscript) {
  for (const fs::path& file : DocFiles()) {
    for (const FencedBlock& block : FencedBlocks(Read(file))) {
      if (block.info == "console") continue;
      for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::string& line = block.lines[i];
        EXPECT_FALSE(line.rfind("$ ", 0) == 0 || line.find("bin/ddhost") != std::string::npos ||
                     line.rfind("ddhost ", 0) == 0)
            << file.filename().string() << ":" << block.line + 1 + static_cast<int>(i)
            << ": a ddhost command outside a console block: " << line;
      }
    }
  }
}

TEST(DocTranscript, ReadsCommandsAndWhatTheyPrint) {
  const auto transcripts = Transcripts("x.md",
                                       "text\n```console\n$ a --b\nout 1\n\nout 2\n"
                                       "$ serve --x &\nserving\n```\n```sh\n$ not read\n```\n");
  ASSERT_EQ(transcripts.size(), 1u);
  ASSERT_EQ(transcripts[0].steps.size(), 2u);
  EXPECT_EQ(transcripts[0].line, 2);
  EXPECT_EQ(transcripts[0].steps[0].command, "a --b");
  EXPECT_EQ(transcripts[0].steps[0].expected, (std::vector<std::string>{"out 1", "", "out 2"}));
  EXPECT_EQ(transcripts[0].steps[1].command, "serve --x");
  EXPECT_TRUE(transcripts[0].steps[1].background);
  EXPECT_EQ(transcripts[0].steps[1].line, 7);
  EXPECT_THROW(Transcripts("y.md", "```console\nno command\n```\n"), std::runtime_error);
}

TEST(DocTranscript, ComparesOutput) {
  struct Case {
    std::vector<std::string> expected, actual;
    bool matches;
  };
  const Case cases[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"a", "c"}, false},
      {{"a"}, {"a", "b"}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a  "}, {"a"}, true},                       // trailing blanks
      {{" a"}, {"a"}, false},                        // leading blanks count
      {{"a", "..."}, {"a", "b", "c"}, true},
      {{"a", "...", "c"}, {"a", "c"}, true},
      {{"a", "...", "c"}, {"a", "b", "b", "c"}, true},
      {{"a", "...", "c"}, {"a", "b"}, false},
      {{"x ... z"}, {"x yy z"}, true},
      {{"x ... z"}, {"x yy q"}, false},
      {{"1.5 (x)"}, {"1.5 (x)"}, true},              // regex characters are plain text
      {{"1.5 (x)"}, {"135 (x)"}, false},
  };
  for (const Case& c : cases) {
    Bindings bindings;
    EXPECT_EQ(OutputMatches(c.expected, c.actual, bindings), c.matches)
        << Shown(c.expected) << "against\n" << Shown(c.actual);
  }
}

TEST(DocTranscript, LearnsWhatOnlyARunTells) {
  Bindings bindings;
  bindings.Bind("/home/me/vantrel/build", "/tmp/b");
  EXPECT_EQ(bindings.ToShown("lib at /tmp/b/bin/x.so"), "lib at /home/me/vantrel/build/bin/x.so");
  ASSERT_TRUE(OutputMatches({"serving on serial:/dev/pts/0"}, {"serving on serial:/dev/pts/7"},
                            bindings));
  EXPECT_EQ(bindings.ToActual("--device serial:/dev/pts/0"), "--device serial:/dev/pts/7");
  EXPECT_EQ(bindings.ToShown("on /dev/pts/7"), "on /dev/pts/0");
  // A failed comparison learns nothing.
  Bindings other;
  EXPECT_FALSE(OutputMatches({"on /dev/pts/0", "x"}, {"on /dev/pts/3", "y"}, other));
  EXPECT_EQ(other.ToActual("/dev/pts/0"), "/dev/pts/0");
}

}  // namespace
}  // namespace tvx::testing

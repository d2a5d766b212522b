// The examples of the README and the docs as a test sees them: every fenced
// block marked `console` is a transcript of commands (`$ ` lines, a trailing
// ` &` runs one in the background) each followed by what it prints. In what
// it prints, a line "..." stands for any number of lines and "..." within a
// line for any text.
//
// What differs from one machine to the next is bound, not ignored: a text
// the docs show (the checkout's build folder, a listening port, a serial
// port's /dev/pts name) stands for the text a run really has. Commands get
// the run's texts; output is compared after turning them back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx::testing {

struct TranscriptStep {
  int line = 0;            // of the `$ ` line in its file
  std::string command;     // without "$ " and without a trailing " &"
  bool background = false;
  std::vector<std::string> expected;
};

struct Transcript {
  std::filesystem::path file;
  int line = 0;  // of the opening fence
  std::vector<TranscriptStep> steps;
};

struct FencedBlock {
  int line = 0;
  std::string info;  // what follows the opening ``` ("console", "sh", "json", ...)
  std::vector<std::string> lines;
};

std::vector<FencedBlock> FencedBlocks(const std::string& markdown);

// The transcripts of `markdown`; a `console` block whose first line is not a
// command is an error (thrown as std::runtime_error naming the line).
std::vector<Transcript> Transcripts(const std::filesystem::path& file, const std::string& markdown);

// Texts the docs show and the texts this run has in their place.
class Bindings {
 public:
  void Bind(std::string shown, std::string actual);
  std::string ToActual(std::string text) const;  // for a command
  std::string ToShown(std::string text) const;   // for what a command printed
  // The run's text for the shown one, if bound.
  std::optional<std::string> Actual(const std::string& shown) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;  // shown, actual
};

// Whether `actual` (already turned back with ToShown) is what `expected`
// shows. Texts that only a run can tell (a /dev/pts name) are learnt here:
// where `expected` shows one and `actual` has another, the pair is bound.
// Trailing blanks are ignored on both sides.
bool OutputMatches(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                   Bindings& bindings);

// `text` split into lines (a final newline ends the last line, it does not
// start another).
std::vector<std::string> Lines(const std::string& text);

}  // namespace tvx::testing

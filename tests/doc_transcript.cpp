/*
 * Reads the `console` blocks of Markdown as transcripts of commands and what they print, and
 * checks a run's output against them. Reading goes from Lines to FencedBlocks to Transcripts: text
 * becomes lines, lines between fences become blocks, and each console block becomes steps of a
 * command plus its expected lines. OutputMatches compares lines with "..." as a wildcard and
 * learns the `/dev/pts` numbers a run chose. Bindings holds those learnt pairs, along with pairs
 * bound by callers, and rewrites text from shown to actual and back.
 */
#include "doc_transcript.h"

#include <regex>
#include <stdexcept>

namespace tvx::testing {
namespace {

// Texts a run has its own of, as the docs may show them.
const std::regex& Learnable() {
  // Only pseudo-terminal paths are learnable; LinePattern writes the same expression as its
  // capture group, so the two must change together.
  static const std::regex learnable(R"(/dev/pts/[0-9]+)");
  return learnable;
}

// Trailing blanks, tabs and carriage returns are ignored on both sides of a comparison; leading
// blanks are kept and still count.
std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Every regex metacharacter gets a backslash, so an expected "1.5 (x)" matches only itself and not
// "135 (x)".
std::string Escaped(const std::string& literal) {
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  std::string out;
  for (const char c : literal) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// `expected` as a regular expression: "..." any text, a learnable text a group.
std::regex LinePattern(const std::string& expected, std::vector<std::string>& shown_learnables) {
  // Example: "x ... z" becomes "x .* z", and "on /dev/pts/0" becomes "on " plus a capture group.
  // The loop runs while `from` is at most the size, so a trailing "..." still adds ".*", followed
  // by an empty literal before the break.
  std::string pattern;
  std::size_t from = 0;
  while (from <= expected.size()) {
    std::size_t dots = expected.find("...", from);
    if (dots == std::string::npos) dots = expected.size();
    const std::string literal = expected.substr(from, dots - from);
    std::size_t done = 0;
    for (std::sregex_iterator it(literal.begin(), literal.end(), Learnable()), end; it != end; ++it) {
      // The text before each learnable match is escaped, and the match itself becomes a group; its
      // shown value is kept in order for LineMatches.
      pattern += Escaped(literal.substr(done, static_cast<std::size_t>(it->position()) - done));
      pattern += "(/dev/pts/[0-9]+)";
      shown_learnables.push_back(it->str());
      done = static_cast<std::size_t>(it->position() + it->length());
    }
    pattern += Escaped(literal.substr(done));
    if (dots == expected.size()) break;
    pattern += ".*";
    from = dots + 3;
  }
  return std::regex(pattern);
}

using Learnt = std::vector<std::pair<std::string, std::string>>;

// The pattern is rebuilt on each call, and regex_match must cover the whole trimmed line. Group
// k+1 pairs with the k-th learnable shown, and only values that differ are recorded, so a shown
// "/dev/pts/0" matched by "/dev/pts/7" adds that pair.
bool LineMatches(const std::string& expected, const std::string& actual, Learnt& learnt) {
  std::vector<std::string> shown;
  const std::regex pattern = LinePattern(TrimEnd(expected), shown);
  std::smatch match;
  const std::string trimmed = TrimEnd(actual);
  if (!std::regex_match(trimmed, match, pattern)) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (match[i + 1].str() != shown[i]) learnt.emplace_back(shown[i], match[i + 1].str());
  }
  return true;
}

// Backtracking match of expected[i..] against actual[j..]; both lists must run out together.
bool Match(const std::vector<std::string>& expected, std::size_t i,
           const std::vector<std::string>& actual, std::size_t j, Learnt& learnt) {
  if (i == expected.size()) return j == actual.size();
  // A line that is only "..." tries every count of skipped lines, from none up to all that remain.
  // Example: {"a","...","c"} against {"a","b","b","c"} skips one line, then two, then matches at
  // the last line.
  if (TrimEnd(expected[i]) == "...") {
    for (std::size_t k = j; k <= actual.size(); ++k) {
      if (Match(expected, i + 1, actual, k, learnt)) return true;
    }
    return false;
  }
  if (j == actual.size()) return false;
  // Entries learnt on a branch that fails are cut back to `mark`, so only the pairs of the
  // matching path survive.
  const std::size_t mark = learnt.size();
  if (LineMatches(expected[i], actual[j], learnt) && Match(expected, i + 1, actual, j + 1, learnt)) {
    return true;
  }
  learnt.resize(mark);
  return false;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` returns the text as is; otherwise the search would never advance. Searching
  // resumes past the inserted text, so a `to` containing `from` is not replaced again.
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// "a\n\nb" gives {"a","","b"}. A final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::vector<FencedBlock> FencedBlocks(const std::string& markdown) {
  std::vector<FencedBlock> blocks;
  std::optional<FencedBlock> open;
  int number = 0;
  for (const std::string& line : Lines(markdown)) {
    ++number;
    // Any line starting with ``` toggles between open and closed. Opening records the fence's
    // 1-based line and the trimmed info text after it; a block still open at the end is dropped.
    if (line.rfind("```", 0) == 0) {
      if (open) {
        blocks.push_back(std::move(*open));
        open.reset();
      } else {
        open = FencedBlock{number, TrimEnd(line.substr(3)), {}};
      }
      continue;
    }
    if (open) open->lines.push_back(line);
  }
  return blocks;
}

std::vector<Transcript> Transcripts(const std::filesystem::path& file, const std::string& markdown) {
  std::vector<Transcript> transcripts;
  for (const FencedBlock& block : FencedBlocks(markdown)) {
    if (block.info != "console") continue;
    Transcript transcript{file, block.line, {}};
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
      const std::string& line = block.lines[i];
      // 1-based line of this content line, since block.line is the fence line.
      const int number = block.line + 1 + static_cast<int>(i);
      if (line.rfind("$ ", 0) == 0) {
        std::string command = TrimEnd(line.substr(2));
        // A command ending in " &" is a background step, and the marker is removed; "serve --x &"
        // becomes "serve --x".
        const bool background = command.size() > 2 && command.substr(command.size() - 2) == " &";
        if (background) command = TrimEnd(command.substr(0, command.size() - 2));
        transcript.steps.push_back({number, command, background, {}});
      } else if (transcript.steps.empty()) {
        // Output before the first "$ " line has no command to belong to, so the whole file is
        // rejected.
        throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                 ": a console block starts with a command (\"$ \"), not \"" + line +
                                 "\"");
      } else {
        transcript.steps.back().expected.push_back(line);
      }
    }
    transcripts.push_back(std::move(transcript));
  }
  return transcripts;
}

void Bindings::Bind(std::string shown, std::string actual) {
  // A pair whose two sides are equal is skipped, since rewriting with it would change nothing. A
  // shown text bound again keeps its place and gets the new actual.
  if (shown == actual) return;
  for (auto& [s, a] : pairs_) {
    if (s == shown) {
      a = std::move(actual);
      return;
    }
  }
  pairs_.emplace_back(std::move(shown), std::move(actual));
}

std::string Bindings::ToActual(std::string text) const {
  // Pairs apply in the order they were bound, each to the result of the one before.
  for (const auto& [shown, actual] : pairs_) text = ReplaceAll(std::move(text), shown, actual);
  return text;
}

std::string Bindings::ToShown(std::string text) const {
  for (const auto& [shown, actual] : pairs_) text = ReplaceAll(std::move(text), actual, shown);
  return text;
}

std::optional<std::string> Bindings::Actual(const std::string& shown) const {
  for (const auto& [s, a] : pairs_) {
    if (s == shown) return a;
  }
  return std::nullopt;
}

// Learnt pairs are bound only after the whole output matches, so a failed comparison leaves the
// bindings unchanged.
bool OutputMatches(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                   Bindings& bindings) {
  Learnt learnt;
  if (!Match(expected, 0, actual, 0, learnt)) return false;
  for (auto& [shown, value] : learnt) bindings.Bind(shown, value);
  return true;
}

}  // namespace tvx::testing

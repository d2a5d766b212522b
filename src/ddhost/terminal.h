// What ddhost shows only to a person at a terminal: progress of long work on
// stderr, and colour (never with NO_COLOR set).
#pragma once

#include <string>

namespace ddhost {

// True when stdout is a terminal and NO_COLOR is not set.
bool UseColour();

// `text` as one word a POSIX shell reads back unchanged: as it is when it
// holds only characters no shell treats specially, else in single quotes.
std::string ShellWord(const std::string& text);

// A progress bar on stderr for work of a known number of steps; silent when
// stderr is not a terminal or when `enabled` is false. The bar is erased when
// the object goes away, so results printed afterwards start on a clean line.
class Progress {
 public:
  explicit Progress(bool enabled = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int done, int total, const std::string& step);
  // Erases the bar now.
  void Clear();

 private:
  bool shown_ = false;
  bool enabled_;
};

}  // namespace ddhost

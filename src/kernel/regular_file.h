// Reading a file the tool was given or found: only a regular file is read.
// The file is opened first and what was opened is checked (no window between
// a check and the open), without blocking on a FIFO.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kernel {

// Why a file could not be read, as a phrase: "permission denied", "is a
// directory, not a regular file".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reason of a system error (an errno value) as a phrase: "permission denied".
std::string ErrorPhrase(int error);

// The whole of `path` when it is a regular file; throws FileError otherwise.
std::string ReadRegularFile(const std::filesystem::path& path);

// Writes `text` to `target` through a temporary file in the same folder
// (the old file's permissions, else mode 0644), synced and renamed over it
// once complete, so that a crash leaves the old file or the new one, never
// half of one. A symbolic link is followed: the file it names is replaced,
// the link stays. Throws FileError for anything but a regular file at the
// end of the path (a directory, a device, /dev/stdout's terminal).
void WriteAtomically(const std::filesystem::path& target, const std::string& text);

}  // namespace kernel

/*
 * Reads and writes files with POSIX calls. ReadRegularFile opens the path without blocking, then
 * checks through fstat that the descriptor it holds is a regular file, and reads it whole.
 * WriteAtomically follows symbolic links to the final target, writes a temporary file beside it,
 * syncs it and renames it over the target. ErrorPhrase turns errno values into the lower-case
 * phrases that FileError and the registry's messages carry.
 */
#include "kernel/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace kernel {
namespace {

// Only called for a mode that is not a regular file, to name its kind in a FileError; any kind not
// listed falls back to "not a file".
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

// Closes the descriptor on every way out of ReadRegularFile, thrown errors included; copying is
// deleted so it is never closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ErrorPhrase(int error) {
  std::string text = std::generic_category().message(error);
  // "Permission denied" becomes "permission denied", so the phrase fits in the middle of a
  // sentence.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ReadRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) throw FileError(ErrorPhrase(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw FileError(ErrorPhrase(errno));
  if (!S_ISREG(status.st_mode)) {
    throw FileError(std::string("is ") + KindOf(status.st_mode) + ", not a regular file");
  }
  std::string text;
  // Only a hint: the loop reads to end of file anyway, so a file that grows or shrinks meanwhile
  // is still read whole.
  if (status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      throw FileError(ErrorPhrase(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void WriteAtomically(const std::filesystem::path& given, const std::string& text) {
  // A symbolic link is followed to the file it names, which is replaced; the
  // link stays. Only a regular file (or none yet) is replaced.
  std::filesystem::path target = given;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) break;
    // After 40 links the chain is treated as a loop and refused with ELOOP.
    if (hops == 40) throw FileError(ErrorPhrase(ELOOP));
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) throw FileError(ErrorPhrase(ec.value()));
    // A relative link is resolved against the folder holding the link, not against the working
    // directory.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  mode_t mode = 0644;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      throw FileError(std::string("is ") + KindOf(existing.st_mode) + ", not a regular file");
    }
    mode = existing.st_mode & 07777;  // the file keeps its permissions
  } else if (errno != ENOENT) {
    throw FileError(ErrorPhrase(errno));
  }
  std::string name = ".";
  name.append(target.filename().string()).append(".XXXXXX");
  // The temporary file lives in the target's own folder, so the final rename stays on one
  // filesystem.
  std::string temporary = target.parent_path() / name;
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    throw FileError(ErrorPhrase(errno));
  }
  // Closes and deletes the temporary file before throwing, so no partial file is left behind.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw FileError(ErrorPhrase(error));
  };
  if (::fchmod(fd, mode) != 0) fail(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as EIO, so the loop cannot spin forever.
    if (n <= 0) fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw FileError(ErrorPhrase(error));
  }
  // Replaces the target in one step; until this succeeds, the old file is untouched.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw FileError(ErrorPhrase(error));
  }
}


}  // namespace kernel

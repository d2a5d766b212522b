// Helpers of the tests that work with files and the ddhost tool: a scratch
// folder and a ddhost run with a private component registry.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace tvx::testing {

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ddhost-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its exit status and what it printed on
// stdout (and stderr, unless `with_stderr` is false).
inline std::pair<int, std::string> Shell(const std::string& command, bool with_stderr = true) {
  std::string output;
  FILE* pipe = popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Runs ddhost with a private registry (and a private history store next to
// it); returns exit status and output.
inline std::pair<int, std::string> Ddhost(const std::filesystem::path& registry,
                                          const std::string& args, bool with_stderr = true) {
  return Shell("DDHOST_REGISTRY='" + registry.string() + "' DDHOST_STORE='" + registry.string() +
                   ".history.db' '" + std::string(DDHOST_EXECUTABLE) + "' " + args,
               with_stderr);
}

// Runs ddhost with the history store and registry of a test's folder `dir`
// (history.db and registry/ in it); returns exit status and output.
inline std::pair<int, std::string> DdhostIn(const std::filesystem::path& dir,
                                            const std::string& args, bool with_stderr = true) {
  return Shell("DDHOST_STORE='" + (dir / "history.db").string() + "' DDHOST_REGISTRY='" +
                   (dir / "registry").string() + "' '" + std::string(DDHOST_EXECUTABLE) + "' " +
                   args,
               with_stderr);
}

}  // namespace tvx::testing

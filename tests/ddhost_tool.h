// Running the ddhost tool from a test: a scratch folder and one call of the
// built executable with a private component registry.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace tvx::testing {

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ddhost-test-XXXXXX").string();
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

// Runs ddhost with a private registry; returns exit status and stdout with
// stderr. `args` is passed through the shell as written.
inline std::pair<int, std::string> Ddhost(const std::filesystem::path& registry,
                                          const std::string& args) {
  const std::string command = "DDHOST_REGISTRY='" + registry.string() + "' '" +
                              std::string(DDHOST_EXECUTABLE) + "' " + args + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace tvx::testing

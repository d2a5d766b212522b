// A real PostgreSQL server for tests: Debian's, initialised in a temporary
// folder (as the postgres user where the test runs as root: the server
// refuses root), listening on a free loopback port with trust
// authentication for the user "ddhost", started and stopped by the test.
// Every wait is for the event itself, with a generous bound.
#pragma once

#include <filesystem>
#include <string>

namespace testing_pg {

class Server {
 public:
  Server();   // starts it; throws std::runtime_error when it does not come up
  ~Server();  // stops it and removes its folder
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A new, empty database; returns its postgresql:// address.
  std::string NewDatabase(const std::string& name);
  // Runs `sql` in database `name`; throws std::runtime_error with the server's message.
  void Sql(const std::string& name, const std::string& sql);
  int Port() const { return port_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace testing_pg

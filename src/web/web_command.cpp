/*
 * Builds the device API and a server over it, hands the server back to the API as its pages,
 * prints the page's address (opening it with xdg-open on request), then serves until stopped and
 * shuts the API down.
 */
#include "web/web_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <iostream>

#include "web/device_api.h"
#include "web/server.h"

extern char** environ;

namespace web {

int RunWeb(const ddhost::Options& options, const WebOptions& web) {
  DeviceApi api(options);
  ServerOptions server_options;
  server_options.listen = web.listen;
  server_options.token = web.token;
  Server server(server_options, api);
  api.SetPages(&server);
  std::string host = web.listen.substr(0, web.listen.rfind(':'));
  if (host == "0.0.0.0" || host == "[::]") host = "127.0.0.1";
  std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
  if (!web.token.empty()) url += "?token=" + web.token;
  std::cout << "ddhost web: serving " << url << std::endl;
  if (web.open) {
    char opener[] = "xdg-open";
    char* argv[] = {opener, url.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) {
      std::cerr << "ddhost: could not run xdg-open; open " << url << " yourself\n";
    }
  }
  server.Run();
  // Runs only once Run has returned.
  api.Shutdown();
  return 0;
}

}  // namespace web

// ddhost web: the browser configurator, served by the host.
#pragma once

#include <string>

#include "session/options.h"

namespace web {

struct WebOptions {
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT; port 0 picks a free one
  std::string token;                      // needed for a non-loopback address
  bool open = false;                      // open the page in the desktop's browser
};

// Serves the page and its API until Ctrl-C or SIGTERM. Prints the page's
// address on stdout first.
int RunWeb(const ddhost::Options& options, const WebOptions& web);

}  // namespace web

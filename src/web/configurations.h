// Saved configurations (save, compare, download, the audit trail) as the
// page's API reaches them. This build has no configuration store: the one
// implementation answers every request with "not available in this build",
// and the page shows that in its Configurations view.
#pragma once

#include <memory>

#include "web/server.h"

namespace ddhost {
class Session;
}

namespace web {

class Configurations {
 public:
  virtual ~Configurations() = default;
  // Whether saving and comparing work in this build.
  virtual bool available() const = 0;
  // A request under /api/configurations, on the device's thread with the
  // connected device's session (nullptr before a connection).
  virtual Response Handle(const Request& request, ddhost::Session* session) = 0;
};

// The configurations this build offers.
std::unique_ptr<Configurations> MakeConfigurations();

}  // namespace web

#include "web/configurations.h"

#include <nlohmann/json.hpp>

namespace web {
namespace {

class Unavailable final : public Configurations {
 public:
  bool available() const override { return false; }
  Response Handle(const Request&, ddhost::Session*) override {
    return {Status::kNotImplemented,
            nlohmann::json{{"error", "configurations are not available in this build"},
                           {"available", false}}
                .dump()};
  }
};

}  // namespace

std::unique_ptr<Configurations> MakeConfigurations() { return std::make_unique<Unavailable>(); }

}  // namespace web

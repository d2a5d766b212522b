// A device configuration as a document: who the device is, which component
// described it, when and over which link it was read, and every value the
// upload read in its declared type. Written as versioned JSON a person can
// read; read back only when complete and of a version this host knows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "host/variant.h"

namespace kernel {
class ReferenceKernel;
struct Identity;
}  // namespace kernel

namespace config {

inline constexpr std::string_view kFormat = "ddhost.configuration";
// Version 1 names the component that described the device; version 2 adds a
// "description" block, which a document read through the built-in universal
// commands (generic mode) needs. A document is written in the lowest version
// that holds it, so a host that reads version 1 only still reads every
// component's document and refuses the others by their version.
inline constexpr int kComponentFormatVersion = 1;
inline constexpr int kFormatVersion = 2;  // the newest this host reads

// A document that cannot be read or written; the message names the file and
// what is wrong with it.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DeviceIdentity {
  int manufacturer = 0;
  int device_type = 0;
  std::uint32_t device_id = 0;
  int universal_revision = 0;
  int device_revision = 0;
  std::string tag;
};

struct ComponentIdentity {
  std::string device_name;
  int manufacturer = 0;
  int device_type = 0;
  int device_revision = 0;
  int dd_revision = 0;
  std::string library_version;
  std::string library;  // the library's path when it was read
};

// Whether a value belongs to the configuration: values that change without
// user action (measurements, totals, statuses) and the host's own variables
// are kept in the document but neither compared nor written.
enum class ValueRole { kConfiguration, kDynamic };

// The role `kernel`'s description gives `variable` (by its classes); a name
// it does not describe is configuration.
ValueRole RoleOf(kernel::ReferenceKernel& kernel, const std::string& variable);

struct VariableValue {
  host::Variant value;  // exactly as read: a Single stays a Single
  std::string text;     // display form
  std::string unit;     // the unit it was read in, as displayed ("" none)
  std::string label;
  bool valid = true;
  ValueRole role = ValueRole::kConfiguration;
};

// What read the device's values: a component's description, or the
// universal commands of its HART revision (generic mode).
enum class DescribedBy { kComponent, kUniversal };

struct Document {
  DeviceIdentity device;
  DescribedBy described_by = DescribedBy::kComponent;
  ComponentIdentity component;  // a component's document only
  std::string read_at;  // UTC, ISO 8601
  std::string link;     // the --device it was read over
  std::map<std::string, VariableValue> values;
};

// The document of what `kernel` holds after an upload of `identity`.
Document FromKernel(kernel::ReferenceKernel& kernel, const kernel::Identity& identity,
                    const ComponentIdentity& component, const std::string& link,
                    const std::string& language);

// What described a document, for messages: "the component 'NAME'" or "the
// HART 7 universal commands (generic mode)".
std::string DescribedByText(const Document& document);

// Why two documents cannot be compared or one downloaded where the other was
// read: they were read through different descriptions (a component and the
// universal commands), or are of another manufacturer or device type
// (`same_type_only`). Nothing when they can. The message calls them
// `a_name` and `b_name`.
std::optional<std::string> MismatchOf(const Document& a, const Document& b, bool same_type_only,
                                      std::string_view a_name = "the file",
                                      std::string_view b_name = "the device");

nlohmann::json ToJson(const Document& document);
// Throws DocumentError naming the first thing that is wrong, prefixed by
// `source` (a file name).
Document FromJson(const nlohmann::json& doc, const std::string& source);

// Written atomically: a temporary file in the same folder, renamed over `path`.
void WriteFile(const Document& document, const std::string& path);
Document ReadFile(const std::string& path);

// The current time as documents and the store write it.
std::string NowUtc();

}  // namespace config

// Records the calls the component makes on kernel objects, in order.
//
// Every line names the object as Class#id, then the operation:
//   new Variable#3                         the factory created an object
//   Variable#3.Label := "PV"               a property was set
//   VariableClassSet#4.Flag(0) := False    an indexed property was set
//   Variable#3.Classes -> VariableClassSet#4   a property was read
//   DataItemList#9.Add(DataItem#10, 1, 0)  a method was called
//   Kernel#1.GetVariable(ItemRef#12) -> Variable#3
// Values print as `"text"`, `True`/`False`, plain numbers for Long and
// Integer parameters, and Variants with their type: `Integer 5`,
// `Long 16777215`, `Double 0.01`, `String "x"`, `Empty`, `Null`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/variant.h"

namespace kernel {

// One recorded call, kept as its parts; Text() is the line the trace shows.
struct TraceEntry {
  enum class Kind {
    kNew,  // new Class#id
    kSet,  // Class#id.Property := value, or Class#id.Property(index) := value
    kGet,  // Class#id.Property -> value
    kCall  // Class#id.Method(arguments), with -> result when it answers
  };
  Kind kind = Kind::kCall;
  std::string object;                // Class#id
  std::string member;                // property or method name
  std::optional<host::Long> index;   // of an indexed property set
  std::vector<std::string> args;     // the call's arguments, as text
  std::optional<std::string> value;  // set, read or answered, as text

  static TraceEntry New(std::string object);
  static TraceEntry Set(std::string object, std::string_view property, std::string value);
  static TraceEntry SetAt(std::string object, std::string_view property, host::Long index,
                          std::string value);
  static TraceEntry Get(std::string object, std::string_view property, std::string value);
  static TraceEntry Call(std::string object, std::string_view method,
                         std::vector<std::string> args,
                         std::optional<std::string> result = std::nullopt);
  std::string Text() const;
};

class Recorder {
 public:
  bool Recording() const { return enabled_ && paused_ == 0; }
  void Enable(bool on) { enabled_ = on; }
  void Record(TraceEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<TraceEntry>& Entries() const { return entries_; }
  // The entries as text, one line each, rendered when first asked for.
  const std::vector<std::string>& Lines() const;
  void Clear() {
    entries_.clear();
    lines_.clear();
  }
  // Numbers objects in creation order, 1 first.
  std::uint64_t NextId() { return ++last_id_; }
  std::uint64_t ObjectsCreated() const { return last_id_; }

  // Calls made by the kernel itself while paused (say, computing an array's
  // elements to answer a lookup) are not the component's own and stay out.
  class Pause {
   public:
    explicit Pause(Recorder& r) : recorder_(r) { ++recorder_.paused_; }
    ~Pause() { --recorder_.paused_; }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    Recorder& recorder_;
  };

 private:
  bool enabled_ = false;
  int paused_ = 0;
  std::uint64_t last_id_ = 0;
  std::vector<TraceEntry> entries_;
  mutable std::vector<std::string> lines_;  // Text() of the first lines_.size() entries
};

// Text forms used in trace lines and in listings.
std::string Quote(std::string_view text);
// `text` with every control character escaped as JSON escapes it (\r, \n,
// \u001b, the C1 controls \u0080 to \u009f ...) and each byte that is no
// UTF-8 shown as U+FFFD: safe to print on a terminal.
std::string Escaped(std::string_view text);
// `text` as outside input is echoed in a message: escaped as above and cut
// to at most `limit` characters of the escaped form with "..." after it (never
// inside an escape or a UTF-8 sequence), so a huge word does not flood the
// terminal.
std::string Clipped(std::string_view text, std::size_t limit = 80);
std::string DescribeVariant(const host::Variant& value);
std::string DescribeObject(const host::Object* object);

}  // namespace kernel

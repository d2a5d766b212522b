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
#include <string>
#include <string_view>
#include <vector>

#include "host/variant.h"

namespace kernel {

class Recorder {
 public:
  bool Recording() const { return enabled_ && paused_ == 0; }
  void Enable(bool on) { enabled_ = on; }
  void Record(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }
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
  std::vector<std::string> lines_;
};

// Text forms used in trace lines and in listings.
std::string Quote(std::string_view text);
// `text` with every control character escaped as JSON escapes it (\r, \n,
// \u001b ...), safe to print on a terminal.
std::string Escaped(std::string_view text);
// `text` as outside input is echoed in a message: escaped as above and cut
// to at most `limit` characters of the escaped form with "..." after it (never
// inside an escape or a UTF-8 sequence), so a huge word does not flood the
// terminal.
std::string Clipped(std::string_view text, std::size_t limit = 80);
std::string DescribeVariant(const host::Variant& value);
std::string DescribeObject(const host::Object* object);

}  // namespace kernel

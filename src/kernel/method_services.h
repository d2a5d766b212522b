// The method services of the reference kernel: the context of one method run
// with every builtin, and the two ends it talks to, the user and the device.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/objects.h"

namespace kernel {

class ReferenceKernel;

// What the user can enter for a variable: its type and limits.
struct ValueRules {
  std::string variable;
  std::optional<host::TypeKind> kind = host::TypeKind::Float;  // nullopt when unknown
  std::optional<double> min;
  std::optional<double> max;
  std::string unit;
  std::string current;  // the value as held now, as text

  // Why `value` cannot be entered for the variable (not finite, not whole or
  // outside the 4-byte range where the kind is an integer, outside the
  // limits), or nothing when it can. Checked before any conversion.
  std::optional<std::string> Refusal(double value) const;
};

// The person (or script) a method talks to. Dialog calls return nothing when
// the user aborts.
class MethodUser {
 public:
  virtual ~MethodUser() = default;
  virtual bool Acknowledge(const std::string& prompt) = 0;
  // Shows `prompt` for `seconds`; false when the user aborts meanwhile.
  virtual bool Delay(host::Long seconds, const std::string& prompt) = 0;
  virtual std::optional<host::Long> Select(const std::string& prompt,
                                           const std::vector<std::string>& options) = 0;
  virtual std::optional<double> Enter(const std::string& prompt, const ValueRules& rules) = 0;
  // A message without an answer (response status, status bit).
  virtual void Show(const std::string& message) = 0;
  // Asked at every abort check of the method the user started: true aborts it
  // there (the abort methods still run).
  virtual bool AbortAtCheck() { return false; }
};

// One exchange with the device.
struct Exchange {
  // 0 the device answered with response code 0; 1 it answered with an error
  // (response code or communication error); -3 it did not answer.
  host::Long result = 0;
  std::vector<host::Byte> status;  // response code, device status
  std::vector<host::Byte> data;    // reply data after the status bytes
  // The variables the reply set, as decoded (empty: the kernel decodes
  // `data` with the command's description itself).
  std::vector<std::pair<std::string, Variant>> values;
};

// The first status byte a method sees when the device did not answer: bit 7
// (a communication error) with no error bit, never a response code.
constexpr host::Byte kNoAnswerStatus = 0x80;

// The device a method sends commands to. `value_of` gives a variable's value
// as this method run holds it (its working value, else the current value).
class MethodDevice {
 public:
  virtual ~MethodDevice() = default;
  virtual Exchange Send(host::Long command,
                        const std::function<Variant(const std::string&)>& value_of) = 0;
};

// One line of a method run's record.
struct TranscriptEntry {
  std::string method;  // the method whose context made it
  bool in_abort = false;
  std::string kind;  // acknowledge, delay, select, enter, show, send, assign, abort, save, ...
  std::string text;
  std::string answer;
};

// What became of one method run (the method the user started and the abort
// methods it ran), as the kernel saw it.
struct RunOutcome {
  bool user_aborted = false;  // a dialog of the started method was aborted
  bool timed_out = false;     // the run-time bound aborted the started method
  // An abort method ended with its last command unanswered or refused: what
  // it was to undo may still be in force.
  bool gave_up = false;
  // The started method aborted itself on a failed exchange (no answer from
  // the user came between).
  bool aborted_on_failure = false;
  // Per command number: whether its last exchange was answered with response code 0.
  std::map<host::Long, bool> last_ok;

  // A command's last exchange failed, or the method ended itself on one.
  bool DeviceFailed() const;
};

struct MethodServices {
  MethodUser* user = nullptr;
  MethodDevice* device = nullptr;
  std::string language = "en";
  std::vector<TranscriptEntry>* transcript = nullptr;
  // For tests: the method started by the user reports itself aborted from its
  // N-th abort check on (0: never).
  int abort_at_check = 0;
  // Filled in by the run when set.
  RunOutcome* outcome = nullptr;
  // Asked at every abort check of the started method: true once the run's
  // time is up; the method is then aborted through its abort methods.
  std::function<bool()> time_is_up;
};

// Lets `kernel`'s component model create method contexts served by `services`
// (which must outlive every run).
void AttachMethodServices(ReferenceKernel& kernel, const MethodServices& services);

// Runs `method` as the kernel does when the user starts it.
void RunMethod(ReferenceKernel& kernel, const std::string& method);

// `prompt` with %0, %1 ... replaced by the values of the variables whose
// identifiers `var_ids` holds.
std::string Substitute(ReferenceKernel& kernel, const std::string& prompt, const Variant& var_ids,
                       const std::function<Variant(const std::string&)>& value_of,
                       const std::string& language);

}  // namespace kernel

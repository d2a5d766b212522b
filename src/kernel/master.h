// The reference host as a HART master: it identifies the device, reads and
// writes variables and uploads the whole description, building every frame
// from the component's command descriptions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/codec.h"
#include "kernel/method_services.h"
#include "protocol/frame_exchange.h"
#include "protocol/hart.h"

namespace kernel {

class ReferenceKernel;

struct CommandResult {
  std::string command;
  int number = 0;
  bool answered = false;
  std::uint8_t response_code = 0;
  std::uint8_t device_status = 0;
  bool communication_error = false;
  std::string response_text;  // the description's text for the response code
  std::vector<std::pair<std::string, Variant>> values;
  std::size_t extra_bytes = 0;
  // The response code is one the command's description classes as a warning
  // (types 1 and 2): the device executed the command.
  bool warning = false;
  bool Ok() const { return answered && !communication_error && response_code == 0; }
  // The device executed the command: response code 0 or a warning.
  bool Executed() const { return Ok() || (answered && !communication_error && warning); }
};

// What the master refuses or fails at.
enum class MasterErrorCode : std::uint8_t {
  kNotDescribed,     // the description has no such command or variable, or no command carries it
  kNoDevice,         // no device answers (identification, or a command a tool needs answered)
  kDeviceRefused,    // the device refused a command a tool needs (identification included)
  kGenericMode,      // a device-specific command while only universal commands are sent
  kRequestRefused,   // the request cannot be encoded from the values given
  kReplyRefused,     // a malformed reply, or one that answers another request (see frame_error)
  kNotWritable,      // the variable's handling or validity forbids a write now
  kValueRefused,     // the value does not fit the variable (type, range, limits, entries, date)
  kNoComponent,      // no component describes the device
};

// The code's name, for logs and tests ("reply refused").
std::string_view MasterErrorName(MasterErrorCode code);
// Whether an error of this code is raised before anything is sent (the
// device cannot have acted on it).
bool BeforeSending(MasterErrorCode code);

// An error the master reports, with its code; the message names what was
// wrong. For a request or reply refused by the frame layer, `frame_error` is
// that layer's code.
class MasterError : public std::runtime_error {
 public:
  MasterError(MasterErrorCode code, const std::string& message,
              std::optional<hart::Error> frame_error = std::nullopt)
      : std::runtime_error(message), code_(code), frame_error_(frame_error) {}
  MasterErrorCode code() const { return code_; }
  const std::optional<hart::Error>& frame_error() const { return frame_error_; }

 private:
  MasterErrorCode code_;
  std::optional<hart::Error> frame_error_;
};

struct Identity {
  std::uint8_t manufacturer = 0;
  std::uint8_t device_type = 0;
  std::uint32_t device_id = 0;
  int universal_revision = 0;
  int device_revision = 0;
};

class HartMaster {
 public:
  HartMaster(ReferenceKernel& kernel, hart::FrameExchange& link);

  // Command 0 to `target` (a polling address, or a unique address a
  // selector resolved to); from then on the device's unique address.
  Identity Identify(const hart::Address& target);
  // Command 0 to the device's unique address once it is known, else to the
  // link's target (polling address 0 when the link names none).
  Identity Identify() { return Identify(target_); }
  const std::optional<Identity>& identity() const { return identity_; }

  // Sends a described command; request values from `value_of` (current
  // values when empty). Stores the reply's values as current values, retries a
  // busy device a few times, and runs the post-read actions of what it read.
  CommandResult Execute(const std::string& command, const ValueSource& value_of = nullptr);
  CommandResult Execute(int number, const ValueSource& value_of = nullptr);

  // Reads one variable with the first read command whose reply carries it
  // (command 144 for a member of the variable or unit array, and for the
  // array index itself).
  CommandResult Read(const std::string& variable);
  // The command Read sends for `variable`; nothing when no read command of
  // the description carries it (Read then throws kNotDescribed).
  std::optional<std::string> ReadCommandFor(const std::string& variable);
  // Checks `value` against the variable's type, limits, entries, handling and
  // validity, then sends it with a write command (145 for a member of the
  // variable array). A value is compared with the limits as given (a Single
  // as the nearest Single of the limit) and a floating-point field carries the
  // nearest Single. Throws MasterError naming the rule a value breaks. The
  // variables the write changes are read again, each read command once.
  CommandResult Write(const std::string& variable, const Variant& value);
  // Everything Write does before it sends, and nothing is sent: the checks,
  // then the request built from the description with `value`, so a value its
  // field cannot carry (too long a text, a character packed ASCII lacks, a
  // number outside the field's bytes) is refused here. Throws MasterError
  // naming the variable and why. An array index the request selects takes
  // that value in the kernel, as it would for the write.
  void CheckWriteRequest(const std::string& variable, const Variant& value);
  // The command Write sends `variable` with: the first write command whose
  // request carries it, else kWriteMemberCommand for a member of the
  // variable array; nothing when no command writes it.
  std::optional<std::string> WriteCommandFor(const std::string& variable);
  static constexpr std::string_view kWriteMemberCommand = "write_member_of_variable_array";

  struct UploadReport {
    int commands = 0;
    int failed = 0;
    std::vector<std::string> problems;
    // Replies longer than their description (fields a newer device appends).
    std::vector<std::string> notes;
  };
  // Identifies the device, runs every read command and reads every member of
  // the variable array, then describes every variable again. Through a link
  // that keeps several requests in flight the reads go in batches of that
  // many (progress is told once per batch), with the same frames and results
  // as one at a time.
  UploadReport Upload(
      const std::function<void(int done, int total, const std::string& step)>& progress = nullptr);

  // Runs a method (a post-read or post-edit action) in this master's kernel.
  void SetActionRunner(std::function<void(const std::string& method)> runner) {
    runner_ = std::move(runner);
  }

  // The member index of `variable` in the variable array, if it is a member.
  std::optional<host::Long> MemberIndex(const std::string& variable);
  // The index of `variable` among the elements of the reference array `array`.
  std::optional<host::Long> ElementIndex(const std::string& array, const std::string& variable);

  int exchanges() const { return exchanges_; }
  // Generic mode, for a device the component does not describe: only the
  // universal and common-practice commands (numbers below 128) are sent.
  void SetUniversalOnly(bool on) { universal_only_ = on; }
  bool universal_only() const { return universal_only_; }

 private:
  // A read command, with the array index its request carries.
  struct ReadStep {
    std::string command;
    std::optional<host::Long> index;
    bool operator==(const ReadStep&) const = default;
  };
  std::optional<ReadStep> ReadStepFor(const std::string& variable);
  CommandResult RunRead(const ReadStep& step);
  // The command Write sends `variable` = `value` with, and its request
  // values (the member index for a member of the variable array).
  std::pair<std::string, ValueSource> WriteRequest(const std::string& variable,
                                                   const Variant& value);
  // Current values, with `index` for the variable array's index.
  ValueSource AtMember(host::Long index);

  // A request built from the description and the values, ready to go.
  struct Prepared {
    std::string name;
    ValueSource value_of;
    KCommand* command = nullptr;  // as described for the request
    hart::Frame request;          // address, command number and data
    hart::Bytes bytes;            // the frame, preambles included
  };
  // `framed`: the frame's bytes too.
  Prepared Prepare(const std::string& name, const ValueSource& given, bool framed = true);
  // The answer decoded and checked against its request.
  hart::Frame Checked(const Prepared& p, const hart::Bytes& answer) const;
  // The answer to a prepared request (a busy device is asked again), its
  // values stored and their post-read actions run.
  CommandResult Finish(const Prepared& p, std::optional<hart::Bytes> answer);

  // One command of a batch, with its request values (current values when empty).
  struct Step {
    std::string command;
    ValueSource value_of;
  };
  using Outcome = std::variant<CommandResult, MasterError>;
  // Read commands sent together through the link (TransactAll) and their
  // replies applied in order, as Execute one after the other would (a single
  // one is an Execute).
  std::vector<Outcome> ExecuteAll(std::span<const Step> steps);
  KCommand& Described(const std::string& command);
  std::string CommandNamed(int number);
  void RunPostRead(const std::vector<std::pair<std::string, Variant>>& values);
  hart::Address Target() const;

  ReferenceKernel& kernel_;
  hart::FrameExchange& link_;
  std::optional<Identity> identity_;
  hart::Address target_;
  std::function<void(const std::string&)> runner_;
  int exchanges_ = 0;
  bool universal_only_ = false;
};

// The checks Write makes before it sends: `value` against the variable's
// type, limits, entries valid now, handling and validity, as the kernel's
// current values describe it. Throws MasterError naming the rule it breaks.
void CheckWrite(ReferenceKernel& kernel, const std::string& variable, const Variant& value);

// A method device served by a master: the method's commands go to the device.
class MasterMethodDevice final : public MethodDevice {
 public:
  explicit MasterMethodDevice(HartMaster& master) : master_(master) {}
  Exchange Send(host::Long command,
                const std::function<Variant(const std::string&)>& value_of) override;

 private:
  HartMaster& master_;
};

}  // namespace kernel

// The reference host as a HART master: it identifies the device, reads and
// writes variables and uploads the whole description, building every frame
// from the component's command descriptions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/codec.h"
#include "kernel/method_services.h"
#include "protocol/hart.h"

namespace kernel {

class ReferenceKernel;

// How request frames reach the device; the same for every transport.
class Link {
 public:
  virtual ~Link() = default;
  // Sends one request frame; the reply frame's bytes, or nothing when no
  // answer came in time.
  virtual std::optional<hart::Bytes> Transact(const hart::Bytes& request) = 0;
  // Preambles in front of a request (0 where the transport has none).
  virtual int Preambles() const { return 5; }
};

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
  bool Ok() const { return answered && !communication_error && response_code == 0; }
};

// An error the master reports: a refused frame, a value refused before
// sending, or a device that does not answer.
class MasterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  HartMaster(ReferenceKernel& kernel, Link& link);

  // Command 0 to a polling address; from then on the long address.
  Identity Identify(std::uint8_t polling_address = 0);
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
  // Checks `value` against the variable's type, limits, entries, handling and
  // validity, then sends it with a write command (145 for a member of the
  // variable array). A value is compared with the limits as given (a Single
  // as the nearest Single of the limit) and a floating-point field carries the
  // nearest Single. Throws MasterError naming the rule a value breaks. The
  // variables the write changes are read again, each read command once.
  CommandResult Write(const std::string& variable, const Variant& value);
  // The checks Write makes before it sends anything; throws MasterError
  // naming the rule `value` breaks.
  void CheckWrite(const std::string& variable, const Variant& value);

  struct UploadReport {
    int commands = 0;
    int failed = 0;
    std::vector<std::string> problems;
    // Replies longer than their description (fields a newer device appends).
    std::vector<std::string> notes;
  };
  // Identifies the device, runs every read command and reads every member of
  // the variable array, then describes every variable again.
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
  KCommand& Described(const std::string& command);
  std::string CommandNamed(int number);
  void RunPostRead(const std::vector<std::pair<std::string, Variant>>& values);
  hart::Address Target() const;

  ReferenceKernel& kernel_;
  Link& link_;
  std::optional<Identity> identity_;
  std::uint8_t polling_ = 0;
  std::function<void(const std::string&)> runner_;
  int exchanges_ = 0;
  bool universal_only_ = false;
};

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

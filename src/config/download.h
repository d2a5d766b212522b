// Putting a configuration back on a device: which writable values differ, in
// which order to write them, each checked as a single write is checked, and
// what the device made of each write.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/compare.h"
#include "config/document.h"
#include "config/target.h"

namespace config {

struct DownloadOptions {
  std::vector<std::string> only;  // only these variables (and identity ones under clone)
  bool clone = false;             // leave out what identifies one physical device
  bool force = false;             // a file of another device: the variables both hold
  bool stop_on_error = false;     // stop at the first refused write
};

// The variables that identify one physical device; clone leaves them out.
const std::vector<std::string>& IdentityVariables();

struct PlannedWrite {
  std::string variable;
  std::string command;  // the command that carries it
  host::Variant from;   // on the device now
  host::Variant to;     // in the file
  std::string from_text;
  std::string to_text;
  std::string problem;  // the rule the value breaks ("" none)
};

struct Plan {
  // In the order they are sent; writes that share a command are sent together.
  std::vector<PlannedWrite> writes;
  // Variables of the file not written, each with why: as the options ask
  // (--clone, --only, --force), not valid in the file, or read-only values
  // of another physical device.
  std::vector<std::pair<std::string, std::string>> left_out;
  // Values the file cannot hold as the description reads the device, each
  // with why: the marks of an edit by hand (a name the description lacks,
  // another type, a setting marked dynamic, a read-only value of this very
  // device changed). Any of them refuses the whole file.
  std::vector<std::pair<std::string, std::string>> refused;
  bool Checked() const;  // nothing refused, and no write breaks a rule
};

// The plan for `file` on the device `target` has read. Throws DocumentError
// for a file read through another description (a component's or the
// universal commands'), for one of another manufacturer, device type or
// device revision unless `options.force`, and for an --only name the file
// does not hold. Each write is checked as a single write is, up to the
// request that would carry it, against the values the writes before it leave.
Plan MakePlan(Target& target, const Document& file, const DownloadOptions& options);

enum class WriteStatus {
  kAccepted,  // acknowledged
  kWarning,   // executed with a warning ("set to nearest possible value")
  kRefused,
  kNoAnswer,  // sent, nothing came back: the device may have applied it
  kRefusedByChecks,
  kNotSent,       // after a refusal with stop_on_error, or after a write went unanswered
  kAlreadyThere,  // an earlier write gave the device this value
};
// "acknowledged", "acknowledged with a warning", "refused", "no answer (may
// have been applied)", "refused by the checks", "not sent", "already on the
// device".
std::string_view WriteStatusName(WriteStatus status);

struct WriteOutcome {
  PlannedWrite write;
  WriteStatus status = WriteStatus::kNotSent;
  int command_number = 0;
  int response_code = 0;  // when the device answered
  std::string response_text;  // the code's text, or why it was not sent or not answered
  host::Variant device_value;  // what the device holds after the write
  std::string device_text;
  bool Acknowledged() const {
    return status == WriteStatus::kAccepted || status == WriteStatus::kWarning;
  }
  bool Answered() const { return Acknowledged() || status == WriteStatus::kRefused; }
  bool Sent() const {
    return status != WriteStatus::kNotSent && status != WriteStatus::kRefusedByChecks &&
           status != WriteStatus::kAlreadyThere;
  }
};

struct DownloadReport {
  std::vector<WriteOutcome> writes;
  std::vector<Difference> remaining;  // file against the device read back
  // A write went unanswered: the writes after it were not sent.
  bool device_silent = false;
  // Why the device could not be read back at the end ("" it was).
  std::string read_back_error;
  bool Equal() const { return remaining.empty() && read_back_error.empty(); }
};

// Sends the plan's writes in order, one command per group of writes that
// share it. `before_send` hears each group just before its command goes out
// (the first write is the one sent, the others ride along in its command):
// an exception from it keeps the command from being sent, sends nothing
// more and leaves Execute. `on_write` hears each outcome as soon as the
// device answered it (before the next write), so a caller can record it.
// A write the device leaves unanswered ends the writing: the ones after it
// are not sent. Then everything is read back and compared with `file`; a
// read-back that fails is reported, not thrown.
DownloadReport Execute(Target& target, const Plan& plan, const Document& file,
                       const DownloadOptions& options,
                       const std::function<void(const std::vector<WriteOutcome>&)>& before_send,
                       const std::function<void(const WriteOutcome&)>& on_write,
                       const std::function<Document()>& read_back);

// As above, without a hook before each command.
inline DownloadReport Execute(Target& target, const Plan& plan, const Document& file,
                              const DownloadOptions& options,
                              const std::function<void(const WriteOutcome&)>& on_write,
                              const std::function<Document()>& read_back) {
  return Execute(target, plan, file, options, nullptr, on_write, read_back);
}

nlohmann::json PlanJson(const Plan& plan);
nlohmann::json OutcomeJson(const WriteOutcome& outcome);

}  // namespace config

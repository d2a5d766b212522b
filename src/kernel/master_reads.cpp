// The master's reads: the read command for a variable, the members of the
// arrays, reads sent in batches, and the upload of the whole description.
#include "kernel/master.h"

#include <fmt/format.h>

#include <algorithm>

#include "kernel/frame_layout.h"
#include "kernel/reference_kernel.h"

namespace kernel {

// Runs each step and returns one outcome per step, in step order, holding either the step's result
// or the MasterError it raised, so one failing step never stops the rest.
std::vector<HartMaster::Outcome> HartMaster::ExecuteAll(std::span<const Step> steps) {
  std::vector<Outcome> outcomes(steps.size());
  // A batch of one goes through Execute alone, so it costs exactly one exchange and is never
  // prepared twice.
  if (steps.size() == 1) {  // one exchange, as Execute makes it
    try {
      outcomes[0] = Execute(steps[0].command, steps[0].value_of);
    } catch (const MasterError& e) {
      outcomes[0] = e;
    }
    return outcomes;
  }
  // requests, frames and sent stay parallel: entry r of each belongs to the same request, and sent
  // maps r back to its step, because steps whose Prepare threw are skipped. Example: steps 0, 1, 2
  // with step 1 refused give sent = {0, 2}.
  std::vector<hart::Bytes> requests;
  std::vector<hart::Frame> frames;
  std::vector<std::size_t> sent;  // the step of each request
  for (std::size_t i = 0; i < steps.size(); ++i) {
    try {
      // This first build uses the values as they stand before any reply of the batch has arrived.
      Prepared p = Prepare(steps[i].command, steps[i].value_of);
      requests.push_back(std::move(p.bytes));
      frames.push_back(std::move(p.request));
      sent.push_back(i);
    } catch (const MasterError& e) {
      outcomes[i] = e;
    }
  }
  // Every prepared request goes out in one call; answers is read by the same index r as requests.
  std::vector<std::optional<hart::Bytes>> answers = link_.TransactAll(requests);
  exchanges_ += static_cast<int>(requests.size());
  for (std::size_t r = 0; r < sent.size(); ++r) {
    const Step& step = steps[sent[r]];
    try {
      // Built again from the values the replies before it brought: the
      // request as it would have gone one at a time, and the description
      // its reply is read with. A request that came out different goes again.
      Prepared p = Prepare(step.command, step.value_of, false);
      // Only the command and data are compared; when they match, the bytes already sent and the
      // batched answer stand for this step.
      if (p.request.command == frames[r].command && p.request.data == frames[r].data) {
        p.bytes = std::move(requests[r]);
      } else {
        // A request changed by earlier replies is encoded again with the link's preambles, sent on
        // its own and counted as one more exchange; its answer replaces the batched one.
        p.bytes = hart::Encode(p.request, link_.Preambles());
        ++exchanges_;
        answers[r] = link_.Transact(p.bytes);
      }
      // The answer is read with the rebuilt preparation, so decoding follows the values that
      // earlier replies set.
      outcomes[sent[r]] = Finish(p, std::move(answers[r]));
    } catch (const MasterError& e) {
      outcomes[sent[r]] = e;
    }
  }
  return outcomes;
}

// Membership is looked up in "variable_array" only.
std::optional<host::Long> HartMaster::MemberIndex(const std::string& variable) {
  return ElementIndex("variable_array", variable);
}

// Returns the index of the first element whose reference names `variable`, or nothing when the
// name is not a KReferenceArray or no element matches.
std::optional<host::Long> HartMaster::ElementIndex(const std::string& array_name,
                                                   const std::string& variable) {
  auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find(array_name));
  if (!array) return std::nullopt;
  kernel_.kernel()->EnsureDescribed(array);
  if (const auto* list = Mine<const KArrayElementList>(array->elements().get())) {
    for (const auto& e : list->elements()) {
      const auto* element = Mine<const KArrayElement>(e.get());
      if (RefName(element->ref()) == variable) return element->index();
    }
  }
  return std::nullopt;
}

// Searches in a fixed order: first a command with operation 0 numbered below 144 whose reply
// carries the variable as a non-info item, with no index; then a member of "variable_array" or
// "unit_array", both read with the same member command; last, when the variable is the request
// index of a command numbered 144 or above, that command at a member index. Returns nothing when
// all three fail.
std::optional<HartMaster::ReadStep> HartMaster::ReadStepFor(const std::string& variable) {
  std::string index_reader;  // a read command whose request index is `variable`
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() != 0) continue;
    const KTransaction* t = TransactionOf(*c);
    // Commands numbered 144 or above are never returned for their reply items; only the first one,
    // in item order, whose request index is `variable` is noted.
    if (c->number() >= 144) {
      for (const KDataItem* d : ItemsOf(t->request())) {
        if (d->is_index().value_or(false) && RefName(d->ref()) == variable && index_reader.empty())
          index_reader = item.name;
      }
      continue;
    }
    // The first qualifying command in item order wins.
    for (const KDataItem* d : ItemsOf(t->reply())) {
      if (RefName(d->ref()) == variable && !d->is_info().value_or(false))
        return ReadStep{item.name, std::nullopt};
    }
  }
  for (const char* array : {"variable_array", "unit_array"}) {
    if (auto index = ElementIndex(array, variable))
      return ReadStep{"read_member_of_variable_array", index};
  }
  // Example: with the index currently 3 and members 0, 3 and 5, the step reads at 3; with the
  // index empty or 7 it reads at 0. With no members the result is nothing.
  if (!index_reader.empty()) {
    // The index itself: the member it selects now, else the first member.
    const std::optional<double> now = kernel_.Value(variable).IsEmpty()
                                          ? std::nullopt
                                          : kernel_.Value(variable).ToNumber();
    auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find("variable_array"));
    kernel_.kernel()->EnsureDescribed(array);
    std::optional<host::Long> first;
    if (const auto* list = Mine<const KArrayElementList>(array->elements().get())) {
      for (const auto& e : list->elements()) {
        const host::Long index = *Mine<const KArrayElement>(e.get())->index();
        if (!first) first = index;
        if (now && static_cast<double>(index) == *now) return ReadStep{index_reader, index};
      }
    }
    if (first) return ReadStep{index_reader, first};
  }
  return std::nullopt;
}

// Answers "variable_array_index" with the given index and every other name with the kernel's
// value, so a request is built for one member without storing a new index.
ValueSource HartMaster::AtMember(host::Long index) {
  return [this, index](const std::string& n) {
    return n == "variable_array_index" ? Variant::FromLong(index) : kernel_.Value(n);
  };
}

CommandResult HartMaster::RunRead(const ReadStep& step) {
  return Execute(step.command, step.index ? AtMember(*step.index) : nullptr);
}

// Gives only the command name; a member index the step carries is dropped.
std::optional<std::string> HartMaster::ReadCommandFor(const std::string& variable) {
  if (const std::optional<ReadStep> step = ReadStepFor(variable)) return step->command;
  return std::nullopt;
}

CommandResult HartMaster::Read(const std::string& variable) {
  const std::optional<ReadStep> step = ReadStepFor(variable);
  if (!step) {
    throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("no read command of the description carries '{}'", variable));
  }
  return RunRead(*step);
}

// Identifies the target, runs each command with operation 0 numbered below 144 once and reads each
// member of "variable_array" once, then describes everything. Step failures are collected in the
// report instead of thrown; progress is told before identify, before each batch and before the
// final describe.
HartMaster::UploadReport HartMaster::Upload(
    const std::function<void(int, int, const std::string&)>& progress) {
  UploadReport report;
  std::vector<std::string> reads;
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() == 0 && c->number() < 144) reads.push_back(item.name);
  }
  std::vector<host::Long> members;
  auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find("variable_array"));
  kernel_.kernel()->EnsureDescribed(array);
  // With universal_only_ set, no members are read, only the commands.
  if (const auto* list = universal_only_
                             ? nullptr
                             : Mine<const KArrayElementList>(array->elements().get())) {
    for (const auto& e : list->elements()) {
      members.push_back(*Mine<const KArrayElement>(e.get())->index());
    }
  }
  // Each read with what the report calls it.
  std::vector<std::string> labels;
  std::vector<Step> steps;
  for (const std::string& name : reads) {
    labels.push_back(name);
    steps.push_back(Step{name, nullptr});
  }
  for (host::Long index : members) {
    labels.push_back(fmt::format("variable {}", index));
    steps.push_back(Step{"read_member_of_variable_array", AtMember(index)});
  }
  // Identify counts as one unit and describe as none. Example: 5 reads and 3 members give total 9,
  // and the last progress call reports 9 of 9 at "describe".
  const int total = 1 + static_cast<int>(steps.size());
  int done = 0;
  // Every outcome counts as one command; a MasterError or a result that is not Ok counts as
  // failed, while extra data bytes only add a note.
  auto account = [&](const std::string& what, const Outcome& outcome) {
    ++report.commands;
    if (const auto* e = std::get_if<MasterError>(&outcome)) {
      ++report.failed;
      report.problems.push_back(e->what());
    } else {
      const CommandResult& r = std::get<CommandResult>(outcome);
      if (r.extra_bytes > 0) {
        report.notes.push_back(
            fmt::format("{}: {} data bytes more than its description holds", what, r.extra_bytes));
      }
      if (!r.Ok()) {
        ++report.failed;
        report.problems.push_back(
            fmt::format("{}: {}", what, r.answered ? r.response_text : "no answer"));
      }
    }
    ++done;
  };
  if (progress) progress(done, total, "identify");
  Identify(target_);
  ++done;
  ++report.commands;
  // A link that keeps several requests in flight gets them in batches of that
  // many; otherwise one exchange after the other, each step reported first.
  const std::size_t batch = static_cast<std::size_t>(std::max(1, link_.InFlight()));
  for (std::size_t first = 0; first < steps.size(); first += batch) {
    const std::size_t count = std::min(batch, steps.size() - first);
    if (progress) progress(done, total, labels[first]);
    const std::vector<Outcome> outcomes =
        ExecuteAll(std::span<const Step>(steps).subspan(first, count));
    for (std::size_t i = 0; i < count; ++i) account(labels[first + i], outcomes[i]);
  }
  if (progress) progress(done, total, "describe");
  // Runs only after every read, so the description is built from all the values uploaded.
  kernel_.DescribeAll();
  return report;
}

}  // namespace kernel

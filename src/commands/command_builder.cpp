/*
 * Builds a host Command from a CommandRecord by setting its number and operation, then appending
 * exactly one transaction numbered 0 with a request and a reply item list. A response code is
 * appended for each record entry. MakeItem turns each DataItemSpec into a constant or a variable
 * reference, obtained in one of three ways. Fill feeds MakeItem's results into the lists after
 * they are attached to the transaction.
 */
#include "commands/command_builder.h"

#include <ranges>

#include "eval/resolve.h"
#include "host/factory.h"

namespace tvx::commands {
namespace {

using host::Ptr;
using host::Use;

// A Constant returns early with no reference, mask or flags, so those fields of a Constant spec
// are ignored. Every other form becomes a VariableReference whose reference is chosen by the
// switch.
Ptr<host::DataItem> MakeItem(const eval::Context& cx, const DataItemSpec& spec) {
  Ptr<host::DataItem> item = eval::Factory(cx).NewDataItem();
  host::DataItem& d = Use(item, "DataItem");
  if (spec.form == ItemForm::Constant) {
    d.SetKind(host::DataItemKind::Constant);
    d.SetConstant(host::Variant::FromInteger(spec.constant));
    return item;
  }
  d.SetKind(host::DataItemKind::VariableReference);
  Ptr<host::ItemRef> ref;
  switch (spec.form) {
    case ItemForm::Variable:
      ref = eval::Factory(cx).NewItemRef();
      Use(ref, "ItemRef").Init(std::string(spec.name), host::ItemKind::Variable);
      break;
    case ItemForm::DynamicMember:
      // Always member spec.member of dynamic_variables element 1, the PV. For example,
      // PrimaryMember("DIGITAL_VALUE", site) becomes ResolveElementMember(cx, "dynamic_variables",
      // 1, "DIGITAL_VALUE", site). *spec.site needs a non-null site, which PrimaryMember always
      // sets.
      ref = eval::ResolveElementMember(cx, "dynamic_variables", 1, spec.member, *spec.site);
      break;
    case ItemForm::IndexedElement:
      // Looks up spec.name at the current value of variable_array_index, so the result depends on
      // that variable when Build runs. AtCurrentIndex sets the site dereferenced here.
      ref = eval::ResolveElementAt(cx, spec.name, "variable_array_index", *spec.site);
      break;
    // Not reached because of the early return; it keeps the switch covering every ItemForm.
    case ItemForm::Constant:
      break;
  }
  // The result of resolution goes to SetRef without a check, unlike the array builder, which skips
  // SetRef when nothing is found.
  d.SetRef(ref);
  d.SetMask(spec.mask);
  // The flags are only ever set to true: Info() sets one, and InfoIndex() sets both.
  if (spec.info) d.SetIsInfo(true);
  if (spec.index) d.SetIsIndex(true);
  return item;
}

void Fill(const eval::Context& cx, host::DataItemList& list, std::span<const DataItemSpec> items) {
  // Last to first, each in front: the list ends in frame order.
  for (auto spec = items.rbegin(); spec != items.rend(); ++spec) {
    // Each spec gets a fresh item, and an empty span leaves the list empty.
    list.Add(MakeItem(cx, *spec), 1, 0);
  }
}

}  // namespace

Ptr<host::Command> Build(const CommandRecord& record, const eval::Context& cx,
                         Ptr<host::Command> obj) {
  host::Command& command = Use(obj, "ComputeCmdAttrs");
  command.SetNumber(record.number);
  // Operation's underlying type is Long, so the cast keeps Read 0, Write 1 and Command 2.
  command.SetOperation(static_cast<Long>(record.operation));

  Ptr<host::Transaction> transaction = eval::Factory(cx).NewTransaction();
  host::Transaction& t = Use(transaction, "Transaction");
  t.SetNumber(0);
  Ptr<host::DataItemList> request = eval::Factory(cx).NewDataItemList();
  // The request list is attached before it is filled, and Fill reaches it through Use, so items
  // land in the list the transaction holds.
  t.SetRequest(request);
  Fill(cx, Use(request, "DataItemList"), record.request);
  Ptr<host::DataItemList> reply = eval::Factory(cx).NewDataItemList();
  t.SetReply(reply);
  Fill(cx, Use(reply, "DataItemList"), record.reply);
  // Appended to the command's existing Transactions list, which is not replaced here, unlike the
  // response code list below.
  Use(command.Transactions(), "Command.Transactions").Add(transaction);

  // A fresh list replaces any response codes the object had, and codes go in record order.
  command.SetResponseCodes(eval::Factory(cx).NewResponseCodeList());
  for (const ResponseCodeSpec& spec : record.codes) {
    Ptr<host::ResponseCode> code = eval::Factory(cx).NewResponseCode();
    host::ResponseCode& c = Use(code, "ResponseCode");
    c.SetValue(spec.value);
    c.SetType(spec.type);
    c.SetDescription(std::string(spec.description));
    // Response codes always get an empty help; only the description comes from the record.
    c.SetHelp("");
    Use(command.ResponseCodes(), "Command.ResponseCodes").Add(code);
  }
  return obj;
}

}  // namespace tvx::commands

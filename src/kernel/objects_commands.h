// Reference-kernel objects of a command's description: the command, its
// transactions with their request and reply data items, and its response
// codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/component.h"
#include "kernel/objects_items.h"

namespace kernel {

// One request or reply field of a transaction. Each optional property stays empty until its setter
// runs.
class KDataItem final : public host::DataItem, public KObject {
 public:
  explicit KDataItem(const Ptr<Shared>& s) : KObject(s, "DataItem") {}
  void SetMask(Long mask) override { Put("Mask", mask_, mask); }
  void SetIsIndex(bool flag) override { Put("IsIndex", is_index_, flag); }
  void SetIsInfo(bool flag) override { Put("IsInfo", is_info_, flag); }
  void SetKind(Long kind) override { Put("Kind", kind_, kind); }
  void SetConstant(const Variant& value) override { Put("Constant", constant_, value); }
  void SetRef(const Ptr<host::ItemRef>& ref) override {
    Put("Ref", ref_, ref);
    // The flag records that SetRef ran even when the reference it passed is null, so "set to null"
    // differs from "never set".
    ref_set_ = true;
  }
  std::optional<Long> mask() const { return mask_; }
  std::optional<bool> is_index() const { return is_index_; }
  std::optional<bool> is_info() const { return is_info_; }
  std::optional<Long> kind() const { return kind_; }
  const std::optional<Variant>& constant() const { return constant_; }
  bool ref_set() const { return ref_set_; }
  const Ptr<host::ItemRef>& ref() const { return ref_; }

 private:
  std::optional<Long> mask_;
  std::optional<bool> is_index_;
  std::optional<bool> is_info_;
  std::optional<Long> kind_;
  std::optional<Variant> constant_;
  bool ref_set_ = false;
  Ptr<host::ItemRef> ref_;
};

// Before = 1 inserts in front of the first item; anything else appends.
class KDataItemList final : public host::DataItemList, public KObject {
 public:
  explicit KDataItemList(const Ptr<Shared>& s) : KObject(s, "DataItemList") {}
  // Placement works as for array elements. For example, adding X, then Y with before = 1, then Z
  // with before = 0 gives [Y, X, Z].
  void Add(const Ptr<host::DataItem>& item, Long before, Long after) override {
    TraceCall("Add", item, before, after);
    Place(items_, item, before);
  }
  const std::vector<Ptr<host::DataItem>>& items() const { return items_; }

 private:
  std::vector<Ptr<host::DataItem>> items_;
};

// A transaction starts with null request and reply lists. Request() and Reply() return whatever
// SetRequest and SetReply last stored, null included.
class KTransaction final : public host::Transaction, public KObject {
 public:
  explicit KTransaction(const Ptr<Shared>& s) : KObject(s, "Transaction") {}
  void SetNumber(Long number) override { Put("Number", number_, number); }
  Ptr<host::DataItemList> Request() override { return TraceGet("Request", request_); }
  void SetRequest(const Ptr<host::DataItemList>& list) override { Put("Request", request_, list); }
  Ptr<host::DataItemList> Reply() override { return TraceGet("Reply", reply_); }
  void SetReply(const Ptr<host::DataItemList>& list) override { Put("Reply", reply_, list); }
  std::optional<Long> number() const { return number_; }
  const Ptr<host::DataItemList>& request() const { return request_; }
  const Ptr<host::DataItemList>& reply() const { return reply_; }

 private:
  std::optional<Long> number_;
  Ptr<host::DataItemList> request_;
  Ptr<host::DataItemList> reply_;
};

class KTransactionList final : public host::TransactionList, public KObject {
 public:
  explicit KTransactionList(const Ptr<Shared>& s) : KObject(s, "TransactionList") {}
  // Transactions are kept in the order they were added.
  void Add(const Ptr<host::Transaction>& transaction) override {
    TraceCall("Add", transaction);
    transactions_.push_back(transaction);
  }
  const std::vector<Ptr<host::Transaction>>& transactions() const { return transactions_; }

 private:
  std::vector<Ptr<host::Transaction>> transactions_;
};

// description_ is a plain string, so an unset description reads as empty, while value, help and
// type stay absent until set.
class KResponseCode final : public host::ResponseCode, public KObject {
 public:
  explicit KResponseCode(const Ptr<Shared>& s) : KObject(s, "ResponseCode") {}
  void SetValue(Long value) override { Put("Value", value_, value); }
  void SetDescription(const std::string& text) override { Put("Description", description_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void SetType(Long type) override { Put("Type", type_, type); }
  std::optional<Long> value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }
  std::optional<Long> type() const { return type_; }

 private:
  std::optional<Long> value_;
  std::string description_;
  std::optional<std::string> help_;
  std::optional<Long> type_;
};

class KResponseCodeList final : public host::ResponseCodeList, public KObject {
 public:
  explicit KResponseCodeList(const Ptr<Shared>& s) : KObject(s, "ResponseCodeList") {}
  // Codes are kept in the order they were added.
  void Add(const Ptr<host::ResponseCode>& code) override {
    TraceCall("Add", code);
    codes_.push_back(code);
  }
  const std::vector<Ptr<host::ResponseCode>>& codes() const { return codes_; }

 private:
  std::vector<Ptr<host::ResponseCode>> codes_;
};

// A command item. KItem gives the kind, Init and the item view; the command adds its number, its
// operation and its transaction and response-code lists, and can save and put back those four as
// one Description.
class KCommand final : public host::Command, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::Command;
  // A new command holds an empty transaction list.
  explicit KCommand(const Ptr<Shared>& s)
      : KItem(s, "Command", kItemKind), transactions_(std::make_shared<KTransactionList>(s)) {}
  void SetNumber(Long number) override { Put("Number", number_, number); }
  // Returns the current list, which the component appends transactions to. After FreshTransactions
  // swaps in a new empty list, a pointer obtained earlier still points at the old one.
  Ptr<host::TransactionList> Transactions() override {
    return TraceGet("Transactions", transactions_);
  }
  // Stays null until SetResponseCodes is called, since the constructor makes only a transaction
  // list. FreshTransactions leaves this list as it is.
  Ptr<host::ResponseCodeList> ResponseCodes() override {
    return TraceGet("ResponseCodes", response_codes_);
  }
  void SetResponseCodes(const Ptr<host::ResponseCodeList>& list) override {
    Put("ResponseCodes", response_codes_, list);
  }
  // Unlike the array and collection items, this Init passes two Long values on to InitItem along
  // with the reference.
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override { InitItem(ref, a, b); }
  void SetOperation(Long operation) override { Put("Operation", operation_, operation); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  std::optional<Long> number() const { return number_; }
  std::optional<Long> operation() const { return operation_; }
  // Kernel side, before describing the command again: an empty transaction
  // list (the builder appends its transaction to the one it is given).
  void FreshTransactions() { transactions_ = std::make_shared<KTransactionList>(shared_ptr()); }
  const Ptr<host::TransactionList>& transactions() const { return transactions_; }
  const Ptr<host::ResponseCodeList>& response_codes() const { return response_codes_; }

  // What a computation of the command left: the lists are never changed
  // after it (the next computation starts from fresh ones), so a kept
  // description can be put back as it was.
  struct Description {
    // An unset number stays absent in the snapshot and comes back absent on Restore.
    std::optional<Long> number;
    std::optional<Long> operation;
    Ptr<host::TransactionList> transactions;
    Ptr<host::ResponseCodeList> response_codes;
  };
  // Copies the two optionals but shares the two list objects rather than copying them. The
  // snapshot therefore stays accurate only as long as those lists are not changed.
  Description description() const {
    return {number_, operation_, transactions_, response_codes_};
  }
  // Puts back all four fields at once, nulls and absent values included, so the command matches
  // the snapshot exactly. Unlike the setters, it records nothing in the trace.
  void Restore(const Description& d) {
    number_ = d.number;
    operation_ = d.operation;
    transactions_ = d.transactions;
    response_codes_ = d.response_codes;
  }

 private:
  std::optional<Long> number_;
  std::optional<Long> operation_;
  // The constructor and FreshTransactions set this to a new empty list; Restore can put back
  // whatever list a snapshot held.
  Ptr<host::TransactionList> transactions_;
  Ptr<host::ResponseCodeList> response_codes_;
};

}  // namespace kernel

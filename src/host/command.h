// Commands: transactions, request and reply data items, response codes.
#pragma once

#include <string>

#include "host/kernel.h"

namespace host {

class DataItem : public virtual Object {
 public:
  virtual void SetMask(Long mask) = 0;
  virtual void SetIsIndex(bool flag) = 0;
  virtual void SetIsInfo(bool flag) = 0;
  // 1 variable reference, 0 constant.
  virtual void SetKind(Long kind) = 0;
  void SetKind(DataItemKind kind) { SetKind(Code(kind)); }
  virtual void SetConstant(const Variant& value) = 0;
  virtual void SetRef(const Ptr<ItemRef>& ref) = 0;
};

// Ordered data items. Add(item, 1, 0) inserts in front; (0, 0) appends.
class DataItemList : public virtual Object {
 public:
  virtual void Add(const Ptr<DataItem>& item, Long before, Long after) = 0;
};

class Transaction : public virtual Object {
 public:
  virtual void SetNumber(Long number) = 0;
  virtual Ptr<DataItemList> Request() = 0;
  virtual void SetRequest(const Ptr<DataItemList>& list) = 0;
  virtual Ptr<DataItemList> Reply() = 0;
  virtual void SetReply(const Ptr<DataItemList>& list) = 0;
};

class TransactionList : public virtual Object {
 public:
  // Appends one transaction.
  virtual void Add(const Ptr<Transaction>& transaction) = 0;
};

class ResponseCode : public virtual Object {
 public:
  virtual void SetValue(Long value) = 0;
  virtual void SetDescription(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void SetType(Long type) = 0;
};

class ResponseCodeList : public virtual Object {
 public:
  // Appends one response code.
  virtual void Add(const Ptr<ResponseCode>& code) = 0;
};

// A command item: the kernel creates its transaction list.
class Command : public virtual Object {
 public:
  virtual void SetNumber(Long number) = 0;
  virtual Ptr<TransactionList> Transactions() = 0;
  virtual Ptr<ResponseCodeList> ResponseCodes() = 0;
  virtual void SetResponseCodes(const Ptr<ResponseCodeList>& list) = 0;
  virtual void Init(const Ptr<ItemRef>& ref, Long a, Long b) = 0;
  // 0 READ, 1 WRITE, 2 COMMAND.
  virtual void SetOperation(Long operation) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

}  // namespace host

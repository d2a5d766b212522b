// Forward declarations of the host object families.
#pragma once

namespace host {
class Kernel;
class ComponentModel;
class ObjectFactory;
class ItemStore;
class DiagnosticList;
class RegistrationList;
// DDItem is the generic view that each item offers through AsItem and that the ItemStore holds.
class DDItem;
class ItemRef;
class ItemRefList;
class Variable;
class VariableType;
class VariableClassSet;
class EnumValue;
class BitEnumValue;
class StatusClassSet;
class OutputClassList;
class OutputClass;
class IndexValueList;
class Command;
class TransactionList;
class Transaction;
class DataItemList;
class DataItem;
class ResponseCodeList;
class ResponseCode;
class ReferenceArray;
class ArrayElementList;
class ArrayElement;
class ItemCollection;
class CollectionMemberList;
class CollectionMember;
class RefreshRelation;
class UnitRelation;
class Menu;
class MenuItemList;
class MenuItem;
class Method;
class MethodClassSet;
class MethodContext;
// MethodContextEx is the second view of the same object that CreateMethodContext returns.
class MethodContextEx;
class CharArray;
// Collection and Picture are concrete classes the component builds itself, not interfaces the
// kernel implements.
class Collection;
class Picture;
}  // namespace host

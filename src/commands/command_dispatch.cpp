// Dispatch of command, array and collection requests to the generic builders
// with the item's record.
#include "commands/array_builder.h"
#include "commands/collections_data.h"
#include "commands/command_builder.h"
#include "commands/commands_data.h"
#include "commands/variable_arrays.h"
#include "component/builders.h"
#include "component/catalogue.h"
#include "component/record_index.h"

namespace tvx::commands {
namespace {

// Neither numbered array has help, so nullopt leaves it unset. Their element tables come from
// variable_arrays.h.
inline constexpr ArrayRecord kNumberedArrays[] = {
    {"variable_array", std::nullopt, kVariableArrayElements},
    {"unit_array", std::nullopt, kUnitArrayElements},
};

// Built at compile time from the name list and the records. BuildFrom uses it through size() and
// pointer slots that may be null.
constexpr auto kCommands =
    component::IndexRecords<CommandRecord>(component::kCommandNames, {kCommandRecords});
// The two array sources are passed together, so an array name can be matched in either span.
constexpr auto kArrays =
    component::IndexRecords<ArrayRecord>(component::kArrayNames, {kNumberedArrays, kSmallArrays});
constexpr auto kCollections =
    component::IndexRecords<CollectionRecord>(component::kCollectionNames, {kCollectionRecords});

// Picks the record at index and calls the Build overload matching its type: CommandRecord goes to
// the command builder, and ArrayRecord or CollectionRecord to the array builder. A new
// eval::Context is made from kernel and model for each call.
template <class Table, class Obj>
Obj BuildFrom(const Table& table, std::size_t index, const Ptr<Kernel>& kernel,
              const Ptr<ComponentModel>& model, Obj obj) {
  // An out-of-range index or an empty slot returns obj untouched, with no error.
  if (index >= table.size() || table[index] == nullptr) return obj;
  // obj is moved into Build, which returns the same handle after filling it.
  return Build(*table[index], eval::Context{kernel, model}, std::move(obj));
}

}  // namespace

// index is a position in kCommands; the other two entry points follow the same rule for their
// tables.
Ptr<host::Command> BuildCommand(std::size_t index, const Ptr<Kernel>& kernel,
                                const Ptr<ComponentModel>& model, Ptr<host::Command> obj) {
  return BuildFrom(kCommands, index, kernel, model, std::move(obj));
}

Ptr<host::ReferenceArray> BuildArray(std::size_t index, const Ptr<Kernel>& kernel,
                                     const Ptr<ComponentModel>& model,
                                     Ptr<host::ReferenceArray> obj) {
  return BuildFrom(kArrays, index, kernel, model, std::move(obj));
}

Ptr<host::ItemCollection> BuildCollection(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::ItemCollection> obj) {
  return BuildFrom(kCollections, index, kernel, model, std::move(obj));
}

}  // namespace tvx::commands

// The builders of reference arrays and collections.
#pragma once

#include "commands/array_record.h"
#include "eval/evaluate.h"
#include "host/array.h"

namespace tvx::commands {

// Help if any; a new element list; each element in ascending index order.
host::Ptr<host::ReferenceArray> Build(const ArrayRecord& record, const eval::Context& context,
                                      host::Ptr<host::ReferenceArray> obj);

// Label and help if any; a new member list; each member in listed order.
host::Ptr<host::ItemCollection> Build(const CollectionRecord& record, const eval::Context& context,
                                      host::Ptr<host::ItemCollection> obj);

}  // namespace tvx::commands

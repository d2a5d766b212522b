// The one builder every variable uses: it executes a record's steps in order
// against the kernel's Variable.
#pragma once

#include "eval/evaluate.h"
#include "host/variable.h"
#include "variables/record.h"

namespace tvx::variables {

// Fills `obj` with every attribute of `record`; returns `obj`.
host::Ptr<host::Variable> Build(const VariableRecord& record, const eval::Context& context,
                                host::Ptr<host::Variable> obj);

// Sets `obj`'s Validity by the record's rule (True first, then the outcome);
// a record without a rule leaves `obj` untouched. Returns `obj`.
host::Ptr<host::Variable> BuildValidity(const VariableRecord& record, const eval::Context& context,
                                        host::Ptr<host::Variable> obj);

// The description of entry `value` of the table variable `table`, as that
// variable's type holds it now.
std::string CopiedDescription(const eval::Context& context, std::string_view table, Long value);

}  // namespace tvx::variables

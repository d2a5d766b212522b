// The one builder every command uses.
#pragma once

#include "commands/command_record.h"
#include "eval/evaluate.h"
#include "host/command.h"

namespace tvx::commands {

// Number and operation; one transaction 0 whose request and reply items are
// created last to first and inserted in front; the response codes in order.
host::Ptr<host::Command> Build(const CommandRecord& record, const eval::Context& context,
                               host::Ptr<host::Command> obj);

}  // namespace tvx::commands

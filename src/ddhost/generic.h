// ddhost in generic mode: upload, read, write and a menu for a device that no
// component describes, through the universal commands of its HART revision.
// Units and manufacturers are named from the tables of the component at hand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "kernel/master.h"

namespace ddhost {

class Session;

// Configurations (save, compare, download) are kept in the terms of a
// component's description; a device read in generic mode has none, so they
// refuse it with this error rather than describe it with the wrong one.
kernel::MasterError GenericModeRefusal();

int RunGenericUpload(const Options& options, hart::FrameExchange& link, Session& tables,
                     const std::string& language);
int RunGenericRead(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::vector<std::string>& variables, const std::string& language);
int RunGenericWrite(const Options& options, hart::FrameExchange& link, Session& tables,
                    const std::vector<std::string>& settings, const std::string& language);
// The generic menu: identity, process values, ranges, status, with current
// values read from the device.
int RunGenericMenu(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::string& language);

}  // namespace ddhost

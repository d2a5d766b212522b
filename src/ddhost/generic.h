// ddhost in generic mode: upload, read, write and a menu for a device that no
// component describes, through the universal commands of its HART revision.
// Units and manufacturers are named from the tables of the component at hand.
// save, compare and download keep such a device's configuration in the terms
// of the universal commands (config/universal_target.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/compare.h"
#include "config/document.h"
#include "ddhost/commands.h"
#include "kernel/master.h"
#include "session/audit.h"
#include "store/store.h"
#include "universal/generic_master.h"
#include "universal/kernel_code_names.h"

namespace ddhost {

class Session;

// A device read in generic mode: its master, with code names from the
// tables of the component at hand.
struct GenericDevice {
  GenericDevice(hart::FrameExchange& link, Session& tables, const std::string& language);
  universal::KernelCodeNames names;
  universal::GenericMaster master;
};

// The configuration document of what `master` uploaded last, recorded as a
// snapshot named `name` (the file it is saved to, or why it was read).
config::Document RecordGenericUpload(const universal::GenericMaster& master, store::Store& store,
                                     const Options& options, const std::string& name);

// The group of the generic menu (identity, process values, ranges, status)
// that shows `variable`, with its rank; nothing when none does.
std::optional<config::Group> GenericMenuGroup(const std::string& variable);

// upload records its snapshot in `history` (and writes --save FILE); write
// records each write in `trail` before sending it.
int RunGenericUpload(const Options& options, hart::FrameExchange& link, Session& tables,
                     const std::string& language, store::Store& history);
int RunGenericRead(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::vector<std::string>& variables, const std::string& language);
int RunGenericWrite(const Options& options, hart::FrameExchange& link, Session& tables,
                    const std::vector<std::string>& settings, const std::string& language,
                    AuditTrail& trail);
// The generic menu: identity, process values, ranges, status, with current
// values read from the device.
int RunGenericMenu(const Options& options, hart::FrameExchange& link, Session& tables,
                   const std::string& language);

}  // namespace ddhost

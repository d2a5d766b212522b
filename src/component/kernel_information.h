// KernelInformation: the component's identity, icons and standard menu entries.
#pragma once

#include "component/module.h"
#include "host/component.h"

namespace tvx::component {

// Serves constant identity texts, icons decoded from embedded BMPs, and fixed standard menu names
// by position; StdMenuEntry returns an empty string for 7 to 10 and any unmapped position.
class KernelInformation final : public host::IKernelInformation {
 public:
  std::string DeviceName() override;
  std::string DeviceDescription() override;
  std::string ManufacturerName() override;
  std::string ServerName() override;
  std::string ServerPath() override;
  std::string GetLocalVersion() override;
  host::Ptr<host::Picture> ManufacturerIcon() override;
  host::Ptr<host::Picture> DeviceIcon() override;
  std::string ExternalHelpFile() override;
  std::string StdMenuEntry(host::Long menu_id) override;
  std::string ExtMenuEntry(host::Long index) override;
  void GetExtMenuDescription(host::Long index, host::Long& application_id, std::string& name,
                             std::string& description) override;

 private:
  // Raises the library's live-object count for this object's lifetime, so TvxCanUnloadNow answers
  // 1 until it is destroyed.
  ModuleLock lock_;
};

}  // namespace tvx::component

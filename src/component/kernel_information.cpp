#include "component/kernel_information.h"

#include <dlfcn.h>

#include "component/identity.h"
#include "component/resources.h"

namespace tvx::component {
namespace {

// The component's help file name: the component has none.
constexpr std::string_view kHelpFileName = "";

}  // namespace

std::string KernelInformation::DeviceName() { return std::string(kDeviceName); }
std::string KernelInformation::DeviceDescription() { return std::string(kDeviceDescription); }
std::string KernelInformation::ManufacturerName() { return std::string(kManufacturerName); }
std::string KernelInformation::ServerName() { return std::string(kServerName); }

std::string KernelInformation::ServerPath() {
  // The folder of the file this code was loaded from.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LiveObjects), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string KernelInformation::GetLocalVersion() { return std::string(kLocalVersion); }

host::Ptr<host::Picture> KernelInformation::ManufacturerIcon() {
  return LoadIcon(IconBytes(IconResource::Manufacturer));
}

host::Ptr<host::Picture> KernelInformation::DeviceIcon() {
  return LoadIcon(IconBytes(IconResource::Device));
}

std::string KernelInformation::ExternalHelpFile() {
  if (kHelpFileName.empty()) return {};
  return ServerPath() + "\\" + std::string(kHelpFileName);
}

std::string KernelInformation::StdMenuEntry(host::Long menu_id) {
  switch (menu_id) {
    case 1:
    case 2:
      return "UPLOAD_MENU_DTM";
    case 3:
      return "menu_Print_Online";
    case 4:
    case 5:
      return "menuObserveTrend";
    case 6:
      return "__TVX__status_display";
    case 11:
      return "menu_Simulation";
    case 12:
      return "__TVX__connection_menu";
    default:  // 7 to 10 and every unmapped position
      return {};
  }
}

std::string KernelInformation::ExtMenuEntry(host::Long /*index*/) { return {}; }

void KernelInformation::GetExtMenuDescription(host::Long /*index*/, host::Long& /*application_id*/,
                                              std::string& /*name*/, std::string& /*description*/) {
  // The component offers no extended menu entries; the out-arguments stay as passed.
}

}  // namespace tvx::component

// The component's identity: device, library and version block constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace tvx::component {

// The four numeric identity values go, in this order, into the info block that TvxGetComponentInfo
// returns.
inline constexpr std::uint16_t kManufacturerId = 17;
inline constexpr std::uint16_t kDeviceType = 50;
inline constexpr std::uint8_t kDeviceRevision = 2;
inline constexpr std::uint8_t kDdRevision = 1;

// KernelInformation returns this and the next four texts unchanged, copied into std::string.
inline constexpr std::string_view kDeviceName = "Vantrel / 33 / V2.04.00";
inline constexpr std::string_view kDeviceDescription = "Flow (Electromagnetic)";
inline constexpr std::string_view kManufacturerName = "Tarvenholt";
// Holds the same text as kOriginalFilename.
inline constexpr std::string_view kServerName = "TVXQNL_Z11320201.dll";
inline constexpr std::string_view kLocalVersion = " 1.4.188.39";

// Version block.
inline constexpr std::string_view kFileVersion = "1.04.0188";
// Each version-block text reaches the info block through its data pointer; all are literals, so
// each pointer ends in a NUL.
inline constexpr std::string_view kProductVersion = "1.4.188.39";
inline constexpr std::string_view kCompanyName = "Tarvenholt";
// Holds the same text as kDeviceName.
inline constexpr std::string_view kProductName = "Vantrel / 33 / V2.04.00";
inline constexpr std::string_view kInternalName = "TVXQNL_Z11320201";
inline constexpr std::string_view kOriginalFilename = "TVXQNL_Z11320201.dll";
inline constexpr std::string_view kLegalCopyright =
    "Copyright (C) Tarvenholt. Device description component for the Vantrel 33 flowmeter.";
inline constexpr std::string_view kStringResource1000 = "TARVENHOLT";

// Fixed identifiers of the type library, the two classes and their default
// interfaces.
inline constexpr std::string_view kTypeLibraryId = "{6F1C2A0E-3B7D-4E59-9A41-2D0B8C7E5A11}";
// TvxCreateObject accepts this text, or the plain name "KernelInformation", to create the class.
inline constexpr std::string_view kKernelInformationClassId =
    "{6F1C2A0E-3B7D-4E59-9A41-2D0B8C7E5A12}";
// Likewise selects DDDataModel in TvxCreateObject, besides its plain name.
inline constexpr std::string_view kDDDataModelClassId = "{6F1C2A0E-3B7D-4E59-9A41-2D0B8C7E5A13}";
inline constexpr std::string_view kKernelInformationInterfaceId =
    "{6F1C2A0E-3B7D-4E59-9A41-2D0B8C7E5A14}";
inline constexpr std::string_view kDDDataModelInterfaceId =
    "{6F1C2A0E-3B7D-4E59-9A41-2D0B8C7E5A15}";

}  // namespace tvx::component

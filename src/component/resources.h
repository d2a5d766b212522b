// Resources carried inside the library: the two icon images (24-bit BMP
// files embedded at build time) and the loader that turns one into a picture.
#pragma once

#include <cstddef>
#include <span>

#include "host/platform.h"

namespace tvx::component {

enum class IconResource { Manufacturer = 100, Device = 101 };

// The embedded file bytes of an icon resource.
std::span<const unsigned char> IconBytes(IconResource id);

// Decodes an uncompressed 24-bit BMP into a new picture object. A malformed
// resource raises a KernelError naming what is wrong.
host::Ptr<host::Picture> LoadIcon(std::span<const unsigned char> bmp);

}  // namespace tvx::component

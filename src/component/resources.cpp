/*
 * Hands out the two embedded BMP icon files and decodes one into a picture of tightly packed
 * 24-bit rows, top row first. IconBytes picks the embedded array by IconResource. LoadIcon checks
 * the header fields it needs, then copies each row without its padding and reverses the row order
 * of a bottom-up file. Any failed check throws KernelError through Bad, naming what is wrong.
 */
#include "component/resources.h"

#include <cstdint>
#include <string>

// Produced at build time from resources/*.bmp (see cmake/EmbedFile.cmake).
extern "C" const unsigned char tvx_resource_manufacturer_32_bmp[];
extern "C" const std::size_t tvx_resource_manufacturer_32_bmp_size;
extern "C" const unsigned char tvx_resource_device_48_bmp[];
extern "C" const std::size_t tvx_resource_device_48_bmp_size;

namespace tvx::component {
namespace {

// Little-endian read; callers read only header offsets below 54, after checking the size.
std::uint32_t ReadU32(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t ReadU16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

[[noreturn]] void Bad(const std::string& what) {
  throw host::KernelError(host::kErrInvalidArg, "KernelInformation.LoadIcon",
                          "icon resource is not a valid 24-bit bitmap: " + what);
}

}  // namespace

std::span<const unsigned char> IconBytes(IconResource id) {
  if (id == IconResource::Manufacturer) {
    return {tvx_resource_manufacturer_32_bmp, tvx_resource_manufacturer_32_bmp_size};
  }
  // Any id other than Manufacturer yields the device icon.
  return {tvx_resource_device_48_bmp, tvx_resource_device_48_bmp_size};
}

host::Ptr<host::Picture> LoadIcon(std::span<const unsigned char> bmp) {
  // Covers the 14-byte file header and the 40-byte info header that the reads below address.
  constexpr std::size_t kHeaderSize = 54;
  if (bmp.size() < kHeaderSize) Bad("shorter than its headers");
  if (bmp[0] != 'B' || bmp[1] != 'M') Bad("missing the BM signature");
  const std::uint32_t offset = ReadU32(bmp, 10);
  const auto width = static_cast<std::int32_t>(ReadU32(bmp, 18));
  const auto height = static_cast<std::int32_t>(ReadU32(bmp, 22));
  const std::uint16_t bits = ReadU16(bmp, 28);
  const std::uint32_t compression = ReadU32(bmp, 30);
  if (bits != 24) Bad("bits per pixel is " + std::to_string(bits) + ", not 24");
  if (compression != 0) Bad("compressed");
  // A negative height marks top-down rows; both dimensions are capped at 1024, so the size
  // arithmetic below cannot overflow.
  if (width <= 0 || width > 1024 || height == 0 || height > 1024 || height < -1024) {
    Bad("size out of range");
  }
  const bool bottom_up = height > 0;
  const int rows = bottom_up ? height : -height;
  // Rows are padded to a multiple of 4 bytes: width 33 gives 99 bytes, rounded up to 100.
  const std::size_t row_size = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  // Every row, padding included, must lie inside the buffer before any copy.
  if (offset < kHeaderSize || offset + row_size * static_cast<std::size_t>(rows) > bmp.size()) {
    Bad("pixel data truncated");
  }
  std::vector<host::Byte> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * 3);
  for (int y = 0; y < rows; ++y) {
    // Output row 0 is the top of the image: in a bottom-up file of 48 rows it is source row 47.
    const int source_row = bottom_up ? rows - 1 - y : y;
    const std::size_t start = offset + row_size * static_cast<std::size_t>(source_row);
    pixels.insert(
        pixels.end(), bmp.begin() + static_cast<std::ptrdiff_t>(start),
        bmp.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(width) * 3));
  }
  // Picture bytes keep the file's order within each pixel, without row padding.
  return std::make_shared<host::Picture>(width, rows, 24, std::move(pixels));
}

}  // namespace tvx::component

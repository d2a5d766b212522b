// Platform run-time objects that the component creates itself: the keyed
// collection (compiler attributes, published method locals) and the picture
// object that carries an icon.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/variant.h"

namespace host {

// An ordered collection of Variants, each optionally under a unique key.
// Indexes are 1-based, as the platform's collection counts them.
class Collection : public virtual Object {
 public:
  // Appends `item`; a non-empty key must not be in use yet.
  void Add(Variant item, std::string key = {});
  Long Count() const { return static_cast<Long>(entries_.size()); }
  // Item by 1-based position or by key; raises an error when there is none.
  const Variant& Item(Long index) const;
  const Variant& Item(const std::string& key) const;
  const std::string& Key(Long index) const;

 private:
  std::vector<std::pair<std::string, Variant>> entries_;
};

// A picture object holding one icon image: 24 bits per pixel, rows top to
// bottom, pixels as blue, green, red.
class Picture : public virtual Object {
 public:
  Picture(int width, int height, int bits_per_pixel, std::vector<Byte> pixels)
      : width_(width),
        height_(height),
        bits_per_pixel_(bits_per_pixel),
        pixels_(std::move(pixels)) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_per_pixel_; }
  const std::vector<Byte>& Pixels() const { return pixels_; }

 private:
  int width_;
  int height_;
  int bits_per_pixel_;
  std::vector<Byte> pixels_;
};

}  // namespace host

namespace host {

// A Long held by reference: a method local published to the kernel, which
// sees its current value.
class LongCell : public virtual Object {
 public:
  Long value = 0;
};

// A fixed-length array of Longs with lower bound 0 (method locals such as the
// variable identifiers whose values replace %0, %1 ... in a prompt).
class LongArray : public virtual Object {
 public:
  explicit LongArray(std::size_t length) : values_(length, 0) {}
  std::size_t Length() const { return values_.size(); }
  Long& operator[](std::size_t index) { return values_.at(index); }
  Long operator[](std::size_t index) const { return values_.at(index); }

 private:
  std::vector<Long> values_;
};

}  // namespace host

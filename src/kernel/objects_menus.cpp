/*
 * Enforces the character array's rules: the text never exceeds Size bytes, shrinking the size cuts
 * the text, and reads past the text but within the size give zero.
 */
#include "kernel/objects_menus.h"

#include <algorithm>

namespace kernel {

void KCharArray::SetSize(Long size) {
  TraceSet("Size", size);
  if (size < 0) {
    throw host::KernelError(host::kErrInvalidArg, "CharArray.Size", "negative size");
  }
  size_ = size;
  // Shrinking from 5 to 3 cuts "hello" to "hel"; growing leaves the text unchanged.
  if (text_.size() > static_cast<std::size_t>(size_)) text_.resize(static_cast<std::size_t>(size_));
}

void KCharArray::SetText(const std::string& text) {
  TraceSet("Text", text);
  // Text longer than the array is cut at its size, as a fixed buffer keeps it.
  text_ = text.substr(0, static_cast<std::size_t>(size_));
}

host::Byte KCharArray::Item(Long index) {
  if (index < 0 || index >= size_) {
    throw host::KernelError(
        host::kErrInvalidArg, "CharArray.Item",
        "index " + std::to_string(index) + " outside 0.." + std::to_string(size_ - 1));
  }
  const auto i = static_cast<std::size_t>(index);
  // With size 8 and text "ab", index 4 is in range and reads 0.
  const host::Byte byte = i < text_.size() ? static_cast<host::Byte>(text_[i]) : 0;
  return TraceCallResult("Item", byte, index);
}

void KCharArray::Fill(const std::vector<host::Byte>& bytes) {
  // Untraced; copies at most size bytes, so with size 0 the text ends up empty.
  text_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                  bytes.size(), static_cast<std::size_t>(size_))));
}

}  // namespace kernel

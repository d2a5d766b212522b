#include "component/bit_shift.h"

#include <cstdint>

namespace tvx::component {
namespace {

using host::Variant;

// Counts are carried as 64-bit so that negating the most negative Long is
// still a count (of 2^31, which clears every type).
Variant Left(const Variant& value, std::int64_t count);
Variant Right(const Variant& value, std::int64_t count);

[[noreturn]] void WrongType(const char* source) {
  throw host::KernelError(host::kErrInvalidArg, source, "wrong data type");
}

// Moves the bits of a W-bit two's-complement value `count` places up; the bit
// that lands in bit W-1 becomes the sign.
template <class T, class U>
T ShiftUp(T value, std::int64_t count) {
  constexpr int kWidth = sizeof(T) * 8;
  if (count >= kWidth) return 0;
  const U bits = static_cast<U>(static_cast<U>(value) << count);
  return static_cast<T>(bits);
}

// Logical shift right within W bits: zeros come in at the top.
template <class T, class U>
T ShiftDown(T value, std::int64_t count) {
  constexpr int kWidth = sizeof(T) * 8;
  if (count >= kWidth) return 0;
  return static_cast<T>(static_cast<U>(value) >> count);
}

Variant Left(const Variant& value, std::int64_t count) {
  if (count < 0) return Right(value, -count);
  if (count == 0) return value;
  switch (value.GetType()) {
    case Variant::Type::Byte:
      return Variant::FromByte(ShiftUp<host::Byte, std::uint8_t>(value.AsByte(), count));
    case Variant::Type::Integer:
      return Variant::FromInteger(ShiftUp<host::Integer, std::uint16_t>(value.AsInteger(), count));
    case Variant::Type::Long:
      return Variant::FromLong(ShiftUp<host::Long, std::uint32_t>(value.AsLong(), count));
    default:
      WrongType("BinaryShift.LShift");
  }
}

Variant Right(const Variant& value, std::int64_t count) {
  if (count < 0) return Left(value, -count);
  if (count == 0) return value;
  switch (value.GetType()) {
    case Variant::Type::Byte:
      return Variant::FromByte(ShiftDown<host::Byte, std::uint8_t>(value.AsByte(), count));
    case Variant::Type::Integer:
      return Variant::FromInteger(
          ShiftDown<host::Integer, std::uint16_t>(value.AsInteger(), count));
    case Variant::Type::Long:
      return Variant::FromLong(ShiftDown<host::Long, std::uint32_t>(value.AsLong(), count));
    default:
      WrongType("BinaryShift.RShift");
  }
}

}  // namespace

host::Variant LShift(const host::Variant& value, host::Long count) { return Left(value, count); }
host::Variant RShift(const host::Variant& value, host::Long count) { return Right(value, count); }

}  // namespace tvx::component

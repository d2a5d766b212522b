// LShift and RShift keep the width and type of their input; every edge case a
// status-bit walk can meet, and the error for any other type.
#include "component/bit_shift.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using host::Variant;
using tvx::component::LShift;
using tvx::component::RShift;

// One table row: `left` picks LShift or RShift, and `expected` is built with the factory of the
// type the result must keep; on a mismatch, the failure message prints the result's type name.
struct Case {
  const char* name;
  bool left;
  Variant value;
  host::Long count;
  Variant expected;
};

// The rows show the widths at work. An int is 16 bits, so 16384 (0x4000) << 1 gives 0x8000, read
// back as -32768. A byte is 8 bits, so 200 << 1 = 400 keeps 400 - 256 = 144. Right shifts fill
// with zeros, so int -1 >> 1 gives 0x7FFF = 32767. A count at or past the width clears the value,
// a negative count shifts the other way, and a zero count returns the input unchanged, whatever
// its type.
TEST(BitShiftTest, Shifts) {
  const Case cases[] = {
      {"int 16384 << 1 sets the sign", true, Variant::FromInteger(16384), 1,
       Variant::FromInteger(-32768)},
      {"int 1 << 15", true, Variant::FromInteger(1), 15, Variant::FromInteger(-32768)},
      {"int 1 << 16 clears", true, Variant::FromInteger(1), 16, Variant::FromInteger(0)},
      {"int -1 << 1 drops the top bit", true, Variant::FromInteger(-1), 1,
       Variant::FromInteger(-2)},
      {"byte 200 << 1 wraps", true, Variant::FromByte(200), 1, Variant::FromByte(144)},
      {"byte 1 << 8 clears", true, Variant::FromByte(1), 8, Variant::FromByte(0)},
      {"long 1 << 31", true, Variant::FromLong(1), 31, Variant::FromLong(INT32_MIN)},
      {"long 1 << 32 clears", true, Variant::FromLong(1), 32, Variant::FromLong(0)},
      {"int -1 >> 1 is logical", false, Variant::FromInteger(-1), 1, Variant::FromInteger(32767)},
      {"int -32768 >> 15", false, Variant::FromInteger(-32768), 15, Variant::FromInteger(1)},
      {"int 7 >> 1", false, Variant::FromInteger(7), 1, Variant::FromInteger(3)},
      {"long -1 >> 31", false, Variant::FromLong(-1), 31, Variant::FromLong(1)},
      {"byte 255 >> 8", false, Variant::FromByte(255), 8, Variant::FromByte(0)},
      {"byte 128 >> 7", false, Variant::FromByte(128), 7, Variant::FromByte(1)},
      {"int 5 << -1 shifts right", true, Variant::FromInteger(5), -1, Variant::FromInteger(2)},
      {"int 5 >> -1 shifts left", false, Variant::FromInteger(5), -1, Variant::FromInteger(10)},
      {"count 0 returns any value", true, Variant::FromString("abc"), 0,
       Variant::FromString("abc")},
      {"count 0 returns a double", false, Variant::FromDouble(2.5), 0, Variant::FromDouble(2.5)},
      {"most negative count clears", true, Variant::FromLong(-1), INT32_MIN, Variant::FromLong(0)},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT, so the row's name goes into any failure message to tell which row
    // broke.
    SCOPED_TRACE(c.name);
    const Variant result = c.left ? LShift(c.value, c.count) : RShift(c.value, c.count);
    EXPECT_EQ(result, c.expected) << result.TypeName();
  }
}

// String, double, empty and single inputs with a non-zero count must throw KernelError with a
// fixed number, the shifting function as source, and the description "wrong data type".
TEST(BitShiftTest, OtherTypesAreWrongDataType) {
  struct ErrorCase {
    bool left;
    Variant value;
    host::Long count;
    const char* source;
  };
  const ErrorCase cases[] = {
      {true, Variant::FromString("abc"), 1, "BinaryShift.LShift"},
      {false, Variant::FromDouble(1.0), 2, "BinaryShift.RShift"},
      {true, Variant(), 1, "BinaryShift.LShift"},
      // A negative count hands over first; the other function's test applies.
      {true, Variant::FromSingle(1.0f), -1, "BinaryShift.RShift"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      (void)(c.left ? LShift(c.value, c.count) : RShift(c.value, c.count));
      // Reaching FAIL means the call returned instead of throwing; an exception of another type
      // escapes the catch, and gtest reports that as a failure too.
      FAIL() << "no error";
    } catch (const host::KernelError& e) {
      EXPECT_EQ(e.Number(), static_cast<host::Long>(0x80070057));
      EXPECT_EQ(e.Source(), c.source);
      EXPECT_EQ(e.Description(), "wrong data type");
    }
  }
}

}  // namespace

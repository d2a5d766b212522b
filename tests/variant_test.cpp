// Variant: the numeric view a condition takes of a kernel value.
#include "host/variant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using host::Variant;

// Each case expects an optional from ToNumber; in this table only Null yields nullopt, so a
// missing number stays distinct from the 0 that an empty Variant gives.
TEST(VariantTest, ToNumberFollowsTheComparisonRules) {
  struct Case {
    const char* name;
    Variant value;
    std::optional<double> expected;
  };
  // The padded string " 6027 " shows that surrounding spaces are accepted, while the next test
  // expects an empty string to throw, unlike an empty Variant.
  const Case cases[] = {
      {"empty counts as 0", Variant(), 0.0},
      {"null has no number", Variant::Null(), std::nullopt},
      {"byte", Variant::FromByte(200), 200.0},
      {"integer", Variant::FromInteger(-5), -5.0},
      {"long", Variant::FromLong(16777215), 16777215.0},
      {"single", Variant::FromSingle(0.5f), 0.5},
      {"double", Variant::FromDouble(0.08333), 0.08333},
      {"boolean true is -1", Variant::FromBoolean(true), -1.0},
      {"numeric string", Variant::FromString(" 6027 "), 6027.0},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the case name, since every case shares one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ToNumber(), c.expected);
  }
}

TEST(VariantTest, NonNumericValuesAreATypeMismatch) {
  for (const Variant& v :
       {Variant::FromString("abc"), Variant::FromString(""), Variant::FromObject(nullptr)}) {
    SCOPED_TRACE(std::string(v.TypeName()));
    try {
      (void)v.ToNumber();
      // Reached only if ToNumber returns instead of throwing; other exception types are not caught
      // here.
      FAIL() << "no error";
    } catch (const host::KernelError& e) {
      EXPECT_EQ(e.Number(), host::kErrTypeMismatch);
    }
  }
}

TEST(VariantTest, EqualityComparesTypeAndValue) {
  EXPECT_EQ(Variant::FromInteger(1), Variant::FromInteger(1));
  // These differ though both hold 1, so equality checks the kind as well as the number.
  EXPECT_NE(Variant::FromInteger(1), Variant::FromLong(1));
  // Empty and Null also differ, matching their different ToNumber results, 0 versus nullopt.
  EXPECT_NE(Variant(), Variant::Null());
  EXPECT_EQ(Variant::FromString("a"), Variant::FromString("a"));
}

}  // namespace

// Reference sites: the complete diagnostic lines of one place in the device
// description, composed when the component is compiled.
//
// A line is the source file, a colon, the line number right-aligned in four
// characters, a comma, the column right-aligned in three characters, a colon,
// a blank and the message, e.g.
//   00\\02\\0501\\UNIV5.DDL: 668,132: reference evaluates to Nothing
// (every path separator is two backslash characters).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tvx::eval {

// Source files of the description, path separators doubled.
inline constexpr std::string_view kUniv5 = "00\\\\02\\\\0501\\\\UNIV5.DDL";
inline constexpr std::string_view kCommon7 = "00\\\\03\\\\0701\\\\COMMON7.DDL";
inline constexpr std::string_view kCmn7_2 = "00\\\\03\\\\0702\\\\CMN7_2.DDL";
inline constexpr std::string_view kQ33_2 = "11\\\\32\\\\0201\\\\Q33_2.DDL";

inline constexpr std::string_view kEvaluatesToNothing = "reference evaluates to Nothing";
inline constexpr std::string_view kMustBeVariable = "reference must evaluate to variable";
inline constexpr std::string_view kMustBeVariableMethod = "reference must evaluate to Variable";
inline constexpr std::string_view kMustBeCollections = "reference must evaluate to collections";

class DiagnosticLine {
 public:
  static constexpr std::size_t kCapacity = 96;

  consteval DiagnosticLine(std::string_view file, int line, int column, std::string_view message) {
    Append(file);
    Append(":");
    AppendNumber(line, 4);
    Append(",");
    AppendNumber(column, 3);
    Append(": ");
    Append(message);
  }
  constexpr std::string_view text() const { return {chars_.data(), size_}; }

 private:
  consteval void Append(std::string_view s) {
    for (char c : s) {
      if (size_ >= kCapacity) throw "diagnostic line too long";
      chars_[size_++] = c;
    }
  }
  consteval void AppendNumber(int value, std::size_t width) {
    char digits[8] = {};
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    for (std::size_t i = n; i < width; ++i) Append(" ");
    while (n > 0) {
      const char c[1] = {digits[--n]};
      Append(std::string_view(c, 1));
    }
  }

  std::array<char, kCapacity> chars_{};
  std::size_t size_ = 0;
};

// A command's reference site: its two possible lines.
struct Site {
  DiagnosticLine nothing;
  DiagnosticLine not_variable;
};

consteval Site At(std::string_view file, int line, int column) {
  return {DiagnosticLine(file, line, column, kEvaluatesToNothing),
          DiagnosticLine(file, line, column, kMustBeVariable)};
}

// A method body's reference site: element and member positions on one line.
struct MethodSite {
  DiagnosticLine element_not_collection;
  DiagnosticLine member_nothing;
  DiagnosticLine member_not_variable;
};

consteval MethodSite MethodAt(int line, int element_column, int member_column) {
  return {DiagnosticLine(kCmn7_2, line, element_column, kMustBeCollections),
          DiagnosticLine(kCmn7_2, line, member_column, kEvaluatesToNothing),
          DiagnosticLine(kCmn7_2, line, member_column, kMustBeVariableMethod)};
}

}  // namespace tvx::eval

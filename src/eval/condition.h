// Conditions on current values, written in the description's own notation and
// parsed when the component is compiled:
//
//   When("freq_pulse_switch = 0")
//   When("Not (freq_pulse_switch = 0)")                       the Not form
//   When("(relais1_fct_select = 5) Or (relais1_fct_select = 6)")
//   When("((system_options And 1) = 1) And (ecc_function = 1)")
//
// Operands are variable names and integer constants; operators are the
// comparisons = <> >= <= > <, And and Or (bitwise on integers, logical on
// comparison results), with parentheses. And binds tighter than Or; chains
// group from the left. A leading Not makes the whole rule the Not form.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tvx::eval {

enum class NodeOp : std::uint8_t { Variable, Constant, Eq, Ne, Ge, Le, Gt, Lt, And, Or };

struct Node {
  NodeOp op = NodeOp::Constant;
  std::uint8_t lhs = 0;
  std::uint8_t rhs = 0;
  std::int32_t constant = 0;
  std::string_view variable;
};

class Condition {
 public:
  static constexpr std::size_t kMaxNodes = 48;

  consteval explicit Condition(std::string_view text);

  // True for the Not form: the rule holds when the expression is not true.
  constexpr bool negated() const { return negated_; }
  constexpr std::size_t root() const { return root_; }
  constexpr const Node& node(std::size_t i) const { return nodes_[i]; }
  constexpr std::size_t size() const { return count_; }
  constexpr std::string_view text() const { return text_; }

 private:
  struct Parser;

  std::array<Node, kMaxNodes> nodes_{};
  std::size_t count_ = 0;
  std::size_t root_ = 0;
  bool negated_ = false;
  std::string_view text_;
};

consteval Condition When(std::string_view text) { return Condition(text); }

// --- compile-time parser ---------------------------------------------------

struct Condition::Parser {
  Condition& c;
  std::string_view s;
  std::size_t pos = 0;

  constexpr void Skip() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  static constexpr bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
  }
  constexpr bool Keyword(std::string_view word) {
    Skip();
    if (s.substr(pos, word.size()) != word) return false;
    const std::size_t end = pos + word.size();
    if (end < s.size() && IsNameChar(s[end])) return false;
    pos = end;
    return true;
  }
  constexpr bool Symbol(std::string_view symbol) {
    Skip();
    if (s.substr(pos, symbol.size()) != symbol) return false;
    pos += symbol.size();
    return true;
  }
  constexpr std::uint8_t Add(Node n) {
    if (c.count_ >= kMaxNodes) throw "condition too long";
    c.nodes_[c.count_] = n;
    return static_cast<std::uint8_t>(c.count_++);
  }
  constexpr std::uint8_t Primary() {
    Skip();
    if (Symbol("(")) {
      const std::uint8_t inner = Or();
      if (!Symbol(")")) throw "missing )";
      return inner;
    }
    bool minus = Symbol("-");
    Skip();
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      std::int32_t value = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
        value = value * 10 + (s[pos++] - '0');
      return Add({NodeOp::Constant, 0, 0, minus ? -value : value, {}});
    }
    if (minus) throw "minus before a name";
    const std::size_t start = pos;
    while (pos < s.size() && IsNameChar(s[pos])) ++pos;
    if (pos == start) throw "operand expected";
    return Add({NodeOp::Variable, 0, 0, 0, s.substr(start, pos - start)});
  }
  constexpr std::uint8_t Comparison() {
    const std::uint8_t lhs = Primary();
    struct Op {
      std::string_view symbol;
      NodeOp op;
    };
    constexpr Op ops[] = {{"<>", NodeOp::Ne}, {">=", NodeOp::Ge}, {"<=", NodeOp::Le},
                          {"=", NodeOp::Eq},  {">", NodeOp::Gt},  {"<", NodeOp::Lt}};
    for (const Op& o : ops) {
      if (Symbol(o.symbol)) return Add({o.op, lhs, Primary(), 0, {}});
    }
    return lhs;
  }
  constexpr std::uint8_t And() {
    std::uint8_t lhs = Comparison();
    while (Keyword("And")) lhs = Add({NodeOp::And, lhs, Comparison(), 0, {}});
    return lhs;
  }
  constexpr std::uint8_t Or() {
    std::uint8_t lhs = And();
    while (Keyword("Or")) lhs = Add({NodeOp::Or, lhs, And(), 0, {}});
    return lhs;
  }
};

consteval Condition::Condition(std::string_view text) : text_(text) {
  Parser p{*this, text};
  negated_ = p.Keyword("Not");
  root_ = p.Or();
  p.Skip();
  if (p.pos != text.size()) throw "unexpected text after the condition";
}

}  // namespace tvx::eval

// The arithmetic of a derived measurement: '= rx_err / (rx_good + rx_err)'.
//
//   expression  term { ('+' | '-') term }
//   term        unary { ('*' | '/') unary }
//   unary       '-' unary | power
//   power       primary [ '^' unary ]        (right to left: 2^3^2 is 2^9)
//   primary     NUMBER | NAME | FUNCTION '(' expression { ',' expression } ')'
//               | '(' expression ')'
//
// NUMBER is a decimal number without a sign, as the measurement lines write
// them ("900", "0.5", ".5", "1e-3"). A NAME is a measurement and nothing
// else: there are no built-in constants, so a measurement named "e" or "pi"
// is that measurement. A NAME followed by '(' is a function (kFunctions).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mmi {

// A value, or why there is none.
struct evaluation {
  std::optional<double> value;  // finite, or none
  std::string fault;            // why there is no value: "a division by zero"
};

class expression {
 public:
  // Parses TEXT; null with the reason (what is wrong, at which character)
  // for a malformed one.
  static std::unique_ptr<expression> parse(const std::string& text, std::string* error);

  ~expression();
  expression(const expression&) = delete;
  expression& operator=(const expression&) = delete;

  [[nodiscard]] const std::string& text() const { return text_; }
  // The names it reads, each once, in the order they first appear.
  [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
  // Its value with VALUES given to names() in their order.
  [[nodiscard]] evaluation evaluate(const std::vector<double>& values) const;

  // One step of the expression in postfix order, run on a stack of values.
  struct step;

 private:
  expression();

  std::string text_;
  std::vector<std::string> names_;
  std::vector<step> program_;
};

}  // namespace mmi

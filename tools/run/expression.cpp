// A recursive-descent parser and evaluator of our own. Of Debian's
// expression libraries, libmatheval is GPL and takes names such as "e" and
// "pi" as its constants; muparser (BSD) is a C++ library built against
// libstdc++, which the libc++ build cannot link, and would need one more
// armhf package for the ARM build, for a grammar of five operators and a
// handful of functions; exprtk is not packaged.
#include "tools/run/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mmi {

namespace {

struct function_row {
  const char* name;
  std::size_t arity;
  double (*apply)(const double* args);
};

// clang-format off
constexpr function_row kFunctions[] = {
  {"abs",   1, [](const double* a) { return std::fabs(a[0]); }},
  {"exp",   1, [](const double* a) { return std::exp(a[0]); }},
  {"log",   1, [](const double* a) { return std::log(a[0]); }},  // natural
  {"log10", 1, [](const double* a) { return std::log10(a[0]); }},
  {"max",   2, [](const double* a) { return std::fmax(a[0], a[1]); }},
  {"min",   2, [](const double* a) { return std::fmin(a[0], a[1]); }},
  {"sqrt",  1, [](const double* a) { return std::sqrt(a[0]); }},
};
// clang-format on

// Parentheses, signs and powers within each other: deeper is no
// measurement a line needs, and the parser's recursion stays small.
constexpr int kMaxDepth = 100;

std::string function_list() {
  std::string list;
  for (const function_row& row : kFunctions)
    list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_part(char c) { return is_name_start(c) || is_digit(c); }

}  // namespace

struct expression::node {
  enum class kind { number, name, negate, add, subtract, multiply, divide, power, call };
  kind what = kind::number;
  double number = 0;                       // kind::number
  std::size_t name = 0;                    // kind::name: its index in names()
  const function_row* function = nullptr;  // kind::call
  std::vector<std::unique_ptr<node>> operands;
};

namespace {

using node = expression::node;

class parser {
 public:
  parser(const std::string& text, std::vector<std::string>* names) : text_(text), names_(names) {}

  std::unique_ptr<node> whole(std::string* error) {
    std::unique_ptr<node> root = sum(0);
    if (root && peek() != '\0') fail("\"" + std::string(1, peek()) + "\" after a complete value");
    if (!error_.empty()) {
      *error = error_;
      return nullptr;
    }
    return root;
  }

 private:
  char peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  // The first fault counts; it names the character it was found at.
  std::unique_ptr<node> fail(const std::string& what) { return fail(what, at_); }
  std::unique_ptr<node> fail(const std::string& what, std::size_t at) {
    if (error_.empty()) error_ = what + " at character " + std::to_string(at + 1);
    return nullptr;
  }

  static std::unique_ptr<node> joined(node::kind what, std::unique_ptr<node> left,
                                      std::unique_ptr<node> right) {
    auto joined = std::make_unique<node>();
    joined->what = what;
    joined->operands.push_back(std::move(left));
    joined->operands.push_back(std::move(right));
    return joined;
  }

  std::unique_ptr<node> sum(int depth) {
    std::unique_ptr<node> left = product(depth);
    while (left && (peek() == '+' || peek() == '-')) {
      node::kind what = text_[at_++] == '+' ? node::kind::add : node::kind::subtract;
      std::unique_ptr<node> right = product(depth);
      if (!right) return nullptr;
      left = joined(what, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<node> product(int depth) {
    std::unique_ptr<node> left = unary(depth);
    while (left && (peek() == '*' || peek() == '/')) {
      node::kind what = text_[at_++] == '*' ? node::kind::multiply : node::kind::divide;
      std::unique_ptr<node> right = unary(depth);
      if (!right) return nullptr;
      left = joined(what, std::move(left), std::move(right));
    }
    return left;
  }

  // A sign binds less than a power: -2^2 is -4.
  std::unique_ptr<node> unary(int depth) {
    if (depth > kMaxDepth) return fail("nested more than " + std::to_string(kMaxDepth) + " deep");
    if (peek() != '-') return power(depth);
    ++at_;
    std::unique_ptr<node> operand = unary(depth + 1);
    if (!operand) return nullptr;
    auto negated = std::make_unique<node>();
    negated->what = node::kind::negate;
    negated->operands.push_back(std::move(operand));
    return negated;
  }

  std::unique_ptr<node> power(int depth) {
    std::unique_ptr<node> base = primary(depth);
    if (!base || peek() != '^') return base;
    ++at_;
    std::unique_ptr<node> exponent = unary(depth + 1);
    if (!exponent) return nullptr;
    return joined(node::kind::power, std::move(base), std::move(exponent));
  }

  std::unique_ptr<node> primary(int depth) {
    char c = peek();
    if (c == '\0') return fail("a value is missing");
    if (c == '(') {
      std::size_t open = at_++;
      std::unique_ptr<node> inner = sum(depth + 1);
      if (!inner) return nullptr;
      if (peek() != ')') return fail("\"(\" not closed", open);
      ++at_;
      return inner;
    }
    if (is_digit(c) || c == '.') return number();
    if (is_name_start(c)) return name(depth);
    return fail("\"" + std::string(1, c) + "\" where a value belongs");
  }

  std::unique_ptr<node> number() {
    std::size_t from = at_;
    std::size_t digits = 0;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_, ++digits;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_, ++digits;
    }
    if (digits == 0) {
      at_ = from;
      return fail("\".\" where a value belongs");
    }
    // An exponent only with its digits: "2e" is 2 and then a name.
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      std::size_t sign = at_ + 1;
      if (sign < text_.size() && (text_[sign] == '+' || text_[sign] == '-')) ++sign;
      if (sign < text_.size() && is_digit(text_[sign])) {
        at_ = sign;
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
      }
    }
    std::string written = text_.substr(from, at_ - from);
    double value = std::strtod(written.c_str(), nullptr);
    if (!std::isfinite(value)) {
      at_ = from;
      return fail("the number " + written + " is out of range");
    }
    auto literal = std::make_unique<node>();
    literal->number = value;
    return literal;
  }

  std::unique_ptr<node> name(int depth) {
    std::size_t from = at_;
    while (at_ < text_.size() && is_name_part(text_[at_])) ++at_;
    std::string word = text_.substr(from, at_ - from);
    if (peek() == '(') return call(word, from, depth);
    auto read = std::make_unique<node>();
    read->what = node::kind::name;
    auto known = std::find(names_->begin(), names_->end(), word);
    read->name = static_cast<std::size_t>(known - names_->begin());
    if (known == names_->end()) names_->push_back(word);
    return read;
  }

  std::unique_ptr<node> call(const std::string& word, std::size_t from, int depth) {
    const function_row* function =
        std::find_if(std::begin(kFunctions), std::end(kFunctions),
                     [&](const function_row& row) { return word == row.name; });
    if (function == std::end(kFunctions)) {
      return fail("no function named \"" + word + "\" (there are " + function_list() + ")", from);
    }
    auto called = std::make_unique<node>();
    called->what = node::kind::call;
    called->function = function;
    std::size_t open = at_++;
    while (true) {
      std::unique_ptr<node> argument = sum(depth + 1);
      if (!argument) return nullptr;
      called->operands.push_back(std::move(argument));
      if (peek() != ',') break;
      ++at_;
    }
    if (peek() != ')') return fail("\"(\" not closed", open);
    if (called->operands.size() != function->arity) {
      return fail(word + " takes " + std::to_string(function->arity) + " value" +
                      (function->arity == 1 ? "" : "s") + ", given " +
                      std::to_string(called->operands.size()),
                  from);
    }
    ++at_;
    return called;
  }

  const std::string& text_;
  std::vector<std::string>* names_;
  std::size_t at_ = 0;
  std::string error_;
};

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

class evaluator {
 public:
  explicit evaluator(const std::vector<double>& values) : values_(values) {}

  // None once an operation had no finite value; fault() then says which.
  std::optional<double> of(const node& n) {
    if (n.what == node::kind::number) return n.number;
    if (n.what == node::kind::name) return values_.at(n.name);
    double args[2] = {0, 0};
    for (std::size_t i = 0; i < n.operands.size(); ++i) {
      std::optional<double> value = of(*n.operands[i]);
      if (!value) return std::nullopt;
      args[i] = *value;
    }
    double result = 0;
    switch (n.what) {
      case node::kind::negate: result = -args[0]; break;
      case node::kind::add: result = args[0] + args[1]; break;
      case node::kind::subtract: result = args[0] - args[1]; break;
      case node::kind::multiply: result = args[0] * args[1]; break;
      case node::kind::divide:
        if (args[1] == 0) return failed("a division by zero");
        result = args[0] / args[1];
        break;
      case node::kind::power: result = std::pow(args[0], args[1]); break;
      case node::kind::call: result = n.function->apply(args); break;
      case node::kind::number:
      case node::kind::name: break;
    }
    if (std::isfinite(result)) return result;
    // min and max of finite values are finite: only the one-value functions get here.
    if (n.what == node::kind::call)
      return failed(std::string(n.function->name) + " of " + shown(args[0]));
    if (n.what == node::kind::power) return failed(shown(args[0]) + " ^ " + shown(args[1]));
    return failed("an overflow");
  }

  [[nodiscard]] const std::string& fault() const { return fault_; }

 private:
  std::optional<double> failed(const std::string& why) {
    fault_ = why;
    return std::nullopt;
  }

  const std::vector<double>& values_;
  std::string fault_;
};

}  // namespace

expression::~expression() = default;

std::unique_ptr<expression> expression::parse(const std::string& text, std::string* error) {
  std::unique_ptr<expression> parsed(new expression());
  parsed->text_ = text;
  parsed->root_ = parser(parsed->text_, &parsed->names_).whole(error);
  if (!parsed->root_) return nullptr;
  return parsed;
}

evaluation expression::evaluate(const std::vector<double>& values) const {
  evaluator run(values);
  std::optional<double> value = run.of(*root_);
  return {value, run.fault()};
}

}  // namespace mmi

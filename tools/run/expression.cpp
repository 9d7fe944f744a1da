// A parser and evaluator of our own. Of Debian's expression libraries,
// libmatheval is GPL and takes names such as "e" and "pi" as its
// constants; muparser (BSD) is a C++ library built against libstdc++,
// which the libc++ build cannot link, and would need one more armhf package
// for the ARM build, for a grammar of five operators and a handful of
// functions; exprtk is not packaged.
//
// Recursive descent turns the text into steps in postfix order, which
// evaluate() runs on a stack without recursion. The parser's own recursion
// follows the text's nesting only, which kMaxDepth bounds.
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
  for (const function_row& row : kFunctions) {
    list += (list.empty() ? "" : ", ") + std::string(row.name);
  }
  return list;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_part(char c) { return is_name_start(c) || is_digit(c); }

}  // namespace

struct expression::step {
  enum class kind { number, name, negate, add, subtract, multiply, divide, power, call };
  kind what = kind::number;
  double number = 0;                       // kind::number
  std::size_t name = 0;                    // kind::name: its index in names()
  const function_row* function = nullptr;  // kind::call
};

namespace {

using step = expression::step;

// NOLINTBEGIN(misc-no-recursion): recursive descent, as deep as the text
// nests and no deeper than kMaxDepth.
class parser {
 public:
  parser(const std::string& text, std::vector<std::string>* names, std::vector<step>* program)
      : text_(text), names_(names), program_(program) {}

  bool whole(std::string* error) {
    if (sum(0) && peek() != '\0') fail("\"" + std::string(1, peek()) + "\" after a complete value");
    *error = error_;
    return error_.empty();
  }

 private:
  char peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  // The first fault counts; it names the character it was found at.
  bool fail(const std::string& what) { return fail(what, at_); }
  bool fail(const std::string& what, std::size_t at) {
    if (error_.empty()) error_ = what + " at character " + std::to_string(at + 1);
    return false;
  }

  bool emit(step::kind what) {
    step made;
    made.what = what;
    program_->push_back(made);
    return true;
  }

  bool sum(int depth) {
    if (!product(depth)) return false;
    while (peek() == '+' || peek() == '-') {
      step::kind what = text_[at_++] == '+' ? step::kind::add : step::kind::subtract;
      if (!product(depth)) return false;
      emit(what);
    }
    return true;
  }

  bool product(int depth) {
    if (!unary(depth)) return false;
    while (peek() == '*' || peek() == '/') {
      step::kind what = text_[at_++] == '*' ? step::kind::multiply : step::kind::divide;
      if (!unary(depth)) return false;
      emit(what);
    }
    return true;
  }

  // A sign binds less than a power: -2^2 is -4.
  bool unary(int depth) {
    if (depth > kMaxDepth) return fail("nested more than " + std::to_string(kMaxDepth) + " deep");
    if (peek() != '-') return power(depth);
    ++at_;
    return unary(depth + 1) && emit(step::kind::negate);
  }

  bool power(int depth) {
    if (!primary(depth)) return false;
    if (peek() != '^') return true;
    ++at_;
    return unary(depth + 1) && emit(step::kind::power);
  }

  bool primary(int depth) {
    char c = peek();
    if (c == '\0') return fail("a value is missing");
    if (c == '(') {
      std::size_t open = at_++;
      if (!sum(depth + 1)) return false;
      if (peek() != ')') return fail("\"(\" not closed", open);
      ++at_;
      return true;
    }
    if (is_digit(c) || c == '.') return number();
    if (is_name_start(c)) return name(depth);
    return fail("\"" + std::string(1, c) + "\" where a value belongs");
  }

  bool number() {
    std::size_t from = at_;
    std::size_t digits = 0;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_, ++digits;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_, ++digits;
    }
    if (digits == 0) return fail("\".\" where a value belongs", from);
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
    if (!std::isfinite(value)) return fail("the number " + written + " is out of range", from);
    step literal;
    literal.number = value;
    program_->push_back(literal);
    return true;
  }

  bool name(int depth) {
    std::size_t from = at_;
    while (at_ < text_.size() && is_name_part(text_[at_])) ++at_;
    std::string word = text_.substr(from, at_ - from);
    if (peek() == '(') return call(word, from, depth);
    step read;
    read.what = step::kind::name;
    auto known = std::find(names_->begin(), names_->end(), word);
    read.name = static_cast<std::size_t>(known - names_->begin());
    if (known == names_->end()) names_->push_back(word);
    program_->push_back(read);
    return true;
  }

  bool call(const std::string& word, std::size_t from, int depth) {
    const function_row* function =
        std::find_if(std::begin(kFunctions), std::end(kFunctions),
                     [&](const function_row& row) { return word == row.name; });
    if (function == std::end(kFunctions)) {
      return fail("no function named \"" + word + "\" (there are " + function_list() + ")", from);
    }
    std::size_t open = at_++;
    std::size_t given = 0;
    while (true) {
      if (!sum(depth + 1)) return false;
      ++given;
      if (peek() != ',') break;
      ++at_;
    }
    if (peek() != ')') return fail("\"(\" not closed", open);
    if (given != function->arity) {
      return fail(word + " takes " + std::to_string(function->arity) + " value" +
                      (function->arity == 1 ? "" : "s") + ", given " + std::to_string(given),
                  from);
    }
    ++at_;
    step called;
    called.what = step::kind::call;
    called.function = function;
    program_->push_back(called);
    return true;
  }

  const std::string& text_;
  std::vector<std::string>* names_;
  std::vector<step>* program_;
  std::size_t at_ = 0;
  std::string error_;
};
// NOLINTEND(misc-no-recursion)

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The value of one operation on finite operands, or why it has none.
std::optional<double> applied(const step& s, const double* args, std::string* fault) {
  double result = 0;
  switch (s.what) {
    case step::kind::negate: result = -args[0]; break;
    case step::kind::add: result = args[0] + args[1]; break;
    case step::kind::subtract: result = args[0] - args[1]; break;
    case step::kind::multiply: result = args[0] * args[1]; break;
    case step::kind::divide:
      if (args[1] == 0) {
        *fault = "a division by zero";
        return std::nullopt;
      }
      result = args[0] / args[1];
      break;
    case step::kind::power: result = std::pow(args[0], args[1]); break;
    case step::kind::call: result = s.function->apply(args); break;
    case step::kind::number:
    case step::kind::name: break;
  }
  if (std::isfinite(result)) return result;
  // min and max of finite values are finite: only the one-value functions get here.
  if (s.what == step::kind::call) {
    *fault = std::string(s.function->name) + " of " + shown(args[0]);
  } else if (s.what == step::kind::power) {
    *fault = shown(args[0]) + " ^ " + shown(args[1]);
  } else {
    *fault = "an overflow";
  }
  return std::nullopt;
}

std::size_t operands_of(const step& s) {
  switch (s.what) {
    case step::kind::number:
    case step::kind::name: return 0;
    case step::kind::negate: return 1;
    case step::kind::call: return s.function->arity;
    default: return 2;
  }
}

}  // namespace

expression::expression() = default;
expression::~expression() = default;

std::unique_ptr<expression> expression::parse(const std::string& text, std::string* error) {
  std::unique_ptr<expression> parsed(new expression());
  parsed->text_ = text;
  if (!parser(parsed->text_, &parsed->names_, &parsed->program_).whole(error)) return nullptr;
  return parsed;
}

evaluation expression::evaluate(const std::vector<double>& values) const {
  std::vector<double> stack;
  for (const step& s : program_) {
    if (s.what == step::kind::number || s.what == step::kind::name) {
      stack.push_back(s.what == step::kind::number ? s.number : values.at(s.name));
      continue;
    }
    // The parser put each operation after its operands.
    std::size_t count = operands_of(s);
    double args[2] = {0, 0};
    std::copy(stack.end() - static_cast<std::ptrdiff_t>(count), stack.end(), args);
    stack.resize(stack.size() - count);
    std::string fault;
    std::optional<double> value = applied(s, args, &fault);
    if (!value) return {std::nullopt, fault};
    stack.push_back(*value);
  }
  return {stack.back(), ""};
}

}  // namespace mmi

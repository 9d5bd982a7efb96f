/*
 * Evaluates arithmetic formulas over named variables by wrapping a muParser instance. The base
 * constructor replaces muParser's functions and constants with the ones defined here. Variables
 * live in a map and muParser gets the address of each value, so SetVariable takes effect at the
 * next Evaluate without the expression being set again. The text is also stored beside the parser,
 * which lets a blank text be kept and reported while muParser still holds the previous formula.
 * The derived class registers the orientation variables and notifies a callback when the text
 * changes.
 */
#include "Unit_PartOrientationFormulaParser.h"

#include <muParser.h>

#include <cmath>
#include <cstdint>

#include "Unit_Exceptions.h"

namespace {

using mu::value_type;

value_type Sqr(value_type X) { return X * X; }
// The sign of X is kept: -1.25 gives -0.25, not 0.75.
value_type Frac(value_type X) { return X - std::trunc(X); }
value_type Int(value_type X) { return std::trunc(X); }
// Follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives 4.
value_type Round(value_type X) { return std::nearbyint(X); }
value_type Log10(value_type X) { return std::log10(X); }
value_type Ln(value_type X) { return std::log(X); }
value_type Abs(value_type X) { return std::fabs(X); }
value_type Sin(value_type X) { return std::sin(X); }
value_type Cos(value_type X) { return std::cos(X); }
value_type Tan(value_type X) { return std::tan(X); }
value_type ArcTan(value_type X) { return std::atan(X); }
value_type Sqrt(value_type X) { return std::sqrt(X); }
value_type Exp(value_type X) { return std::exp(X); }
value_type Avg(value_type X) { return X; }
value_type Pow(value_type X, value_type Y) { return std::pow(X, Y); }

value_type Max(value_type A, value_type B) {
  // Narrowing makes close values equal: 16777217 and 16777216 both become 16777216. The result is
  // the narrowed value too.
  const float a = static_cast<float>(A), b = static_cast<float>(B);
  return a > b ? a : b;
}
value_type Min(value_type A, value_type B) {
  const float a = static_cast<float>(A), b = static_cast<float>(B);
  return a > b ? b : a;
}

std::int64_t ToInteger(value_type X) {
  const double t = std::trunc(X);
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
  // The bound lies just inside 2^63 (about 9.22e18), which keeps the cast below defined.
  if (!(t >= -9.2e18 && t <= 9.2e18)) throw mu::ParserError("integer argument out of range");
  return static_cast<std::int64_t>(t);
}

// The degree is truncated first, so root(8, 3.7) is 8^(1/3) = 2.
value_type Root(value_type X, value_type N) { return std::pow(X, 1.0 / static_cast<double>(ToInteger(N))); }

// Both arguments are truncated toward zero before dividing: mod(-7.9, 3.2) is -7 % 3 = -1.
value_type Mod(value_type A, value_type B) {
  const std::int64_t a = ToInteger(A), b = ToInteger(B);
  if (b == 0) throw mu::ParserError("mod by zero");
  if (b == -1) return 0.0;  // a % -1 is 0 and must not trap for the smallest a
  return static_cast<value_type>(a % b);
}

std::string Trimmed(const std::string& S) {
  const auto first = S.find_first_not_of(" \t\r\n");
  // Without this return substr would get npos as its start and throw for an all-blank text.
  if (first == std::string::npos) return std::string();
  return S.substr(first, S.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

TFormulaParser::TFormulaParser() : _parser(std::make_unique<mu::Parser>()) {
  _parser->ClearFun();
  _parser->ClearConst();
  _parser->DefineConst("pi", 3.141592653589793);
  _parser->DefineFun("cos", Cos);
  _parser->DefineFun("sin", Sin);
  _parser->DefineFun("arctan", ArcTan);
  _parser->DefineFun("abs", Abs);
  _parser->DefineFun("sqr", Sqr);
  _parser->DefineFun("sqrt", Sqrt);
  _parser->DefineFun("exp", Exp);
  _parser->DefineFun("ln", Ln);
  _parser->DefineFun("log", Log10);
  _parser->DefineFun("frac", Frac);
  _parser->DefineFun("int", Int);
  _parser->DefineFun("round", Round);
  _parser->DefineFun("trunc", Int);
  _parser->DefineFun("max", Max);
  _parser->DefineFun("min", Min);
  _parser->DefineFun("tan", Tan);
  _parser->DefineFun("pow", Pow);
  _parser->DefineFun("avg", Avg);
  // Errors raised inside these two must reach every evaluation: no folding.
  _parser->DefineFun("root", Root, false);
  _parser->DefineFun("mod", Mod, false);
  // Being a variable and not a constant, "e" can be overwritten through SetVariable.
  RegisterVariable("e", 2.7182818284590455);
}

TFormulaParser::~TFormulaParser() = default;

void TFormulaParser::RegisterVariable(const std::string& Name, double Value) {
  // A name registered twice keeps its first value and is not defined again in muParser.
  auto [it, inserted] = _variables.emplace(Name, Value);
  if (inserted) _parser->DefineVar(Name, &it->second);
}

bool TFormulaParser::IsBlank() const { return Trimmed(_expression).empty(); }

void TFormulaParser::SetExpression(const std::string& Text) {
  try {
    // A blank text never reaches muParser; Evaluate rejects it before the old formula could run.
    // muParser parses at evaluation, so syntax errors surface in Evaluate and not here.
    if (!Trimmed(Text).empty()) _parser->SetExpr(Text);
  } catch (const mu::ParserError& e) {
    throw EGeneralException(e.GetMsg());
  }
  // Stored last: when SetExpr throws, the previous text stays in place.
  _expression = Text;
}

void TFormulaParser::SetVariable(const std::string& Name, float Value) {
  // Names above 255 characters are reported as not found without a lookup.
  const auto it = Name.size() <= 255 ? _variables.find(Name) : _variables.end();
  if (it == _variables.end()) throw EGeneralException("variable not found");
  it->second = Value;
}

double TFormulaParser::GetVariable(const std::string& Name) const {
  const auto it = _variables.find(Name);
  if (it == _variables.end()) throw EGeneralException("variable not found");
  return it->second;
}

double TFormulaParser::Evaluate() {
  if (IsBlank()) throw EGeneralException("empty expression");
  try {
    return _parser->Eval();
  } catch (const mu::ParserError& e) {
    throw EGeneralException(e.GetMsg());
  }
}

TPartOrientationFormulaParser::TPartOrientationFormulaParser() {
  for (const char* name : {"SA", "SV", "OV", "PH", "CGH", "TFSA", "SFSA"}) RegisterVariable(name, 1.0);
  for (const char* prefix : {"AVG_", "MIN_", "MAX_", "STDS_"})
    for (const char* name : {"SA", "SV", "OV", "PH", "CGH", "SFSA"}) RegisterVariable(std::string(prefix) + name, 1.0);
}

void TPartOrientationFormulaParser::SetExpression(const std::string& Text) {
  if (Text == GetExpression()) return;
  TFormulaParser::SetExpression(Text);
  // Runs after the base class has stored the text, so a handler reading GetExpression sees the new
  // one. If the base call throws, the callback is skipped.
  if (ExpressionChanged && !IsBlank()) ExpressionChanged();
}

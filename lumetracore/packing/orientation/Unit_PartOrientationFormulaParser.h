// TFormulaParser / TPartOrientationFormulaParser: arithmetic formulas that
// rank the orientations of a search.
//
// The evaluator (muparser) keeps only these built-ins: the constant "pi" and
// "cos", "sin", "arctan", "abs", "sqr", "sqrt", "exp", "ln", "log" (base 10),
// "frac", "int", "round" (half to even), "trunc"; the parser adds the
// variable "e", "max"/"min" (two arguments compared in single precision;
// max answers the second and min the first on equality), "tan", "pow",
// "avg" (of its one argument: that argument), "root" (x, n) = x^(1/n) and
// "mod" (a, b): the remainder of the truncated integers with the sign of a;
// a zero divisor or an argument outside 64-bit integers is an evaluation
// error. The orientation parser registers 31 variables at 1.0: "SA", "SV",
// "OV", "PH", "CGH", "TFSA", "SFSA" and for each of "AVG_", "MIN_", "MAX_",
// "STDS_" the names prefix + "SA", "SV", "OV", "PH", "CGH", "SFSA".
// Errors: EGeneralException with the evaluator's text for a bad expression,
// "variable not found" for an unregistered name.
// Threads: one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace mu {
class Parser;
}

class TFormulaParser {
 public:
  TFormulaParser();
  virtual ~TFormulaParser();
  TFormulaParser(const TFormulaParser&) = delete;
  TFormulaParser& operator=(const TFormulaParser&) = delete;

  virtual void SetExpression(const std::string& Text);
  const std::string& GetExpression() const { return _expression; }
  // True when the expression is empty after trimming blanks.
  bool IsBlank() const;
  void SetVariable(const std::string& Name, float Value);
  double GetVariable(const std::string& Name) const;
  double Evaluate();

 protected:
  void RegisterVariable(const std::string& Name, double Value);

 private:
  std::unique_ptr<mu::Parser> _parser;
  std::string _expression;
  std::map<std::string, double> _variables;  // nodes stay put: the evaluator keeps their addresses
};

class TPartOrientationFormulaParser : public TFormulaParser {
 public:
  TPartOrientationFormulaParser();

  // Called after the expression changed to a text that is not blank.
  std::function<void()> ExpressionChanged;

  void SetExpression(const std::string& Text) override;
};

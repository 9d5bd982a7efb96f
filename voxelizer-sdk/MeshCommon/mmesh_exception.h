// Exceptions of the voxelizer's mesh code.
//
// MMeshException carries the source file and line of the code that raised
// it, a description and a kind name; MMeshNULLArgumentException names the
// operation that received a null pointer argument. Both are copyable and
// thrown by value. They never cross the function table: every slot turns
// them into its neutral result.
// Thread safety: plain values, no shared state.
#pragma once

#include <ostream>
#include <string>

class MMeshException {
 public:
  MMeshException(const std::string& file, int line);
  MMeshException(const MMeshException&) = default;
  MMeshException& operator=(const MMeshException&) = default;
  virtual ~MMeshException() = default;

  // Writes name, details, "At Line <line>" and "In File <file>", one per line.
  virtual std::ostream& Print(std::ostream& out) const;
  virtual void SetName();
  virtual void SetDetails();

  const std::string& File() const { return file_; }
  const std::string& Line() const { return line_; }
  const std::string& Details() const { return details_; }
  const std::string& Name() const { return name_; }

 protected:
  std::string file_;
  std::string line_;
  std::string details_;
  std::string name_;
};

class MMeshNULLArgumentException : public MMeshException {
 public:
  MMeshNULLArgumentException(const std::string& file, int line, const std::string& functionName);

  void SetName() override;
  void SetDetails() override;

  const std::string& FunctionName() const { return functionName_; }

 private:
  std::string functionName_;
};

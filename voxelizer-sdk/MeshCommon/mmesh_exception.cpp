// Exceptions of the voxelizer's mesh code.
#include "mmesh_exception.h"

// Composes the exception texts once, at construction, so that Print and the accessors read stored
// strings only.
MMeshException::MMeshException(const std::string& file, int line)
    : file_(file), line_(std::to_string(line)), details_(), name_("Mesh Exception") {
  MMeshException::SetDetails();
}

std::ostream& MMeshException::Print(std::ostream& out) const {
  out << name_ << std::endl;
  out << details_ << std::endl;
  out << "At Line " << line_ << std::endl;
  out << "In File " << file_ << std::endl;
  return out;
}

void MMeshException::SetName() { name_ = "Mesh Exception"; }

void MMeshException::SetDetails() { details_ = "Generic Exception - Details Unknown"; }

MMeshNULLArgumentException::MMeshNULLArgumentException(const std::string& file, int line,
                                                       const std::string& functionName)
    : MMeshException(file, line), functionName_(functionName) {
  // The base constructor cannot reach these overrides because the derived part does not exist yet,
  // so the texts are set again here. functionName_ must already be initialised, since SetDetails
  // appends it.
  SetName();
  SetDetails();
}

void MMeshNULLArgumentException::SetName() { name_ = "NULL argument Exception"; }

void MMeshNULLArgumentException::SetDetails() { details_ = "Passed NULL parameter to function " + functionName_; }

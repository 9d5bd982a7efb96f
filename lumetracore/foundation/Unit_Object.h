// TObject: the root of library objects that maps and lists may own and free
// (FreeObjects, Remove with FreeObject). Thread safety: none of its own.
#pragma once

class TObject {
 public:
  virtual ~TObject() = default;
};

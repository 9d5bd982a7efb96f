// TQGS_SingleSlicePointCalculation: the base of the layer operations that
// read one source layer and append their result to one target layer (2D
// offset, point reduction, refinement and the further single-slice kinds).
// Both layers must be given (assertion); the object frees each layer it owns
// when it is freed. Calculate of a subclass only appends to the target,
// never clears it, and appends a contour only once it is complete.
// Thread safety: none; one object serves one calculation.
#pragma once

#include "Unit_Exceptions.h"
#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"

// Bad input met by a single-slice calculation (the kinds that have no
// exception class of their own).
class EQGS_SingleSliceCalculation : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TQGS_SingleSlicePointCalculation : public TObject {
 public:
  TQGS_SingleSlicePointCalculation(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget);
  ~TQGS_SingleSlicePointCalculation() override;
  TQGS_SingleSlicePointCalculation(const TQGS_SingleSlicePointCalculation&) = delete;
  TQGS_SingleSlicePointCalculation& operator=(const TQGS_SingleSlicePointCalculation&) = delete;

  TQGS_Slice* Source() const { return _source; }
  TQGS_Slice* Target() const { return _target; }

 protected:
  TQGS_Slice* _source;
  bool _ownsSource;
  TQGS_Slice* _target;
  bool _ownsTarget;
};

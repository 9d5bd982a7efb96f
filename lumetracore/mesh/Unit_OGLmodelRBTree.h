// TOGLmodelRBTree: models filed under their ids (int32 -> model, not owned).
// Filing a second model under a taken id raises "Model already exists.".
// Thread safety: none.
#pragma once

#include "Unit_Exceptions.h"
#include "Unit_IntPointerMap.h"
#include "Unit_OGLmodel.h"

class EOGLmodelRBTree : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TOGLmodelRBTree : public TIntPointerMap {
 public:
  static void AddModel(TOGLmodelRBTree& Map, TOGLmodel* Model);
  TOGLmodel* FindModel(std::int32_t Id) { return static_cast<TOGLmodel*>(Lookup(Id)); }
};

/*
 * Files a model under its current Id; changing that Id later does not refile it.
 */
#include "Unit_OGLmodelRBTree.h"

#include "Unit_Assert.h"

void TOGLmodelRBTree::AddModel(TOGLmodelRBTree& Map, TOGLmodel* Model) {
  LUM_ASSERT(Model != nullptr, "Unit_OGLmodelRBTree");
  TIntPointerMapRecord rec{Model->Id, Model};
  if (!Map.Add(rec)) throw EOGLmodelRBTree("Model already exists.");
}

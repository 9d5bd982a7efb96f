// Components of the wrap: connected face groups with the face each started
// from and the depth the wrap gives them (0 until processed, 1 for the
// components it starts from, else the depth of the neighbour it came from or
// one more). See Unit_TB_ComponentList.h for the list. Thread safety: none.
#pragma once

#include "Unit_TB_ComponentList.h"

class TTB_WrapComponent {
 public:
  TTB_WrapComponent(std::int32_t Index, PTB_TriangulationFace Face) : Index(Index), Face(Face) {}
  // Depth is set; a negative depth is an assertion.
  bool HasDepth() const {
    LUM_ASSERT(Depth >= 0, "Unit_TB_WrapComponent");
    return Depth != 0;
  }

  std::int32_t Index;
  PTB_TriangulationFace Face;
  std::int32_t Depth = 0;
};

class TTB_WrapComponentList : public TTB_ComponentList<TTB_WrapComponent> {
 public:
  explicit TTB_WrapComponentList(std::int32_t ElementCount)
      : TTB_ComponentList(ElementCount, "Unit_TB_WrapComponent") {}
};

// Components of the winding-number classification: connected face groups
// with the face each started from and a done mark. See
// Unit_TB_ComponentList.h for the list. Thread safety: none.
#pragma once

#include "Unit_TB_ComponentList.h"

class TTB_WindingNumberComponent {
 public:
  TTB_WindingNumberComponent(std::int32_t Index, PTB_TriangulationFace Face) : Index(Index), Face(Face) {}
  bool IsDone() const { return Done; }
  void MarkDone() { Done = true; }

  std::int32_t Index;
  PTB_TriangulationFace Face;
  bool Done = false;
};

class TTB_WindingNumberComponentList : public TTB_ComponentList<TTB_WindingNumberComponent> {
 public:
  explicit TTB_WindingNumberComponentList(std::int32_t ElementCount)
      : TTB_ComponentList(ElementCount, "Unit_TB_WindingNumberComponent") {}
};

// TTB_ComponentList<TComponent>: the connected groups of triangulation faces
// that a classification step finds (wrap, winding numbers), each started
// from one face, and the component number of every face (0 at creation).
// TComponent is constructed from (Index, Face). The list owns its
// components. An element index outside 0 .. ElementCount - 1, a missing face
// and a negative element count are assertions naming the list's unit.
// Cost: O(1) per operation. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_TB_TriangulationRecords.h"

template <class TComponent>
class TTB_ComponentList {
 public:
  TTB_ComponentList(std::int32_t ElementCount, const char* Unit) : _unit(Unit) {
    LUM_ASSERT(ElementCount >= 0, _unit);
    _componentOf.assign(static_cast<std::size_t>(ElementCount), 0);
  }

  // A new component numbered with the current count.
  TComponent* Add(PTB_TriangulationFace Face) {
    LUM_ASSERT(Face != nullptr, _unit);
    _components.push_back(std::make_unique<TComponent>(Count(), Face));
    return _components.back().get();
  }
  std::int32_t Count() const { return static_cast<std::int32_t>(_components.size()); }
  TComponent* Get(std::int32_t Index) const {
    LUM_ASSERT(Index >= 0 && Index < Count(), _unit);
    return _components[static_cast<std::size_t>(Index)].get();
  }
  std::int32_t ElementCount() const { return static_cast<std::int32_t>(_componentOf.size()); }
  std::int32_t ComponentOf(std::int32_t Element) const {
    LUM_ASSERT(Element >= 0 && Element < ElementCount(), _unit);
    return _componentOf[static_cast<std::size_t>(Element)];
  }
  void SetComponentOf(std::int32_t Element, std::int32_t Component) {
    LUM_ASSERT(Element >= 0 && Element < ElementCount(), _unit);
    _componentOf[static_cast<std::size_t>(Element)] = Component;
  }

 private:
  const char* _unit;
  std::vector<std::unique_ptr<TComponent>> _components;
  std::vector<std::int32_t> _componentOf;
};

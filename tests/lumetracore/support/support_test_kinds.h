// Stand-in support kinds for the generator tests: a configurable entity
// whose mesh build counts, can throw, or dirties its own entity, and stub
// factories for kinds that are not built yet (polyline 2, volume 4).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "../mesh/mesh_test_support.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity.h"

namespace supporttest {

class TStubEntity : public TEntity {
 public:
  TStubEntity(TEntityHandler* Handler, std::int32_t Id, std::int32_t Type) : TEntity(Handler, Id), Type(Type) {}
  void CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer*, ISupportContext*, void*,
                  const std::function<void(std::int32_t)>&) override {
    ++Builds;
    if (Throw) throw std::runtime_error("stub build failed");
    if (DirtyDuringBuild) {
      DirtyDuringBuild = false;
      Dirty = true;
    }
    // One triangle of area 0.5 per build.
    AddTriangles(*static_cast<TQGM_BasicMesh*>(Mesh), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  }
  bool IsOpen() const override { return true; }
  std::int32_t EntityType() const override { return Type; }

  std::int32_t Type;
  std::atomic<int> Builds{0};
  bool Throw = false;
  bool DirtyDuringBuild = false;
};

// Type 2 with a few rows of the built-in configuration, type 4 alike.
class TStubFactory : public TEntityFactory {
 public:
  explicit TStubFactory(std::int32_t Type) : Type(Type) {}
  void DefineProperties() override {
    if (Type == ENTITY_TYPE_POLYLINE) {
      auto* C = AddComboboxProperty("polyline_type", "GRIPSUPPORT_EDITENTITYPOLYLINE_TYPE");
      for (const char* Item : {"A", "B", "C"}) C->AddItem(Item);
      AddLengthProperty("polyline_wall_width", "W", 0.1, 10, 0.5);
      AddLengthProperty("polyline_structure_recusive_enhancement", "R", 0, 5, 0);
    } else {
      AddLengthProperty("volume_hatch_distance", "H", 0.1, 50, 2);
    }
  }
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override {
    auto* E = new TStubEntity(Handler, Id, Type);
    InitEntity(E);
    return E;
  }
  std::int32_t EntityType() const override { return Type; }
  std::int32_t Type;
};

inline TSupportGeneratorKinds KindsWithStubs() {
  TSupportGeneratorKinds K;
  K.EntityFactories.push_back({ENTITY_TYPE_POLYLINE, [] { return std::make_unique<TStubFactory>(ENTITY_TYPE_POLYLINE); }});
  K.EntityFactories.push_back({ENTITY_TYPE_VOLUME, [] { return std::make_unique<TStubFactory>(ENTITY_TYPE_VOLUME); }});
  for (const auto& F : TSupportGeneratorKinds::Default().EntityFactories) K.EntityFactories.push_back(F);
  return K;
}

}  // namespace supporttest

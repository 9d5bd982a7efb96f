// A holder over a small part for running support actions as script steps:
// parts from boxes and triangle lists, a run with changed options, and the
// entities of one kind.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action.h"
#include "Unit_Support_Holder.h"
#include "support_test_documents.h"

namespace supporttest {

// An axis box from Lo to Hi, outward facing.
inline void AddBoxTo(TQGM_BasicMesh& Mesh, const TVector3f& Lo, const TVector3f& Hi) {
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P)
    for (int k = 0; k < 3; ++k) V[k] = Lo[k] + V[k] * (Hi[k] - Lo[k]);
  AddTriangles(Mesh, P, CubeTriangles());
}

inline std::unique_ptr<TQGM_Mesh_Advanced> BoxesPart(const std::vector<std::array<TVector3f, 2>>& Boxes) {
  auto* Mesh = new TQGM_BasicMesh();
  for (const auto& B : Boxes) AddBoxTo(*Mesh, B[0], B[1]);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

inline std::unique_ptr<TQGM_Mesh_Advanced> TrianglesPart(const std::vector<TVector3f>& Points,
                                                         const std::vector<TTriangle>& Triangles) {
  auto* Mesh = new TQGM_BasicMesh();
  AddTriangles(*Mesh, Points, Triangles);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, true);
}

struct ActionScene {
  // Document: the support document loaded first (empty by default).
  explicit ActionScene(std::unique_ptr<TQGM_Mesh_Advanced> P,
                       const std::string& Document = "<support_datastructure/>") {
    Holder.SetPart(std::move(P));
    Load(Holder.Generator(), Document);
  }
  // Runs action Id as a script step; Configure may change its options first.
  std::unique_ptr<TSupportAction> Run(std::int32_t Id,
                                      const std::function<void(TSupportAction&)>& Configure = nullptr) {
    auto Element = std::make_unique<TXMLNode>("supportaction");
    std::unique_ptr<TSupportAction> Stored = Holder.CreateAction(Id);
    if (Configure) Configure(*Stored);
    Stored->SaveToXML(Element.get());
    Marks.SetSize(static_cast<std::uint32_t>(Holder.Generator().GetPart()->GetFaceCount()));
    return SupportRunAction(Holder, Id, Element.get(), &Marks, nullptr);
  }
  std::vector<TEntity*> Entities(std::int32_t Type) {
    std::vector<TEntity*> R;
    TEntityHandler* H = Holder.Generator().GetEntityHandler();
    for (std::int32_t i = 0; i < H->EntityCount(); ++i)
      if (H->GetEntity(i)->EntityType() == Type) R.push_back(H->GetEntity(i));
    return R;
  }
  TSupportHolder Holder;
  TPackedBitArray Marks{1};
};

}  // namespace supporttest

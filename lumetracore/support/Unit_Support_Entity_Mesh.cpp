/*
 * Keeps a ready-made triangle mesh as a support entity, stores it as Base64 text in the support
 * XML and appends it when the support mesh is assembled. Without a mesh, saving writes only the
 * base data and the open flag, and transforming or assembling does nothing.
 */
#include "Unit_Support_Entity_Mesh.h"

#include "Unit_FastMemoryStream.h"
#include "Unit_Mime.h"

void TEntity_Mesh::SetMesh(std::unique_ptr<TQGM_BasicMesh>& NewMesh) {
  Mesh = std::move(NewMesh);
  NewMesh.reset();
  Dirty = true;
}

void TEntity_Mesh::Transform(const TMMatrix& M) {
  if (Mesh != nullptr) Mesh->Transform(&M);
}

void TEntity_Mesh::SaveToXML(TXMLNode* Node) const {
  TEntity::SaveToXML(Node);
  Node->SetAttributeBool("isopen", IsOpenFlag);
  if (Mesh == nullptr) return;
  TFastMemoryStream Stream;
  Mesh->SaveToQCMStream(&Stream, false, nullptr);
  Node->FindOrAddChild("mesh")->Text = Base64EncodeStreamToString(&Stream);
}

void TEntity_Mesh::LoadFromXML(const TXMLNode* Node) {
  TEntity::LoadFromXML(Node);
  // Dropped before the child is looked up, so XML without a "mesh" child leaves the entity empty
  // instead of keeping its previous mesh.
  Mesh.reset();
  IsOpenFlag = Node->HasAttribute("isopen") && Node->GetAttributeBool("isopen");
  const TXMLNode* Child = Node->FindChild("mesh", false);
  if (Child == nullptr) return;
  TFastMemoryStream Stream;
  Base64DecodeString(Child->Text, &Stream);
  // Reading has to begin at the first decoded byte.
  Stream.SetPosition(0);
  Mesh = TQGM_BasicMesh::CreateFromQCMStream(&Stream);
}

void TEntity_Mesh::CreateMesh(TQGM_VirtualMesh* Target, TGenericRecordBuffer*, ISupportContext*, void*,
                              const std::function<void(std::int32_t)>&) {
  if (Mesh != nullptr && Target != nullptr) Target->AddMesh(Mesh.get(), nullptr, false, false);
}

TEntity* TEntityFactory_Mesh::CreateEntity(TEntityHandler* Handler, std::int32_t Id) {
  auto* E = new TEntity_Mesh(Handler, Id);
  InitEntity(E);
  return E;
}

TEntityFactoryClassEntry EntityFactoryClass_Mesh() {
  return {ENTITY_TYPE_MESH, [] { return std::make_unique<TEntityFactory_Mesh>(); }};
}

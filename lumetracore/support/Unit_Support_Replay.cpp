/*
 * Keeps track of which support action made which entity, and stores that by entity id. Entities
 * are held as plain pointers that are not freed here, so an entity has to be taken out through
 * TActionReplayHandler::RemoveEntity before it goes away. Loading walks handler, actions and
 * clusters with one shared TReplaySeen map, which lets the first mention of an entity win. The
 * entity store must therefore be filled before the replay is loaded.
 */
#include "Unit_Support_Replay.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Entity.h"

namespace {

constexpr const char* kModule = "Unit_Support_Replay";

void Erase(std::vector<TEntity*>& List, TEntity* Entity) {
  List.erase(std::remove(List.begin(), List.end(), Entity), List.end());
}

// The entity named by an "entity" child ("id" must be a decimal integer),
// when it is in the store and not listed yet.
TEntity* Claim(const TXMLNode* Child, TEntityHandler* Store, TReplaySeen& Seen) {
  // The id is converted before the lookup, so malformed text raises even where an unknown number
  // would just be skipped.
  const std::int32_t Id = StrToInt(Child->GetAttribute("id"));
  TEntity* E = Store->FindEntity(Id, false);
  if (E == nullptr || Seen.count(Id) != 0) return nullptr;
  Seen[Id] = E;
  return E;
}

void SaveEntityList(TXMLNode* Node, const std::vector<TEntity*>& Entities) {
  for (const TEntity* E : Entities) Node->AddChild("entity")->SetAttributeInt("id", E->Id);
}

}  // namespace

void TClusterReplay::RemoveEntity(TEntity* Entity) { Erase(Entities, Entity); }

TEntity* TClusterReplay::GetEntity(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < EntityCount(), kModule);
  return Entities[static_cast<std::size_t>(Index)];
}

void TClusterReplay::SaveToXML(TXMLNode* Node) const {
  Node->SetAttributeFloat("area", Area, -1);
  Node->SetAttributeFloat("contour", Contour, -1);
  Node->SetAttributeInt("id", Id);
  SaveEntityList(Node, Entities);
}

// Outbox is not part of the stored form and keeps its initial value after a load.
void TClusterReplay::LoadFromXML(const TXMLNode* Node, TEntityHandler* Store, TReplaySeen& Seen) {
  Area = StrToFloat(Node->GetAttribute("area"));
  Contour = StrToFloat(Node->GetAttribute("contour"));
  Id = StrToInt(Node->GetAttribute("id"));
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (C->Name != "entity") continue;
    if (TEntity* E = Claim(C, Store, Seen)) Entities.push_back(E);
  }
}

TActionReplay::TActionReplay() : ActionData(std::make_unique<TXMLNode>("action_data")) {}

// Area, box and contour length are copied on the first call for an index; later calls return the
// same record unchanged. Contour sums the perimeters of all contours, so an outline of 40 with a
// hole of 12 gives 52.
TClusterReplay* TActionReplay::GetOrAddCluster(const TCluster* Cluster) {
  LUM_ASSERT(Cluster != nullptr, kModule);
  const auto It = _byCluster.find(Cluster->Index);
  if (It != _byCluster.end()) return It->second;
  auto R = std::make_unique<TClusterReplay>();
  R->Area = Cluster->Area;
  R->Outbox = Cluster->Outbox;
  R->Id = Cluster->Index;
  for (std::int32_t c = 0; c < Cluster->ContourCount(); ++c) R->Contour += Cluster->GetContour(c)->Perimeter;
  TClusterReplay* Raw = R.get();
  Clusters.push_back(std::move(R));
  _byCluster[Raw->Id] = Raw;
  return Raw;
}

void TActionReplay::RemoveEntity(TEntity* Entity) {
  Erase(Entities, Entity);
  // Runs backwards so that erasing a record does not shift the ones still to be visited.
  for (std::size_t i = Clusters.size(); i-- > 0;) {
    TClusterReplay* R = Clusters[i].get();
    R->RemoveEntity(Entity);
    if (!R->Entities.empty()) continue;
    const auto It = _byCluster.find(R->Id);
    // Records read from XML are not entered in _byCluster, so two records may share an id. The
    // entry is erased only when it points at the record being dropped.
    if (It != _byCluster.end() && It->second == R) _byCluster.erase(It);
    Clusters.erase(Clusters.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TClusterReplay* TActionReplay::GetCluster(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < ClusterCount(), kModule);
  return Clusters[static_cast<std::size_t>(Index)].get();
}

TEntity* TActionReplay::GetEntity(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < EntityCount(), kModule);
  return Entities[static_cast<std::size_t>(Index)];
}

void TActionReplay::SaveToXML(TXMLNode* Node) const {
  Node->SetAttribute("title", Title);
  Node->SetAttribute("description", Description);
  Node->SetAttributeInt("id", Id);
  Node->SetAttributeInt("action_type", ActionType);
  SaveEntityList(Node, Entities);
  for (const auto& R : Clusters) {
    TXMLNode* C = Node->AddChild("cluster");
    C->SetAttributeInt("id", R->Id);
    R->SaveToXML(C);
  }
  TXMLNode* Data = Node->AddChild("action_data");
  Data->Assign(ActionData.get());
  Data->Name = "action_data";
}

// Absent title, description, id or type leave the current value in place. Entities and clusters
// are appended, so the record should be a fresh one.
void TActionReplay::LoadFromXML(const TXMLNode* Node, TEntityHandler* Store, TReplaySeen& Seen) {
  Title = Node->ReadAttribute("title", Title);
  Description = Node->ReadAttribute("description", Description);
  Id = Node->ReadAttributeInt("id", Id);
  ActionType = Node->ReadAttributeInt("action_type", ActionType);
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (C->Name == "entity") {
      if (TEntity* E = Claim(C, Store, Seen)) Entities.push_back(E);
    } else if (C->Name == "cluster") {
      auto R = std::make_unique<TClusterReplay>();
      R->LoadFromXML(C, Store, Seen);
      Clusters.push_back(std::move(R));
    }
  }
  // An empty node is made first, so ActionData is not null when the document has no such child.
  ActionData = std::make_unique<TXMLNode>("action_data");
  if (const TXMLNode* Data = Node->FindChild("action_data", false)) ActionData = TXMLNode::CreateCopy(Data);
}

TActionReplay* TActionReplayHandler::GetAction(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < ActionCount(), kModule);
  return Actions[static_cast<std::size_t>(Index)].get();
}

TEntity* TActionReplayHandler::GetFreeEntity(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < FreeEntityCount(), kModule);
  return FreeEntities[static_cast<std::size_t>(Index)];
}

void TActionReplayHandler::RemoveEntity(TEntity* Entity) {
  Erase(FreeEntities, Entity);
  for (std::size_t i = Actions.size(); i-- > 0;) {
    TActionReplay* A = Actions[i].get();
    A->RemoveEntity(Entity);
    // An action left without entities goes together with its title and stored options.
    if (A->Clusters.empty() && A->Entities.empty()) Actions.erase(Actions.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TActionReplayHandler::SaveToXML(TXMLNode* Node) const {
  SaveEntityList(Node, FreeEntities);
  for (const auto& A : Actions) {
    TXMLNode* C = Node->AddChild("action");
    C->SetAttributeInt("id", A->Id);
    A->SaveToXML(C);
  }
}

// With entities 1, 2 and 3 in the store and a document that names 2 under an action and again
// under a cluster, 2 is listed at the first place and 1 and 3 become free.
void TActionReplayHandler::LoadFromXML(const TXMLNode* Node, TEntityHandler* Store) {
  LUM_ASSERT(Store != nullptr, kModule);
  TReplaySeen Seen;
  if (Node != nullptr) {
    for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
      const TXMLNode* C = Node->GetChild(i);
      if (C->Name == "entity") {
        if (TEntity* E = Claim(C, Store, Seen)) FreeEntities.push_back(E);
      } else if (C->Name == "action") {
        // The result is dropped on purpose: the call raises on a bad id, whereas the action's own
        // load would accept an absent one.
        StrToInt(C->GetAttribute("id"));
        auto A = std::make_unique<TActionReplay>();
        A->LoadFromXML(C, Store, Seen);
        Actions.push_back(std::move(A));
      }
    }
  }
  // Runs last, when Seen holds everything the document claimed; the rest is appended in store
  // order.
  for (std::int32_t i = 0; i < Store->EntityCount(); ++i) {
    TEntity* E = Store->GetEntity(i);
    if (Seen.count(E->Id) == 0) FreeEntities.push_back(E);
  }
}

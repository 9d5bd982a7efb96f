// The replay record of support actions: per action run its type, title,
// description, stored options ("action_data") and the entities it made,
// grouped by the overhang cluster they were made for; every other entity is
// free. Stored as the "replay" element of the support XML. After a load
// every entity of the store is listed exactly once (the first place the
// document names it, else free); references to entities not in the store
// are dropped. A missing or non-numeric id, area or contour raises the
// conversion error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_XmlNode.h"

class TCluster;
class TEntity;
class TEntityHandler;

using TReplaySeen = std::map<std::int32_t, TEntity*>;

class TClusterReplay {
 public:
  void AddEntity(TEntity* Entity) { Entities.push_back(Entity); }
  void RemoveEntity(TEntity* Entity);
  std::int32_t EntityCount() const { return static_cast<std::int32_t>(Entities.size()); }
  TEntity* GetEntity(std::int32_t Index) const;
  void SaveToXML(TXMLNode* Node) const;
  void LoadFromXML(const TXMLNode* Node, TEntityHandler* Store, TReplaySeen& Seen);

  double Area = 0;
  double Contour = 0;
  std::vector<TEntity*> Entities;
  std::int32_t Id = 0;
  TOutbox Outbox{};
};

class TActionReplay {
 public:
  TActionReplay();
  // The record filed under the cluster's index, made on first use.
  TClusterReplay* GetOrAddCluster(const TCluster* Cluster);
  void AddEntity(TEntity* Entity) { Entities.push_back(Entity); }
  // Also from every cluster record; emptied cluster records are dropped.
  void RemoveEntity(TEntity* Entity);
  std::int32_t ClusterCount() const { return static_cast<std::int32_t>(Clusters.size()); }
  TClusterReplay* GetCluster(std::int32_t Index) const;
  std::int32_t EntityCount() const { return static_cast<std::int32_t>(Entities.size()); }
  TEntity* GetEntity(std::int32_t Index) const;
  void SaveToXML(TXMLNode* Node) const;
  void LoadFromXML(const TXMLNode* Node, TEntityHandler* Store, TReplaySeen& Seen);

  std::int32_t ActionType = 0;
  std::string Title;
  std::vector<std::unique_ptr<TClusterReplay>> Clusters;
  std::string Description;
  std::vector<TEntity*> Entities;
  std::int32_t Id = 0;
  std::unique_ptr<TXMLNode> ActionData;

 private:
  std::map<std::int32_t, TClusterReplay*> _byCluster;
};

class TActionReplayHandler {
 public:
  std::int32_t ActionCount() const { return static_cast<std::int32_t>(Actions.size()); }
  TActionReplay* GetAction(std::int32_t Index) const;
  std::int32_t FreeEntityCount() const { return static_cast<std::int32_t>(FreeEntities.size()); }
  TEntity* GetFreeEntity(std::int32_t Index) const;
  void AddFreeEntity(TEntity* Entity) { FreeEntities.push_back(Entity); }
  // Before the entity is freed: from the free list and every record; records
  // left without clusters and entities are dropped.
  void RemoveEntity(TEntity* Entity);
  void SaveToXML(TXMLNode* Node) const;
  // Node may be null (no replay element): every entity becomes free.
  void LoadFromXML(const TXMLNode* Node, TEntityHandler* Store);

  std::vector<std::unique_ptr<TActionReplay>> Actions;
  std::vector<TEntity*> FreeEntities;
};

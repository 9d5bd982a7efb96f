// Module options: the saved state of one application module over a set of
// placed meshes. A TModuleOptionHandler (one per build platform, optional on
// parts) owns the options of its owner; a TModuleOption holds its own copy
// of the meshes (TMeshContainer), eight lights with a lighting factor, a
// camera state fitted to the meshes, three lists of drawable models and a
// pending-work counter. Concrete options belong to the application: the
// library makes none and registers none in TModuleOptionRegistrator.
//
// XML form of an option: the child "uuid" (32 hexadecimal digits) and the
// child "meshcontainer" (the container's XML form).
// Null XML nodes are assertion failures; GetSingleMeshEntry raises
// EGeneralException "Multiple Meshes in Container!" unless the container
// holds exactly one entry. Thread safety: none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_OGLmodel.h"
#include "Unit_OGLstate.h"
#include "Unit_Object.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "Unit_UUIDGenerator.h"
#include "Unit_ViewPortStatus.h"
#include "Unit_XmlNode.h"

// The two mesh queries of an option, for callers that need nothing else.
class IModuleOptionMeshes {
 public:
  virtual TQGM_MeshManagerEntry* GetSingleMeshEntry() const = 0;
  virtual std::int32_t GetMeshCount() const = 0;

 protected:
  virtual ~IModuleOptionMeshes() = default;
};

class TModuleOption : public TObject, public IModuleOptionMeshes {
 public:
  using TModelList = std::vector<std::unique_ptr<TOGLmodel>>;
  using TDestroyEvent = std::function<void(TModuleOption*)>;

  // A copy of Source (null: no meshes); the camera looks along
  // (-1, -1, 0.75), up z, at the meshes' box (0..100 without Source) with a
  // margin of 0.03.
  TModuleOption(const TMeshContainer* Source, TObject* Owner);
  // Node required: the meshes of its child "meshcontainer" when present,
  // else a copy of Container (null: none); then the child "uuid" when present.
  TModuleOption(const TXMLNode* Node, const TMeshContainer* Container, TObject* Owner);
  TModuleOption(const TModuleOption&) = delete;
  TModuleOption& operator=(const TModuleOption&) = delete;
  // Calls OnDestroy once, when set: the option's own class is already gone
  // then, so the callback may use its fields but none of its virtual operations.
  ~TModuleOption() override;

  virtual std::string GetModuleID() const = 0;
  // Node required: writes "uuid" and "meshcontainer".
  virtual void SaveToXML(TXMLNode* Node) const;
  TQGM_MeshManagerEntry* GetSingleMeshEntry() const override;
  std::int32_t GetMeshCount() const override { return MeshContainer->GetEntryCount(); }
  // Stores the lights and factor and hands both to the models of the first
  // two lists.
  virtual void SetLights(const TOGLlightRecord (&Lights)[TOGLmodel::LightSlots], double Factor);
  bool IsIdle() const { return PendingWork <= 0; }

  const std::int32_t ID;
  TUUID UUID;
  TObject* const Owner;
  std::unique_ptr<TMeshContainer> MeshContainer;
  double LightingFactor = 0;
  // Lights 0, 1, 2 point along -x, -y, -z; the others are off.
  TOGLlightRecord Lights[TOGLmodel::LightSlots]{};
  TOGLstate Camera;
  TModelList Models[3];
  std::int32_t PendingWork = 0;
  TDestroyEvent OnDestroy;
};

class TModuleOptionHandler : public TObject {
 public:
  // A fresh UUID, no options.
  explicit TModuleOptionHandler(TObject* Owner);

  // The first option whose module id is ID, or null.
  TModuleOption* FindOption(const std::string& ID) const;
  // Takes Option (required) and returns it.
  TModuleOption* AddOption(std::unique_ptr<TModuleOption> Option);

  TUUID UUID;
  std::vector<std::unique_ptr<TModuleOption>> Options;
  TViewState ViewState;
  TObject* const Owner;
};

// The option classes an application offers; one list per process, from
// library load to unload. The library registers none.
class TModuleOptionRegistrator : public TObject {
 public:
  using TFactory = std::function<std::unique_ptr<TModuleOption>(const TMeshContainer* Source, TObject* Owner)>;
  static TModuleOptionRegistrator& Instance();

  void Register(const std::string& ModuleID, TFactory Factory);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_classes.size()); }
  // Null when no class has that id.
  const TFactory* Find(const std::string& ModuleID) const;

 private:
  std::vector<std::pair<std::string, TFactory>> _classes;
};

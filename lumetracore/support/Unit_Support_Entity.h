// The support data model of one part: entities (bars, polylines, volumes,
// finished meshes), the anchors that fix them, anchor roles, per-kind
// parameter definitions (properties) with per-entity values, and the store
// TEntityHandler with its XML form.
//
// Ids: anchors and entities draw from one counter starting at 1024, so an id
// never names both; a stored id raises the counter past it. Entities also
// get a creation index from 1.
// XML: root "support_datastructure" with "anchor" ("posistion", spelled so,
// and "normal" as "%f|%f|%f" with two decimals: positions and normals lose
// precision beyond two decimals on every save), "entity" (one attribute per
// value and its "anchor" children) and "matrix" (16 numbers column by
// column). Loading reads anchors, then entities of configured factories,
// then resolves every anchor; unknown roles and factories are skipped with
// the message "GRIPSUPPORT_ENTITY_FACTORY_MISSING" logged once per pass.
// Errors: misuse (missing or foreign records, duplicate names, indexes out
// of range) fails assertions naming Unit_Support_Entity; FindAnchor /
// FindEntity raise "support anchor not found: <id>" / "support entity not
// found: <id>" when asked to; a singular or non-finite transform raises
// EGeneralException and moves nothing.
// Threads: IdLock guards id assignment; StoreLock is for callers that add
// entities while another thread reads the store; lists take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_Stream.h"
#include "Unit_XmlNode.h"

class TCluster;
class TEntity;
class TEntityFactory;
class TEntityHandler;
class TGenericRecordBuffer;
class TQGM_VirtualMesh;
class TQGS_Slice;
class ISupportContext;

enum : std::int32_t {
  ENTITY_TYPE_NONE = 0,
  ENTITY_TYPE_BAR = 1,
  ENTITY_TYPE_POLYLINE = 2,
  ENTITY_TYPE_VOLUME = 4,
  ENTITY_TYPE_MESH = 5,
};
enum : std::int32_t { ANCHOR_ROLE_POINT = 0, ANCHOR_ROLE_BAR = 1, ANCHOR_ROLE_FREE = 2 };

// ---------------------------------------------------------------------------
// Properties

class TEntityProperty : public TObject {
 public:
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void LoadFromXML(const TXMLNode* Node);
  virtual void TextHook(const std::string&) {}
  virtual void SecondTextHook(const std::string&) {}

  std::string Name;
  bool InGroup = false;
  bool HookFlag = true;
  std::string CaptionKey;
  std::string Kind = "option_general";
  bool Visible = true;
};

class TEntityProperty_Integer : public TEntityProperty {
 public:
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  // Below Minimum becomes Minimum, then above Maximum becomes Maximum.
  std::int32_t Clamp(std::int32_t V) const;

  std::int32_t Maximum = 0;
  std::int32_t Minimum = 0;
  std::string UnitKey;
  std::int32_t Default = 0;
};

class TEntityProperty_Double : public TEntityProperty {
 public:
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  double Clamp(double V) const;

  double Maximum = 0;
  double Minimum = 0;
  double DisplayFactor = 1.0;
  std::string UnitKey;
  double Default = 0;
  bool IsLength = false;
};

class TEntityProperty_Combobox : public TEntityProperty {
 public:
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void AddItem(const std::string& Text);
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(Items.size()); }
  // Below 0 becomes 0, then at most max(count - 1, 0).
  std::int32_t ClampIndex(std::int32_t I) const;
  bool IsItemVisible(std::int32_t I) const;
  void SetItemVisible(std::int32_t I, bool Value);
  // The index of the visible item at visible position K; the item count when none.
  std::int32_t VisibleToIndex(std::int32_t K) const;
  // Visible items with index up to I, minus 1, at least 0.
  std::int32_t IndexToVisible(std::int32_t I) const;

  std::vector<std::string> Items;
  std::int32_t Default = 0;
  std::vector<std::uint8_t> ItemVisible;
};

class TEntityProperty_Vector : public TEntityProperty {
 public:
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;

  TVector3f Default = {0, 0, 0};
};

class TEntityProperty_Group : public TEntityProperty {
 public:
  void AddMember(TEntityProperty* Member);
  TEntityProperty* FindMember(const std::string& Name) const;

  std::vector<TEntityProperty*> Members;
};

// ---------------------------------------------------------------------------
// Values

class TEntityValue : public TObject {
 public:
  explicit TEntityValue(TEntityProperty* Property) : Property(Property) {}
  virtual void SetProperty(TEntityProperty* P) = 0;
  virtual void SaveToXML(TXMLNode* Node) const = 0;
  virtual void LoadFromXML(const TXMLNode* Node) = 0;
  virtual void StoreAsDefault() = 0;
  virtual void ResetToDefault() = 0;
  virtual void Assign(const TEntityValue& Source) = 0;
  const std::string& Name() const { return Property->Name; }

  TEntityProperty* Property;
  TEntity* Owner = nullptr;
  bool Enabled = true;
};

class TEntityValue_Integer : public TEntityValue {
 public:
  explicit TEntityValue_Integer(TEntityProperty_Integer* P);
  void SetProperty(TEntityProperty* P) override;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void StoreAsDefault() override { Typed->Default = Value; }
  void ResetToDefault() override { Value = Typed->Clamp(Typed->Default); }
  void Assign(const TEntityValue& Source) override;
  void SetValue(std::int32_t V) { Value = Typed->Clamp(V); }

  TEntityProperty_Integer* Typed;
  std::int32_t Value = 0;
};

class TEntityValue_Double : public TEntityValue {
 public:
  explicit TEntityValue_Double(TEntityProperty_Double* P);
  void SetProperty(TEntityProperty* P) override;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void StoreAsDefault() override { Typed->Default = Value; }
  void ResetToDefault() override { Value = Typed->Clamp(Typed->Default); }
  void Assign(const TEntityValue& Source) override;
  void SetValue(double V) { Value = Typed->Clamp(V); }

  TEntityProperty_Double* Typed;
  double Value = 0;
};

class TEntityValue_Combobox : public TEntityValue {
 public:
  explicit TEntityValue_Combobox(TEntityProperty_Combobox* P);
  void SetProperty(TEntityProperty* P) override;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void StoreAsDefault() override { Typed->Default = Value; }
  void ResetToDefault() override { Value = Typed->ClampIndex(Typed->Default); }
  // A hidden item becomes the first visible one.
  void Assign(const TEntityValue& Source) override;
  void SetValue(std::int32_t V) { Value = Typed->ClampIndex(V); }

  TEntityProperty_Combobox* Typed;
  std::int32_t Value = 0;
};

class TEntityValue_Vector : public TEntityValue {
 public:
  explicit TEntityValue_Vector(TEntityProperty_Vector* P);
  void SetProperty(TEntityProperty* P) override;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void StoreAsDefault() override { Typed->Default = Value; }
  void ResetToDefault() override { Value = Typed->Default; }
  void Assign(const TEntityValue& Source) override;
  void SetValue(const TVector3f& V) { Value = V; }

  TEntityProperty_Vector* Typed;
  TVector3f Value = {0, 0, 0};
};

class TEntityValues : public TObject {
 public:
  // The name must be new (assertion).
  void Add(std::unique_ptr<TEntityValue> Value);
  std::int32_t Count() const { return static_cast<std::int32_t>(_values.size()); }
  TEntityValue* Get(std::int32_t Index) const;
  TEntityValue* Find(const std::string& Name) const;
  TEntityValue_Integer* FindInteger(const std::string& Name) const;
  TEntityValue_Double* FindDouble(const std::string& Name) const;
  TEntityValue_Combobox* FindCombobox(const std::string& Name) const;
  TEntityValue_Vector* FindVector(const std::string& Name) const;
  // Every value of Source assigned to the own value of its name, if any.
  void AssignFrom(const TEntityValues& Source);
  // Every value relinked to the factory's property of its name (kept when missing).
  void Relink(TEntityFactory* Factory);

 private:
  std::vector<std::unique_ptr<TEntityValue>> _values;
  std::map<std::string, TEntityValue*> _byName;
};

// ---------------------------------------------------------------------------
// Anchors and roles

class TAnchorRoleFactory;

class TAnchorRole : public TObject {
 public:
  explicit TAnchorRole(TAnchorRoleFactory* Factory) : Factory(Factory) {}
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void LoadFromXML(const TXMLNode*) {}
  virtual void ResolveReferences(TEntityHandler*) {}
  virtual void EntityAdded(TEntity*) {}
  virtual void EntityRemoved(TEntity*) {}
  virtual void GetPositionAndNormal(TVector3f& Position, TVector3f& Normal) = 0;
  virtual void PositionChanged(const TVector3f&) {}
  virtual void Constrain(TVector3f&, TVector3f&) {}
  virtual void SaveState(TStream*) const {}
  virtual void LoadState(TStream*) {}

  TAnchorRoleFactory* Factory;
};

class TAnchorRole_Point : public TAnchorRole {
 public:
  using TAnchorRole::TAnchorRole;
  void SaveToXML(TXMLNode* Node) const override;
  void LoadFromXML(const TXMLNode* Node) override;
  void GetPositionAndNormal(TVector3f&, TVector3f&) override {}
  void PositionChanged(const TVector3f& Position) override { AtPlatform = Position[2] < 1e-4f; }
  void Constrain(TVector3f& Position, TVector3f&) override {
    if (AtPlatform) Position[2] = 0;
  }
  void SaveState(TStream* Stream) const override;
  void LoadState(TStream* Stream) override;

  bool AtPlatform = false;
};

class TAnchorRole_Free : public TAnchorRole {
 public:
  using TAnchorRole::TAnchorRole;
  void GetPositionAndNormal(TVector3f&, TVector3f&) override {}
};

class TAnchorRoleFactory : public TObject {
 public:
  virtual std::unique_ptr<TAnchorRole> CreateRole() = 0;
  virtual bool DependsOnEntity() const { return false; }
  virtual std::int32_t RoleId() const = 0;
};

class TAnchorRoleFactory_Point : public TAnchorRoleFactory {
 public:
  std::unique_ptr<TAnchorRole> CreateRole() override { return std::make_unique<TAnchorRole_Point>(this); }
  std::int32_t RoleId() const override { return ANCHOR_ROLE_POINT; }
};

class TAnchorRoleFactory_Free : public TAnchorRoleFactory {
 public:
  std::unique_ptr<TAnchorRole> CreateRole() override { return std::make_unique<TAnchorRole_Free>(this); }
  std::int32_t RoleId() const override { return ANCHOR_ROLE_FREE; }
};

class TAnchor : public TObject {
 public:
  // Id -1 asks for a new one; a stored id raises the handler's counter.
  TAnchor(TEntityHandler* Handler, std::int32_t Id);
  ~TAnchor() override;
  TAnchor(const TAnchor&) = delete;
  TAnchor& operator=(const TAnchor&) = delete;

  virtual void Resolve();
  virtual void PositionChanged();
  virtual void Constrain();
  void SetRole(std::unique_ptr<TAnchorRole> NewRole) { Role = std::move(NewRole); }
  std::int32_t EntityCount() const { return static_cast<std::int32_t>(Entities.size()); }
  TEntity* GetEntity(std::int32_t Index) const;
  void AddEntity(TEntity* Entity);
  // Every occurrence.
  void RemoveEntity(TEntity* Entity);
  void ApplyRole();
  void SaveToXML(TXMLNode* Node) const;
  void LoadFromXML(const TXMLNode* Node);

  TEntityHandler* Handler;
  std::unique_ptr<TAnchorRole> Role;
  std::int32_t Contour = 0;
  bool Moved = false;
  bool Marked = false;
  std::int32_t Id = -1;
  std::vector<TEntity*> Entities;
  bool OuterContour = true;
  TVector3f Normal = {0, 0, 0};
  TVector3f Position = {0, 0, 0};
};

// ---------------------------------------------------------------------------
// Entities and their factories

class T3DEditorAdapter : public TObject {
 public:
  virtual void SetTarget(TObject* NewTarget) { Target = NewTarget; }
  virtual void Update() = 0;

  bool Active = false;
  TObject* Target = nullptr;
};

class TEntity : public TObject {
 public:
  TEntity(TEntityHandler* Handler, std::int32_t Id);
  ~TEntity() override;
  TEntity(const TEntity&) = delete;
  TEntity& operator=(const TEntity&) = delete;

  virtual void Transform(const TMMatrix&) {}
  virtual void Invalidate() { Dirty = true; }
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void LoadFromXML(const TXMLNode* Node);
  virtual void SetCluster(const TCluster* Source);
  virtual void CopyAnchorsFrom(const TEntity* Source);
  virtual void AssignValues(const TEntityValues& Source);
  // With AutoPlace, where the anchor adds the least path length; else at
  // Index (-1: the end).
  virtual void AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index);
  virtual void RemoveAnchor(TAnchor* Anchor);
  virtual void CreateMesh(TQGM_VirtualMesh* Mesh, TGenericRecordBuffer* Points, ISupportContext* Context,
                          void* Parameter, const std::function<void(std::int32_t)>& Callback) = 0;
  virtual void ValueChanged(TEntityValue*) {}
  virtual bool IsOpen() const = 0;
  virtual void AddFootprint(TQGS_Slice*) {}
  virtual std::int32_t EntityType() const = 0;

  std::int32_t AnchorCount() const { return static_cast<std::int32_t>(Anchors.size()); }
  TAnchor* GetAnchor(std::int32_t Index) const;
  void SetFactory(TEntityFactory* NewFactory);
  std::int32_t EditorAdapterCount() const { return static_cast<std::int32_t>(EditorAdapters.size()); }
  T3DEditorAdapter* GetEditorAdapter(std::int32_t Index) const;
  void AnchorBox(TVector3f& Minimum, TVector3f& Maximum) const;
  // Default angled point: the middle of the entity's box, or half way down
  // below the anchors' middle while the box is empty.
  TVector3f DefaultAngledPoint() const;
  // Writes the two support-information bytes of faces First..Last (the mesh
  // must carry support information).
  static void MarkSupportFaces(TQGM_VirtualMesh* Mesh, std::uint8_t Byte0, std::uint8_t Byte1, std::int32_t First,
                               std::int32_t Last);

  std::int32_t FaceGroup = -1;
  TEntityFactory* Factory = nullptr;
  TEntityHandler* Handler;
  std::int32_t Id = -1;
  std::int32_t Index = 0;
  std::vector<TAnchor*> Anchors;
  bool Building = false;
  bool Dirty = true;
  TOutbox Outbox;
  TEntityValues Values;
  std::vector<std::unique_ptr<T3DEditorAdapter>> EditorAdapters;
  std::unique_ptr<TCluster> Cluster;
};

class TEntityFactory : public TObject {
 public:
  TEntityFactory() = default;
  virtual void DefineProperties() {}
  virtual TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) = 0;
  virtual TEntity* Duplicate(const TEntity* Source, TEntityHandler* Handler);
  virtual void PropertyChanged(TEntityValues*, TEntityValue*, bool& Refresh) { Refresh = false; }
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void LoadFromXML(const TXMLNode* Node);
  virtual void MergeVisibility(const TXMLNode* Node);
  virtual void ApplyText(const std::string& Text);
  virtual void SecondText(const std::string&) {}
  virtual void Refresh() {}
  virtual void CreatePreviewModels() {}
  virtual void UpdatePreview(const TVector3f&, const TVector3f&, bool) {}
  virtual void SaveValuesToStream(TStream* Stream, const TEntity* Entity) const;
  virtual void LoadValuesFromStream(TStream* Stream, TEntity* Entity) const;
  virtual std::int32_t EntityType() const = 0;

  void InitEntity(TEntity* Entity);
  void CreateValues(TEntity* Entity);
  TEntityProperty* FindProperty(const std::string& Name) const;
  TEntityProperty_Integer* FindIntegerProperty(const std::string& Name) const;
  TEntityProperty_Double* FindDoubleProperty(const std::string& Name) const;
  TEntityProperty_Combobox* FindComboboxProperty(const std::string& Name) const;
  TEntityProperty_Vector* FindVectorProperty(const std::string& Name) const;
  std::int32_t PropertyCount() const { return static_cast<std::int32_t>(_properties.size()); }
  TEntityProperty* GetProperty(std::int32_t Index) const;

  TEntityProperty_Integer* AddIntegerProperty(const std::string& Name, const std::string& CaptionKey,
                                              const std::string& UnitKey, std::int32_t Min, std::int32_t Max,
                                              std::int32_t Default, TEntityProperty_Group* Group = nullptr);
  TEntityProperty_Double* AddDoubleProperty(const std::string& Name, const std::string& CaptionKey,
                                            const std::string& UnitKey);
  TEntityProperty_Double* AddLengthProperty(const std::string& Name, const std::string& CaptionKey, double Min,
                                            double Max, double Default, TEntityProperty_Group* Group = nullptr);
  TEntityProperty_Double* AddAngleProperty(const std::string& Name, const std::string& CaptionKey, double Min,
                                           double Max, double Default, TEntityProperty_Group* Group = nullptr);
  TEntityProperty_Combobox* AddComboboxProperty(const std::string& Name, const std::string& CaptionKey);
  TEntityProperty_Group* AddGroupProperty(const std::string& Name, const std::string& CaptionKey);
  TEntityProperty_Vector* AddVectorProperty(const std::string& Name, const std::string& CaptionKey);

  bool Configured = false;
  std::string CaptionKey;
  std::int32_t IntegerCount = 0;
  std::int32_t DoubleCount = 0;
  std::int32_t VectorCount = 0;

 private:
  template <typename TKind>
  TKind* AddProperty(const std::string& Name, const std::string& CaptionKey, TEntityProperty_Group* Group);

  std::vector<std::unique_ptr<TEntityProperty>> _properties;
  std::map<std::string, TEntityProperty*> _byName;
};

class TEntityFactory_None : public TEntityFactory {
 public:
  TEntity* CreateEntity(TEntityHandler*, std::int32_t) override { return nullptr; }
  std::int32_t EntityType() const override { return ENTITY_TYPE_NONE; }
};

// One registrable factory kind: its entity type and how to make it.
struct TEntityFactoryClassEntry {
  std::int32_t EntityType;
  std::function<std::unique_ptr<TEntityFactory>()> Create;
};

// ---------------------------------------------------------------------------
// The store

class TEntityHandler : public TObject {
 public:
  TEntityHandler() = default;
  ~TEntityHandler() override;
  TEntityHandler(const TEntityHandler&) = delete;
  TEntityHandler& operator=(const TEntityHandler&) = delete;

  // Takes ownership; the anchor must belong to this handler (assertion).
  void AddAnchor(TAnchor* Anchor);
  void RemoveAnchor(TAnchor* Anchor);
  std::int32_t AnchorCount() const { return static_cast<std::int32_t>(_anchors.size()); }
  TAnchor* GetAnchor(std::int32_t Index) const;
  TAnchor* FindAnchor(std::int32_t Id, bool RaiseIfMissing) const;
  // Takes ownership; an entity whose id is taken is not registered and stays
  // the caller's (false).
  bool AddEntity(TEntity* Entity);
  void RemoveEntity(TEntity* Entity);
  std::int32_t EntityCount() const { return static_cast<std::int32_t>(_entities.size()); }
  TEntity* GetEntity(std::int32_t Index) const;
  TEntity* FindEntity(std::int32_t Id, bool RaiseIfMissing) const;

  void RegisterAnchorRoleFactory(std::unique_ptr<TAnchorRoleFactory> Factory);
  TAnchorRoleFactory* FindAnchorRoleFactory(std::int32_t RoleId) const;
  void RegisterEntityFactory(const TEntityFactoryClassEntry& Entry);
  TEntityFactory* FindEntityFactory(std::int32_t Type) const;

  void AssignAnchorId(std::int32_t& Id);
  void AssignEntityId(std::int32_t& Id, std::int32_t& Index);

  void SaveToXML(TXMLNode* Root) const;
  void LoadFromXML(const TXMLNode* Root);
  // Applies a "factory_settings" node: its first "factory_set" (or the node
  // itself), one element per kind by "id" or "entity_type". Unregistered
  // kinds are skipped; a configured kind only gains visibility unless Full.
  void LoadFactorySettings(const TXMLNode* Node, bool Full);
  // Positions by M, normals by its nearest rotation, roles applied (twice
  // for anchors a role moved), then every entity's own transform.
  void Transform(const TMMatrix& M);

  TMMatrix Matrix;
  std::recursive_mutex StoreLock;

 private:
  std::vector<std::unique_ptr<TEntity>> _entities;
  std::map<std::int32_t, TEntity*> _entityById;
  std::vector<std::unique_ptr<TAnchor>> _anchors;
  std::map<std::int32_t, TAnchor*> _anchorById;
  std::int32_t _nextId = 1024;
  std::int32_t _nextIndex = 1;
  std::map<std::int32_t, std::unique_ptr<TAnchorRoleFactory>> _roleFactories;
  std::vector<TEntityFactoryClassEntry> _classes;
  std::vector<std::unique_ptr<TEntityFactory>> _factories;
  std::map<std::int32_t, TEntityFactory*> _factoryByType;
  std::recursive_mutex _idLock;
};

// The value of a number attribute or of a child element of that name.
bool SupportReadInt(const TXMLNode* Node, const std::string& Name, std::int32_t& Value);
bool SupportReadFloat(const TXMLNode* Node, const std::string& Name, double& Value);
bool SupportReadVector(const TXMLNode* Node, const std::string& Name, TVector3f& Value);

// Scripted support actions: the script handler (action classes by action id
// and the option-enabling table of the default configuration), the action
// base TSupportAction with its options, stored XML form and the services
// through which an action files anchors and entities, and the option kinds
// (integer, double, text, vector, choice, group).
// Options mirror the visible properties of the action's entity kind
// (BuildOptions) or are defined by the action itself (CreateOptions); the
// latter are offered when the configuration enables them.
// Stored form: attribute "supportaction_id", one "supportoption" per option
// ("id", "visible", "value") and "face_group_ids" ("4, 9").
// Errors: duplicate option ids and misuse fail assertions naming
// Unit_Support_ScriptHandler (AddDoubleOption raises "Duplicate support
// action option: <id>"); a "value" or "visible" that is no number raises the
// conversion error.
// Threads: RegisterEntity, RecordReplay and CreateAnchor take the store's
// StoreLock and may run on several pool threads at once; everything else
// belongs to the holder's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_Support_Entity.h"
#include "Unit_XmlNode.h"

class ISupportGenerator;
class TActionReplay;
class TSupportAction;
class TSupportActionOwner;
class TSupportScriptHandler;

enum : std::int32_t {
  SUPPORT_ACTION_AREA = 0,
  SUPPORT_ACTION_EDGE = 1,
  SUPPORT_ACTION_BARAREA = 2,
  SUPPORT_ACTION_DOM = 3,
  SUPPORT_ACTION_POLYLINEAREA = 4,
  SUPPORT_ACTION_POLYLINEFORVOLUME = 5,
  SUPPORT_ACTION_POLYLINESKELETON = 6,
  SUPPORT_ACTION_POLYLINECONTOUR = 7,
  SUPPORT_ACTION_BARGRAPH = 8,
  SUPPORT_ACTION_DELETE = 9,
  SUPPORT_ACTION_BASEPLATE = 10,
  SUPPORT_ACTION_ADAPTIVELATTICE = 11,
};

// ---------------------------------------------------------------------------
// Options

class TSupportActionOption : public TObject {
 public:
  // Visible, and the linked value's Enabled when one is linked.
  virtual bool IsVisible() const;
  virtual void LoadFromXML(const TXMLNode* Node);
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void Assign(const TSupportActionOption& Other);
  virtual void ApplyToValue() {}

  std::string CaptionKey;
  bool Enabled = false;
  TEntityValue* LinkedValue = nullptr;
  std::string Kind;
  std::string Id;
  bool InGroup = false;
  std::uint8_t OwnerFlag = 0;
  bool Visible = true;
  TEntityProperty* Property = nullptr;
};

class TSupportActionOption_Integer : public TSupportActionOption {
 public:
  void LoadFromXML(const TXMLNode* Node) override;
  void SaveToXML(TXMLNode* Node) const override;
  void Assign(const TSupportActionOption& Other) override;
  void ApplyToValue() override;
  // Below Minimum becomes Minimum, then above Maximum becomes Maximum.
  void SetValue(std::int32_t V);

  std::int32_t Maximum = 0;
  std::int32_t Minimum = 0;
  std::string UnitKey;
  std::int32_t Value = 0;
};

class TSupportActionOption_Double : public TSupportActionOption {
 public:
  void LoadFromXML(const TXMLNode* Node) override;
  void SaveToXML(TXMLNode* Node) const override;
  void Assign(const TSupportActionOption& Other) override;
  void ApplyToValue() override;
  void SetValue(double V);

  // Power of the length unit: 0 plain numbers and angles, 1 lengths, 2 areas.
  std::int32_t Dimension = 0;
  double Maximum = 0;
  double Minimum = 0;
  std::string UnitKey;
  double Value = 0;
};

class TSupportActionOption_String : public TSupportActionOption {
 public:
  void LoadFromXML(const TXMLNode* Node) override;
  void SaveToXML(TXMLNode* Node) const override;
  void Assign(const TSupportActionOption& Other) override;

  std::string Value;
};

class TSupportActionOption_Vector : public TSupportActionOption {
 public:
  void LoadFromXML(const TXMLNode* Node) override;
  void SaveToXML(TXMLNode* Node) const override;
  void Assign(const TSupportActionOption& Other) override;
  void ApplyToValue() override;

  std::string UnitKey;
  TVector3f Value = {0, 0, 0};
};

class TSupportActionOption_Combo : public TSupportActionOption {
 public:
  void LoadFromXML(const TXMLNode* Node) override;
  void SaveToXML(TXMLNode* Node) const override;
  void Assign(const TSupportActionOption& Other) override;
  void ApplyToValue() override;
  // The full item index of Index (through the linked property when there is one).
  std::int32_t ItemIndex() const;

  // Position among the offered items.
  std::int32_t Index = 0;
  std::vector<std::string> Items;
};

class TSupportActionOption_Group : public TSupportActionOption {
 public:
  bool IsVisible() const override { return EnabledMemberCount() > 0; }
  // The action's options named by the linked group property's members.
  void AddMembers(TSupportAction* Action);
  void AddMember(TSupportActionOption* Member);
  std::int32_t EnabledMemberCount() const;

  std::vector<TSupportActionOption*> Members;
};

// ---------------------------------------------------------------------------
// The owner of actions (kept by the holder of a generator)

class TSupportActionOwner {
 public:
  std::vector<TSupportAction*> Actions;
  std::int32_t RunningNumber = 0;
  TSupportScriptHandler* ScriptHandler = nullptr;
  TEntityHandler* EntityHandler = nullptr;
  std::uint8_t Flag = 0;
};

// ---------------------------------------------------------------------------
// Actions

class TSupportAction : public TObject {
 public:
  TSupportAction() = default;
  ~TSupportAction() override;
  TSupportAction(const TSupportAction&) = delete;
  TSupportAction& operator=(const TSupportAction&) = delete;

  // The two-step construction of every action: options, then registration
  // with the owner (may be null).
  template <typename TKind>
  static std::unique_ptr<TKind> CreateAction(TSupportActionOwner* Owner) {
    auto A = std::make_unique<TKind>();
    A->Init(Owner);
    return A;
  }
  void Init(TSupportActionOwner* Owner);

  virtual void CreateOptions();
  virtual void Execute() = 0;
  virtual void LoadFromXML(const TXMLNode* Node);
  virtual void SaveToXML(TXMLNode* Node) const;
  virtual void SetFaceMarks(const std::vector<std::int32_t>&) {}
  virtual std::int32_t GetActionID() const = 0;
  virtual std::int32_t GetEntityType() const = 0;
  virtual std::string GetTitleKey() const = 0;

  void Register(TSupportActionOwner* Owner);
  // Called by an owner that goes before its actions.
  void DetachOwner() { _owner = nullptr; }
  void SetOwnerFlag(std::uint8_t Flag);
  // Nothing for null or the current factory; else the property options are
  // replaced by BuildOptions.
  void SetFactory(TEntityFactory* NewFactory);
  void BuildOptions();

  TSupportActionOption_Double* AddDoubleOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption_Integer* AddIntegerOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption_Combo* AddComboOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption_Group* AddGroupOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption_Vector* AddVectorOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption_String* AddStringOption(const std::string& Id, const std::string& CaptionKey);
  TSupportActionOption* FindOption(const std::string& Id) const;
  TSupportActionOption_Integer* GetIntegerOption(const std::string& Id) const;
  TSupportActionOption_Double* GetDoubleOption(const std::string& Id) const;
  TSupportActionOption_Combo* GetComboOption(const std::string& Id) const;
  TSupportActionOption_String* GetStringOption(const std::string& Id) const;
  std::int32_t OptionCount() const { return static_cast<std::int32_t>(_options.size()); }
  TSupportActionOption* GetOption(std::int32_t Index) const;

  // Adds the entity to the store under StoreLock and gives it the action's values.
  bool RegisterEntity(TEntity* Entity);
  // Files the entity (current record / its cluster record, else free) and its
  // model-buffer entry under StoreLock, then builds its mesh.
  void RecordReplay(TEntity* Entity, const TCluster* Cluster, void* Parameter,
                    const std::function<void(std::int32_t)>& Callback);
  // A new anchor with the role of RoleId, added to the store under StoreLock.
  TAnchor* CreateAnchor(const TVector3f& Position, const TVector3f& Normal, std::int32_t RoleId);

  std::unique_ptr<TEntityValues> Values = std::make_unique<TEntityValues>();
  std::vector<std::int32_t> FaceGroups;
  TSupportScriptHandler* ScriptHandler = nullptr;
  TEntityHandler* EntityHandler = nullptr;
  std::int32_t Number = 0;
  std::int32_t Position = 0;
  std::uint8_t OwnerFlag = 0;
  TEntityFactory* Factory = nullptr;
  ISupportGenerator* Context = nullptr;
  std::vector<TAnchor*> CreatedAnchors;
  TActionReplay* CurrentReplay = nullptr;

 private:
  template <typename TKind>
  TKind* AddOption(const std::string& Id, const std::string& CaptionKey);
  void RemoveOption(TSupportActionOption* Option);

  std::vector<std::unique_ptr<TSupportActionOption>> _options;
  std::map<std::string, TSupportActionOption*> _byId;
  TSupportActionOwner* _owner = nullptr;
};

// One registrable action class.
struct TSupportActionClassEntry {
  std::int32_t ActionId;
  std::function<std::unique_ptr<TSupportAction>(TSupportActionOwner*)> Create;
};

// ---------------------------------------------------------------------------
// The script handler

class TSupportScriptHandler : public TObject {
 public:
  explicit TSupportScriptHandler(TEntityHandler* Store) : EntityHandler(Store) {}

  void RegisterActionClass(const TSupportActionClassEntry& Entry);
  const TSupportActionClassEntry* FindActionClass(std::int32_t ActionId) const;
  std::int32_t ActionClassCount() const { return static_cast<std::int32_t>(_classes.size()); }
  // Fills the option-enabling table from a "script_config" node; a later
  // "0" never withdraws an earlier "1".
  void LoadConfiguration(const TXMLNode* Node);
  // The table holds exactly 1 under "supportaction_<action>_<option>".
  bool IsOptionEnabled(std::int32_t ActionId, const std::string& OptionId) const;

  TEntityHandler* EntityHandler;
  std::map<std::string, std::int32_t> OptionTable;

 private:
  std::vector<std::unique_ptr<TSupportActionClassEntry>> _classes;
  std::map<std::int32_t, TSupportActionClassEntry*> _byId;
};

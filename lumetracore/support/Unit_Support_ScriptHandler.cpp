/*
 * Implements the options of a support action, the action itself and the registry that makes
 * actions and knows which options are enabled. Init creates the fixed options and registers the
 * action with its owner; registering looks up the entity factory, whose properties become both a
 * set of values and the options that edit them. Loading an option writes through to its linked
 * value, and RegisterEntity hands the whole set to a new entity. RecordReplay then files that
 * entity and starts its build. The table filled by LoadConfiguration has to be complete before
 * actions register, because they read it only at that moment.
 */
#include "Unit_Support_ScriptHandler.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_Exceptions.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Replay.h"

namespace {
constexpr const char* kModule = "Unit_Support_ScriptHandler";

std::string Lower(std::string Text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return std::tolower(c); });
  return Text;
}

// "value" as decimal integer, float or vector text; false when absent.
bool ReadValueText(const TXMLNode* Node, std::string& Text) {
  // Text is left untouched when the attribute is absent; the string option relies on this to keep
  // its value.
  if (!Node->HasAttribute("value")) return false;
  Text = Node->GetAttribute("value");
  return true;
}

std::string Trim(const std::string& Text) {
  const auto b = Text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = Text.find_last_not_of(" \t\r\n");
  return Text.substr(b, e - b + 1);
}

// A decimal integer with nothing else in the text.
bool ParseInt(const std::string& Text, std::int32_t& Value) {
  // Conversion errors become a false result, and Value then keeps what it held.
  try {
    Value = StrToInt(Trim(Text));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Options

bool TSupportActionOption::IsVisible() const { return Visible && (LinkedValue == nullptr || LinkedValue->Enabled); }

void TSupportActionOption::LoadFromXML(const TXMLNode* Node) {
  // An absent attribute means visible; a number other than 1 hides the option.
  Visible = !Node->HasAttribute("visible") || Node->GetAttributeInt("visible") == 1;
}

void TSupportActionOption::SaveToXML(TXMLNode* Node) const {
  Node->SetAttribute("id", Id);
  Node->SetAttribute("visible", Visible ? "1" : "0");
}

// Copies the effective visibility, so a disabled linked value on the other side arrives here as a
// hidden option. Property and LinkedValue are not copied: this option stays tied to its own
// action's values.
void TSupportActionOption::Assign(const TSupportActionOption& Other) {
  CaptionKey = Other.CaptionKey;
  Enabled = Other.Enabled;
  Kind = Other.Kind;
  Id = Other.Id;
  InGroup = Other.InGroup;
  OwnerFlag = Other.OwnerFlag;
  Visible = Other.IsVisible();
}

// Limits V to the range, so 15 with a maximum of 10 becomes 10. The linked value is not touched;
// that takes a call of ApplyToValue.
void TSupportActionOption_Integer::SetValue(std::int32_t V) {
  if (V < Minimum) V = Minimum;
  if (V > Maximum) V = Maximum;
  Value = V;
}

void TSupportActionOption_Integer::LoadFromXML(const TXMLNode* Node) {
  TSupportActionOption::LoadFromXML(Node);
  std::string Text;
  if (ReadValueText(Node, Text)) Value = StrToInt(Text);
  // Runs even without a stored value, which brings the linked value in line with the option.
  ApplyToValue();
}

void TSupportActionOption_Integer::SaveToXML(TXMLNode* Node) const {
  TSupportActionOption::SaveToXML(Node);
  Node->SetAttributeInt("value", Value);
}

void TSupportActionOption_Integer::Assign(const TSupportActionOption& Other) {
  TSupportActionOption::Assign(Other);
  // An option of another kind passes on only the common fields copied above.
  if (const auto* O = dynamic_cast<const TSupportActionOption_Integer*>(&Other)) {
    Maximum = O->Maximum;
    Minimum = O->Minimum;
    UnitKey = O->UnitKey;
    Value = O->Value;
  }
}

void TSupportActionOption_Integer::ApplyToValue() {
  // The cast gives null for an unlinked option as well as for a value of another kind, and both
  // cases do nothing.
  if (auto* V = dynamic_cast<TEntityValue_Integer*>(LinkedValue)) V->SetValue(Value);
}

void TSupportActionOption_Double::SetValue(double V) {
  if (V < Minimum) V = Minimum;
  if (V > Maximum) V = Maximum;
  Value = V;
}

void TSupportActionOption_Double::LoadFromXML(const TXMLNode* Node) {
  TSupportActionOption::LoadFromXML(Node);
  std::string Text;
  if (ReadValueText(Node, Text)) Value = StrToFloat(Text);
  ApplyToValue();
}

void TSupportActionOption_Double::SaveToXML(TXMLNode* Node) const {
  TSupportActionOption::SaveToXML(Node);
  Node->SetAttribute("value", FloatToStr(Value));
}

void TSupportActionOption_Double::Assign(const TSupportActionOption& Other) {
  TSupportActionOption::Assign(Other);
  if (const auto* O = dynamic_cast<const TSupportActionOption_Double*>(&Other)) {
    Dimension = O->Dimension;
    Maximum = O->Maximum;
    Minimum = O->Minimum;
    UnitKey = O->UnitKey;
    Value = O->Value;
  }
}

void TSupportActionOption_Double::ApplyToValue() {
  if (auto* V = dynamic_cast<TEntityValue_Double*>(LinkedValue)) V->SetValue(Value);
}

void TSupportActionOption_String::LoadFromXML(const TXMLNode* Node) {
  TSupportActionOption::LoadFromXML(Node);
  // There is no value to pass on here: BuildOptions creates neither values nor options of the
  // string kind.
  ReadValueText(Node, Value);
}

void TSupportActionOption_String::SaveToXML(TXMLNode* Node) const {
  TSupportActionOption::SaveToXML(Node);
  Node->SetAttribute("value", Value);
}

void TSupportActionOption_String::Assign(const TSupportActionOption& Other) {
  TSupportActionOption::Assign(Other);
  if (const auto* O = dynamic_cast<const TSupportActionOption_String*>(&Other)) Value = O->Value;
}

void TSupportActionOption_Vector::LoadFromXML(const TXMLNode* Node) {
  TSupportActionOption::LoadFromXML(Node);
  if (Node->HasAttribute("value")) Node->GetAttributeVector("value", Value[0], Value[1], Value[2]);
  ApplyToValue();
}

void TSupportActionOption_Vector::SaveToXML(TXMLNode* Node) const {
  TSupportActionOption::SaveToXML(Node);
  Node->SetAttributeVector("value", Value[0], Value[1], Value[2]);
}

void TSupportActionOption_Vector::Assign(const TSupportActionOption& Other) {
  TSupportActionOption::Assign(Other);
  if (const auto* O = dynamic_cast<const TSupportActionOption_Vector*>(&Other)) {
    UnitKey = O->UnitKey;
    Value = O->Value;
  }
}

void TSupportActionOption_Vector::ApplyToValue() {
  if (auto* V = dynamic_cast<TEntityValue_Vector*>(LinkedValue)) V->SetValue(Value);
}

// Index counts visible items only, while values and documents use the position in the property's
// full list. With items A, B, C and B hidden, Index 1 means C and the result is 2. Without a combo
// box property the two numberings are the same.
std::int32_t TSupportActionOption_Combo::ItemIndex() const {
  if (const auto* P = dynamic_cast<const TEntityProperty_Combobox*>(Property)) return P->VisibleToIndex(Index);
  return Index;
}

void TSupportActionOption_Combo::LoadFromXML(const TXMLNode* Node) {
  TSupportActionOption::LoadFromXML(Node);
  std::string Text;
  // Without "value" the option and its linked value stay as they are.
  if (!ReadValueText(Node, Text)) return;
  const std::int32_t Stored = StrToInt(Text);
  const auto* P = dynamic_cast<const TEntityProperty_Combobox*>(Property);
  // The reverse of ItemIndex: with B hidden out of A, B, C, a stored 2 selects visible entry 1.
  // The linked value takes the stored number as it is.
  Index = P != nullptr ? P->IndexToVisible(Stored) : Stored;
  if (auto* V = dynamic_cast<TEntityValue_Combobox*>(LinkedValue)) V->SetValue(Stored);
}

void TSupportActionOption_Combo::SaveToXML(TXMLNode* Node) const {
  TSupportActionOption::SaveToXML(Node);
  Node->SetAttributeInt("value", ItemIndex());
}

void TSupportActionOption_Combo::Assign(const TSupportActionOption& Other) {
  TSupportActionOption::Assign(Other);
  if (const auto* O = dynamic_cast<const TSupportActionOption_Combo*>(&Other)) {
    Index = O->Index;
    Items = O->Items;
  }
}

void TSupportActionOption_Combo::ApplyToValue() {
  if (auto* V = dynamic_cast<TEntityValue_Combobox*>(LinkedValue)) V->SetValue(ItemIndex());
}

void TSupportActionOption_Group::AddMembers(TSupportAction* Action) {
  const auto* G = dynamic_cast<const TEntityProperty_Group*>(Property);
  LUM_ASSERT(G != nullptr, kModule);
  // Members are matched by name, and one without an option, such as a hidden property, is passed
  // over. The options of the members must exist before this runs.
  for (TEntityProperty* M : G->Members)
    if (TSupportActionOption* O = Action->FindOption(M->Name)) AddMember(O);
}

void TSupportActionOption_Group::AddMember(TSupportActionOption* Member) {
  LUM_ASSERT(Member != nullptr, kModule);
  Member->InGroup = true;
  Members.push_back(Member);
}

// A nested group counts as one when anything in it is enabled, however many members it has. Two
// enabled options and a subgroup with three give 3, not 5.
std::int32_t TSupportActionOption_Group::EnabledMemberCount() const {
  std::int32_t Count = 0;
  for (const TSupportActionOption* M : Members) {
    if (const auto* G = dynamic_cast<const TSupportActionOption_Group*>(M)) {
      Count += G->EnabledMemberCount() > 0 ? 1 : 0;
    } else {
      Count += M->Enabled && M->IsVisible() ? 1 : 0;
    }
  }
  return Count;
}

// ---------------------------------------------------------------------------
// Actions

TSupportAction::~TSupportAction() {
  if (_owner != nullptr) {
    auto& L = _owner->Actions;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
}

void TSupportAction::Init(TSupportActionOwner* Owner) {
  // Options come first because Register sets the owner flag and the enabled state on those that
  // exist by then.
  CreateOptions();
  if (Owner != nullptr) Register(Owner);
}

void TSupportAction::CreateOptions() {
  AddStringOption("action_description", "GRIPSUPPORT_SCRIPT_ACTION_DESCRIPTION")->Kind = "option_text";
}

// An action can be registered once. Position is its place in the list at this moment, while Number
// comes from a running counter that does not go back when actions leave the list.
void TSupportAction::Register(TSupportActionOwner* Owner) {
  LUM_ASSERT(Owner != nullptr && _owner == nullptr, kModule);
  _owner = Owner;
  Position = static_cast<std::int32_t>(Owner->Actions.size());
  Number = Owner->RunningNumber++;
  Owner->Actions.push_back(this);
  ScriptHandler = Owner->ScriptHandler;
  EntityHandler = Owner->EntityHandler;
  SetOwnerFlag(Owner->Flag);
  // The factory is set before the loop below, so the options built from its properties get their
  // enabled state too.
  if (EntityHandler != nullptr) SetFactory(EntityHandler->FindEntityFactory(GetEntityType()));
  for (const auto& O : _options) {
    // Options made from a property follow that property's visibility; the others are looked up in
    // the configuration table by action and option id.
    if (O->Property != nullptr) {
      O->Enabled = O->Property->Visible;
    } else {
      O->Enabled = ScriptHandler != nullptr && ScriptHandler->IsOptionEnabled(GetActionID(), O->Id);
    }
  }
}

void TSupportAction::SetOwnerFlag(std::uint8_t Flag) {
  OwnerFlag = Flag;
  for (const auto& O : _options) O->OwnerFlag = Flag;
}

// A null or unchanged factory leaves the options and their values as they are. Otherwise the
// options made from properties are replaced, and those added by hand stay.
void TSupportAction::SetFactory(TEntityFactory* NewFactory) {
  if (NewFactory == nullptr || NewFactory == Factory) return;
  Factory = NewFactory;
  // Goes from the back because RemoveOption shrinks the vector being walked.
  for (auto i = static_cast<std::int32_t>(_options.size()) - 1; i >= 0; --i)
    if (_options[static_cast<std::size_t>(i)]->Property != nullptr) RemoveOption(_options[static_cast<std::size_t>(i)].get());
  BuildOptions();
}

// Clears the map entry and the groups' pointers before the option itself is destroyed, so nothing
// in the action still refers to it. Option must belong to this action, and the pointer is dead
// afterwards.
void TSupportAction::RemoveOption(TSupportActionOption* Option) {
  _byId.erase(Option->Id);
  for (const auto& O : _options)
    if (auto* G = dynamic_cast<TSupportActionOption_Group*>(O.get()))
      G->Members.erase(std::remove(G->Members.begin(), G->Members.end(), Option), G->Members.end());
  _options.erase(std::find_if(_options.begin(), _options.end(), [Option](const auto& O) { return O.get() == Option; }));
}

void TSupportAction::BuildOptions() {
  LUM_ASSERT(Factory != nullptr, kModule);
  // The values live in a throw-away entity that the factory fills; they move
  // into the action's own set.
  auto NewValues = std::make_unique<TEntityValues>();
  // Hidden properties get a value too, so their defaults still reach the entity through
  // RegisterEntity.
  for (std::int32_t i = 0; i < Factory->PropertyCount(); ++i) {
    TEntityProperty* P = Factory->GetProperty(i);
    std::unique_ptr<TEntityValue> V;
    if (auto* I = dynamic_cast<TEntityProperty_Integer*>(P)) {
      V = std::make_unique<TEntityValue_Integer>(I);
    } else if (auto* D = dynamic_cast<TEntityProperty_Double*>(P)) {
      V = std::make_unique<TEntityValue_Double>(D);
    } else if (auto* C = dynamic_cast<TEntityProperty_Combobox*>(P)) {
      V = std::make_unique<TEntityValue_Combobox>(C);
    } else if (auto* Vec = dynamic_cast<TEntityProperty_Vector*>(P)) {
      V = std::make_unique<TEntityValue_Vector>(Vec);
    }
    // Groups, like other kinds not handled above, carry no value.
    if (V == nullptr) continue;
    V->ResetToDefault();
    NewValues->Add(std::move(V));
  }
  // This frees the old set. SetFactory has by then removed the options whose LinkedValue pointed
  // into it.
  Values = std::move(NewValues);

  for (std::int32_t i = 0; i < Factory->PropertyCount(); ++i) {
    TEntityProperty* P = Factory->GetProperty(i);
    if (!P->Visible) continue;
    TSupportActionOption* O = nullptr;
    if (auto* I = dynamic_cast<TEntityProperty_Integer*>(P)) {
      auto* Opt = AddIntegerOption(P->Name, P->CaptionKey);
      Opt->Minimum = I->Minimum;
      Opt->Maximum = I->Maximum;
      Opt->UnitKey = I->UnitKey;
      // The limits have to be in place first, since SetValue holds the default within them.
      Opt->SetValue(I->Default);
      O = Opt;
    } else if (auto* D = dynamic_cast<TEntityProperty_Double*>(P)) {
      auto* Opt = AddDoubleOption(P->Name, P->CaptionKey);
      Opt->Minimum = D->Minimum;
      Opt->Maximum = D->Maximum;
      Opt->UnitKey = D->UnitKey;
      Opt->SetValue(D->Default);
      O = Opt;
    } else if (auto* C = dynamic_cast<TEntityProperty_Combobox*>(P)) {
      auto* Opt = AddComboOption(P->Name, P->CaptionKey);
      // Index uses the numbering of visible items, which matches Items because hidden entries are
      // left out of that list.
      Opt->Index = C->IndexToVisible(C->Default);
      for (std::int32_t k = 0; k < C->ItemCount(); ++k)
        if (C->IsItemVisible(k)) Opt->Items.push_back(C->Items[static_cast<std::size_t>(k)]);
      O = Opt;
    } else if (dynamic_cast<TEntityProperty_Group*>(P) != nullptr) {
      O = AddGroupOption(P->Name, P->CaptionKey);
    } else if (auto* Vec = dynamic_cast<TEntityProperty_Vector*>(P)) {
      auto* Opt = AddVectorOption(P->Name, P->CaptionKey);
      Opt->Value = Vec->Default;
      O = Opt;
    }
    if (O == nullptr) continue;
    O->Kind = P->Kind;
    O->Property = P;
    if (dynamic_cast<TEntityProperty_Group*>(P) == nullptr) O->LinkedValue = Values->Find(P->Name);
  }
  // Groups are filled in a second pass because a group may be listed before its members, whose
  // options would not be found during the first.
  for (std::int32_t i = 0; i < Factory->PropertyCount(); ++i) {
    TEntityProperty* P = Factory->GetProperty(i);
    if (dynamic_cast<TEntityProperty_Group*>(P) == nullptr) continue;
    if (auto* G = dynamic_cast<TSupportActionOption_Group*>(FindOption(P->Name))) G->AddMembers(this);
  }
}

template <typename TKind>
TKind* TSupportAction::AddOption(const std::string& Id, const std::string& CaptionKey) {
  // The id must not be in use: the map entry would be overwritten while the older option stayed in
  // the list. Each Add method checks this before calling. The action owns the option, and the
  // returned pointer holds until RemoveOption.
  auto O = std::make_unique<TKind>();
  O->Id = Id;
  O->CaptionKey = CaptionKey;
  O->OwnerFlag = OwnerFlag;
  TKind* Raw = O.get();
  _byId[Id] = Raw;
  _options.push_back(std::move(O));
  return Raw;
}

TSupportActionOption_Double* TSupportAction::AddDoubleOption(const std::string& Id, const std::string& CaptionKey) {
  // A duplicate id raises an exception here, where the other kinds use an assertion.
  if (_byId.count(Id) != 0) throw EGeneralException("Duplicate support action option: " + Id);
  return AddOption<TSupportActionOption_Double>(Id, CaptionKey);
}
TSupportActionOption_Integer* TSupportAction::AddIntegerOption(const std::string& Id, const std::string& CaptionKey) {
  LUM_ASSERT(_byId.count(Id) == 0, kModule);
  return AddOption<TSupportActionOption_Integer>(Id, CaptionKey);
}
TSupportActionOption_Combo* TSupportAction::AddComboOption(const std::string& Id, const std::string& CaptionKey) {
  LUM_ASSERT(_byId.count(Id) == 0, kModule);
  return AddOption<TSupportActionOption_Combo>(Id, CaptionKey);
}
TSupportActionOption_Group* TSupportAction::AddGroupOption(const std::string& Id, const std::string& CaptionKey) {
  LUM_ASSERT(_byId.count(Id) == 0, kModule);
  return AddOption<TSupportActionOption_Group>(Id, CaptionKey);
}
TSupportActionOption_Vector* TSupportAction::AddVectorOption(const std::string& Id, const std::string& CaptionKey) {
  LUM_ASSERT(_byId.count(Id) == 0, kModule);
  return AddOption<TSupportActionOption_Vector>(Id, CaptionKey);
}
TSupportActionOption_String* TSupportAction::AddStringOption(const std::string& Id, const std::string& CaptionKey) {
  LUM_ASSERT(_byId.count(Id) == 0, kModule);
  return AddOption<TSupportActionOption_String>(Id, CaptionKey);
}

TSupportActionOption* TSupportAction::FindOption(const std::string& Id) const {
  const auto It = _byId.find(Id);
  return It != _byId.end() ? It->second : nullptr;
}
// Like the other typed getters, gives null both for an unknown id and for an option of another
// kind.
TSupportActionOption_Integer* TSupportAction::GetIntegerOption(const std::string& Id) const {
  return dynamic_cast<TSupportActionOption_Integer*>(FindOption(Id));
}
TSupportActionOption_Double* TSupportAction::GetDoubleOption(const std::string& Id) const {
  return dynamic_cast<TSupportActionOption_Double*>(FindOption(Id));
}
TSupportActionOption_Combo* TSupportAction::GetComboOption(const std::string& Id) const {
  return dynamic_cast<TSupportActionOption_Combo*>(FindOption(Id));
}
TSupportActionOption_String* TSupportAction::GetStringOption(const std::string& Id) const {
  return dynamic_cast<TSupportActionOption_String*>(FindOption(Id));
}
TSupportActionOption* TSupportAction::GetOption(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < OptionCount(), kModule);
  return _options[static_cast<std::size_t>(Index)].get();
}

void TSupportAction::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  // Every option is written, disabled and hidden ones included.
  for (const auto& O : _options) O->SaveToXML(Node->AddChild("supportoption"));
  if (!FaceGroups.empty()) {
    std::string Text;
    // Groups 3, 7 and 12 become the text "3, 7, 12"; without groups no element is written.
    for (std::size_t i = 0; i < FaceGroups.size(); ++i) Text += (i > 0 ? ", " : "") + std::to_string(FaceGroups[i]);
    Node->AddChild("face_group_ids")->Text = Text;
  }
  Node->SetAttributeInt("supportaction_id", Number);
}

void TSupportAction::LoadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (C->Name != "supportoption") continue;
    TSupportActionOption* O = FindOption(C->ReadAttribute("id", ""));
    // Ids the action does not know are skipped, so a document with other options still loads.
    if (O == nullptr) continue;
    // A disabled option ignores the stored data. The factory is still told about its linked value
    // below, as it is for each linked option found, and the Refresh answer is not used.
    if (O->Enabled) O->LoadFromXML(C);
    if (O->LinkedValue != nullptr && Factory != nullptr) {
      bool Refresh = false;
      Factory->PropertyChanged(Values.get(), O->LinkedValue, Refresh);
    }
  }
  FaceGroups.clear();
  if (const TXMLNode* G = Node->FindChild("face_group_ids", false)) {
    std::size_t Start = 0;
    // The end position is included so that the text after the last comma is read as well. Entries
    // that are not integers are dropped: "3, x, 12" gives 3 and 12, and an empty text gives
    // nothing.
    while (Start <= G->Text.size()) {
      const std::size_t Comma = std::min(G->Text.find(',', Start), G->Text.size());
      std::int32_t Id = 0;
      if (ParseInt(G->Text.substr(Start, Comma - Start), Id)) FaceGroups.push_back(Id);
      Start = Comma + 1;
    }
  }
  // A stored number replaces the one given at registration; without it that one stays.
  Number = Node->ReadAttributeInt("supportaction_id", Number);
}

bool TSupportAction::RegisterEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr && EntityHandler != nullptr, kModule);
  {
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    // When the store refuses the entity, its values are left alone and the caller gets false.
    if (!EntityHandler->AddEntity(Entity)) return false;
  }
  Entity->AssignValues(*Values);
  return true;
}

// Files the entity in exactly one place: under its cluster, directly under the current action, or
// in the free list when no action is being recorded. Without a current action and a replay handler
// it is not filed. Cluster may be null.
void TSupportAction::RecordReplay(TEntity* Entity, const TCluster* Cluster, void* Parameter,
                                  const std::function<void(std::int32_t)>& Callback) {
  LUM_ASSERT(Entity != nullptr && EntityHandler != nullptr && Context != nullptr, kModule);
  TGRIPS_ModelBufferEntry* Entry = nullptr;
  {
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    if (TGRIPS_ModelBuffer* Buffer = Context->GetModelBuffer()) Entry = Buffer->GetOrCreateEntry(Entity);
    if (CurrentReplay != nullptr) {
      if (Cluster != nullptr) {
        CurrentReplay->GetOrAddCluster(Cluster)->AddEntity(Entity);
      } else {
        CurrentReplay->AddEntity(Entity);
      }
    } else if (TActionReplayHandler* Replay = Context->GetReplayHandler()) {
      Replay->AddFreeEntity(Entity);
    }
  }
  // Called outside the block above so that this method does not hold the store lock during the
  // build. Without a model buffer there is no entry, so nothing is built and Callback is not
  // passed on.
  if (Entry != nullptr) Entry->Build(Entity, Context, Parameter, Callback);
}

TAnchor* TSupportAction::CreateAnchor(const TVector3f& Position, const TVector3f& Normal, std::int32_t RoleId) {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  TAnchor* A = nullptr;
  {
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    TAnchorRoleFactory* Role = EntityHandler->FindAnchorRoleFactory(RoleId);
    LUM_ASSERT(Role != nullptr, kModule);
    // The unique pointer frees the anchor if setting its role fails; it is released just before
    // the store takes over.
    auto Owned = std::make_unique<TAnchor>(EntityHandler, -1);
    Owned->SetRole(Role->CreateRole());
    Owned->Position = Position;
    Owned->Normal = Normal;
    A = Owned.release();
    // The store owns the anchor from here; saved documents name it.
    EntityHandler->AddAnchor(A);
    // This list only refers to the anchors and does not own them.
    CreatedAnchors.push_back(A);
  }
  if (Context != nullptr) Context->AnchorCreated(A);
  return A;
}

// ---------------------------------------------------------------------------
// The script handler

void TSupportScriptHandler::RegisterActionClass(const TSupportActionClassEntry& Entry) {
  // Entries live on the heap, so the pointers in _byId and those given out by FindActionClass
  // survive growth of the vector. Registering an id again makes lookups return the newer entry,
  // while the older one stays alive.
  _classes.push_back(std::make_unique<TSupportActionClassEntry>(Entry));
  _byId[Entry.ActionId] = _classes.back().get();
}

const TSupportActionClassEntry* TSupportScriptHandler::FindActionClass(std::int32_t ActionId) const {
  const auto It = _byId.find(ActionId);
  return It != _byId.end() ? It->second : nullptr;
}

void TSupportScriptHandler::LoadConfiguration(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  // A new slot starts at 0 and the larger number wins, so an option switched on once is not
  // switched off by a later 0. The table is not cleared between loads, hence several
  // configurations add up.
  const auto Merge = [this](const std::string& Key, std::int32_t V) {
    std::int32_t& Slot = OptionTable[Key];
    Slot = std::max(Slot, V);
  };
  const auto ReadNumber = [](const TXMLNode* Q, const std::string& Name) {
    std::int32_t V = 0;
    // The attribute is preferred over a child element of the same name; absent or malformed
    // numbers count as 0.
    std::string Text = Q->HasAttribute(Name) ? Q->GetAttribute(Name) : Q->ReadChildText(Name, "0");
    return ParseInt(Text, V) ? V : 0;
  };
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* Q = Node->GetChild(i);
    // Action 5 gets the key "supportaction_5", and its option "action_description" gets
    // "supportaction_5_action_description".
    const std::string Key = "supportaction_" + std::to_string(ReadNumber(Q, "supportaction_id"));
    Merge(Key, ReadNumber(Q, "enabled"));
    for (std::int32_t k = 0; k < Q->ChildCount(); ++k) {
      const TXMLNode* P = Q->GetChild(k);
      std::int32_t V = 0;
      // Options come in two forms: a "supportoption" element with id and enabled attributes, or an
      // element named after the option with a number as its text.
      if (P->Name == "supportoption" && P->HasAttribute("id")) {
        bool On = false;
        try {
          On = P->ReadAttributeBool("enabled", false);
        } catch (const std::exception&) {
          On = false;
        }
        Merge(Key + "_" + Lower(P->GetAttribute("id")), On ? 1 : 0);
        continue;
      }
      if (!ParseInt(P->Text, V)) V = 0;
      Merge(Key + "_" + Lower(P->Name), V);
    }
  }
}

bool TSupportScriptHandler::IsOptionEnabled(std::int32_t ActionId, const std::string& OptionId) const {
  // The stored option ids are lower case and OptionId is used as given, so callers must pass it in
  // lower case.
  const auto It = OptionTable.find("supportaction_" + std::to_string(ActionId) + "_" + OptionId);
  // Only the number 1 counts as enabled; an absent entry, 0 or 2 does not.
  return It != OptionTable.end() && It->second == 1;
}

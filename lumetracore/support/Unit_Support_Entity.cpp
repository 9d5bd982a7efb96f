/*
 * Holds the editable support model: anchors and entities linked in both directions, entity
 * parameters kept as named values, and factories whose properties give those values their
 * defaults, ranges and visibility. TEntityHandler owns the anchors, entities and factories, draws
 * ids from one counter and reads or writes anchors and entities as XML. A factory has to be
 * registered and configured before entities of its type can be loaded; loading then takes anchors
 * first, entities second and role resolution last. XML and value copying match parameters by name,
 * while the binary stream form relies on property order alone.
 */
#include "Unit_Support_Entity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"
#include "Unit_CrashLogger.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_StringResources.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_StructureBuilder.h"

namespace {

constexpr const char* kModule = "Unit_Support_Entity";

// Logs the missing-factory message as a warning (code 4100, severity 3).
void LogFactoryMissing() { TCrashLogger::Log(GetResourceText("GRIPSUPPORT_ENTITY_FACTORY_MISSING"), 4100, true, 3); }

void LogDuplicateEntity(std::int32_t Id) {
  TCrashLogger::Log("support entity id used twice: " + IntToStr(Id), 4100, true, 3);
}

float Length(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

}  // namespace

// An attribute wins over a child element of the same name. Value is left untouched when neither
// exists, so callers preload it with their default and can ignore the result, or test it when
// absence matters.
bool SupportReadInt(const TXMLNode* Node, const std::string& Name, std::int32_t& Value) {
  if (Node->HasAttribute(Name)) {
    Value = StrToInt(Node->GetAttribute(Name));
    return true;
  }
  if (const TXMLNode* C = Node->FindChild(Name, false)) {
    Value = StrToInt(C->Text);
    return true;
  }
  return false;
}

bool SupportReadFloat(const TXMLNode* Node, const std::string& Name, double& Value) {
  if (Node->HasAttribute(Name)) {
    Value = StrToFloat(Node->GetAttribute(Name));
    return true;
  }
  if (const TXMLNode* C = Node->FindChild(Name, false)) {
    Value = StrToFloat(C->Text);
    return true;
  }
  return false;
}

// Follows the same order as the scalar readers: attribute first, then child element, else Value
// stays as the caller set it.
bool SupportReadVector(const TXMLNode* Node, const std::string& Name, TVector3f& Value) {
  if (Node->HasAttribute(Name)) {
    Node->GetAttributeVector(Name, Value[0], Value[1], Value[2]);
    return true;
  }
  if (Node->FindChild(Name, false) != nullptr) {
    Node->ReadChildVector(Name, Value[0], Value[1], Value[2], Value[0], Value[1], Value[2]);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Properties

void TEntityProperty::SaveToXML(TXMLNode* Node) const { Node->SetAttributeBool("visible", Visible); }
// A missing attribute counts as visible; a number other than 1 hides the property.
void TEntityProperty::LoadFromXML(const TXMLNode* Node) { Visible = Node->ReadAttributeInt("visible", 1) == 1; }

// Bounds are inclusive. With a range of 3 to 15, 2 becomes 3 and 20 becomes 15. The maximum is
// applied last, so it would win if the two bounds ever crossed.
std::int32_t TEntityProperty_Integer::Clamp(std::int32_t V) const {
  if (V < Minimum) V = Minimum;
  if (V > Maximum) V = Maximum;
  return V;
}
void TEntityProperty_Integer::SaveToXML(TXMLNode* Node) const {
  TEntityProperty::SaveToXML(Node);
  Node->SetAttributeInt("default", Default);
  Node->SetAttributeInt("min", Minimum);
  Node->SetAttributeInt("max", Maximum);
}
// Attributes that are absent keep the present setting, so a row may override just one of the
// three. Values that already exist are not clamped again here; the new range takes effect when a
// value is next made or clamped.
void TEntityProperty_Integer::LoadFromXML(const TXMLNode* Node) {
  TEntityProperty::LoadFromXML(Node);
  Default = Node->ReadAttributeInt("default", Default);
  Minimum = Node->ReadAttributeInt("min", Minimum);
  Maximum = Node->ReadAttributeInt("max", Maximum);
}

double TEntityProperty_Double::Clamp(double V) const {
  if (V < Minimum) V = Minimum;
  if (V > Maximum) V = Maximum;
  return V;
}
void TEntityProperty_Double::SaveToXML(TXMLNode* Node) const {
  TEntityProperty::SaveToXML(Node);
  Node->SetAttributeFloat("default", Default, -1);
  Node->SetAttributeFloat("min", Minimum, -1);
  Node->SetAttributeFloat("max", Maximum, -1);
}
// As with integers, each bound or default changes only if its attribute is present.
void TEntityProperty_Double::LoadFromXML(const TXMLNode* Node) {
  TEntityProperty::LoadFromXML(Node);
  if (Node->HasAttribute("default")) Default = Node->GetAttributeFloat("default");
  if (Node->HasAttribute("min")) Minimum = Node->GetAttributeFloat("min");
  if (Node->HasAttribute("max")) Maximum = Node->GetAttributeFloat("max");
}

// Items and ItemVisible are parallel lists sharing one index, so both must grow together.
void TEntityProperty_Combobox::AddItem(const std::string& Text) {
  Items.push_back(Text);
  ItemVisible.push_back(1);
}
// Maps an index to the nearest existing item: with 3 items, -1 gives 0 and 7 gives 2. An empty
// list also gives 0, which is not a usable index, so callers check Items.empty() before they index
// with it.
std::int32_t TEntityProperty_Combobox::ClampIndex(std::int32_t I) const {
  if (I < 0) I = 0;
  return std::min(I, std::max(ItemCount() - 1, 0));
}
// An index out of range answers for the nearest item; an empty list has nothing visible.
bool TEntityProperty_Combobox::IsItemVisible(std::int32_t I) const {
  if (Items.empty()) return false;
  return ItemVisible[static_cast<std::size_t>(ClampIndex(I))] != 0;
}
void TEntityProperty_Combobox::SetItemVisible(std::int32_t I, bool Value) {
  if (Items.empty()) return;
  ItemVisible[static_cast<std::size_t>(ClampIndex(I))] = Value ? 1 : 0;
}
// Turns a position in the list of visible items into a real item index. With flags 1,1,0,1,0, K =
// 2 gives 3, because Seen advances only on visible items. ItemCount() is returned when there is no
// such item, so callers must test for it before indexing.
std::int32_t TEntityProperty_Combobox::VisibleToIndex(std::int32_t K) const {
  std::int32_t Seen = 0;
  for (std::int32_t i = 0; i < ItemCount(); ++i)
    if (ItemVisible[static_cast<std::size_t>(i)] != 0 && Seen++ == K) return i;
  return ItemCount();
}
// The inverse of VisibleToIndex: counts visible items up to and including I, less one. With flags
// 1,1,0,1,0, I = 3 gives 2. A hidden item maps to the visible one before it, so I = 2 gives 1, and
// 0 is the floor when nothing visible precedes it.
std::int32_t TEntityProperty_Combobox::IndexToVisible(std::int32_t I) const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i <= I && i < ItemCount(); ++i) n += ItemVisible[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
  return std::max(n - 1, 0);
}
void TEntityProperty_Combobox::SaveToXML(TXMLNode* Node) const {
  TEntityProperty::SaveToXML(Node);
  Node->SetAttributeInt("default", Default);
  for (std::int32_t i = 0; i < ItemCount(); ++i)
    Node->SetAttributeBool("visible_" + IntToStr(i), ItemVisible[static_cast<std::size_t>(i)] != 0);
}
// The loop runs over the items already added, so AddItem calls must come before loading. Flags for
// further items in the XML are ignored, and an item without a flag becomes visible.
void TEntityProperty_Combobox::LoadFromXML(const TXMLNode* Node) {
  TEntityProperty::LoadFromXML(Node);
  Default = Node->ReadAttributeInt("default", Default);
  for (std::int32_t i = 0; i < ItemCount(); ++i)
    ItemVisible[static_cast<std::size_t>(i)] = Node->ReadAttributeInt("visible_" + IntToStr(i), 1) == 1 ? 1 : 0;
}

void TEntityProperty_Vector::SaveToXML(TXMLNode* Node) const {
  TEntityProperty::SaveToXML(Node);
  Node->SetAttributeVector("default", Default[0], Default[1], Default[2]);
}
void TEntityProperty_Vector::LoadFromXML(const TXMLNode* Node) {
  TEntityProperty::LoadFromXML(Node);
  if (Node->HasAttribute("default")) Node->GetAttributeVector("default", Default[0], Default[1], Default[2]);
}

// The group keeps a plain pointer only; the factory's property list owns the member.
void TEntityProperty_Group::AddMember(TEntityProperty* Member) {
  LUM_ASSERT(Member != nullptr, kModule);
  Member->InGroup = true;
  Members.push_back(Member);
}
TEntityProperty* TEntityProperty_Group::FindMember(const std::string& Name) const {
  for (TEntityProperty* M : Members)
    if (M->Name == Name) return M;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Values

TEntityValue_Integer::TEntityValue_Integer(TEntityProperty_Integer* P) : TEntityValue(P), Typed(P) {
  LUM_ASSERT(P != nullptr, kModule);
  // A default outside the range is pulled in at once, so with default 0 and minimum 1 the value
  // starts at 1.
  Value = P->Clamp(P->Default);
}
// Rebinds the value to another property of the same kind, as Relink does after a factory change.
// The number itself is kept and not clamped here. Property and Typed must keep pointing at the
// same object.
void TEntityValue_Integer::SetProperty(TEntityProperty* P) {
  auto* T = dynamic_cast<TEntityProperty_Integer*>(P);
  LUM_ASSERT(T != nullptr, kModule);
  Property = Typed = T;
}
void TEntityValue_Integer::SaveToXML(TXMLNode* Node) const { Node->SetAttributeInt(Name(), Value); }
// Starts from the property's default, so an entry missing from the XML resets the value rather
// than keeping the present one.
void TEntityValue_Integer::LoadFromXML(const TXMLNode* Node) {
  std::int32_t V = Typed->Default;
  SupportReadInt(Node, Name(), V);
  SetValue(V);
}
// Both sides must be of the same kind. The number passes through this value's own SetValue, since
// its property can differ from the source's.
void TEntityValue_Integer::Assign(const TEntityValue& Source) {
  const auto* S = dynamic_cast<const TEntityValue_Integer*>(&Source);
  LUM_ASSERT(S != nullptr, kModule);
  SetValue(S->Value);
}

TEntityValue_Double::TEntityValue_Double(TEntityProperty_Double* P) : TEntityValue(P), Typed(P) {
  LUM_ASSERT(P != nullptr, kModule);
  Value = P->Clamp(P->Default);
}
void TEntityValue_Double::SetProperty(TEntityProperty* P) {
  auto* T = dynamic_cast<TEntityProperty_Double*>(P);
  LUM_ASSERT(T != nullptr, kModule);
  Property = Typed = T;
}
void TEntityValue_Double::SaveToXML(TXMLNode* Node) const { Node->SetAttributeFloat(Name(), Value, -1); }
// A missing entry gives the default here too, not the value held before.
void TEntityValue_Double::LoadFromXML(const TXMLNode* Node) {
  double V = Typed->Default;
  SupportReadFloat(Node, Name(), V);
  SetValue(V);
}
void TEntityValue_Double::Assign(const TEntityValue& Source) {
  const auto* S = dynamic_cast<const TEntityValue_Double*>(&Source);
  LUM_ASSERT(S != nullptr, kModule);
  SetValue(S->Value);
}

TEntityValue_Combobox::TEntityValue_Combobox(TEntityProperty_Combobox* P) : TEntityValue(P), Typed(P) {
  LUM_ASSERT(P != nullptr, kModule);
  // ClampIndex only brings the default into the list; it does not look at whether that item is
  // visible.
  Value = P->ClampIndex(P->Default);
}
void TEntityValue_Combobox::SetProperty(TEntityProperty* P) {
  auto* T = dynamic_cast<TEntityProperty_Combobox*>(P);
  LUM_ASSERT(T != nullptr, kModule);
  Property = Typed = T;
}
// Stores the real item index, not the position among visible items, so hiding or showing items
// does not change what saved data means.
void TEntityValue_Combobox::SaveToXML(TXMLNode* Node) const { Node->SetAttributeInt(Name(), Value); }
void TEntityValue_Combobox::LoadFromXML(const TXMLNode* Node) {
  std::int32_t V = Typed->Default;
  SupportReadInt(Node, Name(), V);
  SetValue(V);
}
// The source may come from a factory that shows other items. If the copied choice is hidden here,
// the first visible item is taken instead: flags 1,1,0,1,0 turn 2 into 0.
void TEntityValue_Combobox::Assign(const TEntityValue& Source) {
  const auto* S = dynamic_cast<const TEntityValue_Combobox*>(&Source);
  LUM_ASSERT(S != nullptr, kModule);
  SetValue(S->Value);
  if (!Typed->IsItemVisible(Value)) {
    const std::int32_t First = Typed->VisibleToIndex(0);
    // VisibleToIndex returns ItemCount() when every item is hidden; the copied index is then kept.
    if (First < Typed->ItemCount()) Value = First;
  }
}

TEntityValue_Vector::TEntityValue_Vector(TEntityProperty_Vector* P) : TEntityValue(P), Typed(P) {
  LUM_ASSERT(P != nullptr, kModule);
  Value = P->Default;
}
void TEntityValue_Vector::SetProperty(TEntityProperty* P) {
  auto* T = dynamic_cast<TEntityProperty_Vector*>(P);
  LUM_ASSERT(T != nullptr, kModule);
  Property = Typed = T;
}
void TEntityValue_Vector::SaveToXML(TXMLNode* Node) const { Node->SetAttributeVector(Name(), Value[0], Value[1], Value[2]); }
// Vectors have no range, so the text read, or the default if there is none, is stored as it is.
void TEntityValue_Vector::LoadFromXML(const TXMLNode* Node) {
  TVector3f V = Typed->Default;
  SupportReadVector(Node, Name(), V);
  Value = V;
}
void TEntityValue_Vector::Assign(const TEntityValue& Source) {
  const auto* S = dynamic_cast<const TEntityValue_Vector*>(&Source);
  LUM_ASSERT(S != nullptr, kModule);
  Value = S->Value;
}

// Takes ownership. Names must be unique because copying, relinking and XML all find a value by
// name. The insertion order matters as well: the stream format follows it.
void TEntityValues::Add(std::unique_ptr<TEntityValue> Value) {
  LUM_ASSERT(Value != nullptr && _byName.count(Value->Name()) == 0, kModule);
  // The plain pointer is stored before the move. It stays valid because moving the unique_ptr does
  // not move the object.
  _byName[Value->Name()] = Value.get();
  _values.push_back(std::move(Value));
}
TEntityValue* TEntityValues::Get(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < Count(), kModule);
  return _values[static_cast<std::size_t>(Index)].get();
}
TEntityValue* TEntityValues::Find(const std::string& Name) const {
  const auto It = _byName.find(Name);
  return It != _byName.end() ? It->second : nullptr;
}
// Null means either that the name is unknown or that the value is of another kind. The other typed
// lookups behave the same way.
TEntityValue_Integer* TEntityValues::FindInteger(const std::string& Name) const {
  return dynamic_cast<TEntityValue_Integer*>(Find(Name));
}
TEntityValue_Double* TEntityValues::FindDouble(const std::string& Name) const {
  return dynamic_cast<TEntityValue_Double*>(Find(Name));
}
TEntityValue_Combobox* TEntityValues::FindCombobox(const std::string& Name) const {
  return dynamic_cast<TEntityValue_Combobox*>(Find(Name));
}
TEntityValue_Vector* TEntityValues::FindVector(const std::string& Name) const {
  return dynamic_cast<TEntityValue_Vector*>(Find(Name));
}
// Copies by name. Values that exist on one side only are skipped, so sets of different entity
// types can be mixed, but a shared name must mean the same kind or Assign asserts.
void TEntityValues::AssignFrom(const TEntityValues& Source) {
  for (const auto& V : Source._values)
    if (TEntityValue* Own = Find(V->Name())) Own->Assign(*V);
}
// Values whose name the new factory does not know stay bound to their earlier property.
void TEntityValues::Relink(TEntityFactory* Factory) {
  for (const auto& V : _values)
    if (TEntityProperty* P = Factory->FindProperty(V->Name())) V->SetProperty(P);
}

// ---------------------------------------------------------------------------
// Anchors

void TAnchorRole::SaveToXML(TXMLNode* Node) const { Node->SetAttributeInt("role_id", Factory->RoleId()); }

// The base call writes role_id, which TEntityHandler::LoadFromXML needs to pick the role factory;
// an anchor without it is skipped on load.
void TAnchorRole_Point::SaveToXML(TXMLNode* Node) const {
  TAnchorRole::SaveToXML(Node);
  Node->SetAttributeBool("at_platform", AtPlatform);
}
void TAnchorRole_Point::LoadFromXML(const TXMLNode* Node) {
  AtPlatform = Node->HasAttribute("at_platform") && Node->GetAttributeBool("at_platform");
}
// The state is exactly one byte. LoadState must consume the same amount, or whatever follows in
// the stream is read from the wrong place.
void TAnchorRole_Point::SaveState(TStream* Stream) const {
  const std::uint8_t B = AtPlatform ? 1 : 0;
  Stream->WriteBuffer(&B, 1);
}
void TAnchorRole_Point::LoadState(TStream* Stream) {
  std::uint8_t B = 0;
  Stream->ReadBuffer(&B, 1);
  AtPlatform = B != 0;
}

// A negative id asks for a new one. AssignAnchorId takes its argument by reference, so this->Id is
// passed to have the field updated and not the parameter of the same name. Construction does not
// register the anchor; TEntityHandler::AddAnchor does.
TAnchor::TAnchor(TEntityHandler* Handler, std::int32_t Id) : Handler(Handler), Id(Id) {
  LUM_ASSERT(Handler != nullptr, kModule);
  Handler->AssignAnchorId(this->Id);
}

// The loop ends because TEntity::RemoveAnchor calls back into RemoveEntity, which shrinks Entities
// each time. Entities therefore never keep a pointer to a destroyed anchor they were linked with.
TAnchor::~TAnchor() {
  while (!Entities.empty()) Entities.back()->RemoveAnchor(this);
}

// Meant to run once anchors and entities are loaded, since the role looks up what it refers to
// through the handler. The role's answer then replaces the loaded position and normal.
void TAnchor::Resolve() {
  if (Role == nullptr) return;
  Role->ResolveReferences(Handler);
  Role->GetPositionAndNormal(Position, Normal);
}
// The opposite direction to Resolve and ApplyRole: here the anchor's position is given to the
// role.
void TAnchor::PositionChanged() {
  if (Role != nullptr) Role->PositionChanged(Position);
}
void TAnchor::Constrain() {
  if (Role != nullptr) Role->Constrain(Position, Normal);
}

// Out of range gives null, whereas TEntity::GetAnchor asserts.
TEntity* TAnchor::GetEntity(std::int32_t Index) const {
  if (Index < 0 || Index >= EntityCount()) return nullptr;
  return Entities[static_cast<std::size_t>(Index)];
}
// One half of the link only; TEntity::AddAnchor updates both sides. The role is told before the
// list grows.
void TAnchor::AddEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  if (Role != nullptr) Role->EntityAdded(Entity);
  Entities.push_back(Entity);
}
// Drops each occurrence of the entity and leaves the list alone if it is not there. It does not
// call back into the entity, which is what keeps TEntity::RemoveAnchor from recursing.
void TAnchor::RemoveEntity(TEntity* Entity) {
  if (Role != nullptr) Role->EntityRemoved(Entity);
  Entities.erase(std::remove(Entities.begin(), Entities.end(), Entity), Entities.end());
}

// Lets the role recompute position and normal, then invalidates the linked entities if that made a
// difference.
void TAnchor::ApplyRole() {
  const TVector3f OldPosition = Position, OldNormal = Normal;
  if (Role != nullptr) Role->GetPositionAndNormal(Position, Normal);
  // Moved is sticky: once set, it stays until a caller clears it, as TEntityHandler::Transform
  // does. The two shifts are added, so 0.00006 in position and 0.00005 in the normal together pass
  // the 0.0001 limit.
  if (!Moved) Moved = Length(Position, OldPosition) + Length(Normal, OldNormal) > 1e-4f;
  if (Moved)
    for (TEntity* E : Entities) E->Invalidate();
}

void TAnchor::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->SetAttributeInt("id", Id);
  // The key must stay spelled exactly as LoadFromXML reads it, or positions in saved data would
  // load as zero.
  Node->SetAttributeVector("posistion", Position[0], Position[1], Position[2]);
  Node->SetAttributeVector("normal", Normal[0], Normal[1], Normal[2]);
  Node->SetAttributeInt("contour", Contour);
  if (Role != nullptr) Role->SaveToXML(Node);
  Node->SetAttributeBool("outercontour", OuterContour);
  // LoadFromXML does not read these children. Links are rebuilt from the anchor ids stored with
  // each entity.
  for (const TEntity* E : Entities) Node->AddChild("entity")->Text = IntToStr(E->Id);
}

void TAnchor::LoadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  // Cleared first so that a missing entry gives zero and not a leftover position.
  Position = {0, 0, 0};
  Normal = {0, 0, 0};
  SupportReadVector(Node, "posistion", Position);
  SupportReadVector(Node, "normal", Normal);
  std::int32_t V = 0;
  Contour = SupportReadInt(Node, "contour", V) ? V : 0;
  // Without an entry the anchor counts as lying on the outer contour; a number other than 1 means
  // it does not.
  OuterContour = SupportReadInt(Node, "outercontour", V) ? V == 1 : true;
  // The role reads its own entries from the same node, so SetRole has to come before loading.
  if (Role != nullptr) Role->LoadFromXML(Node);
}

// ---------------------------------------------------------------------------
// Entities

TEntity::TEntity(TEntityHandler* Handler, std::int32_t Id) : Handler(Handler), Id(Id) {
  LUM_ASSERT(Handler != nullptr, kModule);
  // Fills in both the id, if a negative one was passed, and the creation index.
  Handler->AssignEntityId(this->Id, Index);
  const float Inf = std::numeric_limits<float>::infinity();
  // An inverted box means nothing has been measured yet: the first point merged by minimum and
  // maximum replaces it. DefaultAngledPoint recognises this state by the diagonal not being
  // finite.
  Outbox.Lower = {Inf, Inf, Inf, 0};
  Outbox.Upper = {-Inf, -Inf, -Inf, 0};
}

TEntity::~TEntity() {
  // RemoveEntity changes the anchor's list and not Anchors, so a plain index loop is enough here.
  for (std::size_t i = Anchors.size(); i-- > 0;) Anchors[i]->RemoveEntity(this);
}

// Keeps its own copy of the cluster. Passing null drops the cluster but leaves FaceGroup as it
// was. The present cluster is released before copying, so Source must not be this entity's own
// cluster.
void TEntity::SetCluster(const TCluster* Source) {
  Cluster.reset();
  if (Source == nullptr) return;
  Cluster = TCluster::CreateCopy(*Source);
  FaceGroup = Source->FaceGroup;
}

// Appends the pointers only. Unlike AddAnchor it does not register this entity with the anchors,
// so their entity lists, role notifications and ApplyRole do not cover it, and Dirty is not set.
void TEntity::CopyAnchorsFrom(const TEntity* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  Anchors.insert(Anchors.end(), Source->Anchors.begin(), Source->Anchors.end());
}

// Once the values are copied, the change hooks run for each value of this entity, including those
// Source did not have, so dependent state is brought up to date. What the factory reports in
// Refresh is not used here.
void TEntity::AssignValues(const TEntityValues& Source) {
  Values.AssignFrom(Source);
  for (std::int32_t i = 0; i < Values.Count(); ++i) {
    TEntityValue* V = Values.Get(i);
    ValueChanged(V);
    bool Refresh = false;
    if (Factory != nullptr) Factory->PropertyChanged(&Values, V, Refresh);
  }
}

// Links both sides and chooses the position. With AutoPlace the anchor goes where it lengthens the
// chain least; otherwise Index is used, and a value outside 0 to Count - 1 appends. The anchor
// also takes the contour number of its predecessor, except with a plain append at Index -1 or an
// insert at 0.
void TEntity::AddAnchor(TAnchor* Anchor, bool AutoPlace, std::int32_t Index) {
  LUM_ASSERT(Anchor != nullptr, kModule);
  const std::int32_t Count = AnchorCount();
  std::int32_t At = Count;
  if (AutoPlace && Count > 0) {
    const TVector3f& P = Anchor->Position;
    const TVector3f& First = Anchors.front()->Position;
    const TVector3f& Last = Anchors.back()->Position;
    // The cost of appending to an open line is simply the distance to its last anchor.
    double Best = Length(P, Last);
    // A volume's outline is closed, so appending means inserting between last and first; the
    // length of the replaced edge is subtracted.
    if (EntityType() == ENTITY_TYPE_VOLUME) Best = double(Length(P, Last)) + Length(P, First) - Length(First, Last);
    for (std::int32_t i = 1; i < Count; ++i) {
      const TVector3f& A = Anchors[static_cast<std::size_t>(i - 1)]->Position;
      const TVector3f& B = Anchors[static_cast<std::size_t>(i)]->Position;
      // Extra length of a detour through P. For anchors at x = 0 and x = 10 and a new one at x =
      // 4, appending costs 6 but the gap costs 4 + 6 - 10 = 0, so At becomes 1.
      const double Cost = double(Length(P, A)) + Length(P, B) - Length(A, B);
      // The strict comparison keeps the earlier candidate on a tie, so appending is preferred over
      // an equally cheap gap.
      if (Cost < Best) {
        Best = Cost;
        At = i;
      }
    }
    // At is at least 1 in this branch, because it starts at a positive Count or is set to i, so
    // the predecessor exists.
    Anchor->Contour = Anchors[static_cast<std::size_t>(At - 1)]->Contour;
  } else {
    if (Index >= 0 && Index < Count) At = Index;
    if (Index > 0 && Index <= Count) Anchor->Contour = Anchors[static_cast<std::size_t>(Index - 1)]->Contour;
  }
  Anchors.insert(Anchors.begin() + At, Anchor);
  Anchor->AddEntity(this);
  Dirty = true;
}

// Unlinks both sides and frees nothing; the handler still owns the anchor.
void TEntity::RemoveAnchor(TAnchor* Anchor) {
  LUM_ASSERT(Anchor != nullptr, kModule);
  Anchors.erase(std::remove(Anchors.begin(), Anchors.end(), Anchor), Anchors.end());
  Anchor->RemoveEntity(this);
  Dirty = true;
}

TAnchor* TEntity::GetAnchor(std::int32_t I) const {
  LUM_ASSERT(I >= 0 && I < AnchorCount(), kModule);
  return Anchors[static_cast<std::size_t>(I)];
}

// Values are rebound by name so that they follow the new factory's ranges. With null they stay
// bound to their present properties.
void TEntity::SetFactory(TEntityFactory* NewFactory) {
  Factory = NewFactory;
  if (NewFactory != nullptr) Values.Relink(NewFactory);
}

T3DEditorAdapter* TEntity::GetEditorAdapter(std::int32_t I) const {
  LUM_ASSERT(I >= 0 && I < EditorAdapterCount(), kModule);
  return EditorAdapters[static_cast<std::size_t>(I)].get();
}

// Bounds of the anchor positions alone. With no anchors the result stays inverted, Minimum above
// Maximum.
void TEntity::AnchorBox(TVector3f& Minimum, TVector3f& Maximum) const {
  Minimum = {3.4e38f, 3.4e38f, 3.4e38f};
  Maximum = {-3.4e38f, -3.4e38f, -3.4e38f};
  for (const TAnchor* A : Anchors)
    for (int k = 0; k < 3; ++k) {
      Minimum[k] = std::min(Minimum[k], A->Position[k]);
      Maximum[k] = std::max(Maximum[k], A->Position[k]);
    }
}

// Picks the centre of the entity's box if that box is usable. Otherwise it takes the centre of the
// anchors at half its height: anchors spanning (0,0,10) to (4,2,10) give (2,1,5).
TVector3f TEntity::DefaultAngledPoint() const {
  using structure_vector::Dist;
  using structure_vector::Lerp;
  TVector3f Lo, Hi;
  AnchorBox(Lo, Hi);
  const TVector3f C = Lerp(Lo, Hi, 0.5);
  const TVector3f BoxLo = {Outbox.Lower[0], Outbox.Lower[1], Outbox.Lower[2]};
  const TVector3f BoxHi = {Outbox.Upper[0], Outbox.Upper[1], Outbox.Upper[2]};
  const double Diagonal = Dist(BoxLo, BoxHi);
  // Rejects a box that was never filled, whose diagonal is not finite, and one that has shrunk to
  // a point. The negated comparison also catches a value that is not a number.
  if (!std::isfinite(Diagonal) || !(Diagonal > 1e-4)) return {C[0], C[1], C[2] / 2};
  return Lerp(BoxLo, BoxHi, 0.5);
}

// Tags the faces First to Last, both included, with the two bytes. The mesh must already carry
// support information; First greater than Last marks nothing.
void TEntity::MarkSupportFaces(TQGM_VirtualMesh* Mesh, std::uint8_t Byte0, std::uint8_t Byte1, std::int32_t First,
                               std::int32_t Last) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  auto* Info = dynamic_cast<TQGM_MeshInformation_SupportInformation*>(
      Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
  LUM_ASSERT(Info != nullptr, kModule);
  for (std::int32_t f = First; f <= Last; ++f) {
    auto* R = Info->GetRecord(f);
    R->EntityType = Byte0;
    R->Flags = Byte1;
  }
}

// Values are written as attributes of this same node under their property names, so no property
// may be called id, type, index or facegroup.
void TEntity::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->SetAttributeInt("id", Id);
  Node->SetAttributeInt("type", EntityType());
  Node->SetAttributeInt("index", Index);
  Node->SetAttributeInt("facegroup", FaceGroup);
  for (const TAnchor* A : Anchors) Node->AddChild("anchor")->Text = IntToStr(A->Id);
  for (std::int32_t i = 0; i < Values.Count(); ++i) Values.Get(i)->SaveToXML(Node);
}

// The anchors named here must already be registered with the handler; ids that cannot be read or
// found are passed over. The id and type attributes are handled by TEntityHandler::LoadFromXML,
// which needs them to create the entity.
void TEntity::LoadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  FaceGroup = Node->ReadAttributeInt("facegroup", -1);
  // Replaces the index given at construction, so the saved one survives a reload.
  if (Node->HasAttribute("index")) Index = StrToInt(Node->GetAttribute("index"));
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (C->Name != "anchor") continue;
    const std::int32_t AnchorId = StrToIntDef(C->Text, -1);
    if (AnchorId < 0) continue;
    TAnchor* A = Handler->FindAnchor(AnchorId, false);
    if (A == nullptr) continue;
    // The contour number loaded with the anchor is the one that counts, so it is put back after
    // linking.
    const std::int32_t Kept = A->Contour;
    AddAnchor(A, false, -1);
    A->Contour = Kept;
  }
  for (std::int32_t i = 0; i < Values.Count(); ++i) Values.Get(i)->LoadFromXML(Node);
}

// ---------------------------------------------------------------------------
// Factories

TEntity* TEntityFactory::Duplicate(const TEntity* Source, TEntityHandler* Handler) {
  // The -1 requests a fresh id. Only values that CreateEntity has already given the new entity can
  // receive a copy. Anchors are not copied, and the result is not registered with the handler
  // here.
  TEntity* E = CreateEntity(Handler, -1);
  if (E != nullptr && Source != nullptr) E->Values.AssignFrom(Source->Values);
  return E;
}

void TEntityFactory::SaveToXML(TXMLNode* Node) const {
  for (const auto& P : _properties) P->SaveToXML(Node->FindOrAddChild(P->Name));
}

// Having a row is what makes a factory configured, even a row without children. Children name
// their property by the Property attribute or, failing that, by their element name; unknown names
// are ignored.
void TEntityFactory::LoadFromXML(const TXMLNode* Node) {
  Configured = true;
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (TEntityProperty* P = FindProperty(C->ReadAttribute("Property", C->Name))) P->LoadFromXML(C);
  }
}

// Can only turn visibility on. A property hidden here becomes visible if the row shows it, and one
// visible here stays so whatever the row says. Defaults, ranges and the flags of single combobox
// items are left alone.
void TEntityFactory::MergeVisibility(const TXMLNode* Node) {
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* C = Node->GetChild(i);
    if (TEntityProperty* P = FindProperty(C->ReadAttribute("Property", C->Name)))
      P->Visible = P->Visible || C->ReadAttributeInt("visible", 1) == 1;
  }
}

void TEntityFactory::ApplyText(const std::string& Text) {
  LUM_ASSERT(!Text.empty(), kModule);
  for (const auto& P : _properties)
    if (P->HookFlag) P->SecondTextHook(Text);
}

namespace {
// Walks an entity's values as the value stream orders them.
template <typename TFn>
void WalkStreamValues(const TEntity* Entity, TFn&& Fn) {
  // Saving and loading share this walk, so both meet the values in the same order.
  for (std::int32_t i = 0; i < Entity->Values.Count(); ++i) Fn(Entity->Values.Get(i));
}
}  // namespace

// Writes three blocks: integers and combobox indexes, then doubles, then vectors. Their sizes come
// from the factory's counters and not from the entity, so a missing value leaves zeros at the end
// of its block. Three integers or comboboxes, two doubles and one vector take 12 + 16 + 12 = 40
// bytes.
void TEntityFactory::SaveValuesToStream(TStream* Stream, const TEntity* Entity) const {
  LUM_ASSERT(Stream != nullptr && Entity != nullptr, kModule);
  std::vector<std::int32_t> Ints(static_cast<std::size_t>(IntegerCount), 0);
  std::vector<double> Doubles(static_cast<std::size_t>(DoubleCount), 0);
  std::vector<TVector3f> Vectors(static_cast<std::size_t>(VectorCount), TVector3f{0, 0, 0});
  std::size_t ni = 0, nd = 0, nv = 0;
  WalkStreamValues(Entity, [&](TEntityValue* V) {
    // A value beyond the count for its kind trips an assert. This is why each Add...Property
    // method has to raise the matching counter.
    if (auto* I = dynamic_cast<TEntityValue_Integer*>(V)) {
      LUM_ASSERT(ni < Ints.size(), kModule);
      Ints[ni++] = I->Value;
    } else if (auto* C = dynamic_cast<TEntityValue_Combobox*>(V)) {
      LUM_ASSERT(ni < Ints.size(), kModule);
      Ints[ni++] = C->Value;
    } else if (auto* D = dynamic_cast<TEntityValue_Double*>(V)) {
      LUM_ASSERT(nd < Doubles.size(), kModule);
      Doubles[nd++] = D->Value;
    } else if (auto* W = dynamic_cast<TEntityValue_Vector*>(V)) {
      LUM_ASSERT(nv < Vectors.size(), kModule);
      Vectors[nv++] = W->Value;
    }
  });
  if (!Ints.empty()) Stream->WriteBuffer(Ints.data(), static_cast<std::int64_t>(Ints.size() * 4));
  if (!Doubles.empty()) Stream->WriteBuffer(Doubles.data(), static_cast<std::int64_t>(Doubles.size() * 8));
  for (const TVector3f& V : Vectors) Stream->WriteBuffer(V.data(), 12);
}

// The stream holds neither names nor counts, so it has to come from a factory with the same
// properties in the same order; otherwise numbers end up in the wrong values.
void TEntityFactory::LoadValuesFromStream(TStream* Stream, TEntity* Entity) const {
  LUM_ASSERT(Stream != nullptr && Entity != nullptr, kModule);
  std::vector<std::int32_t> Ints(static_cast<std::size_t>(IntegerCount), 0);
  std::vector<double> Doubles(static_cast<std::size_t>(DoubleCount), 0);
  std::vector<TVector3f> Vectors(static_cast<std::size_t>(VectorCount), TVector3f{0, 0, 0});
  // The blocks are read whole before any value is set, because values of different kinds can
  // alternate in the entity while the stream groups them.
  if (!Ints.empty()) Stream->ReadBuffer(Ints.data(), static_cast<std::int64_t>(Ints.size() * 4));
  if (!Doubles.empty()) Stream->ReadBuffer(Doubles.data(), static_cast<std::int64_t>(Doubles.size() * 8));
  for (TVector3f& V : Vectors) Stream->ReadBuffer(V.data(), 12);
  std::size_t ni = 0, nd = 0, nv = 0;
  WalkStreamValues(Entity, [&](TEntityValue* V) {
    if (auto* I = dynamic_cast<TEntityValue_Integer*>(V)) {
      LUM_ASSERT(ni < Ints.size(), kModule);
      I->SetValue(Ints[ni++]);
    } else if (auto* C = dynamic_cast<TEntityValue_Combobox*>(V)) {
      LUM_ASSERT(ni < Ints.size(), kModule);
      C->SetValue(Ints[ni++]);
    } else if (auto* D = dynamic_cast<TEntityValue_Double*>(V)) {
      LUM_ASSERT(nd < Doubles.size(), kModule);
      D->SetValue(Doubles[nd++]);
    } else if (auto* W = dynamic_cast<TEntityValue_Vector*>(V)) {
      LUM_ASSERT(nv < Vectors.size(), kModule);
      W->SetValue(Vectors[nv++]);
    }
  });
}

// Values the entity already has are relinked first, then the missing ones are created, and only
// after that is Owner set, so that old and new values both get it.
void TEntityFactory::InitEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  Entity->SetFactory(this);
  CreateValues(Entity);
  for (std::int32_t i = 0; i < Entity->Values.Count(); ++i) Entity->Values.Get(i)->Owner = Entity;
}

// Names already present are skipped, so a second call adds nothing. Group properties match no
// branch, as they carry no value. Values follow the order of the properties, and the stream format
// depends on that.
void TEntityFactory::CreateValues(TEntity* Entity) {
  for (const auto& P : _properties) {
    if (Entity->Values.Find(P->Name) != nullptr) continue;
    if (auto* I = dynamic_cast<TEntityProperty_Integer*>(P.get())) {
      Entity->Values.Add(std::make_unique<TEntityValue_Integer>(I));
    } else if (auto* D = dynamic_cast<TEntityProperty_Double*>(P.get())) {
      Entity->Values.Add(std::make_unique<TEntityValue_Double>(D));
    } else if (auto* C = dynamic_cast<TEntityProperty_Combobox*>(P.get())) {
      Entity->Values.Add(std::make_unique<TEntityValue_Combobox>(C));
    } else if (auto* V = dynamic_cast<TEntityProperty_Vector*>(P.get())) {
      Entity->Values.Add(std::make_unique<TEntityValue_Vector>(V));
    }
  }
}

TEntityProperty* TEntityFactory::FindProperty(const std::string& Name) const {
  const auto It = _byName.find(Name);
  return It != _byName.end() ? It->second : nullptr;
}
TEntityProperty_Integer* TEntityFactory::FindIntegerProperty(const std::string& Name) const {
  return dynamic_cast<TEntityProperty_Integer*>(FindProperty(Name));
}
TEntityProperty_Double* TEntityFactory::FindDoubleProperty(const std::string& Name) const {
  return dynamic_cast<TEntityProperty_Double*>(FindProperty(Name));
}
TEntityProperty_Combobox* TEntityFactory::FindComboboxProperty(const std::string& Name) const {
  return dynamic_cast<TEntityProperty_Combobox*>(FindProperty(Name));
}
TEntityProperty_Vector* TEntityFactory::FindVectorProperty(const std::string& Name) const {
  return dynamic_cast<TEntityProperty_Vector*>(FindProperty(Name));
}
TEntityProperty* TEntityFactory::GetProperty(std::int32_t I) const {
  LUM_ASSERT(I >= 0 && I < PropertyCount(), kModule);
  return _properties[static_cast<std::size_t>(I)].get();
}

// Common part of the Add...Property methods: registers the property under a unique name and gives
// the factory ownership. It does not touch the counters; each caller raises the one for its kind.
template <typename TKind>
TKind* TEntityFactory::AddProperty(const std::string& Name, const std::string& Caption, TEntityProperty_Group* Group) {
  LUM_ASSERT(_byName.count(Name) == 0, kModule);
  auto P = std::make_unique<TKind>();
  P->Name = Name;
  P->CaptionKey = Caption;
  // Remains valid after the move and while _properties grows, since the property itself stays
  // where it is on the heap.
  TKind* Raw = P.get();
  _byName[Name] = Raw;
  _properties.push_back(std::move(P));
  if (Group != nullptr) Group->AddMember(Raw);
  return Raw;
}

TEntityProperty_Integer* TEntityFactory::AddIntegerProperty(const std::string& Name, const std::string& Caption,
                                                            const std::string& UnitKey, std::int32_t Min,
                                                            std::int32_t Max, std::int32_t Default,
                                                            TEntityProperty_Group* Group) {
  auto* P = AddProperty<TEntityProperty_Integer>(Name, Caption, Group);
  P->UnitKey = UnitKey;
  P->Minimum = Min;
  P->Maximum = Max;
  P->Default = Default;
  // Integers and comboboxes share this counter because they share one block in the value stream.
  ++IntegerCount;
  return P;
}

// Leaves the range and default at the type's initial settings; a caller that needs others sets
// them on the returned property.
TEntityProperty_Double* TEntityFactory::AddDoubleProperty(const std::string& Name, const std::string& Caption,
                                                          const std::string& UnitKey) {
  auto* P = AddProperty<TEntityProperty_Double>(Name, Caption, nullptr);
  P->UnitKey = UnitKey;
  ++DoubleCount;
  return P;
}

TEntityProperty_Double* TEntityFactory::AddLengthProperty(const std::string& Name, const std::string& Caption,
                                                          double Min, double Max, double Default,
                                                          TEntityProperty_Group* Group) {
  auto* P = AddProperty<TEntityProperty_Double>(Name, Caption, Group);
  P->Kind = "option_length";
  P->UnitKey = "internal_length_unit";
  P->IsLength = true;
  P->DisplayFactor = 0;
  P->Minimum = Min;
  P->Maximum = Max;
  P->Default = Default;
  ++DoubleCount;
  return P;
}

TEntityProperty_Double* TEntityFactory::AddAngleProperty(const std::string& Name, const std::string& Caption,
                                                         double Min, double Max, double Default,
                                                         TEntityProperty_Group* Group) {
  auto* P = AddProperty<TEntityProperty_Double>(Name, Caption, Group);
  P->Kind = "option_angle";
  P->UnitKey = "GENERAL_DEG";
  // Pi / 180, the radians in one degree. Bounds, default and value are therefore in radians:
  // 1.5707963 stands for 90 degrees.
  P->DisplayFactor = 0.017453292519943295;
  P->Minimum = Min;
  P->Maximum = Max;
  P->Default = Default;
  ++DoubleCount;
  return P;
}

// The list starts empty. Items have to be added before settings are loaded, since LoadFromXML only
// visits items that exist.
TEntityProperty_Combobox* TEntityFactory::AddComboboxProperty(const std::string& Name, const std::string& Caption) {
  auto* P = AddProperty<TEntityProperty_Combobox>(Name, Caption, nullptr);
  ++IntegerCount;
  return P;
}

// No counter is raised: a group has no value and takes no space in the stream.
TEntityProperty_Group* TEntityFactory::AddGroupProperty(const std::string& Name, const std::string& Caption) {
  return AddProperty<TEntityProperty_Group>(Name, Caption, nullptr);
}

TEntityProperty_Vector* TEntityFactory::AddVectorProperty(const std::string& Name, const std::string& Caption) {
  auto* P = AddProperty<TEntityProperty_Vector>(Name, Caption, nullptr);
  ++VectorCount;
  return P;
}

// ---------------------------------------------------------------------------
// The store

TEntityHandler::~TEntityHandler() {
  // Entities go first; each detaches itself from its anchors.
  _entities.clear();
  // The id maps hold plain pointers, so clearing them frees nothing.
  _entityById.clear();
  // The entity destructors have already emptied the anchors' lists, so the anchor destructors find
  // no freed entities to call.
  _anchors.clear();
  _anchorById.clear();
}

// Takes ownership of an anchor built for this handler. If an id repeats, lookup by id finds the
// later anchor while both remain owned.
void TEntityHandler::AddAnchor(TAnchor* Anchor) {
  LUM_ASSERT(Anchor != nullptr && Anchor->Handler == this, kModule);
  _anchorById[Anchor->Id] = Anchor;
  _anchors.emplace_back(Anchor);
}

// Destroys the anchor, whose destructor unlinks it from its entities; the pointer must not be used
// afterwards.
void TEntityHandler::RemoveAnchor(TAnchor* Anchor) {
  LUM_ASSERT(Anchor != nullptr, kModule);
  _anchorById.erase(Anchor->Id);
  const auto It = std::find_if(_anchors.begin(), _anchors.end(), [&](const auto& A) { return A.get() == Anchor; });
  if (It != _anchors.end()) _anchors.erase(It);
}

TAnchor* TEntityHandler::GetAnchor(std::int32_t I) const {
  if (I < 0 || I >= AnchorCount()) return nullptr;
  return _anchors[static_cast<std::size_t>(I)].get();
}

TAnchor* TEntityHandler::FindAnchor(std::int32_t Id, bool RaiseIfMissing) const {
  const auto It = _anchorById.find(Id);
  if (It != _anchorById.end()) return It->second;
  if (RaiseIfMissing) throw EGeneralException("support anchor not found: " + IntToStr(Id));
  return nullptr;
}

// Takes ownership in either case. When it returns false the entity has already been deleted, so
// the caller must not touch it again.
bool TEntityHandler::AddEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr && Entity->Handler == this, kModule);
  if (_entityById.count(Entity->Id) != 0) {
    // A second entity of a taken id would stay linked to its anchors
    // unregistered: unlink and free it, keep the first.
    LogDuplicateEntity(Entity->Id);
    // The destructor takes the entity out of its anchors' lists.
    delete Entity;
    return false;
  }
  _entityById[Entity->Id] = Entity;
  _entities.emplace_back(Entity);
  return true;
}

// Destroys the entity if this handler owns it.
void TEntityHandler::RemoveEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  const auto ById = _entityById.find(Entity->Id);
  // The id entry goes only if it belongs to this very entity; another one registered under the
  // same id stays findable.
  if (ById != _entityById.end() && ById->second == Entity) _entityById.erase(ById);
  const auto It = std::find_if(_entities.begin(), _entities.end(), [&](const auto& E) { return E.get() == Entity; });
  if (It != _entities.end()) _entities.erase(It);
}

TEntity* TEntityHandler::GetEntity(std::int32_t I) const {
  if (I < 0 || I >= EntityCount()) return nullptr;
  return _entities[static_cast<std::size_t>(I)].get();
}

TEntity* TEntityHandler::FindEntity(std::int32_t Id, bool RaiseIfMissing) const {
  const auto It = _entityById.find(Id);
  if (It != _entityById.end()) return It->second;
  if (RaiseIfMissing) throw EGeneralException("support entity not found: " + IntToStr(Id));
  return nullptr;
}

void TEntityHandler::RegisterAnchorRoleFactory(std::unique_ptr<TAnchorRoleFactory> Factory) {
  LUM_ASSERT(Factory != nullptr, kModule);
  // Read before the move, because Factory is empty afterwards. A second factory for the same role
  // id replaces and destroys the first.
  const std::int32_t Id = Factory->RoleId();
  _roleFactories[Id] = std::move(Factory);
}

TAnchorRoleFactory* TEntityHandler::FindAnchorRoleFactory(std::int32_t RoleId) const {
  const auto It = _roleFactories.find(RoleId);
  return It != _roleFactories.end() ? It->second.get() : nullptr;
}

// Each entry is kept in the class list, but only the first one for an entity type gets a factory.
void TEntityHandler::RegisterEntityFactory(const TEntityFactoryClassEntry& Entry) {
  _classes.push_back(Entry);
  if (_factoryByType.count(Entry.EntityType) != 0) return;
  std::unique_ptr<TEntityFactory> F = Entry.Create();
  LUM_ASSERT(F != nullptr, kModule);
  // Properties must exist before settings arrive, since loading settings only fills properties it
  // finds by name.
  F->DefineProperties();
  _factoryByType[Entry.EntityType] = F.get();
  _factories.push_back(std::move(F));
}

TEntityFactory* TEntityHandler::FindEntityFactory(std::int32_t Type) const {
  const auto It = _factoryByType.find(Type);
  return It != _factoryByType.end() ? It->second : nullptr;
}

// Anchors and entities draw from the same counter. A negative id is replaced by the next free
// number; a given one pushes the counter past itself. If the next number is 3 and id 7 comes in,
// the next generated id is 8.
void TEntityHandler::AssignAnchorId(std::int32_t& Id) {
  std::lock_guard<std::recursive_mutex> Lock(_idLock);
  if (Id < 0) {
    Id = _nextId++;
  } else {
    _nextId = std::max(_nextId, Id + 1);
  }
}

void TEntityHandler::AssignEntityId(std::int32_t& Id, std::int32_t& Index) {
  std::lock_guard<std::recursive_mutex> Lock(_idLock);
  if (Id < 0) {
    Id = _nextId++;
  } else {
    _nextId = std::max(_nextId, Id + 1);
  }
  // Counts up for each entity constructed, whether its id was given or generated.
  Index = _nextIndex++;
}

void TEntityHandler::SaveToXML(TXMLNode* Root) const {
  LUM_ASSERT(Root != nullptr, kModule);
  Root->SetAttributeInt("numberofanchors", AnchorCount());
  Root->SetAttributeInt("numberofentities", EntityCount());
  for (const auto& A : _anchors) A->SaveToXML(Root->AddChild("anchor"));
  for (const auto& E : _entities) E->SaveToXML(Root->AddChild("entity"));
  Root->FindOrAddChild("matrix")->Text = Matrix.SaveToString();
}

// Adds to what the handler already holds; nothing is cleared. Anchors need a complete first pass
// because entities refer to them by id, whatever order the nodes have.
void TEntityHandler::LoadFromXML(const TXMLNode* Root) {
  LUM_ASSERT(Root != nullptr, kModule);
  bool Logged = false;
  for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
    const TXMLNode* C = Root->GetChild(i);
    if (C->Name != "anchor") continue;
    std::int32_t Id = -1, RoleId = -1;
    // An anchor without an id or a role id cannot be linked or given a role, so it is skipped
    // without a log entry.
    if (!SupportReadInt(C, "id", Id) || !SupportReadInt(C, "role_id", RoleId)) continue;
    TAnchorRoleFactory* F = FindAnchorRoleFactory(RoleId);
    if (F == nullptr) {
      // The warning appears at most once in each of the two passes, however many nodes are
      // affected.
      if (!Logged) LogFactoryMissing();
      Logged = true;
      continue;
    }
    auto A = std::make_unique<TAnchor>(this, Id);
    A->SetRole(F->CreateRole());
    A->LoadFromXML(C);
    // Until this point the unique_ptr frees the anchor if loading throws.
    AddAnchor(A.release());
  }
  Logged = false;
  for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
    const TXMLNode* C = Root->GetChild(i);
    if (C->Name != "entity") continue;
    std::int32_t Type = -1, Id = -1;
    if (!SupportReadInt(C, "type", Type)) continue;
    // A missing id leaves -1, so the entity gets a new one; only the type is required.
    SupportReadInt(C, "id", Id);
    TEntityFactory* F = FindEntityFactory(Type);
    // A factory counts only once it is configured, so LoadFactorySettings has to run before
    // documents are loaded.
    TEntity* E = F != nullptr && F->Configured ? F->CreateEntity(this, Id) : nullptr;
    if (E == nullptr) {
      if (!Logged) LogFactoryMissing();
      Logged = true;
      continue;
    }
    std::unique_ptr<TEntity> Owned(E);
    // The values have to exist before LoadFromXML can fill them.
    F->InitEntity(E);
    E->LoadFromXML(C);
    // Ownership passes on even for a repeated id, in which case AddEntity deletes the newcomer.
    AddEntity(Owned.release());
  }
  // Comes last because a role may refer to objects from either pass.
  for (const auto& A : _anchors) A->Resolve();
  if (const TXMLNode* M = Root->FindChild("matrix", false)) Matrix.LoadFromString(M->Text, false);
}

// Accepts either the set itself or a parent that contains a factory_set.
void TEntityHandler::LoadFactorySettings(const TXMLNode* Node, bool Full) {
  LUM_ASSERT(Node != nullptr, kModule);
  const TXMLNode* Set = Node->FindChild("factory_set", false);
  if (Set == nullptr) Set = Node;
  for (std::int32_t i = 0; i < Set->ChildCount(); ++i) {
    const TXMLNode* C = Set->GetChild(i);
    // The id attribute takes precedence over entity_type. A row with neither gives -1.
    const std::int32_t Type = C->ReadAttributeInt("id", C->ReadAttributeInt("entity_type", -1));
    TEntityFactory* F = FindEntityFactory(Type);
    if (F == nullptr) continue;
    // The first row for a type is applied in full. Later ones can only make more properties
    // visible, so ranges and defaults stay put unless Full is given.
    if (!F->Configured || Full) {
      F->LoadFromXML(C);
    } else {
      F->MergeVisibility(C);
    }
  }
}

// Moves the anchors first, lets their roles correct the result, then passes the matrix to the
// entities. Points take the whole matrix, normals only its rotation.
void TEntityHandler::Transform(const TMMatrix& M) {
  // The cube root of the determinant is the uniform scale: scaling by 2 gives a determinant of 8
  // and s = 2. For a mirroring matrix it is negative.
  const double s = std::cbrt(static_cast<double>(M.Determinant3x3()));
  bool Finite = std::isfinite(s) && s != 0;
  for (int r = 0; r < 4 && Finite; ++r)
    for (int c = 0; c < 4; ++c) Finite = Finite && std::isfinite(M.m[r][c]);
  // Thrown before any anchor is changed, so a rejected matrix leaves the model as it was. It also
  // prevents the division by s = 0 below.
  if (!Finite) throw EGeneralException("support transform: the matrix is singular or not finite");
  TMMatrix N = M;
  // Divides the scale out so that normals keep their length.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) N.m[r][c] = static_cast<float>(N.m[r][c] / s);
  // Clears translation and projection, leaving just the 3x3 part to take the rotation from.
  for (int k = 0; k < 3; ++k) N.m[k][3] = N.m[3][k] = 0;
  N.m[3][3] = 1;
  const TMMatrix R = TMMatrix::CreateRotationMatrix(N);
  // Moved is sticky, so flags from earlier work have to go before this pass can be judged.
  for (const auto& A : _anchors) A->Moved = false;
  for (const auto& A : _anchors) {
    M.TransformPoint(A->Position[0], A->Position[1], A->Position[2]);
    R.RotatePoint(A->Normal[0], A->Normal[1], A->Normal[2]);
    // Compares against the position just transformed. An anchor whose role agrees with the
    // transform is therefore not marked as moved; only one that its role shifts further is.
    A->ApplyRole();
  }
  // Second pass for anchors that their role shifted: by now the other anchors are transformed too,
  // so a role that depends on them can settle. Clearing the flag first means it ends up set only
  // if the role moves the anchor again.
  for (const auto& A : _anchors)
    if (A->Moved) {
      A->Moved = false;
      A->ApplyRole();
    }
  // Entities come last, when their anchors are in their new places, and receive the full matrix
  // including scale.
  for (const auto& E : _entities) E->Transform(M);
}

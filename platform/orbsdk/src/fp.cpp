// Function publishing, script values and class descriptors.
#include <algorithm>
#include <sstream>

#include "orb_classdesc.h"
#include "orb_core.h"
#include "orb_fp.h"
#include "orb_objects.h"

// Holds script values, the interface descriptors that publish functions, and the class descriptors
// that own them. An FPValue pairs a type tag with the member that tag selects, and conversions go
// by the tag. An interface descriptor lists itself with its class when constructed, or in a static
// registry if it is a core interface without one, and lookups by name or id search those lists.
// Descriptor and class point at each other, so whichever is destroyed first clears the link in the
// other.
FPValue FPValue::Int(int v, ParamType2 t) {
  FPValue x;
  x.type = t;
  x.i = v;
  return x;
}
FPValue FPValue::Float(float v) {
  FPValue x;
  x.type = TYPE_FLOAT;
  x.f = v;
  return x;
}
// Sets the integer member too, so that code reading i gets 1 or 0.
FPValue FPValue::Bool(bool v, ParamType2 t) {
  FPValue x;
  x.type = t;
  x.b = v;
  x.i = v ? 1 : 0;
  return x;
}
FPValue FPValue::Node(INode* v) {
  FPValue x;
  x.type = TYPE_INODE;
  x.n = v;
  return x;
}
FPValue FPValue::Object(IObject* v) {
  FPValue x;
  x.type = TYPE_IOBJECT;
  x.obj = v;
  return x;
}
// Keeps the address, not the number, so the int must outlive the value.
FPValue FPValue::IntRef(int* p) {
  FPValue x;
  x.type = TYPE_INT_BR;
  x.iptr = p;
  return x;
}

// Reads the member the tag selects. A null by-reference pointer counts as 0, and types not listed
// give the integer member, so a string is not parsed.
double FPValue::AsNumber() const {
  switch (type) {
    case TYPE_FLOAT: return f;
    case TYPE_BOOL:
    case TYPE_bool:
    case TYPE_BOOLEAN: return b ? 1 : 0;
    case TYPE_INT_BR: return iptr != nullptr ? *iptr : 0;
    default: return i;
  }
}

std::wstring FPValue::ToString() const {
  std::wostringstream out;
  switch (type) {
    case TYPE_VOID: out << L"undefined"; break;
    case TYPE_FLOAT: out << f; break;
    case TYPE_BOOL:
    case TYPE_bool:
    case TYPE_BOOLEAN: out << (b ? L"true" : L"false"); break;
    // A null node prints as $undefined, and a null object in the next case as <undefined>.
    case TYPE_INODE: out << L"$" << (n != nullptr ? n->GetName() : L"undefined"); break;
    case TYPE_IOBJECT: out << L"<" << (obj != nullptr ? obj->GetIObjectName() : L"undefined") << L">"; break;
    case TYPE_STRING: out << L"\"" << s << L"\""; break;
    case TYPE_INT_BR: out << (iptr != nullptr ? *iptr : 0); break;
    default: out << i; break;
  }
  return out.str();
}

// The base class gets the text as UTF-8 for what(), while the wide original is kept for message().
// A null message becomes empty text in both.
ORBException::ORBException(const wchar_t* message, int code)
    : std::runtime_error(WStr(message != nullptr ? message : L"").ToUTF8()),
      _message(message != nullptr ? message : L""),
      _code(code) {}

Interface_ID FPInterface::GetID() {
  FPInterfaceDesc* d = GetDesc();
  return d != nullptr ? d->ID : Interface_ID();
}

// Gives _dispatch_fn an empty parameter list in place of null, so dispatch code need not test the
// pointer.
FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) {
  FPParams empty;
  return _dispatch_fn(fid, t, result, p != nullptr ? p : &empty);
}

namespace {
// Created on first use, because descriptors may be static objects constructed before this file's
// own.
std::vector<FPInterfaceDesc*>& static_registry() {
  static std::vector<FPInterfaceDesc*> registry;
  return registry;
}
}  // namespace

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const wchar_t* int_name, int descr, ClassDesc* owner, DWORD fl)
    : ID(id), internal_name(int_name != nullptr ? int_name : L""), description(descr), cd(owner), flags(fl) {
  // An owner takes precedence: a descriptor with a class is found through that class even if
  // FP_CORE is set. With neither an owner nor the flag it is listed nowhere.
  if (cd != nullptr) cd->AddInterface(this);
  else if (flags & FP_CORE) static_registry().push_back(this);
}

FPInterfaceDesc::~FPInterfaceDesc() {
  // A null owner here may mean that the class was destroyed first, since ~ClassDesc clears the
  // pointer.
  if (cd != nullptr) cd->RemoveInterface(this);
  auto& reg = static_registry();
  reg.erase(std::remove(reg.begin(), reg.end(), this), reg.end());
}

void FPInterfaceDesc::AppendFunction(FPFunctionDef def) {
  // The count is derived from the parameter flags, whatever the caller had put there: three
  // parameters with one FPP_KEYARG among them give 1.
  def.keyparms = 0;
  for (const auto& p : def.params) def.keyparms += (p.flags & FPP_KEYARG) ? 1 : 0;
  functions.push_back(std::move(def));
}

void FPInterfaceDesc::AppendEnum(FPEnum e) { enumerations.push_back(std::move(e)); }

// Returns a pointer to the entry inside functions, or null; with duplicate ids the first one wins.
const FPFunctionDef* FPInterfaceDesc::GetFunctionDef(FunctionID id) const {
  for (const auto& f : functions)
    if (f.ID == id) return &f;
  return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(const std::wstring& name) const {
  for (const auto& f : functions)
    if (f.internal_name == name) return &f;
  return nullptr;
}

const FPEnum* FPInterfaceDesc::GetEnum(EnumID id) const {
  for (const auto& e : enumerations)
    if (e.ID == id) return &e;
  return nullptr;
}

// Asks each interface for its id in turn, skipping null entries.
BaseInterface* IObject::GetInterface(Interface_ID id) {
  for (int i = 0; i < NumInterfaces(); ++i) {
    BaseInterface* b = GetInterfaceAt(i);
    if (b != nullptr && b->GetID() == id) return b;
  }
  return nullptr;
}

namespace OrbSDK {
// Searches the interfaces that belong to no class; those with an owner are reached through
// ClassDesc::GetInterface. Names must match in case.
FPInterfaceDesc* FindStaticInterface(const std::wstring& name) {
  for (FPInterfaceDesc* d : static_registry())
    if (d->internal_name == name) return d;
  return nullptr;
}
FPInterfaceDesc* FindStaticInterface(Interface_ID id) {
  for (FPInterfaceDesc* d : static_registry())
    if (d->ID == id) return d;
  return nullptr;
}
}  // namespace OrbSDK

// ---- class descriptors ----
ClassDesc::~ClassDesc() {
  // Without this, a descriptor that outlives its class would call RemoveInterface on a destroyed
  // object.
  for (FPInterfaceDesc* d : _interfaces) d->cd = nullptr;
}

// An index outside the list gives null.
FPInterfaceDesc* ClassDesc::GetInterfaceAt(int i) const {
  return i >= 0 && i < NumInterfaces() ? _interfaces[static_cast<std::size_t>(i)] : nullptr;
}

FPInterfaceDesc* ClassDesc::GetInterface(Interface_ID id) const {
  for (FPInterfaceDesc* d : _interfaces)
    if (d->ID == id) return d;
  return nullptr;
}

FPInterfaceDesc* ClassDesc::GetInterface(const std::wstring& name) const {
  for (FPInterfaceDesc* d : _interfaces)
    if (d->internal_name == name) return d;
  return nullptr;
}

void ClassDesc::AddInterface(FPInterfaceDesc* desc) {
  if (desc != nullptr && std::find(_interfaces.begin(), _interfaces.end(), desc) == _interfaces.end())
    _interfaces.push_back(desc);
}

void ClassDesc::RemoveInterface(FPInterfaceDesc* desc) {
  _interfaces.erase(std::remove(_interfaces.begin(), _interfaces.end(), desc), _interfaces.end());
}

ClassDesc2::~ClassDesc2() {
  for (ParamBlockDesc2* p : _blocks) p->cd = nullptr;
}

// Creates a parameter block for each descriptor marked P_AUTO_CONSTRUCT and puts it in the
// reference slot the descriptor names. The owner must already report its slots through NumRefs,
// because a descriptor whose slot is out of range is passed over.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (owner == nullptr) return;
  for (ParamBlockDesc2* pbd : _blocks) {
    if (!(pbd->flags & P_AUTO_CONSTRUCT)) continue;
    if (pbd->ref_no < 0 || pbd->ref_no >= owner->NumRefs()) continue;
    owner->ReplaceReference(pbd->ref_no, new IParamBlock2(pbd), true);
  }
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) const {
  for (ParamBlockDesc2* p : _blocks)
    if (p->ID == id) return p;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  if (pbd != nullptr && std::find(_blocks.begin(), _blocks.end(), pbd) == _blocks.end()) _blocks.push_back(pbd);
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  _blocks.erase(std::remove(_blocks.begin(), _blocks.end(), pbd), _blocks.end());
}

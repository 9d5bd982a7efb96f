// The stand-in host's engine: modules, scene, modifiers, scripting calls,
// panels, OBJ results and scene files.
#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "orb_host.h"
#include "orb_obj.h"
#include "orb_qt.h"

namespace OrbSDK::Host {

namespace {

// Runs plug-ins without the real host application: it loads modules, builds a scene, applies
// modifiers, calls published functions, drives panels and stores results. Classes come from the
// built-in list and the loaded modules, and names or ids are resolved there before objects are
// created. Nodes added here are owned through _owned and also listed in the core interface, whose
// clock, undo records and panel pages the functions share. Panels and scene objects can hold
// plug-in code, so they are closed and deleted before a module is unloaded. Failures are returned
// as false or null with a text in the optional error string.
std::wstring widen(const std::string& s) { return WStr::FromUTF8(s).str(); }
std::string narrow(const std::wstring& s) { return WStr(s).ToUTF8(); }

// Returns false whatever happens, so a caller can report and leave in one statement, or write
// "work || fail(...)".
bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// A class may return null for a name; that matches nothing, not even an empty search text.
bool same_text(const wchar_t* a, const std::wstring& b) { return a != nullptr && b == a; }

}  // namespace

Host& Host::Get() {
  static Host host;
  return host;
}

// ---- modules ----
bool Host::LoadPlugin(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(error, std::string("cannot load ") + path + ": " + dlerror());
  using DescFn = const wchar_t* (*)();
  using CountFn = int (*)();
  using ClassFn = void* (*)(int);
  using VersionFn = std::uint32_t (*)();
  using InitFn = int (*)();
  auto description = reinterpret_cast<DescFn>(dlsym(handle, "LibDescription"));
  auto count = reinterpret_cast<CountFn>(dlsym(handle, "LibNumberClasses"));
  auto klass = reinterpret_cast<ClassFn>(dlsym(handle, "LibClassDesc"));
  auto version = reinterpret_cast<VersionFn>(dlsym(handle, "LibVersion"));
  auto init = reinterpret_cast<InitFn>(dlsym(handle, "LibInitialize"));
  auto shutdown = reinterpret_cast<InitFn>(dlsym(handle, "LibShutdown"));
  if (description == nullptr || count == nullptr || klass == nullptr || version == nullptr || init == nullptr ||
      shutdown == nullptr) {
    dlclose(handle);
    return fail(error, path + " is not a plug-in module");
  }
  if (init() == 0) {
    dlclose(handle);
    return fail(error, path + ": LibInitialize failed");
  }
  PluginModule m;
  m.path = path;
  m.handle = handle;
  const wchar_t* d = description();
  m.description = d != nullptr ? d : L"";
  m.version = version();
  const int n = count();
  // Keeps the number the module reported, which can differ from classes.size(): null descriptors
  // are skipped and the loop stops after 1000.
  m.numberClasses = n;
  for (int i = 0; i < n && i < 1000; ++i) {
    if (auto* cd = static_cast<ClassDesc*>(klass(i))) m.classes.push_back(cd);
  }
  _modules.push_back(std::move(m));
  return true;
}

// Loads the .dlm and .dlu files of one folder, without subfolders, and returns how many succeeded.
// A failed module adds a line to the log and the rest are still tried.
int Host::LoadPlugins(const std::string& folder, std::string* log) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto ext = entry.path().extension().string();
    if (ext == ".dlm" || ext == ".dlu") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the load order, and with it the result of
  // FindClass for duplicate names, repeatable.
  std::sort(files.begin(), files.end());
  int loaded = 0;
  for (const auto& f : files) {
    std::string error;
    if (LoadPlugin(f.string(), &error)) ++loaded;
    else if (log != nullptr) *log += error + "\n";
  }
  if (ec && log != nullptr) *log += "cannot read folder " + folder + "\n";
  return loaded;
}

void Host::UnloadPlugins() {
  // Scene objects run code from the modules, so they must be gone before dlclose unmaps it.
  ResetScene();
  // Last loaded goes first, in case a module relies on one loaded before it.
  for (auto it = _modules.rbegin(); it != _modules.rend(); ++it) {
    if (auto shutdown = reinterpret_cast<int (*)()>(dlsym(it->handle, "LibShutdown"))) shutdown();
    dlclose(it->handle);
  }
  _modules.clear();
}

void Host::RegisterClass(ClassDesc* cd) {
  // Stores the pointer without taking ownership; the descriptor must stay alive until
  // UnregisterClass.
  if (cd != nullptr && std::find(_builtins.begin(), _builtins.end(), cd) == _builtins.end()) _builtins.push_back(cd);
}

void Host::UnregisterClass(ClassDesc* cd) { _builtins.erase(std::remove(_builtins.begin(), _builtins.end(), cd), _builtins.end()); }

// Compares three names per class, and the first class with a match wins. Built-in classes are
// searched first, so they hide module classes of the same name.
ClassDesc* Host::FindClass(const std::wstring& name) const {
  auto match = [&](ClassDesc* cd) {
    return same_text(cd->InternalName(), name) || same_text(cd->ClassName(), name) ||
           same_text(cd->NonLocalizedClassName(), name);
  };
  for (ClassDesc* cd : _builtins)
    if (match(cd)) return cd;
  for (const auto& m : _modules)
    for (ClassDesc* cd : m.classes)
      if (match(cd)) return cd;
  return nullptr;
}

// Both ids must match, in the same search order as the lookup by name.
ClassDesc* Host::FindClass(SClass_ID sid, Class_ID cid) const {
  for (ClassDesc* cd : _builtins)
    if (cd->SuperClassID() == sid && cd->ClassID() == cid) return cd;
  for (const auto& m : _modules)
    for (ClassDesc* cd : m.classes)
      if (cd->SuperClassID() == sid && cd->ClassID() == cid) return cd;
  return nullptr;
}

// ---- scene ----
INode* Host::AddNode(Object* obj, const std::wstring& name) {
  auto* node = new INode(name);
  node->SetObjectRef(obj);
  GetCOREInterface()->AddNode(node);
  _owned.push_back(node);
  return node;
}

// Reads the file into a polygon or triangle object and adds a node for it. The object is deleted
// here if reading fails, and no node is created.
INode* Host::AddNodeFromObj(const std::string& path, const std::wstring& name, bool poly, std::string* error) {
  if (poly) {
    auto* obj = new PolyObject;
    if (!OrbSDK::ObjIO::ReadObj(path, obj->mm, error)) {
      delete obj;
      return nullptr;
    }
    return AddNode(obj, name);
  }
  auto* obj = new TriObject;
  if (!OrbSDK::ObjIO::ReadObj(path, obj->mesh, error)) {
    delete obj;
    return nullptr;
  }
  return AddNode(obj, name);
}

void Host::DeleteNode(INode* node) {
  if (node == nullptr) return;
  // A panel open for the node's stack closes first: its page may hold
  // pointers into the objects that go with the node.
  for (int i = 0; _edited != nullptr; ++i) {
    // The index runs down the stack until GetModifier returns null. EndEditParams clears _edited,
    // which ends the loop as well.
    Modifier* m = GetModifier(node, i);
    if (m == nullptr) break;
    if (static_cast<BaseObject*>(m) == _edited) EndEditParams();
  }
  // Undo records may point into the deleted objects.
  theHold.Clear();
  GetCOREInterface()->RemoveNode(node);
  _owned.erase(std::remove(_owned.begin(), _owned.end(), node), _owned.end());
  node->SetAFlag(A_IS_DELETED);
  // Sent while the node still exists, so that dependents can look at it when they react; by then
  // it has left both lists and carries the deleted flag.
  node->NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED);
  // The node's stack goes with it; modifiers shared with other nodes stay.
  delete node;
}

void Host::ResetScene() {
  EndEditParams();
  CloseUtility();
  BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET);
  // DeleteNode erases from _owned, so the loop needs its own copy. Nodes go in reverse order of
  // creation.
  std::vector<INode*> nodes = _owned;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) DeleteNode(*it);
  theHold.Clear();
}

// Creates one modifier and puts that same instance on the stack of each node, so a parameter
// change reaches them all. An error leaves the nodes unchanged.
Modifier* Host::ApplyModifier(const std::vector<INode*>& nodes, ClassDesc* cd, std::string* error) {
  if (cd == nullptr || cd->SuperClassID() != OSM_CLASS_ID) {
    fail(error, "not a modifier class");
    return nullptr;
  }
  auto* mod = static_cast<Modifier*>(cd->Create(false));
  if (mod == nullptr) {
    fail(error, "the class could not create a modifier");
    return nullptr;
  }
  for (INode* node : nodes) {
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    // A node without a stack gets one: the derived object takes the old object as its base and
    // then replaces it in the node. A node that already has one keeps it, and the modifier joins
    // it.
    if (derived == nullptr) {
      derived = new IDerivedObject;
      Object* base = node->GetObjectRef();
      derived->ReferenceObject(base);
      node->SetObjectRef(derived);
    }
    derived->AddModifier(mod);
    node->InvalidateWS();
  }
  return mod;
}

Modifier* Host::ApplyModifier(INode* node, const std::wstring& className, std::string* error) {
  ClassDesc* cd = FindClass(className);
  if (cd == nullptr) {
    fail(error, "no class named " + narrow(className));
    return nullptr;
  }
  if (node == nullptr) {
    fail(error, "no node");
    return nullptr;
  }
  return ApplyModifier(std::vector<INode*>{node}, cd, error);
}

// Counts from the top of the stack across nested derived objects. With 2 modifiers in the first
// and 3 in the next, index 3 passes 0 and 1 in the first and lands on modifier 1 of the second. An
// index past the end or below zero gives null.
Modifier* Host::GetModifier(INode* node, int i) const {
  if (node == nullptr) return nullptr;
  int k = 0;
  Object* obj = node->GetObjectRef();
  while (auto* d = dynamic_cast<IDerivedObject*>(obj)) {
    for (int m = 0; m < d->NumModifiers(); ++m, ++k)
      if (k == i) return d->GetModifier(m);
    obj = d->GetObjRef();
  }
  return nullptr;
}

// Copies the base object and the whole modifier chain, then adds a node under the new name. The
// copied modifiers are separate objects, unlike those that ApplyModifier shares between nodes.
INode* Host::CloneNode(INode* node, const std::wstring& name) {
  if (node == nullptr) return nullptr;
  BroadcastNotification(NOTIFY_PRE_NODES_CLONED);
  RemapDir remap;
  // Rebuild the chain bottom-up: the base object, then each stack.
  std::vector<IDerivedObject*> chain;
  Object* obj = node->GetObjectRef();
  while (auto* d = dynamic_cast<IDerivedObject*>(obj)) {
    chain.push_back(d);
    obj = d->GetObjRef();
  }
  // After the loop obj is the first object in the chain that is not a derived one, which may be
  // null.
  Object* copy = obj != nullptr ? obj->CopyObject() : nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto* d = new IDerivedObject;
    d->ReferenceObject(copy);
    // Index 0 is the top of the stack, so counting down adds the lowest modifier first and the
    // copy ends up in the same order.
    for (int m = (*it)->NumModifiers() - 1; m >= 0; --m) {
      Modifier* mod = (*it)->GetModifier(m);
      auto* clone = dynamic_cast<Modifier*>(remap.CloneRef(mod));
      // A modifier that cannot be cloned is left out, and the rest of the stack is still copied.
      if (clone == nullptr) continue;
      auto* mc = new ModContext;
      // The copy gets its own local data, because a shared pointer would tie the two nodes'
      // per-node state together.
      if (ModContext* src = (*it)->GetModContext(m); src != nullptr && src->localData != nullptr)
        mc->localData = src->localData->Clone();
      d->AddModifier(clone, mc);
    }
    copy = d;
  }
  INode* n = AddNode(copy, name);
  n->SetNodeTM(0, node->GetNodeTM(0));
  // Lives on this stack frame, so handlers must copy what they need from it before they return.
  OrbSDK::ClonedNodes cloned{{node}, {n}};
  BroadcastNotification(NOTIFY_POST_NODES_CLONED, &cloned);
  return n;
}

// ---- parameters ----
namespace {
// Searches the owner's references for parameter blocks and returns the first whose descriptor
// knows the name. The id is written just in that case, so the caller's -1 survives a failed
// search.
IParamBlock2* find_block(ReferenceMaker* owner, const std::wstring& name, ParamID* id) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->NumRefs(); ++i) {
    auto* pb = dynamic_cast<IParamBlock2*>(owner->GetReference(i));
    if (pb == nullptr) continue;
    const ParamID pid = pb->GetDesc()->NameToID(name);
    if (pid >= 0) {
      *id = pid;
      return pb;
    }
  }
  return nullptr;
}
}  // namespace

// Sets the value at the current time, converted to the parameter's type. Parameters that are not
// floats are limited to the int range and rounded: 2.5 becomes 3 and 3000000000 becomes
// 2147483647.
bool Host::SetParameter(ReferenceMaker* owner, const std::wstring& name, double value, std::string* error) {
  ParamID id = -1;
  IParamBlock2* pb = find_block(owner, name, &id);
  if (pb == nullptr) return fail(error, "no parameter named " + narrow(name));
  // NaN and infinity must stop here, since clamp and lround give no usable integer for NaN.
  if (!std::isfinite(value)) return fail(error, "parameter value is not a finite number");
  const ParamDef* def = pb->GetDesc()->GetParamDef(id);
  const TimeValue t = GetCOREInterface()->GetTime();
  if (def->type == TYPE_FLOAT) pb->SetValue(id, t, static_cast<float>(value));
  else pb->SetValue(id, t, static_cast<int>(std::lround(std::clamp(value, -2147483648.0, 2147483647.0))));
  return true;
}

// Reads at the current time and widens to double. The value pointer must not be null; on failure
// it is not written.
bool Host::GetParameter(ReferenceMaker* owner, const std::wstring& name, double* value, std::string* error) {
  ParamID id = -1;
  IParamBlock2* pb = find_block(owner, name, &id);
  if (pb == nullptr) return fail(error, "no parameter named " + narrow(name));
  const ParamDef* def = pb->GetDesc()->GetParamDef(id);
  const TimeValue t = GetCOREInterface()->GetTime();
  *value = def->type == TYPE_FLOAT ? double(pb->GetFloat(id, t)) : double(pb->GetInt(id, t));
  return true;
}

// ---- published functions ----
FPInterface* Host::FindInterface(const std::wstring& name, Animatable* target) const {
  if (target != nullptr) {
    // The mixin of that name among the interfaces of the target's class.
    auto try_class = [&](ClassDesc* cd) -> FPInterface* {
      // The class id is compared before the target is queried, so a class with an interface of the
      // same name does not answer for a foreign object.
      if (cd == nullptr || cd->ClassID() != target->ClassID()) return nullptr;
      FPInterfaceDesc* d = cd->GetInterface(name);
      if (d == nullptr) return nullptr;
      return dynamic_cast<FPInterface*>(target->GetInterface(d->ID));
    };
    for (ClassDesc* cd : _builtins)
      if (FPInterface* f = try_class(cd)) return f;
    for (const auto& m : _modules)
      for (ClassDesc* cd : m.classes)
        if (FPInterface* f = try_class(cd)) return f;
  }
  // Reached with no target, and also when the target's class has no such interface, so a static
  // interface can answer for either.
  return OrbSDK::FindStaticInterface(name);
}

FPInterface* Host::FindInterface(const std::wstring& name, IObject* target) const {
  // A null object means the static interfaces. With an object given, just its own interfaces are
  // searched and there is no such fallback.
  if (target == nullptr) return OrbSDK::FindStaticInterface(name);
  for (int i = 0; i < target->NumInterfaces(); ++i) {
    auto* f = dynamic_cast<FPInterface*>(target->GetInterfaceAt(i));
    if (f != nullptr && f->GetDesc() != nullptr && f->GetDesc()->internal_name == name) return f;
  }
  return nullptr;
}

namespace {

// Converts one script argument to the type its parameter declares. It returns true with a value or
// false with an error text; a break inside the switch leads to the shared "bad value" message.
bool parse_value(const FPParamDef& def, const FPInterfaceDesc* desc, const std::wstring& text, FPValue& out,
                 std::wstring& error) {
  const std::string s = narrow(text);
  char* end = nullptr;
  switch (def.type) {
    case TYPE_FLOAT: {
      const double v = std::strtod(s.c_str(), &end);
      // The whole text must be used up, so "1.5x" fails, and so do an empty text and the words for
      // infinity and NaN that strtod accepts.
      if (s.empty() || *end != '\0' || !std::isfinite(v)) break;
      out = FPValue::Float(static_cast<float>(v));
      return true;
    }
    case TYPE_BOOL:
    case TYPE_bool:
    case TYPE_BOOLEAN:
      if (s == "true" || s == "on" || s == "1") out = FPValue::Bool(true, def.type);
      else if (s == "false" || s == "off" || s == "0") out = FPValue::Bool(false, def.type);
      else break;
      return true;
    case TYPE_INODE: {
      // These two words stand for no node and are tested before the lookup, so a node with such a
      // name cannot be passed here.
      if (s == "undefined" || s == "null") {
        out = FPValue::Node(nullptr);
        return true;
      }
      INode* n = GetCOREInterface()->GetINodeByName(text.c_str());
      if (n == nullptr) {
        error = L"no node named " + text;
        return false;
      }
      out = FPValue::Node(n);
      return true;
    }
    case TYPE_ENUM: {
      // A name from the parameter's enumeration gives its number. Other text falls through and may
      // still be a plain integer.
      if (const FPEnum* e = desc->GetEnum(def.enumID)) {
        for (const auto& item : e->enumeration)
          if (item.first == text) {
            out = FPValue::Int(item.second, TYPE_ENUM);
            return true;
          }
      }
      [[fallthrough]];
    }
    case TYPE_INT:
    case TYPE_INDEX:
    case TYPE_INT_BR: {
      const long v = std::strtol(s.c_str(), &end, 10);
      // "12.5" stops at the dot and is refused, and 3000000000 is refused because it does not fit
      // an int.
      if (s.empty() || *end != '\0' || v < -2147483648L || v > 2147483647L) break;
      // A by-reference int is parsed as a plain one; CallValues gives it storage and turns it into
      // a reference.
      out = FPValue::Int(static_cast<int>(v), def.type == TYPE_INT_BR ? TYPE_INT : def.type);
      return true;
    }
    case TYPE_STRING:
      out.type = TYPE_STRING;
      out.s = text;
      return true;
    default:
      break;
  }
  error = L"bad value \"" + text + L"\" for " + def.internal_name;
  return false;
}

}  // namespace

// Text front end to CallValues: it parses the arguments against the declared parameters and leaves
// with an error before anything is invoked.
CallResult Host::Call(FPInterface* fpi, const std::wstring& function, const std::vector<std::wstring>& positional,
                      const std::vector<std::pair<std::wstring, std::wstring>>& keywords) {
  CallResult r;
  FPInterfaceDesc* desc = fpi != nullptr ? fpi->GetDesc() : nullptr;
  const FPFunctionDef* fn = desc != nullptr ? desc->FindFunction(function) : nullptr;
  if (fn == nullptr) {
    r.error = L"no function " + function;
    return r;
  }
  std::vector<FPValue> pos;
  std::vector<std::pair<std::wstring, FPValue>> keys;
  std::size_t p = 0;
  for (const FPParamDef& def : fn->params) {
    // Keyword parameters use up no positional argument. With declared a, key k, b and the
    // arguments "1" and "2", the values go to a and b.
    if (def.flags & FPP_KEYARG) continue;
    // Too few arguments are not an error yet; CallValues names the missing one.
    if (p >= positional.size()) break;
    FPValue v;
    if (!parse_value(def, desc, positional[p++], v, r.error)) return r;
    pos.push_back(v);
  }
  if (p < positional.size()) {
    r.error = L"too many arguments for " + function;
    return r;
  }
  for (const auto& kw : keywords) {
    const FPParamDef* def = nullptr;
    for (const FPParamDef& d : fn->params)
      if (d.internal_name == kw.first) def = &d;
    if (def == nullptr) {
      r.error = L"unknown keyword " + kw.first;
      return r;
    }
    FPValue v;
    if (!parse_value(*def, desc, kw.second, v, r.error)) return r;
    keys.emplace_back(kw.first, v);
  }
  return CallValues(fpi, function, std::move(pos), keys);
}

CallResult Host::CallValues(FPInterface* fpi, const std::wstring& function, std::vector<FPValue> positional,
                            const std::vector<std::pair<std::wstring, FPValue>>& keywords) {
  CallResult r;
  FPInterfaceDesc* desc = fpi != nullptr ? fpi->GetDesc() : nullptr;
  const FPFunctionDef* fn = desc != nullptr ? desc->FindFunction(function) : nullptr;
  if (fn == nullptr) {
    r.error = L"no function " + function;
    return r;
  }
  // Parameters in declaration order: positional ones from the list,
  // keywords by name or their defaults; by-reference ints get storage.
  std::vector<int> storage(fn->params.size(), 0);
  FPParams params;
  std::size_t p = 0;
  for (std::size_t k = 0; k < fn->params.size(); ++k) {
    const FPParamDef& def = fn->params[k];
    FPValue v;
    if (def.flags & FPP_KEYARG) {
      // Starts from the default; among repeated keywords of the same name the last one wins.
      v = def.def;
      for (const auto& kw : keywords)
        if (kw.first == def.internal_name) v = kw.second;
    } else if (p < positional.size()) {
      v = positional[p++];
    } else {
      r.error = L"missing argument " + def.internal_name;
      return r;
    }
    // The function receives a pointer to the slot, preloaded with the argument. If 5 is passed and
    // the function writes 8, byRef reports 8 after the call.
    if (def.type == TYPE_INT_BR) {
      storage[k] = static_cast<int>(v.AsNumber());
      v = FPValue::IntRef(&storage[k]);
    }
    params.params.Append(v);
  }
  // Exceptions from the function are turned into an error text, so a failing call does not end the
  // host. ORBException comes first because it is also a std::exception, and the later handler
  // would see just its narrow text.
  try {
    r.status = fpi->Invoke(fn->ID, GetCOREInterface()->GetTime(), r.result, &params);
    r.ok = r.status == FPS_OK;
    if (!r.ok && r.error.empty()) r.error = L"function answered status " + std::to_wstring(r.status);
  } catch (const ORBException& e) {
    r.error = e.message();
  } catch (const std::exception& e) {
    r.error = widen(e.what());
  } catch (...) {
    r.error = L"unknown error";
  }
  // Copied out before storage goes away. This happens after a failed call too, so byRef then shows
  // whatever the function had written by that point.
  for (std::size_t k = 0; k < fn->params.size(); ++k)
    if (fn->params[k].type == TYPE_INT_BR) r.byRef.emplace_back(fn->params[k].internal_name, storage[k]);
  return r;
}

// ---- panels ----
void Host::BeginEditParams(BaseObject* obj) {
  // One object is edited at a time, so the previous panel closes first; passing null therefore
  // just closes it.
  EndEditParams();
  if (obj == nullptr) return;
  Interface* ip = GetCOREInterface();
  ip->SetCurEditObject(obj);
  // Set before the object's own BeginEditParams, together with the interface's edit object, so
  // that code called from there already finds what is being edited.
  _edited = obj;
  obj->BeginEditParams(ip, 0, nullptr);
}

void Host::EndEditParams() {
  if (_edited == nullptr) return;
  Interface* ip = GetCOREInterface();
  BaseObject* obj = _edited;
  // Cleared first, so a nested call returns at once and the object is not ended twice. The
  // interface keeps its edit object until the panel has closed.
  _edited = nullptr;
  obj->EndEditParams(ip, 0, nullptr);
  ip->SetCurEditObject(nullptr);
}

bool Host::OpenUtility(const std::wstring& className, std::string* error) {
  // The open utility closes even if the new one turns out not to exist.
  CloseUtility();
  ClassDesc* cd = FindClass(className);
  if (cd == nullptr || cd->SuperClassID() != UTILITY_CLASS_ID) return fail(error, "no utility named " + narrow(className));
  // Widgets need a running QApplication, so this comes before the utility is created and builds
  // its page.
  if (!OrbSDK::EnsureQtApplication()) return fail(error, "no Qt application");
  _utility = static_cast<UtilityObj*>(cd->Create(false));
  if (_utility == nullptr) return fail(error, "the utility could not be created");
  _utility->BeginEditParams(GetCOREInterface(), &_iutil);
  return true;
}

void Host::CloseUtility() {
  if (_utility == nullptr) return;
  UtilityObj* u = _utility;
  // Cleared before the calls below, so that closing again from inside them does nothing. The
  // utility ends its panel first and deletes itself last.
  _utility = nullptr;
  u->EndEditParams(GetCOREInterface(), &_iutil);
  u->DeleteThis();
}

namespace {
// Looks through the pages in the order they were added, testing the page itself before its
// descendants. If a name occurs twice, the first one found is used.
QWidget* FindPageWidget(const std::string& objectName) {
  const QString name = QString::fromStdString(objectName);
  for (const auto& page : GetCOREInterface()->RollupPages()) {
    if (page.first == nullptr) continue;
    if (page.first->objectName() == name) return page.first;
    if (auto* w = page.first->findChild<QWidget*>(name)) return w;
  }
  return nullptr;
}
}  // namespace

bool Host::ClickWidget(const std::string& objectName, std::string* error) {
  // The cast gives null for a missing widget and for one that is not a button, so both end in the
  // same error.
  auto* button = qobject_cast<QAbstractButton*>(FindPageWidget(objectName));
  if (button == nullptr) return fail(error, "no button named " + objectName + " on the open panels");
  // Qt ignores click() on a disabled button, which would otherwise look like success.
  if (!button->isEnabled()) return fail(error, "the button " + objectName + " is disabled");
  button->click();
  return true;
}

// Tries the widget kinds that carry text in turn; a missing widget fails every cast and reaches
// the error. The text pointer may be null to test for presence alone.
bool Host::WidgetText(const std::string& objectName, std::wstring* text, std::string* error) {
  QWidget* w = FindPageWidget(objectName);
  QString t;
  if (auto* e = qobject_cast<QLineEdit*>(w)) t = e->text();
  else if (auto* l = qobject_cast<QLabel*>(w)) t = l->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) t = b->text();
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) t = p->toPlainText();
  else return fail(error, "no text widget named " + objectName + " on the open panels");
  if (text != nullptr) *text = t.toStdWString();
  return true;
}

bool Host::SaveScreenshot(const std::string& path, std::string* error) {
  if (!OrbSDK::EnsureQtApplication()) return fail(error, "no Qt application");
  const auto& pages = GetCOREInterface()->RollupPages();
  if (pages.empty()) return fail(error, "no panel is open");
  std::vector<QImage> images;
  int width = 0, height = 0;
  // Each page is laid out as in the host's command panel: as a child of
  // the panel, at the width the page gave itself and the height its layout
  // needs at that width (a page wider than its width gets clipped there).
  QWidget panel;
  for (const auto& page : pages) {
    QWidget* w = page.first;
    // Parent and window flags are remembered because setParent changes both.
    QWidget* parent = w->parentWidget();
    const Qt::WindowFlags flags = w->windowFlags();
    w->setParent(&panel);
    w->ensurePolished();
    if (w->layout() != nullptr) w->layout()->activate();
    const int pageWidth = std::max(1, w->width());
    // A layout that wraps has a height that depends on its width; others use their size hint. At
    // least one pixel keeps the grab from being empty.
    const int pageHeight = std::max(1, w->hasHeightForWidth() ? w->heightForWidth(pageWidth) : w->sizeHint().height());
    w->setGeometry(0, 0, pageWidth, pageHeight);
    QImage img = w->grab().toImage();
    // Must happen before panel is destroyed, since a QWidget deletes its children and would take
    // the plug-in's page with it.
    w->setParent(parent, flags);
    // Pages are stacked, so the sheet takes the largest width and the sum of the heights: 200 x
    // 100 and 240 x 50 give 240 x 150.
    width = std::max(width, img.width());
    height += img.height();
    images.push_back(img);
  }
  QImage sheet(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  int y = 0;
  for (const QImage& img : images) {
    painter.drawImage(0, y, img);
    y += img.height();
  }
  // The painter must let go of the image before it is saved.
  painter.end();
  // The PNG writer does not report a failed write (a full disk): the file's
  // own flush does.
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || !sheet.save(&file, "PNG") || !file.flush() ||
      file.error() != QFileDevice::NoError)
    return fail(error, "cannot write " + path);
  file.close();
  return true;
}

// ---- results ----
bool Host::WriteEvaluatedObj(INode* node, const std::string& path, std::string* error) {
  if (node == nullptr) return fail(error, "no node");
  const ObjectState& os = node->EvalWorldState(GetCOREInterface()->GetTime());
  // Checked before the object, so a failure inside a modifier is reported as such and no file is
  // written for it.
  if (!node->LastEvalError().empty()) return fail(error, "evaluation failed: " + narrow(node->LastEvalError()));
  if (os.obj == nullptr) return fail(error, "the node evaluates to nothing");
  if (auto* p = dynamic_cast<PolyObject*>(os.obj))
    return OrbSDK::ObjIO::WriteObj(path, p->mm) || fail(error, "cannot write " + path);
  if (auto* t = dynamic_cast<TriObject*>(os.obj))
    return OrbSDK::ObjIO::WriteObj(path, t->mesh) || fail(error, "cannot write " + path);
  if (os.obj->CanConvertToType(polyObjectClassID)) {
    Object* c = os.obj->ConvertToType(GetCOREInterface()->GetTime(), polyObjectClassID);
    auto* p = dynamic_cast<PolyObject*>(c);
    const bool ok = p != nullptr && OrbSDK::ObjIO::WriteObj(path, p->mm);
    // The conversion may hand back the object itself, which the node's state still uses; just a
    // new object is deleted here.
    if (c != os.obj) delete c;
    return ok || fail(error, "cannot write " + path);
  }
  return fail(error, "the node's object is not a mesh");
}

// ---- scene files ----
namespace {

// Chunk ids of a scene file. After the header comes the modifier table, with one kModifier per
// modifier holding its class, references and data, then one kNode per node with name, transform,
// base object and modifier uses. LoadScene skips ids it does not know, but changing a value here
// makes existing files unreadable.
enum : USHORT {
  kSceneHeader = 0x0001,
  kModifierTable = 0x0040,
  kModifier = 0x0041,
  kClass = 0x0042,
  kReference = 0x0043,
  kReferenceData = 0x0044,
  kModifierData = 0x0045,
  kNode = 0x0010,
  kNodeName = 0x0011,
  kNodeTM = 0x0012,
  kBaseObject = 0x0013,
  kObjectData = 0x0014,
  kNodeModifier = 0x0020,
  kLocalData = 0x0021,
};
constexpr std::uint32_t kSceneMagic = 0x4F524231;  // "ORB1"

// The chunk is ended even after a failed write, so the nesting of the caller's chunks stays right.
IOResult write_class(ISave& s, SClass_ID sid, Class_ID cid) {
  s.BeginChunk(kClass);
  IOResult r = s.WriteValue(sid);
  if (r == IO_OK) r = s.WriteValue(cid.PartA());
  if (r == IO_OK) r = s.WriteValue(cid.PartB());
  return s.EndChunk() == IO_OK ? r : IO_ERROR;
}

// Reads the three values in the order write_class stores them. Once a class chunk is open, it is
// closed whether or not the values could be read.
bool read_class(ILoad& l, SClass_ID& sid, Class_ID& cid) {
  DWORD a = 0, b = 0;
  if (l.OpenChunk() != IO_OK || l.CurChunkID() != kClass) return false;
  const bool ok = l.ReadValue(sid) == IO_OK && l.ReadValue(a) == IO_OK && l.ReadValue(b) == IO_OK;
  l.CloseChunk();
  cid = Class_ID(a, b);
  return ok;
}

// Modifiers of a node, bottom of the stack first, with their contexts.
std::vector<std::pair<Modifier*, ModContext*>> stack_of(INode* node, Object** base) {
  std::vector<std::pair<Modifier*, ModContext*>> mods;
  std::vector<IDerivedObject*> chain;
  Object* obj = node->GetObjectRef();
  while (auto* d = dynamic_cast<IDerivedObject*>(obj)) {
    chain.push_back(d);
    obj = d->GetObjRef();
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (int m = (*it)->NumModifiers() - 1; m >= 0; --m) mods.emplace_back((*it)->GetModifier(m), (*it)->GetModContext(m));
  *base = obj;
  return mods;
}

}  // namespace

bool Host::SaveScene(const std::string& path, std::string* error) {
  ISave s;
  bool ok = true;
  // Remembers a failure and lets the writing go on, which keeps begin and end calls paired; the
  // result is tested once at the end.
  auto check = [&](IOResult r) { ok = ok && r == IO_OK; };
  s.BeginChunk(kSceneHeader);
  check(s.WriteValue(kSceneMagic));
  check(s.EndChunk());
  Interface* ip = GetCOREInterface();
  // Every modifier once, in order of first use.
  std::vector<Modifier*> table;
  for (int n = 0; n < ip->NumNodes(); ++n) {
    Object* base = nullptr;
    for (auto& [mod, mc] : stack_of(ip->GetNode(n), &base))
      if (std::find(table.begin(), table.end(), mod) == table.end()) table.push_back(mod);
  }
  // A modifier used by several nodes is stored once and the nodes refer to it by position. If node
  // A uses M1 and node B uses M1 and M2, the table is M1, M2; A stores index 0 and B stores 0 and
  // 1. That keeps the sharing when the scene is loaded.
  s.BeginChunk(kModifierTable);
  for (Modifier* mod : table) {
    s.BeginChunk(kModifier);
    check(write_class(s, mod->SuperClassID(), mod->ClassID()));
    for (int i = 0; i < mod->NumRefs(); ++i) {
      ReferenceTarget* t = mod->GetReference(i);
      // Empty slots are left out, which is why each reference stores its slot number.
      if (t == nullptr) continue;
      s.BeginChunk(kReference);
      check(s.WriteValue(std::int32_t(i)));
      check(write_class(s, t->SuperClassID(), t->ClassID()));
      s.BeginChunk(kReferenceData);
      check(t->Save(&s));
      check(s.EndChunk());
      check(s.EndChunk());
    }
    // Written after the references, so that on loading the modifier already has them when its own
    // Load runs.
    s.BeginChunk(kModifierData);
    check(mod->Save(&s));
    check(s.EndChunk());
    check(s.EndChunk());
  }
  check(s.EndChunk());
  for (int n = 0; n < ip->NumNodes(); ++n) {
    INode* node = ip->GetNode(n);
    Object* base = nullptr;
    const auto mods = stack_of(node, &base);
    s.BeginChunk(kNode);
    s.BeginChunk(kNodeName);
    check(s.WriteWString(node->GetName()));
    check(s.EndChunk());
    s.BeginChunk(kNodeTM);
    // Saves the transform at time 0 as four rows of three floats, and LoadScene sets it at time 0
    // again.
    const Matrix3 tm = node->GetNodeTM(0);
    for (int r = 0; r < 4; ++r) {
      const Point3 row = tm.GetRow(r);
      check(s.WriteValue(row.x));
      check(s.WriteValue(row.y));
      check(s.WriteValue(row.z));
    }
    check(s.EndChunk());
    // A node without an object simply has no such chunk, and loading then leaves its base null.
    if (base != nullptr) {
      s.BeginChunk(kBaseObject);
      check(write_class(s, base->SuperClassID(), base->ClassID()));
      s.BeginChunk(kObjectData);
      check(base->Save(&s));
      check(s.EndChunk());
      check(s.EndChunk());
    }
    for (auto& [mod, mc] : mods) {
      s.BeginChunk(kNodeModifier);
      const auto index = std::find(table.begin(), table.end(), mod) - table.begin();
      check(s.WriteValue(std::int32_t(index)));
      // The chunk is optional; LoadScene takes its absence to mean that there is no local data.
      if (mc != nullptr && mc->localData != nullptr) {
        s.BeginChunk(kLocalData);
        check(mod->SaveLocalData(&s, mc->localData));
        check(s.EndChunk());
      }
      check(s.EndChunk());
    }
    check(s.EndChunk());
  }
  // Tested before the file is opened, so a failed save leaves an earlier file at that path as it
  // was.
  if (!ok) return fail(error, "a plug-in failed to save its data");
  return s.SaveToFile(path) || fail(error, "cannot write " + path);
}

bool Host::LoadScene(const std::string& path, std::string* error) {
  ILoad l;
  std::string problem;
  // The next chunk inside the current one; a malformed one is a problem.
  auto next_chunk = [&]() {
    // IO_END also returns false but sets no problem, so a loop over chunks ends normally when the
    // enclosing chunk is used up.
    const IOResult r = l.OpenChunk();
    if (r == IO_ERROR && problem.empty()) problem = "damaged scene file";
    return r == IO_OK;
  };
  // The bytes are read before the reset, so a file that cannot be read leaves the current scene
  // alone.
  if (!l.LoadFromFile(path)) return fail(error, "cannot read " + path);
  ResetScene();
  BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
  std::uint32_t magic = 0;
  if (l.OpenChunk() != IO_OK || l.CurChunkID() != kSceneHeader || l.ReadValue(magic) != IO_OK || magic != kSceneMagic)
    return fail(error, path + " is not a scene file");
  l.CloseChunk();
  std::vector<Modifier*> table;
  // Builds one modifier from the open kModifier chunk: class first, then its references and data.
  // It returns null with problem set on failure, and the caller closes the chunk.
  auto load_modifier = [&]() -> Modifier* {
    SClass_ID sid = 0;
    Class_ID cid;
    if (!read_class(l, sid, cid)) {
      problem = "bad modifier record";
      return nullptr;
    }
    ClassDesc* cd = FindClass(sid, cid);
    if (cd == nullptr || sid != OSM_CLASS_ID) {
      problem = "the scene needs a modifier class that is not loaded";
      return nullptr;
    }
    // True here, where saved data follows; ApplyModifier passes false for a fresh modifier.
    auto* mod = static_cast<Modifier*>(cd->Create(true));
    if (mod == nullptr) {
      problem = "a modifier could not be created";
      return nullptr;
    }
    while (next_chunk()) {
      const USHORT id = l.CurChunkID();
      if (id == kReference) {
        std::int32_t slot = -1;
        SClass_ID rsid = 0;
        Class_ID rcid;
        // The last call opens the data chunk that follows the class record. It is closed in the
        // branches below, and the reference chunk itself after them.
        if (l.ReadValue(slot) != IO_OK || !read_class(l, rsid, rcid) || l.OpenChunk() != IO_OK) {
          problem = "bad reference record";
        } else if (slot >= 0 && slot < mod->NumRefs()) {
          ReferenceTarget* target = mod->GetReference(slot);
          if (rsid == PARAMETER_BLOCK2_CLASS_ID) {
            // A parameter block is loaded into the one the modifier already has in that slot,
            // because it belongs to a descriptor. Other references are created from their class
            // and replace what is in the slot.
            if (auto* pb = dynamic_cast<IParamBlock2*>(target)) {
              if (pb->Load(&l) != IO_OK) problem = "bad parameter block";
            }
          } else if (ClassDesc* rcd = FindClass(rsid, rcid)) {
            auto* obj = static_cast<ReferenceTarget*>(rcd->Create(true));
            if (obj != nullptr) {
              if (obj->Load(&l) != IO_OK) problem = "bad referenced object";
              // The modifier receives the object even when its Load failed, so it is not left
              // without a holder when the modifier is deleted.
              mod->ReplaceReference(slot, obj, true);
            }
          }
          l.CloseChunk();
        } else {
          l.CloseChunk();
        }
      } else if (id == kModifierData) {
        if (mod->Load(&l) != IO_OK) problem = "a modifier failed to load its data";
      }
      // Also skips the contents of unknown chunk ids, since closing moves to the end of the chunk.
      l.CloseChunk();
      if (!problem.empty()) break;
    }
    if (!problem.empty()) {
      mod->DeleteThis();
      return nullptr;
    }
    return mod;
  };
  // Nodes refer to the table by index, so the table has to come first in the file, which is the
  // order SaveScene writes.
  while (problem.empty() && next_chunk()) {
    const USHORT id = l.CurChunkID();
    if (id == kModifierTable) {
      while (problem.empty() && next_chunk()) {
        if (l.CurChunkID() == kModifier) {
          if (Modifier* m = load_modifier()) table.push_back(m);
        }
        l.CloseChunk();
      }
    } else if (id == kNode) {
      std::wstring name;
      Matrix3 tm;
      Object* base = nullptr;
      // Until the node is built, base and the local data belong to this block and are deleted
      // below if something goes wrong.
      std::vector<std::pair<Modifier*, LocalModData*>> mods;
      while (problem.empty() && next_chunk()) {
        const USHORT cid = l.CurChunkID();
        if (cid == kNodeName) {
          if (l.ReadWString(name) != IO_OK) problem = "bad node name";
        } else if (cid == kNodeTM) {
          Point3 rows[4];
          for (auto& r : rows)
            if (l.ReadValue(r.x) != IO_OK || l.ReadValue(r.y) != IO_OK || l.ReadValue(r.z) != IO_OK) problem = "bad node transform";
          tm = Matrix3(rows[0], rows[1], rows[2], rows[3]);
        } else if (cid == kBaseObject) {
          SClass_ID sid = 0;
          Class_ID ocid;
          if (!read_class(l, sid, ocid)) {
            problem = "bad object record";
          } else {
            // The base object is chosen by class id among the three mesh types known here; a
            // different id is an error and not a skipped chunk.
            if (ocid == polyObjectClassID) base = new PolyObject;
            else if (ocid == triObjectClassID) base = new TriObject;
            else if (ocid == mapObjectClassID) base = new GenericMeshObject;
            if (base == nullptr) problem = "unknown object class";
            else if (l.OpenChunk() != IO_OK || base->Load(&l) != IO_OK) problem = "bad object data";
            else l.CloseChunk();
          }
        } else if (cid == kNodeModifier) {
          std::int32_t index = -1;
          // Limits the index to the modifiers loaded so far: with two in the table, 0 and 1 are
          // valid.
          if (l.ReadValue(index) != IO_OK || index < 0 || index >= static_cast<std::int32_t>(table.size())) {
            problem = "bad modifier index";
          } else {
            Modifier* mod = table[static_cast<std::size_t>(index)];
            LocalModData* ld = nullptr;
            // Without a local data chunk this call finds the end of the enclosing chunk, and ld
            // stays null.
            if (l.OpenChunk() == IO_OK) {
              if (mod->LoadLocalData(&l, &ld) != IO_OK) problem = "a modifier failed to load its local data";
              l.CloseChunk();
            }
            mods.emplace_back(mod, ld);
          }
        }
        l.CloseChunk();
      }
      if (!problem.empty()) {
        delete base;
        for (auto& m : mods) delete m.second;
        break;
      }
      Object* obj = base;
      if (!mods.empty()) {
        // One derived object takes the whole stack, even if it was saved from several nested ones.
        // The list runs from bottom to top, so adding in order rebuilds the same stack.
        auto* d = new IDerivedObject;
        d->ReferenceObject(base);
        for (auto& [mod, ld] : mods) {
          auto* mc = new ModContext;
          mc->localData = ld;
          d->AddModifier(mod, mc);
        }
        obj = d;
      }
      INode* node = AddNode(obj, name);
      node->SetNodeTM(0, tm);
    }
    l.CloseChunk();
  }
  // Modifiers that no node uses are dropped.
  for (Modifier* m : table)
    if (m->Dependents().empty()) m->DeleteThis();
  // Nodes built before the problem appeared are removed too, so a failed load does not leave half
  // a scene. The file-opened notification is sent just for a complete one.
  if (!problem.empty()) {
    ResetScene();
    return fail(error, path + ": " + problem);
  }
  BroadcastNotification(NOTIFY_FILE_POST_OPEN);
  return true;
}

}  // namespace OrbSDK::Host

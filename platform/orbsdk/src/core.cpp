// The host's core services: core interface, notifications, undo, bail-out,
// module texts, analytics and the package manager.
#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "orb_core.h"

// ---- drawing ----
void GraphicsWindow::setColor(int, float r, float g, float b) { _color = Point3(r, g, b); }
// Counts the call instead of drawing; zero points or a null array leaves the count alone.
void GraphicsWindow::polyline(int ct, const Point3* xyz, const Point3*, int, const int*) {
  if (ct > 0 && xyz != nullptr) ++_polylines;
}
void GraphicsWindow::marker(const Point3* xyz, MarkerType) {
  if (xyz != nullptr) ++_markers;
}
// Maps a point through _tm to pixels and reports which window edges it lies beyond. The origin
// falls on the window centre and y grows downwards: with width 640, height 480 and scale 2, a
// transformed point (10, 5) gives x = 320 + 20 = 340 and y = 240 - 10 = 230, so no flag is set. A
// null input reports all four flags and leaves the output untouched.
DWORD GraphicsWindow::transPoint(const Point3* in, IPoint3* out) const {
  if (in == nullptr) return CLIP_LEFT | CLIP_RIGHT | CLIP_TOP | CLIP_BOTTOM;
  const Point3 p = _tm.PointTransform(*in);
  const double x = 0.5 * _width + double(_scale) * p.x, y = 0.5 * _height - double(_scale) * p.y;
  DWORD flags = 0;
  // The negated comparisons are also true for NaN, which therefore sets both flags of its axis
  // instead of passing as visible.
  if (!(x >= 0)) flags |= CLIP_LEFT;
  if (!(x <= _width)) flags |= CLIP_RIGHT;
  if (!(y >= 0)) flags |= CLIP_TOP;
  if (!(y <= _height)) flags |= CLIP_BOTTOM;
  if (out != nullptr) {
    // Converting NaN or an out-of-range double to int is undefined, so NaN becomes 0 and large
    // values stop at one billion either way.
    const auto clamp = [](double v) {
      if (!(v == v)) return 0;
      return v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : static_cast<int>(v);
    };
    out->x = clamp(x);
    out->y = clamp(y);
    out->z = 0;
  }
  return flags;
}

// ---- core interface ----
Interface* GetCOREInterface() {
  static Interface core;
  return &core;
}

void Interface::SetTime(TimeValue t, bool) {
  _time = t;
  // The loop runs over a copy, so a callback may register or unregister without invalidating it;
  // such changes count from the next call on.
  auto callbacks = _timeCallbacks;
  for (TimeChangeCallback* c : callbacks) c->TimeChanged(t);
}

void Interface::PushPrompt(const wchar_t* s) { _prompts.emplace_back(s != nullptr ? s : L""); }
void Interface::PopPrompt() {
  // The last entry stays, because ReplacePrompt and GetPrompt use back() without testing for an
  // empty stack.
  if (_prompts.size() > 1) _prompts.pop_back();
}
void Interface::ReplacePrompt(const wchar_t* s) { _prompts.back() = s != nullptr ? s : L""; }
const std::wstring& Interface::GetPrompt() const { return _prompts.back(); }

void Interface::RedrawViews(TimeValue, DWORD, ReferenceTarget*) {
  ++_redraws;
  DrawViewports();
}
void Interface::ForceCompleteRedraw(bool) {
  ++_redraws;
  DrawViewports();
}

void Interface::DrawViewports() {
  auto callbacks = _display;
  for (ViewportDisplayCallback* c : callbacks) c->Display(_time, &_view, 0);
}

// Ends a running pick mode before the new command mode is stored. The other pick functions leave
// their mode through here, passing the current _stdMode, so ExitMode is called from one place.
void Interface::SetStdCommandMode(int cid) {
  if (_pick != nullptr) {
    PickModeCallback* old = _pick;
    // Cleared before ExitMode, so that a call back into this function from there does not exit the
    // same mode twice.
    _pick = nullptr;
    old->ExitMode(this);
  }
  _stdMode = cid;
}

// The old mode exits before the new one enters. Setting the mode that already runs does nothing,
// and null just leaves the current one.
void Interface::SetPickMode(PickModeCallback* pc) {
  if (_pick == pc) return;
  if (_pick != nullptr) SetStdCommandMode(_stdMode);
  _pick = pc;
  if (pc != nullptr) pc->EnterMode(this);
}

void Interface::ClearPickMode() { SetStdCommandMode(_stdMode); }

INode* Interface::PickNode(HWND, IPoint2, PickNodeCallback* filter) {
  if (_pointerNode == nullptr) return nullptr;
  if (filter != nullptr && !filter->Filter(_pointerNode)) return nullptr;
  return _pointerNode;
}

// Plays one click on a node: the node becomes the pointer target that PickNode sees and the view's
// closest hit, then the mode gets HitTest and, on a hit, Pick. Returns true when Pick accepts,
// which also ends the mode.
bool Interface::SimulatePick(INode* node) {
  if (_pick == nullptr) return false;
  _pointerNode = node;
  _view.SetClosestHit(node);
  bool picked = false;
  if (_pick->HitTest(this, nullptr, &_view, IPoint2{}, 0)) {
    PickModeCallback* pc = _pick;
    if (pc->Pick(this, &_view)) {
      picked = true;
      // Pick may itself have left or replaced the mode; a newly set one must not be ended here.
      if (_pick == pc) SetStdCommandMode(_stdMode);
    }
  }
  _pointerNode = nullptr;
  return picked;
}

// The result tells whether a pick mode was running, not whether the right click ended it.
bool Interface::SimulateRightClick() {
  if (_pick == nullptr) return false;
  if (_pick->RightClick(this, &_view)) SetStdCommandMode(_stdMode);
  return true;
}

QWidget* Interface::AddRollupPage(QWidget* widget, const wchar_t* title, DWORD, DWORD) {
  if (widget != nullptr) _rollups.emplace_back(widget, title != nullptr ? title : L"");
  return widget;
}

// Takes the page off the list; the widget itself is not deleted here.
void Interface::DeleteRollupPage(QWidget* widget) {
  _rollups.erase(std::remove_if(_rollups.begin(), _rollups.end(), [&](auto& r) { return r.first == widget; }),
                 _rollups.end());
}

void Interface::RegisterTimeChangeCallback(TimeChangeCallback* tc) {
  // A callback is listed once however often it registers, so one unregister is enough.
  if (tc != nullptr && std::find(_timeCallbacks.begin(), _timeCallbacks.end(), tc) == _timeCallbacks.end())
    _timeCallbacks.push_back(tc);
}
void Interface::UnRegisterTimeChangeCallback(TimeChangeCallback* tc) {
  _timeCallbacks.erase(std::remove(_timeCallbacks.begin(), _timeCallbacks.end(), tc), _timeCallbacks.end());
}
void Interface::RegisterViewportDisplayCallback(bool, ViewportDisplayCallback* cb) {
  if (cb != nullptr && std::find(_display.begin(), _display.end(), cb) == _display.end()) _display.push_back(cb);
}
void Interface::UnRegisterViewportDisplayCallback(bool, ViewportDisplayCallback* cb) {
  _display.erase(std::remove(_display.begin(), _display.end(), cb), _display.end());
}

void Interface::GetModContexts(ModContextList& list, INodeTab& nodes) {
  // Leaves both lists as they were unless the object being edited is a modifier.
  if (auto* mod = dynamic_cast<Modifier*>(_editObject)) mod->GetModContexts(list, nodes);
}

INode* Interface::GetINodeByName(const wchar_t* name) const {
  if (name == nullptr) return nullptr;
  for (INode* n : _nodes)
    if (std::wstring(n->GetName()) == name) return n;
  return nullptr;
}

void Interface::AddNode(INode* node) {
  if (node != nullptr && std::find(_nodes.begin(), _nodes.end(), node) == _nodes.end()) _nodes.push_back(node);
}

void Interface::RemoveNode(INode* node) { _nodes.erase(std::remove(_nodes.begin(), _nodes.end(), node), _nodes.end()); }

// ---- notifications ----
namespace {
struct Registration {
  NOTIFYPROC proc;
  void* param;
  int code;
};
// A function-local static is built on first use, so registering also works while other static
// objects are still being constructed.
std::vector<Registration>& registrations() {
  static std::vector<Registration> r;
  return r;
}
}  // namespace

// The triple of procedure, parameter and code identifies a registration. Repeating it succeeds
// without a second entry, so the handler runs once per broadcast.
bool RegisterNotification(NOTIFYPROC proc, void* param, int code) {
  if (proc == nullptr) return false;
  for (const auto& r : registrations())
    if (r.proc == proc && r.param == param && r.code == code) return true;
  registrations().push_back({proc, param, code});
  return true;
}

bool UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
  auto& regs = registrations();
  const auto before = regs.size();
  regs.erase(std::remove_if(regs.begin(), regs.end(),
                            [&](const Registration& r) { return r.proc == proc && r.param == param && r.code == code; }),
             regs.end());
  return regs.size() != before;
}

void BroadcastNotification(int code, void* callParam) {
  // Handlers may register or unregister while being called.
  const std::vector<Registration> regs = registrations();
  for (const auto& r : regs) {
    if (r.code != code) continue;
    // Looks the entry up in the live list, so a handler removed by an earlier one is not called.
    // Handlers added during the broadcast are not in the copy and wait for the next one.
    const auto& now = registrations();
    const bool still = std::any_of(now.begin(), now.end(), [&](const Registration& x) {
      return x.proc == r.proc && x.param == r.param && x.code == r.code;
    });
    if (!still) continue;
    NotifyInfo info;
    info.intcode = code;
    info.callParam = callParam;
    r.proc(r.param, &info);
  }
}

// ---- undo ----
Hold theHold;

Hold::~Hold() { Clear(); }

void Hold::Begin() { ++_depth; }

// Takes ownership of the record. With no hold open there is nothing to attach it to, so it is
// deleted at once and the caller must not use it afterwards.
void Hold::Put(RestoreObj* rob) {
  if (rob == nullptr) return;
  if (_depth == 0) {
    delete rob;
    return;
  }
  _open.objects.push_back(rob);
}

// Closes one level; the outermost Accept turns the collected records into a single undo step.
// Begin, Begin, Put, Accept, Put, Accept gives one group of two records under the last name. A
// hold without records adds no step and keeps the redo list, though it still sets _lastName.
void Hold::Accept(const wchar_t* name) {
  if (_depth == 0) return;
  if (--_depth > 0) return;
  _open.name = name != nullptr ? name : L"";
  _lastName = _open.name;
  if (!_open.objects.empty()) {
    _undo.push_back(std::move(_open));
    for (auto& g : _redo)
      for (RestoreObj* r : g.objects) delete r;
    _redo.clear();
  }
  _open = Group();
}

void Hold::Cancel() {
  if (_depth == 0) return;
  // Cancels the outer levels too, whose later Accept or Cancel then does nothing. Being zero
  // before the loop, it also makes Put delete new records rather than add them to the list being
  // walked.
  _depth = 0;
  for (auto it = _open.objects.rbegin(); it != _open.objects.rend(); ++it) {
    (*it)->Restore(0);
    delete *it;
  }
  _open = Group();
}

bool Hold::Undo() {
  if (_undo.empty() || _depth > 0) return false;
  Group g = std::move(_undo.back());
  _undo.pop_back();
  // Newest change first, since a later record may build on the state left by an earlier one. Redo
  // goes through the same group in its original order.
  for (auto it = g.objects.rbegin(); it != g.objects.rend(); ++it) (*it)->Restore(1);
  _redo.push_back(std::move(g));
  return true;
}

bool Hold::Redo() {
  if (_redo.empty() || _depth > 0) return false;
  Group g = std::move(_redo.back());
  _redo.pop_back();
  for (RestoreObj* r : g.objects) r->Redo();
  _undo.push_back(std::move(g));
  return true;
}

// Deletes the records without restoring anything, so the scene keeps its present state.
void Hold::Clear() {
  for (auto* list : {&_undo, &_redo})
    for (auto& g : *list)
      for (RestoreObj* r : g.objects) delete r;
  for (RestoreObj* r : _open.objects) delete r;
  _undo.clear();
  _redo.clear();
  _open = Group();
  _depth = 0;
}

namespace OrbSDK::Util {

// ---- bail-out ----
void BailOutManager::BailOutBegin() {
  _watching = true;
  _queries = 0;
}

// Forgets the key press, but leaves a countdown that has not run out; Reset clears that as well.
void BailOutManager::BailOutEnd() {
  _watching = false;
  _pressed = false;
}

// Counts the query and runs the countdown that simulates a key press. Starting from 2, two queries
// answer false and the third finds 0 and answers true. Later queries stay true until BailOutEnd or
// Reset, and a negative countdown is off.
bool BailOutManager::ShouldBailOut() {
  ++_queries;
  int c = _countdown.load();
  if (c >= 0) {
    if (c == 0) {
      _pressed = true;
      _countdown = -1;
    } else {
      _countdown = c - 1;
    }
  }
  return _pressed.load();
}

void BailOutManager::Reset() {
  _watching = false;
  _pressed = false;
  _countdown = -1;
  _queries = 0;
}

BailOutManager& GetBailOutManager() {
  static BailOutManager manager;
  return manager;
}

// ---- module texts ----
namespace {
std::mutex g_text_mutex;
// The returned map is shared by the functions below, which hold g_text_mutex for as long as they
// use it.
std::map<HINSTANCE, std::map<int, std::wstring>>& texts() {
  static std::map<HINSTANCE, std::map<int, std::wstring>> t;
  return t;
}

// Turns backslash-n and backslash-t into a newline and a tab; before another character the
// backslash is dropped, so a doubled one gives one. A lone backslash at the end is kept.
std::wstring unescape(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\\' && i + 1 < s.size()) {
      const wchar_t c = s[++i];
      out += c == L'n' ? L'\n' : c == L't' ? L'\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

// A module is identified by its load address, which is the key of the text table too.
HINSTANCE GetModuleHandleFromAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// Reads texts from a file beside the module, named like it plus ".strings". A line is a number,
// blanks and the text; a repeated number replaces the earlier text, and a missing file changes
// nothing.
void UseLanguagePackLocale(HINSTANCE module) {
  if (module == nullptr) return;
  Dl_info info{};
  // Any address inside the module names its file; the base address is one.
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return;
  std::ifstream in(std::string(info.dli_fname) + ".strings");
  if (!in) return;
  std::string line;
  std::lock_guard<std::mutex> lock(g_text_mutex);
  auto& table = texts()[module];
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos) continue;
    char* end = nullptr;
    const long id = std::strtol(line.c_str(), &end, 10);
    // The number must reach exactly to the first blank, so a line starting "12x Save" is skipped
    // rather than stored under 12.
    if (end != line.c_str() + sp) continue;
    while (sp < line.size() && (line[sp] == ' ' || line[sp] == '\t')) ++sp;
    table[static_cast<int>(id)] = unescape(WStr::FromUTF8(line.substr(sp)).str());
  }
}

void SetModuleString(HINSTANCE module, int id, const std::wstring& text) {
  std::lock_guard<std::mutex> lock(g_text_mutex);
  texts()[module][id] = text;
}

}  // namespace OrbSDK::Util

// Copies at most size - 1 characters and a terminator, and returns the count without the
// terminator: a text of 10 characters in a buffer of 8 gives 7. When it returns 0 for an unknown
// text the buffer is not written.
int LoadStringW(HINSTANCE module, unsigned id, wchar_t* buffer, int size) {
  if (module == nullptr || buffer == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(OrbSDK::Util::g_text_mutex);
  auto& all = OrbSDK::Util::texts();
  auto m = all.find(module);
  if (m == all.end()) return 0;
  auto t = m->second.find(static_cast<int>(id));
  if (t == m->second.end()) return 0;
  const int n = std::min(static_cast<int>(t->second.size()), size - 1);
  std::copy(t->second.begin(), t->second.begin() + n, buffer);
  buffer[n] = L'\0';
  return n;
}

// ---- analytics ----
namespace Analytics {
namespace {
std::mutex g_mutex;
bool g_active = false;
std::vector<std::pair<std::wstring, Payload>> g_sent;
}  // namespace

bool IsDataCollectionActive() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_active;
}
// Keeps the payload in g_sent and sends nothing out; while collection is inactive the payload is
// refused.
bool SendPayload(const std::wstring& applicationId, const Payload& pairs) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_active) return false;
  g_sent.emplace_back(applicationId, pairs);
  return true;
}
void SetDataCollectionActive(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_active = on;
}
// Returns a copy, so the caller can go through it after the lock is released.
std::vector<std::pair<std::wstring, Payload>> SentPayloads() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sent;
}
void ClearSentPayloads() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sent.clear();
}
}  // namespace Analytics

namespace OrbSDK {
PluginPackageManager* PluginPackageManager::GetInstance() {
  static PluginPackageManager manager;
  return &manager;
}
const PluginPackageInfo* PluginPackageManager::GetPackage(int index) const {
  if (index < 0 || index >= GetPackageCount()) return nullptr;
  return &_packages[static_cast<std::size_t>(index)];
}
void PluginPackageManager::AddPackage(const std::wstring& name, const std::wstring& version) {
  _packages.emplace_back(name, version);
}
}  // namespace OrbSDK

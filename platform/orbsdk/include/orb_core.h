// The host's core services: the core interface (time, prompt line,
// redraws, command and pick modes, rollup pages, time-change and viewport
// callbacks, the contexts of the modifier being edited), notifications,
// the undo system (theHold), the bail-out manager (Esc), module text
// resources, the analytics service and the plug-in package manager.
// The stand-in records what it is asked to show, so that tests can read it.
// Thread safety: main thread only, except the bail-out query.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "orb_objects.h"
#include "orb_refs.h"

class QWidget;
using HWND = void*;
using HINSTANCE = void*;

struct ORBSDK_API IPoint2 {
  int x = 0, y = 0;
};
struct ORBSDK_API IPoint3 {
  int x = 0, y = 0, z = 0;
};
struct ORBSDK_API Rect {
  long left = 0, top = 0, right = -1, bottom = -1;
  bool IsEmpty() const { return right < left || bottom < top; }
};

// ---- viewport drawing ----
enum MarkerType { POINT_MRKR = 0, HOLLOW_BOX_MRKR = 1, PLUS_SIGN_MRKR = 2, ASTERISK_MRKR = 3, X_MRKR = 4, BIG_BOX_MRKR = 5 };
enum : int { LINE_COLOR = 0, MARKER_COLOR = 1 };

// Clip flags of a projected point: outside which window edge it lies.
enum : DWORD { CLIP_LEFT = 1, CLIP_RIGHT = 2, CLIP_TOP = 4, CLIP_BOTTOM = 8 };

// Records what a display callback draws. The view is orthographic along -z:
// a point maps to (width / 2 + scale x, height / 2 - scale y) pixels after
// the drawing transform.
class ORBSDK_API GraphicsWindow {
 public:
  void setViewport(int width, int height, float scale) { _width = width, _height = height, _scale = scale; }
  int getWinSizeX() const { return _width; }
  int getWinSizeY() const { return _height; }
  // Projects a point through the drawing transform; returns its clip flags.
  DWORD transPoint(const Point3* in, IPoint3* out) const;
  void setTransform(const Matrix3& m) { _tm = m; }
  const Matrix3& getTransform() const { return _tm; }
  DWORD getRndLimits() const { return _limits; }
  void setRndLimits(DWORD l) { _limits = l; }
  void setColor(int what, float r, float g, float b);
  void polyline(int ct, const Point3* xyz, const Point3* rgb, int closed, const int* es);
  void marker(const Point3* xyz, MarkerType type);
  int PolylineCount() const { return _polylines; }
  int MarkerCount() const { return _markers; }
  void ResetCounts() { _polylines = _markers = 0; }

 private:
  Matrix3 _tm;
  int _width = 640, _height = 480;
  float _scale = 10.0f;
  DWORD _limits = 0;
  int _polylines = 0, _markers = 0;
  Point3 _color;
};

class ORBSDK_API ViewExp {
 public:
  bool IsAlive() const { return _alive; }
  void SetAlive(bool a) { _alive = a; }
  GraphicsWindow* getGW() { return &_gw; }
  INode* GetClosestHit() const { return _hit; }
  void SetClosestHit(INode* n) { _hit = n; }

 private:
  bool _alive = true;
  GraphicsWindow _gw;
  INode* _hit = nullptr;
};

class ORBSDK_API ViewportDisplayCallback {
 public:
  virtual ~ViewportDisplayCallback() = default;
  virtual void Display(TimeValue t, ViewExp* vpt, int flags) = 0;
  virtual void GetViewportRect(TimeValue t, ViewExp* vpt, Rect* rect) = 0;
  virtual bool Foreground() { return false; }
};

class ORBSDK_API TimeChangeCallback {
 public:
  virtual ~TimeChangeCallback() = default;
  virtual void TimeChanged(TimeValue t) = 0;
};

// ---- picking ----
class ORBSDK_API PickNodeCallback {
 public:
  virtual ~PickNodeCallback() = default;
  virtual bool Filter(INode* node) = 0;
};

class ORBSDK_API PickModeCallback {
 public:
  virtual ~PickModeCallback() = default;
  virtual bool HitTest(IObjParam* ip, HWND hWnd, ViewExp* vpt, IPoint2 m, int flags) = 0;
  // True ends the pick mode.
  virtual bool Pick(IObjParam* ip, ViewExp* vpt) = 0;
  virtual bool RightClick(IObjParam* ip, ViewExp* vpt) { (void)ip, (void)vpt; return false; }
  virtual void EnterMode(IObjParam* ip) { (void)ip; }
  virtual void ExitMode(IObjParam* ip) { (void)ip; }
  virtual PickNodeCallback* GetFilter() { return nullptr; }
  virtual bool AllowMultiSelect() { return false; }
};

enum : int { CID_OBJMOVE = 1, CID_STDPICK = 0x103E7 };
enum : DWORD { REDRAW_BEGIN = 1, REDRAW_INTERACTIVE = 2, REDRAW_END = 4, REDRAW_NORMAL = 8 };

// ---- core interface ----
class ORBSDK_API Interface {
 public:
  TimeValue GetTime() const { return _time; }
  // Sets the time and calls the time-change callbacks.
  void SetTime(TimeValue t, bool redraw = true);

  void PushPrompt(const wchar_t* s);
  void PopPrompt();
  void ReplacePrompt(const wchar_t* s);
  void DisplayTempPrompt(const wchar_t* s, int msec = 1000) { (void)msec; ReplacePrompt(s); }
  const std::wstring& GetPrompt() const;

  void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL, ReferenceTarget* change = nullptr);
  void ForceCompleteRedraw(bool doDisabled = true);
  int RedrawCount() const { return _redraws; }

  // Command and pick modes.
  int GetCommandModeID() const { return _pick != nullptr ? CID_STDPICK : _stdMode; }
  void SetStdCommandMode(int cid);
  void SetPickMode(PickModeCallback* pc);
  void ClearPickMode();
  PickModeCallback* GetPickMode() const { return _pick; }
  // The node under a viewport point that passes the filter (the node the
  // host's pointer is over; see SimulatePick).
  INode* PickNode(HWND hWnd, IPoint2 pt, PickNodeCallback* filter = nullptr);
  // Simulates a click in a viewport over node: hit test, then pick.
  // Returns whether the pick mode accepted the node.
  bool SimulatePick(INode* node);
  bool SimulateRightClick();

  // Rollup pages of the command panel.
  QWidget* AddRollupPage(QWidget* widget, const wchar_t* title, DWORD flags = 0, DWORD category = 4000);
  void DeleteRollupPage(QWidget* widget);
  const std::vector<std::pair<QWidget*, std::wstring>>& RollupPages() const { return _rollups; }

  void RegisterTimeChangeCallback(TimeChangeCallback* tc);
  void UnRegisterTimeChangeCallback(TimeChangeCallback* tc);
  void RegisterViewportDisplayCallback(bool preScene, ViewportDisplayCallback* cb);
  void UnRegisterViewportDisplayCallback(bool preScene, ViewportDisplayCallback* cb);
  void NotifyViewportDisplayCallbackChanged(bool preScene, ViewportDisplayCallback* cb) { (void)preScene, (void)cb; }
  // Runs every registered display callback on the active viewport.
  void DrawViewports();
  ViewExp& GetActiveViewExp() { return _view; }
  int NumViewportDisplayCallbacks() const { return static_cast<int>(_display.size()); }
  ViewportDisplayCallback* GetViewportDisplayCallback(int i) const {
    return i >= 0 && i < NumViewportDisplayCallbacks() ? _display[static_cast<std::size_t>(i)] : nullptr;
  }

  // The object whose parameters are being edited, and its contexts.
  BaseObject* GetCurEditObject() const { return _editObject; }
  void SetCurEditObject(BaseObject* obj) { _editObject = obj; }
  void GetModContexts(ModContextList& list, INodeTab& nodes);

  // Scene nodes.
  int NumNodes() const { return static_cast<int>(_nodes.size()); }
  INode* GetNode(int i) const { return _nodes.at(static_cast<std::size_t>(i)); }
  INode* GetINodeByName(const wchar_t* name) const;
  void AddNode(INode* node);
  void RemoveNode(INode* node);

 private:
  TimeValue _time = 0;
  std::vector<std::wstring> _prompts{std::wstring()};
  int _redraws = 0;
  int _stdMode = CID_OBJMOVE;
  PickModeCallback* _pick = nullptr;
  INode* _pointerNode = nullptr;
  std::vector<std::pair<QWidget*, std::wstring>> _rollups;
  std::vector<TimeChangeCallback*> _timeCallbacks;
  std::vector<ViewportDisplayCallback*> _display;
  ViewExp _view;
  BaseObject* _editObject = nullptr;
  std::vector<INode*> _nodes;
};

ORBSDK_API Interface* GetCOREInterface();

// ---- notifications ----
struct ORBSDK_API NotifyInfo {
  int intcode = 0;
  void* callParam = nullptr;
};
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);
enum : int {
  NOTIFY_PRE_NODES_CLONED = 134,
  NOTIFY_POST_NODES_CLONED = 135,
  NOTIFY_SYSTEM_PRE_RESET = 8,
  NOTIFY_FILE_PRE_OPEN = 257,
  NOTIFY_FILE_POST_OPEN = 258,
};
namespace OrbSDK {
// The call parameter of NOTIFY_POST_NODES_CLONED: the source nodes and
// their clones, in matching order.
struct ClonedNodes {
  std::vector<INode*> sources;
  std::vector<INode*> clones;
};
}  // namespace OrbSDK
ORBSDK_API bool RegisterNotification(NOTIFYPROC proc, void* param, int code);
ORBSDK_API bool UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
ORBSDK_API void BroadcastNotification(int code, void* callParam = nullptr);

// ---- undo ----
class ORBSDK_API RestoreObj {
 public:
  virtual ~RestoreObj() = default;
  virtual void Restore(int isUndo) = 0;
  virtual void Redo() = 0;
  virtual int Size() { return 1; }
  virtual MSTR Description() { return MSTR(L"RestoreObj"); }
};

class ORBSDK_API Hold {
 public:
  ~Hold();
  void Begin();
  bool Holding() const { return _depth > 0; }
  // Records a restore object of the open group; without an open group the
  // object is deleted at once.
  void Put(RestoreObj* rob);
  void Accept(const wchar_t* name);
  void Cancel();
  // Undoes the last accepted group (restore objects in reverse order).
  bool Undo();
  bool Redo();
  int NumUndoSteps() const { return static_cast<int>(_undo.size()); }
  const std::wstring& LastAcceptedName() const { return _lastName; }
  void Clear();

 private:
  struct Group {
    std::wstring name;
    std::vector<RestoreObj*> objects;
  };
  int _depth = 0;
  Group _open;
  std::vector<Group> _undo, _redo;
  std::wstring _lastName;
};

ORBSDK_API extern Hold theHold;

namespace OrbSDK::Util {

// ---- bail-out manager (Esc) ----
class ORBSDK_API BailOutManager {
 public:
  void BailOutBegin();
  void BailOutEnd();
  bool IsWatching() const { return _watching; }
  // Whether the user pressed Esc since watching began.
  bool ShouldBailOut();
  // Scripted Esc for tests and the command-line host: press now, or
  // after a number of ShouldBailOut queries.
  void PressEscape() { _pressed = true; }
  void PressEscapeAfter(int queries) { _countdown = queries; }
  void Reset();
  int Queries() const { return _queries; }

 private:
  std::atomic<bool> _watching{false};
  std::atomic<bool> _pressed{false};
  std::atomic<int> _countdown{-1};
  std::atomic<int> _queries{0};
};

ORBSDK_API BailOutManager& GetBailOutManager();

// ---- module resources ----
// The module that contains an address (its handle for text lookups).
ORBSDK_API HINSTANCE GetModuleHandleFromAddress(const void* address);
// Loads the language-pack texts of a module: "<module file>.strings",
// lines of "<id> <text>" ("\n" and "\t" escapes allowed).
ORBSDK_API void UseLanguagePackLocale(HINSTANCE module);
// Adds or replaces a text of a module (for tests and the host).
ORBSDK_API void SetModuleString(HINSTANCE module, int id, const std::wstring& text);

}  // namespace OrbSDK::Util

// Copies text id of the module into buffer (at most size - 1 characters
// and the terminator); returns its length, 0 when there is none.
ORBSDK_API int LoadStringW(HINSTANCE module, unsigned id, wchar_t* buffer, int size);

// ---- analytics service ----
namespace Analytics {
using Payload = std::vector<std::pair<std::wstring, std::wstring>>;
ORBSDK_API bool IsDataCollectionActive();
ORBSDK_API bool SendPayload(const std::wstring& applicationId, const Payload& pairs);
// Recording sink for tests.
ORBSDK_API void SetDataCollectionActive(bool on);
ORBSDK_API std::vector<std::pair<std::wstring, Payload>> SentPayloads();
ORBSDK_API void ClearSentPayloads();
}  // namespace Analytics

// ---- plug-in package manager ----
namespace OrbSDK {
class ORBSDK_API PluginPackageInfo {
 public:
  PluginPackageInfo(std::wstring name, std::wstring version) : _name(std::move(name)), _version(std::move(version)) {}
  const wchar_t* GetPackageName() const { return _name.c_str(); }
  const wchar_t* GetPackageVersionString() const { return _version.c_str(); }

 private:
  std::wstring _name, _version;
};

class ORBSDK_API PluginPackageManager {
 public:
  static PluginPackageManager* GetInstance();
  int GetPackageCount() const { return static_cast<int>(_packages.size()); }
  const PluginPackageInfo* GetPackage(int index) const;
  // Registers an installed package (the host and tests).
  void AddPackage(const std::wstring& name, const std::wstring& version);
  void Clear() { _packages.clear(); }

 private:
  std::vector<PluginPackageInfo> _packages;
};
}  // namespace OrbSDK

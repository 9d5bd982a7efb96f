// The stand-in host application's engine: loads plug-in modules through
// their six exports, keeps a scene of nodes (objects from OBJ files with
// modifier stacks), applies modifiers by class name, sets parameters by
// internal name, calls published functions by interface and function name
// with positional and keyword arguments, opens panels and utilities,
// evaluates nodes, writes OBJ results and saves and reloads the scene in
// chunks. orbhost is its command line; tests drive it directly.
// ClassDesc::Create answers the new object as a pointer to its host base
// class (Modifier*, ReferenceTarget*, UtilityObj*) converted to void*.
// Thread safety: main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orb_classdesc.h"
#include "orb_core.h"
#include "orb_fp.h"
#include "orb_objects.h"

namespace OrbSDK::Host {

struct ORBSDK_API PluginModule {
  std::string path;
  void* handle = nullptr;
  std::wstring description;
  std::uint32_t version = 0;
  int numberClasses = 0;              // what LibNumberClasses answers
  std::vector<ClassDesc*> classes;    // the non-null descriptors
};

struct ORBSDK_API CallResult {
  bool ok = false;             // the call ran and answered FPS_OK
  FPStatus status = FPS_FAIL;  // the dispatch's answer
  FPValue result;
  std::wstring error;          // script error or argument problem
  std::vector<std::pair<std::wstring, int>> byRef;  // by-reference ints after the call
};

class ORBSDK_API Host {
 public:
  static Host& Get();

  // Modules.
  bool LoadPlugin(const std::string& path, std::string* error);
  // Loads every ".dlm" / ".dlu" module of a folder; returns how many loaded.
  int LoadPlugins(const std::string& folder, std::string* log);
  void UnloadPlugins();
  const std::vector<PluginModule>& Modules() const { return _modules; }
  // Classes that are not in a module (built-ins, tests).
  void RegisterClass(ClassDesc* cd);
  void UnregisterClass(ClassDesc* cd);
  // By internal name, class name or non-localised name.
  ClassDesc* FindClass(const std::wstring& name) const;
  ClassDesc* FindClass(SClass_ID sid, Class_ID cid) const;

  // Scene.
  INode* AddNode(Object* obj, const std::wstring& name);
  INode* AddNodeFromObj(const std::string& path, const std::wstring& name, bool poly, std::string* error);
  void DeleteNode(INode* node);
  void ResetScene();
  // Copies a node (objects, modifiers and local data), sending the
  // node-cloning notifications around it.
  INode* CloneNode(INode* node, const std::wstring& name);

  // Modifiers.
  Modifier* ApplyModifier(const std::vector<INode*>& nodes, ClassDesc* cd, std::string* error);
  Modifier* ApplyModifier(INode* node, const std::wstring& className, std::string* error);
  // Modifier i of the node counting from the top of its stack.
  Modifier* GetModifier(INode* node, int i = 0) const;

  // Parameters by internal name, in any block among owner's references.
  bool SetParameter(ReferenceMaker* owner, const std::wstring& name, double value, std::string* error);
  bool GetParameter(ReferenceMaker* owner, const std::wstring& name, double* value, std::string* error);

  // Published functions. The interface is a static one of that name or
  // the mixin of that name of target (an Animatable or an IObject).
  FPInterface* FindInterface(const std::wstring& name, Animatable* target) const;
  FPInterface* FindInterface(const std::wstring& name, IObject* target) const;
  CallResult Call(FPInterface* fpi, const std::wstring& function, const std::vector<std::wstring>& positional,
                  const std::vector<std::pair<std::wstring, std::wstring>>& keywords);
  CallResult CallValues(FPInterface* fpi, const std::wstring& function, std::vector<FPValue> positional,
                        const std::vector<std::pair<std::wstring, FPValue>>& keywords);

  // Panels.
  void BeginEditParams(BaseObject* obj);
  void EndEditParams();
  BaseObject* EditedObject() const { return _edited; }
  bool OpenUtility(const std::wstring& className, std::string* error);
  void CloseUtility();
  // Renders the open rollup pages one below the other into a PNG, each
  // laid out as a child of the command panel at its own width and the
  // height its layout needs there (wider contents are clipped).
  bool SaveScreenshot(const std::string& path, std::string* error);
  // Clicks the enabled button of that object name on the open pages.
  bool ClickWidget(const std::string& objectName, std::string* error);
  // The text of a line edit, label, button or plain-text edit of that
  // object name on the open pages.
  bool WidgetText(const std::string& objectName, std::wstring* text, std::string* error);

  // Results and files.
  bool WriteEvaluatedObj(INode* node, const std::string& path, std::string* error);
  bool SaveScene(const std::string& path, std::string* error);
  bool LoadScene(const std::string& path, std::string* error);

 private:
  std::vector<PluginModule> _modules;
  std::vector<ClassDesc*> _builtins;
  std::vector<INode*> _owned;
  BaseObject* _edited = nullptr;
  UtilityObj* _utility = nullptr;
  IUtil _iutil;
};

}  // namespace OrbSDK::Host

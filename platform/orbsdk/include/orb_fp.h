// Function publishing: interface descriptors with functions, parameters
// (positional and keyword with defaults), enumerations and value kinds;
// mixin interfaces implemented by objects, static interfaces registered by
// name, reference-counted IObject values and the script exception.
// Dispatch: FPInterface::Invoke calls the implementation's _dispatch_fn
// with the parameters in declaration order; FPS_NO_SUCH_FUNCTION (-1) for
// an unknown id. Thread safety: main thread only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "orb_params.h"
#include "orb_refs.h"

using FunctionID = short;
using EnumID = short;
using FPStatus = int;
enum : FPStatus { FPS_FAIL = 0, FPS_OK = 1, FPS_NO_SUCH_FUNCTION = -1 };

// Interface flags.
enum : DWORD { FP_ACTIONS = 1, FP_MIXIN = 2, FP_CORE = 4, FP_STATIC_METHODS = 8 };
// Parameter flags.
enum : DWORD { FPP_KEYARG = 1 };

enum LifetimeType { noRelease = 0, immediateRelease = 1, wantsRelease = 2, serverControl = 3 };

class INode;
class IObject;

// A value passed to or returned from a published function.
class ORBSDK_API FPValue {
 public:
  ParamType2 type = TYPE_VOID;
  int i = 0;
  float f = 0;
  bool b = false;
  INode* n = nullptr;
  IObject* obj = nullptr;
  int* iptr = nullptr;      // by-reference ints
  float* fptr = nullptr;    // by-reference floats
  std::wstring s;

  FPValue() = default;
  static FPValue Int(int v, ParamType2 t = TYPE_INT);
  static FPValue Float(float v);
  static FPValue Bool(bool v, ParamType2 t = TYPE_BOOLEAN);
  static FPValue Node(INode* v);
  static FPValue Object(IObject* v);
  static FPValue IntRef(int* p);
  // The value as a number, whatever its numeric kind.
  double AsNumber() const;
  std::wstring ToString() const;
};

class ORBSDK_API FPParams {
 public:
  Tab<FPValue> params;
  FPParams() = default;
  explicit FPParams(std::vector<FPValue> values) {
    for (auto& v : values) params.Append(v);
  }
};

struct ORBSDK_API FPParamDef {
  std::wstring internal_name;
  int description = 0;
  ParamType2 type = TYPE_INT;
  DWORD flags = 0;  // FPP_KEYARG for keyword parameters
  FPValue def;      // keyword default
  EnumID enumID = -1;
};

struct ORBSDK_API FPFunctionDef {
  FunctionID ID = 0;
  std::wstring internal_name;
  int description = 0;
  ParamType2 result_type = TYPE_VOID;
  EnumID result_enum = -1;
  std::vector<FPParamDef> params;
  int keyparms = 0;
};

struct ORBSDK_API FPEnum {
  EnumID ID = 0;
  std::vector<std::pair<std::wstring, int>> enumeration;
};

// Raised by published functions to report a script error.
class ORBSDK_API ORBException : public std::runtime_error {
 public:
  explicit ORBException(const wchar_t* message, int code = 0);
  const wchar_t* message() const { return _message.c_str(); }
  int error_code() const { return _code; }

 private:
  std::wstring _message;
  int _code;
};

class FPInterfaceDesc;
class ClassDesc;

class ORBSDK_API BaseInterface {
 public:
  virtual ~BaseInterface() = default;
  virtual Interface_ID GetID() = 0;
  virtual LifetimeType LifetimeControl() { return noRelease; }
  virtual BaseInterface* AcquireInterface() { return this; }
  virtual void ReleaseInterface() {}
};

class ORBSDK_API FPInterface : public BaseInterface {
 public:
  virtual FPInterfaceDesc* GetDesc() = 0;
  Interface_ID GetID() override;
  // Calls the function with the parameters in declaration order.
  FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* p = nullptr);
  virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) = 0;
};

// The description of an interface. A descriptor built with FP_CORE and
// no class descriptor is itself the (static) interface and is registered
// by name; one built with FP_MIXIN describes interfaces that objects
// implement (FPMixinInterface).
class ORBSDK_API FPInterfaceDesc : public FPInterface {
 public:
  // An unregistered, empty description (no id, no functions).
  FPInterfaceDesc() = default;
  FPInterfaceDesc(Interface_ID id, const wchar_t* int_name, int descr, ClassDesc* cd, DWORD flags);
  ~FPInterfaceDesc() override;

  Interface_ID ID;
  std::wstring internal_name;
  int description = 0;
  ClassDesc* cd = nullptr;
  DWORD flags = 0;
  std::vector<FPFunctionDef> functions;
  std::vector<FPEnum> enumerations;

  FPInterfaceDesc* GetDesc() override { return this; }
  Interface_ID GetID() override { return ID; }
  FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_NO_SUCH_FUNCTION; }

  void AppendFunction(FPFunctionDef def);
  void AppendEnum(FPEnum e);
  const FPFunctionDef* GetFunctionDef(FunctionID id) const;
  const FPFunctionDef* FindFunction(const std::wstring& name) const;
  const FPEnum* GetEnum(EnumID id) const;
};

class ORBSDK_API FPMixinInterface : public FPInterface {
 public:
  LifetimeType LifetimeControl() override { return noRelease; }
};

// A value object that scripts hold; reference counted through
// AcquireIObject / ReleaseIObject.
class ORBSDK_API IObject {
 public:
  virtual ~IObject() = default;
  virtual const wchar_t* GetIObjectName() { return L""; }
  virtual int NumInterfaces() const { return 0; }
  virtual BaseInterface* GetInterfaceAt(int) const { return nullptr; }
  virtual BaseInterface* GetInterface(Interface_ID id);
  virtual void AcquireIObject() {}
  virtual void ReleaseIObject() {}
};

namespace OrbSDK {
// Static interfaces registered by name (FP_CORE descriptors).
ORBSDK_API FPInterfaceDesc* FindStaticInterface(const std::wstring& name);
ORBSDK_API FPInterfaceDesc* FindStaticInterface(Interface_ID id);
}  // namespace OrbSDK

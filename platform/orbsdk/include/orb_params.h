// Parameter blocks: a ParamBlockDesc2 is a table of parameter definitions
// (id, internal name, type, flags, display text id, default, range) built
// once per class; IParamBlock2 holds one value per parameter. Set values
// are clamped to the range; every change notifies the block's dependents
// (the owner) with REFMSG_CHANGE. Values are saved in the block's chunk.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orb_refs.h"

using ParamID = short;
using BlockID = short;
using MapID = short;

// Parameter types (the host's codes).
enum ParamType2 : int {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_BOOL = 4,
  TYPE_INODE = 17,
  TYPE_INDEX = 19,
  TYPE_STRING = 8,
  TYPE_POINT3 = 5,
  TYPE_ENUM = 45,
  TYPE_bool = 46,
  TYPE_IOBJECT = 58,
  TYPE_BOOLEAN = 66,
  TYPE_VOID = 36,
  TYPE_BY_REF = 0x1000,
  TYPE_INT_BR = TYPE_INT | TYPE_BY_REF,
  TYPE_FLOAT_BR = TYPE_FLOAT | TYPE_BY_REF,
};

// Block flags.
enum : DWORD { P_AUTO_CONSTRUCT = 0x2, P_AUTO_UI = 0x4, P_VERSION = 0x200, P_AUTO_UI_QT = 0x400 };
// Parameter flags.
enum : DWORD { P_ANIMATABLE = 0x1, P_RESET_DEFAULT = 0x20, P_READ_ONLY = 0x100 };

class ClassDesc2;
class ReferenceMaker;

struct ORBSDK_API ParamDef {
  ParamID id = 0;
  std::wstring int_name;
  ParamType2 type = TYPE_INT;
  DWORD flags = 0;
  int local_name = 0;  // display text id
  double def = 0;      // default (ints and bools as numbers)
  bool has_range = false;
  double range_low = 0, range_high = 0;
};

class ORBSDK_API ParamBlockDesc2 {
 public:
  // The block is registered with cd; with P_AUTO_CONSTRUCT in flags,
  // MakeAutoParamBlocks creates it into reference ref_no of the owner.
  ParamBlockDesc2(BlockID id, const wchar_t* int_name, int local_name, ClassDesc2* cd, DWORD flags, int version,
                  int ref_no, std::vector<ParamDef> params);
  ~ParamBlockDesc2();

  BlockID ID;
  std::wstring int_name;
  int local_name;
  ClassDesc2* cd;
  DWORD flags;
  int version;
  int ref_no;

  int Count() const { return static_cast<int>(_params.size()); }
  const ParamDef* GetParamDef(ParamID id) const;
  const ParamDef* GetParamDefByIndex(int i) const;
  // Id of the parameter with that internal name, or -1.
  ParamID NameToID(const std::wstring& name) const;
  int IDtoIndex(ParamID id) const;

 private:
  std::vector<ParamDef> _params;
};

class ORBSDK_API IParamBlock2 : public ReferenceTarget {
 public:
  explicit IParamBlock2(ParamBlockDesc2* desc);
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x82, 0); }
  ParamBlockDesc2* GetDesc() const { return _desc; }
  BlockID ID() const { return _desc->ID; }
  int NumParams() const { return _desc->Count(); }
  ParamID IndextoID(int i) const;

  // Reads a value; always delivers one (the default for an unknown id) and
  // intersects valid with the value's validity (the whole time line).
  bool GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0);
  bool GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0);
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
  // Sets a value clamped to its range; false for an unknown id.
  bool SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
  bool SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
  bool SetValue(ParamID id, TimeValue t, double v, int tabIndex = 0) { return SetValue(id, t, float(v), tabIndex); }
  bool SetValue(ParamID id, TimeValue t, bool v, int tabIndex = 0) { return SetValue(id, t, v ? 1 : 0, tabIndex); }
  void ResetAll();

  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // Observers of value changes (the Qt binding); the id -1 means all.
  int AddObserver(std::function<void(ParamID)> fn);
  void RemoveObserver(int handle);

 private:
  double clamp(const ParamDef& d, double v) const;
  void changed(ParamID id);

  ParamBlockDesc2* _desc;
  std::vector<double> _values;
  std::vector<std::pair<int, std::function<void(ParamID)>>> _observers;
  int _nextObserver = 1;
};

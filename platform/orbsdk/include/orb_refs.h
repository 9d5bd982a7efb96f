// Identity and references of host objects: class and interface ids,
// Animatable, ReferenceMaker / ReferenceTarget with dependents and change
// messages, RemapDir for cloning. A ReferenceMaker keeps its references in
// its own slots (GetReference / SetReference); the framework keeps the
// reverse links (dependents) and deletes a target whose last dependent
// drops it when asked to. Thread safety: main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "orb_io.h"
#include "orb_math.h"
#include "orb_strings.h"
#include "orb_tab.h"

using SClass_ID = DWORD;
using PartID = DWORD;
using RefMessage = unsigned int;
using RefResult = int;
using MSTR = WStr;
using TSTR = WStr;

class ORBSDK_API Class_ID {
 public:
  constexpr Class_ID() = default;
  constexpr Class_ID(DWORD a, DWORD b) : _a(a), _b(b) {}
  DWORD PartA() const { return _a; }
  DWORD PartB() const { return _b; }
  bool operator==(const Class_ID& o) const { return _a == o._a && _b == o._b; }
  bool operator!=(const Class_ID& o) const { return !(*this == o); }
  bool operator<(const Class_ID& o) const { return _a != o._a ? _a < o._a : _b < o._b; }

 private:
  DWORD _a = 0xFFFFFFFF, _b = 0xFFFFFFFF;
};

class ORBSDK_API Interface_ID {
 public:
  constexpr Interface_ID() = default;
  constexpr Interface_ID(DWORD a, DWORD b) : _a(a), _b(b) {}
  DWORD PartA() const { return _a; }
  DWORD PartB() const { return _b; }
  bool operator==(const Interface_ID& o) const { return _a == o._a && _b == o._b; }
  bool operator!=(const Interface_ID& o) const { return !(*this == o); }
  bool operator<(const Interface_ID& o) const { return _a != o._a ? _a < o._a : _b < o._b; }

 private:
  DWORD _a = 0, _b = 0;
};

// Super-class ids.
enum : SClass_ID {
  GEN_DERIVOB_CLASS_ID = 2,
  GEOMOBJECT_CLASS_ID = 0x10,
  SHAPE_CLASS_ID = 0x40,
  REF_TARGET_CLASS_ID = 0x200,
  UTILITY_CLASS_ID = 0x1020,
  OSM_CLASS_ID = 0x810,
  PARAMETER_BLOCK2_CLASS_ID = 0x82,
  NOTIFY_ALL = 0xFFFFFFF0,
};

// Results of a reference-change notification.
enum : RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3 };

// Reference messages the framework sends.
enum : RefMessage {
  REFMSG_TARGET_DELETED = 0x20,
  REFMSG_NODE_NAMECHANGE = 0x50,
  REFMSG_CHANGE = 80,
  REFMSG_BEGIN_EDIT = 0x90,
  REFMSG_END_EDIT = 0xA0,
  REFMSG_MOD_DISPLAY_ON = 0xF2,
  REFMSG_MOD_DISPLAY_OFF = 0xF3,
};

// Part masks (channel bits).
enum : PartID {
  PART_TOPO = 1,
  PART_GEOM = 2,
  PART_TEXMAP = 4,
  PART_MTL = 8,
  PART_SELECT = 16,
  PART_SUBSEL_TYPE = 32,
  PART_DISPLAY = 64,
  PART_VERTCOLOR = 128,
  PART_ALL = 0x800037FF,
};

// Animatable flags.
enum : DWORD { A_MOD_BEING_EDITED = 0x40, A_IS_DELETED = 0x100 };

class Animatable;
class ReferenceTarget;
class BaseInterface;
class ClassDesc;
class IParamBlock2;
using RefTargetHandle = ReferenceTarget*;

class ORBSDK_API Animatable {
 public:
  Animatable() = default;
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  virtual ~Animatable();

  virtual Class_ID ClassID() { return Class_ID(); }
  virtual SClass_ID SuperClassID() { return 0; }
  virtual void GetClassName(MSTR& s, bool localized = true) const;
  virtual void DeleteThis() { delete this; }
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int) { return nullptr; }
  virtual MSTR SubAnimName(int, bool localized = true);
  // Interfaces this object hands out by id; null when it has none.
  virtual BaseInterface* GetInterface(Interface_ID id);
  // Parameter blocks of the object.
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int i) { (void)i; return nullptr; }
  virtual IParamBlock2* GetParamBlockByID(short id) { (void)id; return nullptr; }

  void SetAFlag(DWORD f) { _aflags |= f; }
  void ClearAFlag(DWORD f) { _aflags &= ~f; }
  bool TestAFlag(DWORD f) const { return (_aflags & f) != 0; }
  // Run-time type test by class id (the object's own or a base class).
  virtual bool IsSubClassOf(Class_ID id) { return id == ClassID(); }

 private:
  DWORD _aflags = 0;
};

class ORBSDK_API ReferenceMaker : public Animatable {
 public:
  ~ReferenceMaker() override;
  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int) { return nullptr; }
  // Stores a reference into the maker's own slot.
  virtual void SetReference(int, RefTargetHandle) {}
  // Makes target reference i, keeping the dependent links; with
  // delOld the old target is deleted when nothing else references it.
  RefResult ReplaceReference(int which, RefTargetHandle target, bool delOld = true);
  // Drops every reference.
  void DeleteAllRefs();
  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, bool propagate) {
    (void)changeInt, (void)hTarget, (void)partID, (void)message, (void)propagate;
    return REF_SUCCEED;
  }
  virtual IOResult Save(ISave*) { return IO_OK; }
  virtual IOResult Load(ILoad*) { return IO_OK; }
  virtual bool IsRefTarget() { return false; }

 private:
  friend class ReferenceTarget;
  std::vector<ReferenceTarget*> _targets;  // one entry per referencing slot
};

class RemapDir;

class ORBSDK_API ReferenceTarget : public ReferenceMaker {
 public:
  ~ReferenceTarget() override;
  bool IsRefTarget() override { return true; }
  // Sends a message to every dependent; with propagate the dependents
  // that answer REF_SUCCEED pass it on to theirs.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             SClass_ID sclass = NOTIFY_ALL, bool propagate = true,
                             RefTargetHandle hTarget = nullptr);
  virtual ReferenceTarget* Clone(RemapDir& remap);
  // Finishes a clone: copies the framework state of from into to and
  // records the pair in the remap directory.
  void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
  const std::vector<ReferenceMaker*>& Dependents() const { return _dependents; }
  // Targets that the scene owns (nodes) are not deleted when their last
  // dependent lets go of them.
  virtual bool IsOwnedByScene() { return false; }

  // Framework internals.
  void AddDependent(ReferenceMaker* m);
  void RemoveDependent(ReferenceMaker* m);

 private:
  std::vector<ReferenceMaker*> _dependents;
};

// Maps originals to clones during one clone operation.
class ORBSDK_API RemapDir {
 public:
  // The clone of target within this operation (made on first request).
  ReferenceTarget* CloneRef(ReferenceTarget* target);
  ReferenceTarget* FindMapping(ReferenceTarget* from);
  void AddEntry(ReferenceTarget* from, ReferenceTarget* to);

 private:
  std::map<ReferenceTarget*, ReferenceTarget*> _map;
};

// A reference maker with exactly one reference, for holders that are not
// themselves host objects.
class ORBSDK_API SingleRefMaker : public ReferenceMaker {
 public:
  explicit SingleRefMaker(int autoDropOnShutdown = 0) { (void)autoDropOnShutdown; }
  ~SingleRefMaker() override;
  RefTargetHandle GetRef() const { return _ref; }
  void SetRef(RefTargetHandle target) { ReplaceReference(0, target, false); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? _ref : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) _ref = t;
  }
  // Drops the reference when its target is deleted.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, bool propagate) override;

 private:
  RefTargetHandle _ref = nullptr;
};

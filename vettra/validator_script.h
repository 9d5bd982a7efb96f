// The validator's scripting side: the static interface VettraUtility
// (ValidateMesh, RepairMesh on a scene node), the access to a node's mesh,
// HasModifiers and the FNV-1a hash of finding lists that ends repeated
// repair passes. MeshValidationResults (validation_model.h) is the value the
// two functions return.
//
// Script errors are ORBException (code 0) with these texts, each through
// QObject::tr: "'node' argument cannot be null", "Cannot repair when
// modifiers are present", "Invalid object state", "Could not convert object
// into a TriObject or PolyObject", "Failed to validate mesh" (an exception
// of the engine; a repair puts the mesh back as it was before the failing
// pass). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orb_fp.h"
#include "repair_safeguard.h"
#include "validation_model.h"

class INode;
class Object;

// The id of the script interface VettraUtility; the utility object answers it too.
inline constexpr Interface_ID kVettraUtilityInterfaceID(0x639C2A96, 0x53C57515);

// FNV-1a (64 bits) over the five fields of a finding, each hashed over its
// four little-endian bytes and folded in; a list folds its records' hashes
// in order and hashes to 0 when empty.
std::uint64_t HashValidationResult(const ValidationResult& result);
std::uint64_t HashValidationResults(const ValidationResultList& results);

// True when the node's object chain holds a derived object with at least
// one modifier. A null node has none.
bool HasModifiers(INode* node);

// The mesh of a node's evaluated object: exactly one of tri / poly is set
// for a TriObject or PolyObject (no conversion); `object` is null when the
// evaluation yields nothing.
struct NodeMesh {
  Object* object = nullptr;
  Mesh* tri = nullptr;
  MNMesh* poly = nullptr;
};
NodeMesh GetNodeMesh(INode* node, TimeValue t);

// Diagonal of the box around the finite positions of the corners of the
// mesh's (live) faces; vertices no face uses do not count; 0 for none. The runs with fixed options fit their limits to it.
double MeshDiagonal(const NodeMesh& m);

// The limits that fit a model of the given diagonal, used by the panel and
// by scripts that leave a threshold out: those of a model 100 units across
// or more (coincident distance 0.0001, small-face area 0.001), shrinking
// with smaller models (the distance as 1e-6 of the diagonal, the area as
// 1e-7 of its square), so that a sound model of any size passes and its
// repair takes nothing away.
struct ModelThresholds {
  double coincidentOverlap = 0.0;
  double smallFaceArea = 0.0;
};
ModelThresholds ModelRelativeThresholds(double diagonal);

// A repair of a node's mesh under the last check (repair_safeguard.h):
// made before the repair changes the mesh, it keeps a copy of any surface
// with faces (sound or with defects). After each pass PassWentTooFar tells
// whether the repair
// has already removed too much; Finish judges the result and, when it may
// not stand, puts the mesh back and answers the reason (empty otherwise).
// The thresholds are those of `options`, the ones the repair used.
class GuardedRepair {
 public:
  GuardedRepair(const NodeMesh& m, const ValidationOptions& options);
  ~GuardedRepair();
  bool PassWentTooFar() const;
  std::wstring Finish();

 private:
  struct Saved;
  NodeMesh _mesh;
  ValidationOptions _options;
  SurfaceFacts _before;
  std::unique_ptr<Saved> _saved;
};

// The repair passes of RepairMesh on a node's mesh under GuardedRepair:
// passes until one finds nothing or the same as the one before, at most 100,
// fewer when a pass has removed more than the last check allows. A failing
// pass is undone and ends the run (`failed`); a refused run leaves the mesh
// as it was, keeps the first pass's findings and appends one Unknown finding
// (`refused` is its text).
struct RepairPassesOutcome {
  ValidationResultList findings;
  std::wstring refused;
  bool failed = false;
  int passes = 0;
};
RepairPassesOutcome RunRepairPasses(const NodeMesh& m, const ValidationOptions& options);

// The thresholds a script left out: they take ModelRelativeThresholds of
// the node's mesh; a threshold the script gives is used as given. The host
// hands every keyword over, a left-out one as the descriptor's default
// value; the defaults of these two carry a tag that tells them apart from
// the same number given by the script.
struct ThresholdsLeftOut {
  bool coincidentOverlap = false;
  bool smallFaceArea = false;
};

class VettraStaticInterface : public FPInterfaceDesc {
 public:
  VettraStaticInterface();
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

  // New results with count 0, owned by the caller until acquired. A repair
  // runs under GuardedRepair with the thresholds fixed once, before its
  // first pass; a refused repair answers the first pass's findings and one
  // Unknown finding whose description says why.
  static MeshValidationResults* ValidateMesh(INode* node, const ValidationOptions& options,
                                             ThresholdsLeftOut leftOut = {});
  static MeshValidationResults* RepairMesh(INode* node, const ValidationOptions& options,
                                           ThresholdsLeftOut leftOut = {});
};

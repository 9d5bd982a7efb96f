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

#include "orb_fp.h"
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

// Diagonal of the box around the mesh's finite (live) vertex positions; 0
// for none. The runs with fixed options fit their limits to it.
double MeshDiagonal(const NodeMesh& m);

class VettraStaticInterface : public FPInterfaceDesc {
 public:
  VettraStaticInterface();
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

  // New results with count 0, owned by the caller until acquired.
  static MeshValidationResults* ValidateMesh(INode* node, const ValidationOptions& options);
  static MeshValidationResults* RepairMesh(INode* node, const ValidationOptions& options);
};

// The vocabulary of the check engine: the options of one run
// (ValidationOptions), one finding (ValidationResult), the finding kinds
// (MeshValidationResults::ErrorType), the finding list and the
// reference-counted list that scripts hold (MeshValidationResults).
//
// A finding list holds the findings of exactly one run, in the order the
// checks appended them; every check appends in ascending element order, so
// the same mesh gives the same list at any thread count.
//
// ValidationResult is stored byte for byte in saved scenes: five
// little-endian int32 (error type, vertex, first face, second face, map
// channel), 20 bytes; -1 marks "no element", -1000 "no map channel".
// Plain value types; safe to copy between threads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "orb_fp.h"
#include "orb_tab.h"

class MNMesh;
class Mesh;
struct ValidationResult;

// A finding list as a script value: an IObject with one mixin interface
// (GetNumResults, GetErrorType, GetVertexIndex, GetFaceIndex,
// GetMapChannelIndex, GetDescription; an index outside the list answers
// Unknown, -1, -1, -1000, ""). A finding may carry a text that says more
// than its fields (a refused repair says why); the others answer "".
// Created with count 0; deleted when the count drops from 1 to 0.
// Main thread only.
class MeshValidationResults : public IObject, public FPMixinInterface {
 public:
  // Finding kinds; the category of a value is value >> 8 (0 general, 1 map
  // channel, 2 vertex, 3 face, 4 mesh topology, 5 specified normals).
  enum ErrorType : std::int32_t {
    None = 0,
    Unknown = 1,
    MapChannelFacesUnallocated = 256,
    MapChannelFacesOverAllocated = 258,
    MapChannelFacesUnderAllocated = 259,
    MapChannelVerticesUnallocated = 260,
    MapChannelVerticesOverAllocated = 261,
    VertexPositionInvalid = 512,
    VertexNonManifold = 513,
    FaceDegenerate = 768,
    FaceVertexIndexInvalid = 769,
    FaceVerticesCoincident = 770,
    FaceNonPlanar = 771,
    FaceEdgeIsNull = 772,
    FaceSelfIntersect = 773,
    FaceSmall = 774,
    MeshVertexIsolated = 1024,
    MeshEdgeNonManifold = 1025,
    MeshEdgeCoincident = 1026,
    NormalFacesUnderAllocated = 1280,
    NormalFaceIndexInvalid = 1281,
    NormalValueInvalid = 1282,
  };

  enum ErrorCategory : std::int32_t {
    General = 0,
    MapChannel = 1,
    Vertex = 2,
    Face = 3,
    MeshTopology = 4,
    SpecifiedNormals = 5,
  };

  static constexpr ErrorCategory CategoryOf(std::int32_t errorType) {
    return static_cast<ErrorCategory>(errorType >> 8);
  }

  // Takes the list over.
  explicit MeshValidationResults(Tab<ValidationResult>&& results);
  ~MeshValidationResults() override;
  MeshValidationResults(const MeshValidationResults&) = delete;
  MeshValidationResults& operator=(const MeshValidationResults&) = delete;

  int GetNumResults() const;
  ErrorType GetErrorType(int resultIndex) const;
  int GetVertexIndex(int resultIndex) const;
  int GetFaceIndex(int resultIndex, int whichFace = 0) const;
  int GetMapChannelIndex(int resultIndex) const;
  const std::wstring& GetDescription(int resultIndex) const;
  // Gives finding resultIndex (inside the list) its text.
  void SetDescription(int resultIndex, std::wstring text);
  const Tab<ValidationResult>& Results() const { return _results; }

  // The published interface (id 0x6B815709, 0x1C486339).
  static FPInterfaceDesc* Descriptor();

  // IObject.
  const wchar_t* GetIObjectName() override { return L"MeshValidationResults"; }
  int NumInterfaces() const override { return 1; }
  BaseInterface* GetInterfaceAt(int i) const override;
  BaseInterface* GetInterface(Interface_ID id) override;
  void AcquireIObject() override { ++_refs; }
  void ReleaseIObject() override;
  // FPMixinInterface.
  LifetimeType LifetimeControl() override { return wantsRelease; }
  FPInterfaceDesc* GetDesc() override { return Descriptor(); }
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

 private:
  const ValidationResult* At(int resultIndex) const;

  Tab<ValidationResult> _results;
  std::vector<std::wstring> _descriptions;  // by finding; empty until one is set
  std::int32_t _refs = 0;
};

// The 22 finding kinds in ascending order.
inline constexpr MeshValidationResults::ErrorType kAllErrorTypes[] = {
    MeshValidationResults::None,
    MeshValidationResults::Unknown,
    MeshValidationResults::MapChannelFacesUnallocated,
    MeshValidationResults::MapChannelFacesOverAllocated,
    MeshValidationResults::MapChannelFacesUnderAllocated,
    MeshValidationResults::MapChannelVerticesUnallocated,
    MeshValidationResults::MapChannelVerticesOverAllocated,
    MeshValidationResults::VertexPositionInvalid,
    MeshValidationResults::VertexNonManifold,
    MeshValidationResults::FaceDegenerate,
    MeshValidationResults::FaceVertexIndexInvalid,
    MeshValidationResults::FaceVerticesCoincident,
    MeshValidationResults::FaceNonPlanar,
    MeshValidationResults::FaceEdgeIsNull,
    MeshValidationResults::FaceSelfIntersect,
    MeshValidationResults::FaceSmall,
    MeshValidationResults::MeshVertexIsolated,
    MeshValidationResults::MeshEdgeNonManifold,
    MeshValidationResults::MeshEdgeCoincident,
    MeshValidationResults::NormalFacesUnderAllocated,
    MeshValidationResults::NormalFaceIndexInvalid,
    MeshValidationResults::NormalValueInvalid,
};

inline constexpr std::int32_t kNoElement = -1;
inline constexpr std::int32_t kNoMapChannel = -1000;

// One finding. Fields that do not apply keep their empty values.
struct ValidationResult {
  std::int32_t errorType = MeshValidationResults::None;
  std::int32_t vertexIndex = kNoElement;
  std::int32_t faceIndex[2] = {kNoElement, kNoElement};
  std::int32_t mapChannel = kNoMapChannel;

  static ValidationResult OfVertex(MeshValidationResults::ErrorType type, int vertex) {
    ValidationResult r;
    r.errorType = type;
    r.vertexIndex = vertex;
    return r;
  }
  static ValidationResult OfFace(MeshValidationResults::ErrorType type, int face, int mapChannel = kNoMapChannel) {
    ValidationResult r;
    r.errorType = type;
    r.faceIndex[0] = face;
    r.mapChannel = mapChannel;
    return r;
  }
  static ValidationResult OfMesh(MeshValidationResults::ErrorType type) {
    ValidationResult r;
    r.errorType = type;
    return r;
  }

  bool operator==(const ValidationResult&) const = default;
};

static_assert(std::endian::native == std::endian::little, "findings are stored little-endian");
static_assert(sizeof(ValidationResult) == 20 && std::is_standard_layout_v<ValidationResult>);
static_assert(offsetof(ValidationResult, vertexIndex) == 4 && offsetof(ValidationResult, faceIndex) == 8 &&
              offsetof(ValidationResult, mapChannel) == 16);

using ValidationResultList = Tab<ValidationResult>;

// Switches and thresholds of one run; filled by the caller, read by the
// engine. Distances and areas are in the mesh's object space; the angle is
// in degrees.
struct ValidationOptions {
  bool checkIsolatedVertices = false;
  bool checkCoincidentFaceVertices = false;
  bool checkIfManifold = false;
  double coincidentOverlapThreshold = 0.0001;
  bool checkSelfIntersections = false;
  double selfIntersectionRelTol = -0.005;
  double selfIntersectionCoplanarityRelTol = 0.001;
  bool skipCoplanarPairs = true;
  bool checkSmallFaces = false;
  double smallFaceAreaThreshold = 0.001;
  bool checkNonPlanarFaces = false;
  double nonPlanarThreshold = 20.0;

  // Empty the list, run every check in its fixed order with report only,
  // return true. The polygon form changes nothing; the triangle form clears
  // every face's deletion mark (flag 32), also marks it did not set.
  // Topology analysis only when no bad or null-edged face was found; the
  // self-intersection search with a debug line of its duration.
  bool ValidatePolyMesh(MNMesh& mesh, ValidationResultList& results) const;
  bool ValidateTriMesh(Mesh& mesh, ValidationResultList& results) const;
  // Empty the list, run the checks with repair in their repair orders and
  // rebuild the host's caches; return true. The mesh is changed in place;
  // indices in the list refer to the mesh as each check saw it. The
  // self-intersection switch and tolerances are not read.
  bool RepairPolyMesh(MNMesh& mesh, ValidationResultList& results) const;
  bool RepairTriMesh(Mesh& mesh, ValidationResultList& results) const;
};

// TStructureBuilder: turns the outline of a wall-shaped support into a
// tagged triangle mesh. The outline is a top curve that runs just below the
// part; the builder lifts it onto the part's downward faces (within 20),
// cuts the wall into fragments of FragmentLength with gaps of FragmentGap
// (horizontal lengths), divides each fragment into panels one pattern period
// wide (solid border panels at its ends), sends every panel down along Down
// (plus the local offset) until it meets the platform or the part (ending
// DistanceBottom short of the part), bends it at the plane toward Lower for
// angled supports, adds a fin per fragment and renders every panel with the
// fence builder of StructureType (Unit_GS_WiredFenceBuilder).
// Result: a surface with a support information: byte 0 of a face is 1 body,
// 3 lower connection band, 4 upper connection band; byte 1 is 0, and 1 after
// AppendTo thickened it into a closed shell (never below z = 0).
// Parameters are registered on an entity factory under a prefix
// ("polyline_" or "volume_"), shown or hidden while a user edits, and read
// into the builder (ReadParameters); lengths that set counts are clamped by
// their property ranges on load.
// Trees: DefaultTree and PreferredTree are the part's face trees (not
// owned, may be null: nothing but the platform is hit then).
// Errors: misuse (missing target, a result without support information, a
// face count that differs from the mesh builder's) fails assertions naming
// Unit_Support_StructureBuilder; degenerate pieces are skipped, nothing is
// raised. Cost: linear in the panels and rows, one ray cast per panel edge.
// Threads: one thread at a time per builder (FaceList is shared scratch).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"

// Small vector steps shared by the wall builders (double arithmetic, single results).
namespace structure_vector {
inline TVector3f Lerp(const TVector3f& A, const TVector3f& B, double T) {
  return {static_cast<float>(A[0] + (B[0] - A[0]) * T), static_cast<float>(A[1] + (B[1] - A[1]) * T),
          static_cast<float>(A[2] + (B[2] - A[2]) * T)};
}
// P + D x S.
inline TVector3f Along(const TVector3f& P, const TVector3f& D, double S) {
  return {static_cast<float>(P[0] + D[0] * S), static_cast<float>(P[1] + D[1] * S),
          static_cast<float>(P[2] + D[2] * S)};
}
inline double Dist(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }
inline double Dot(const TVector3f& A, const TVector3f& B) {
  return double(A[0]) * B[0] + double(A[1]) * B[1] + double(A[2]) * B[2];
}
// V normalised when longer than 1e-4, else V itself.
inline TVector3f Unit(const TVector3f& V) {
  TVector3f R = V;
  VectorNormalize3f(R);
  return R;
}
}  // namespace structure_vector

class TEntityFactory;
class TEntityProperty_Group;
class TEntityValue;
class TEntityValues;
class TFenceBuilder;
class TLocalization;
class TMeshBuilder;
class TQGM_Mesh_Advanced;
class TQGM_VirtualMesh;
class TSpline;
class TValueSet;

enum : std::uint8_t { CONNECTION_SOLID = 0, CONNECTION_TRAPEZE = 1, CONNECTION_TRIANGLE = 2, CONNECTION_BREAKING = 3 };
enum : std::uint8_t {
  STRUCTURE_WIRED = 0,
  STRUCTURE_HOLES = 1,
  STRUCTURE_WAVES = 2,
  STRUCTURE_SOLID = 3,
  STRUCTURE_DIAMOND = 4,
};
enum : std::uint8_t { STRUCTURE_TAG_BODY = 1, STRUCTURE_TAG_LOWER = 3, STRUCTURE_TAG_UPPER = 4 };
enum : std::uint8_t { PANEL_INTERVAL = 0, PANEL_BORDER = 1, PANEL_FIN = 2, PANEL_FIN_DROPPED = 3 };

struct TConnectionParameters {
  std::uint8_t Kind = CONNECTION_SOLID;
  double Height = 0;    // band length along the wall
  double RelWidth = 0;  // tooth width at the narrow end / period width, at most 0.5
  double RelGap = 0;    // gap between teeth / period width, at most 0.5
  std::int32_t Count = 0;
  double Strip = 0;  // solid strip between band and pattern
  double HatchDistance = 0;
  std::int32_t HatchCount = 0;
};

struct TStructureFragment {
  TVector3f Top0{}, Top1{}, Offset0{}, Offset1{};
  TVector3f UpperApex{}, LowerApex{};
};

struct TStructureSegment {
  TVector3f Top0{}, Top1{}, Offset0{}, Offset1{};
  bool IsFirst = false, IsLast = false;
  std::int32_t Fragment = -1;  // index into the fragment list
};

struct TPanelEdge {
  TVector3f Top{}, Knee{}, Bottom{};
  // Until the panels are projected UpperDirection holds the curve's offset.
  TVector3f UpperDirection{}, LowerDirection{};
  double Phase = 0;
};

struct TStructurePanel {
  TPanelEdge Edge[2];
  bool EndsOnPlane = false;
  std::uint8_t Kind = PANEL_INTERVAL;
  bool ReachesPlatform = false;
  std::int32_t Fragment = -1;
};

class TStructureBuilder : public TObject {
 public:
  TStructureBuilder();
  ~TStructureBuilder() override;
  TStructureBuilder(const TStructureBuilder&) = delete;
  TStructureBuilder& operator=(const TStructureBuilder&) = delete;

  // Down is normalised; a z above -cos 45 degrees is set to -cos 45 degrees
  // and Down normalised again (steeper than about 35 degrees).
  void SetDirections(const TVector3f& NewDown, const TVector3f& Lower, const TVector3f& Point, const TVector3f& Normal);
  void ResetDirections();
  // Builds Result from the top curve (and the offset curve, null: none)
  // sampled at max(Segments, 1) + 1 points.
  void Build(const TSpline* TopCurve, const TSpline* OffsetCurve, std::int32_t Segments);
  // Count + 1 tops and offsets become segments and fragments (appended).
  void BuildSegments(std::int32_t Count, const std::vector<TVector3f>& Tops, const std::vector<TVector3f>& Offsets,
                     std::vector<TStructureSegment>& Segments, std::vector<TStructureFragment>& Fragments);
  // Thickens Result when Thickening > 0 and appends it to Target (required).
  void AppendTo(TQGM_VirtualMesh* Target);
  void FreeResult();
  // Moves the nodes of Mesh beyond the bend plane (along Down) onto the part
  // or the platform along Lower.
  void BendBelowPlane(TQGM_Mesh_Advanced* Mesh);
  // Lifts P onto the nearest downward face above it when that lies within
  // MaxDistance; returns the distance to the hit (0 without one).
  double ProjectUpToPart(TVector3f& P, double MaxDistance);
  // Ray cast over FaceList (platform included); Flags 1 facing
  // -NormalReference, 2 ahead of Origin only.
  bool CastRay(TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction, const TVector3f& NormalReference,
               std::int32_t Flags);
  // Clears FaceList and fills it from Tree (or DefaultTree) along the line.
  void CollectFaces(const TVector3f& Origin, const TVector3f& Direction, TLocalization* Tree = nullptr);

  // --- Parameters (prefix "polyline_" or "volume_") ---
  static void RegisterStructureProperties(const std::string& Prefix, TEntityFactory* Factory,
                                          TEntityProperty_Group* Group);
  static void RegisterFragmentProperties(const std::string& Prefix, TEntityFactory* Factory,
                                         TEntityProperty_Group* Group);
  static void RegisterConnectionGroups(const std::string& Prefix, TEntityFactory* Factory,
                                       TEntityProperty_Group* Group);
  static TEntityProperty_Group* RegisterConnectionProperties(const std::string& ConnectionPrefix,
                                                             TEntityFactory* Factory, bool WithHatches,
                                                             const std::string& OptionKey,
                                                             const std::string& CaptionKey,
                                                             TEntityProperty_Group* Parent);
  static bool UpdateStructureVisibility(const std::string& Prefix, TEntityValues* Values, TEntityValue* Changed,
                                        bool Shown, bool FragmentsAllowed);
  static bool UpdateConnectionVisibility(const std::string& ConnectionPrefix, TEntityValues* Values,
                                         TEntityValue* Changed, bool Shown, const std::string& Kind);
  static void ReadConnectionParameters(TConnectionParameters& Connection, const std::string& ConnectionPrefix,
                                       TEntityValues* Values, bool WithHatches, double PeriodWidth);
  void ReadParameters(const std::string& Prefix, TEntityValues* Values, TLocalization* Default,
                      TLocalization* Preferred);

  // --- Panel rendering (Unit_GS_WiredFenceBuilder) ---
  // On a copy of the panel; the steps below consume its edges.
  void RenderPanel(TFenceBuilder& Fence, const TStructurePanel& Source);
  void RenderConnections(TFenceBuilder& Fence, TStructurePanel& P);
  void RenderStrips(TFenceBuilder& Fence, TStructurePanel& P);
  void RenderPattern(TFenceBuilder& Fence, TStructurePanel& P);
  void RenderPatternRows(TFenceBuilder& Fence, TVector3f (&Q)[4], double& Phase, double RowScale,
                         const TVector3f& C);
  void AddLowerKneeStrip(TFenceBuilder& Fence, TVector3f (&Q)[4], double Half);
  void AddUpperKneeStrip(TFenceBuilder& Fence, TVector3f (&Q)[4], double Half);
  void RenderSolidPanel(TFenceBuilder& Fence, TStructurePanel& P);
  void AddPlatformHatches(TFenceBuilder& Fence);

  double BorderWidth = 0;
  TLocalization* PreferredTree = nullptr;
  TConnectionParameters TopConnection, DownConnection, PlatformConnection;
  const TValueSet* DensityMap = nullptr;
  double DistanceBottom = 0;
  double DistanceTop = 0;
  double RelIntervalWidth = 0.25;
  double RelIntervalHeight = 0.25;
  bool FinsOn = false;
  double FinWidth = 0.6, FinDistTop = 1, FinDistDown = 1, FinDistSupport = 0;
  double MinFinFragment = 0.0001;
  double FragmentGap = 0.4, FragmentLength = 20;
  bool FragmentsOn = false;
  double MaxHeight = 10000000;
  double SolidForHeight = 10000000;
  double StitchingTolerance = 0;
  double Thickening = 0, ThickeningTop = 0, ThickeningBottom = 0;
  std::unique_ptr<TQGM_Mesh_Advanced> Result;
  TLocalization* DefaultTree = nullptr;
  TFastPointerList FaceList{32};
  double PeriodWidth = 2.0, PeriodHeight = 3.0;
  std::uint8_t StructureType = STRUCTURE_WIRED;
  TVector3f Down{0, 0, -1};
  TVector3f LowerDirection{0, 0, -1};
  TVector3f PlanePoint{0, 0, -1};
  TVector3f PlaneNormal{0, 0, 1};
  bool UseDensityMap = false;

  // The work records of the last Build (kept for inspection until the next).
  std::vector<TStructureSegment> Segments;
  std::vector<TStructureFragment> Fragments;
  std::vector<TStructurePanel> Panels;

 private:
  struct TFragmentState {
    double PieceLength = 0, GapLength = 0;
    bool InPiece = true;
    std::int32_t Current = -1;
  };
  void AddFragmentedSegment(const TVector3f& T0, const TVector3f& T1, const TVector3f& O0, const TVector3f& O1,
                            TFragmentState& State, std::vector<TStructureSegment>& Segs,
                            std::vector<TStructureFragment>& Frags);
  void ComputeFragmentApexes(TStructureFragment& F) const;
  void BuildPanels();
  void AddFins();
  void ProjectPanels();
  void LimitSlope(TStructurePanel& Panel, double MaxSlope);
  void LimitHeight();
  void LevelBottoms(double MaxSlope);
  void FinishMesh(TMeshBuilder& Builder, const std::vector<std::uint8_t>& Tags);
  double DepthBelowUpperApex(const TStructurePanel& Panel, const TVector3f& P) const;
  double DepthBelowLowerApex(const TStructurePanel& Panel, const TVector3f& P) const;

  const TConnectionParameters& LowerConnection(const TStructurePanel& P) const {
    return P.ReachesPlatform ? PlatformConnection : DownConnection;
  }
};

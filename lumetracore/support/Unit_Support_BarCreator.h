// Bar creators: turn one bar (a path curve and two end descriptions) into
// triangles appended to a target mesh.
//
// Build samples the path (Segments main rings, plus three extra rings at
// each special end: break point or pad), places a cross-section ring at each
// sample, joins consecutive rings with quads and closes or sharpens the
// ends. Cross sections: TBarCreator_Solid (regular n-gon, optionally
// stretched on one side), TBarCreator_Cross (two perpendicular fins of zero
// thickness, open) and TBarCreator_SolidCross (a solid plus sign).
// Every new face gets a support record: byte 0 the ring kind (1 body, 2 pad,
// 4 break point), byte 1 = 1 for solid and solid-cross bars, 0 for cross.
// A density map (value set) scales the width of every sample.
//
// Input: the path is calculated (Part of the caller), not owned; the target
// mesh must carry a support information layer (kind 4), else an assertion
// naming Unit_Support_BarCreator fails. Samples whose direction is not
// longer than 1e-4 are skipped.
// Cost: linear in Segments x corners. Threads: one build per creator at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"

class TSpline;
class TValueSet;
class TQGM_VirtualMesh;
class TQGM_MeshInformation_SupportInformation;
struct TQGM_Edge;
struct TQGM_Node;
struct TQGM_Face;

struct TBarEndRecord {
  bool Special = false;
  double Width = 0.0;
  TVector3f Direction{0, 0, 0};
  double Width1 = 0.0;
  double Width2 = 0.0;
  double Height1 = 0.0;
  double Distance = 0.0;
  double HeightEnd = 0.0;
  std::int32_t Kind = 1;
  bool Free = false;
};

class TBarCreator : public TObject {
 public:
  explicit TBarCreator(const TSpline* Path);
  ~TBarCreator() override = default;
  TBarCreator(const TBarCreator&) = delete;
  TBarCreator& operator=(const TBarCreator&) = delete;

  void SetSolid(bool Flag);
  void SetDensityMap(const TValueSet* Map) { DensityMap = Map; }
  // Appends the bar to Mesh.
  virtual void Build(TQGM_VirtualMesh* Target);

  TBarEndRecord EndRecord1;
  bool Solid = false;
  TBarEndRecord EndRecord0;
  std::int32_t Segments = 3;
  const TSpline* Path;
  std::vector<TQGM_Edge*> Ring;
  std::vector<TQGM_Edge*> PreviousRing;
  const TValueSet* DensityMap = nullptr;
  bool FixedSideVector = true;
  TQGM_VirtualMesh* Mesh = nullptr;
  TQGM_MeshInformation_SupportInformation* SupportInformation = nullptr;
  std::int32_t SolidTag = 0;
  std::uint8_t RingKind = 1;

 protected:
  // Adds one ring's nodes, edges and end faces; appends its edges to RingList
  // in the same order for every ring of one creator.
  virtual void CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                          std::vector<TQGM_Edge*>& RingList, double HalfWidth, bool IsFirst, bool IsLast);
  TQGM_Node* AddNode(const TVector3f& P);
  void TagFace(TQGM_Face* F);

 private:
  void BuildRings(const std::vector<double>& Widths, const std::vector<TVector3f>& Points,
                  const std::vector<TVector3f>& Directions, const std::vector<std::int32_t>& Kinds);
  TVector3f ComputeSideVector(const TVector3f& Direction, const TVector3f& PreviousDirection,
                              const TVector3f& Side) const;
  void StitchRings();
};

class TBarCreator_Solid : public TBarCreator {
 public:
  TBarCreator_Solid(const TSpline* Path, std::int32_t Corners, double TipAngle);
  void SetRadial(std::uint8_t Type, double Factor, const TVector3f& Point);
  // sqrt(cos^2(t/2) + g^2 sin^2(t/2)), t the angle between the radial axis and Side.
  double RadialFactorAt(const TVector3f& Centre, const TVector3f& Side) const;

  double TipAngle;
  std::int32_t Corners;
  std::uint8_t RadialType = 0;
  double RadialFactor = 1.0;
  TVector3f RadialPoint{0, 0, 0};

 protected:
  void CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                  std::vector<TQGM_Edge*>& RingList, double HalfWidth, bool IsFirst, bool IsLast) override;
};

class TBarCreator_Cross : public TBarCreator {
 public:
  TBarCreator_Cross(const TSpline* Path, double TipAngle);
  double TipAngle;

 protected:
  void CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                  std::vector<TQGM_Edge*>& RingList, double HalfWidth, bool IsFirst, bool IsLast) override;
};

class TBarCreator_SolidCross : public TBarCreator {
 public:
  TBarCreator_SolidCross(const TSpline* Path, double Filling);
  double Filling;

 protected:
  void CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                  std::vector<TQGM_Edge*>& RingList, double HalfWidth, bool IsFirst, bool IsLast) override;
};

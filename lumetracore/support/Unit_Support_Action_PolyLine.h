// Pieces shared by the polyline-laying actions (area, skeleton, contour,
// for-volume, edge) and the area and base-plate actions: option rows, new
// polylines, and lifting a plan point onto the part by vertical casts.
// A vertical cast of P on a tree collects the faces met by the vertical line
// through P; P becomes the nearest intersection of that line with the faces
// that pass the facing rule (none, or normal pointing down) and its normal
// that face's normal; on a miss P stays and the result is false.
// Threads: the casts only read the trees; option and entity helpers follow
// the rules of TSupportAction (entities through the store's locks).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Unit_Support_Action.h"

class TCluster;
class TLocalization;
class TQGS_Slice;

namespace supportaction {

// A number option at the top level (category "option_length", dimension 1
// unless given otherwise).
TSupportActionOption_Double* AddNumber(TSupportAction* Action, const char* Id, const char* Caption, double Default,
                                       double Minimum, double Maximum, const char* Category = "option_length",
                                       std::int32_t Dimension = 1, const char* Unit = "");
TSupportActionOption_Combo* AddChoice(TSupportAction* Action, const char* Id, const char* Caption,
                                      std::initializer_list<const char*> Items, std::int32_t Default = 0);
// A count option (category "option_general", unit "QGPRIMITIVE_DISPLAYITEM_COUNT").
TSupportActionOption_Integer* AddCount(TSupportAction* Action, const char* Id, const char* Caption,
                                       std::int32_t Default, std::int32_t Minimum, std::int32_t Maximum);
// An angle option entered in degrees.
TSupportActionOption_Double* AddAngle(TSupportAction* Action, const char* Id, const char* Caption, double Default,
                                      double Minimum, double Maximum);

// Tree may be null (a miss).
bool VerticalCast(const TLocalization* Tree, TVector3f& P, TVector3f& Normal, bool DownOnly);

// The three-step lift of a plan point (x, y) of a cluster's outline:
// (x, y, cluster's lowest z) cast on the cluster's faces without a facing
// rule; else (x, y, middle of its z range) cast on the part's tree onto
// faces facing down; else (x, y, lowest z) moved to the closest point of the
// nearest part face, which also gives the normal (when there is a face;
// false only when every step missed). PartTree may be null.
bool LiftOutlinePoint(const TCluster* Cluster, const TLocalization* PartTree, double X, double Y, TVector3f& P,
                      TVector3f& Normal);

// A new entity of the action's kind, registered with the store; null when
// the factory makes none.
TEntity* NewEntity(TSupportAction* Action);
// Removes an entity that never reached the model buffer from the store
// (anchors stay with the store).
void DiscardEntity(TSupportAction* Action, TEntity* Entity);
// Sum of the distances between consecutive anchors.
double AnchorPathLength(const TEntity* Entity);

// The plan points of every contour of Layer (a closing duplicate of the
// first point kept as the layer holds it).
std::vector<std::vector<TVector3f>> LayerContours(const TQGS_Slice* Layer);

}  // namespace supportaction

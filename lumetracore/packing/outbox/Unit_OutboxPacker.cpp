/*
 * Keeps three height maps of one volume, each seen along a different axis, and asks them in turn
 * for the cheapest place of a box. The winning view's coordinates are translated back to x, y and
 * z, and the box is then marked in all three maps. The maps have to receive the same boxes, or one
 * view would offer room that another has already given away.
 */
#include "Unit_OutboxPacker.h"

#include <algorithm>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_OutboxPacker";

// Checked before the maps are made, so a bad size names this unit.
std::int32_t Checked(std::int32_t Cells, std::int32_t Step) {
  LUM_ASSERT(Cells >= 1 && Step >= 4, kModule);
  return Cells;
}

// Moves a negative start to 0 and cuts the box at Limit; false when nothing is left.
bool Clip(std::int32_t& Start, std::int32_t& Size, std::int32_t Limit) {
  // 64 bits keep Start + Size from overflowing. Start -2 with size 5 becomes start 0 with size 3.
  std::int64_t Lo = Start;
  std::int64_t Hi = Lo + Size;
  Lo = std::max<std::int64_t>(Lo, 0);
  Hi = std::min<std::int64_t>(Hi, Limit);
  if (Hi <= Lo) return false;
  Start = static_cast<std::int32_t>(Lo);
  Size = static_cast<std::int32_t>(Hi - Lo);
  return true;
}

}  // namespace

// The cost axis is 2, the height, for the top view and 1, the second map axis, for the side views.
// Each of these is z, which makes the three costs comparable.
TOutboxPacker::TOutboxPacker(std::int32_t CellsX, std::int32_t CellsY, std::int32_t CellsZ, std::int32_t Step)
    : _cellsX(Checked(CellsX, Step)),
      _cellsY(Checked(CellsY, Step)),
      _cellsZ(Checked(CellsZ, Step)),
      _step(Step),
      _mapXY(CellsX, CellsY, CellsZ, 2, Step),
      _mapYZ(CellsY, CellsZ, CellsX, 1, Step),
      _mapXZ(CellsX, CellsZ, CellsY, 1, Step) {}

bool TOutboxPacker::FindPlace(std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& X, std::int32_t& Y,
                              std::int32_t& Z, bool FloorOnly) {
  LUM_ASSERT(W >= 1 && H >= 1 && D >= 1, kModule);
  float Best = 2147483648.0f;
  bool Found = false;
  std::int32_t U = 0;
  std::int32_t V = 0;
  std::int32_t Height = 0;
  float Cost = 0;
  if (_mapXY.FindPlace(W, H, D, U, V, Height, Cost, FloorOnly) && Cost < Best) {
    X = U, Y = V, Z = Height;
    Best = Cost;
    Found = true;
  }
  // In the side views the resting height is an x or y, so only the top view can tell whether a box
  // stands on the floor.
  if (!FloorOnly) {
    if (_mapYZ.FindPlace(H, D, W, U, V, Height, Cost, false) && Cost < Best) {
      X = Height, Y = U, Z = V;
      Best = Cost;
      Found = true;
    }
    if (_mapXZ.FindPlace(W, D, H, U, V, Height, Cost, false) && Cost < Best) {
      X = U, Y = Height, Z = V;
      Found = true;
    }
  }
  if (Found) MarkBox(X, Y, Z, W, H, D);
  return Found;
}

void TOutboxPacker::MarkBox(std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t W, std::int32_t H,
                            std::int32_t D) {
  if (!Clip(X, W, _cellsX) || !Clip(Y, H, _cellsY) || !Clip(Z, D, _cellsZ)) return;
  _mapXY.MarkBox(X, Y, Z, W, H, D);
  _mapYZ.MarkBox(Y, Z, X, H, D, W);
  _mapXZ.MarkBox(X, Z, Y, W, D, H);
}

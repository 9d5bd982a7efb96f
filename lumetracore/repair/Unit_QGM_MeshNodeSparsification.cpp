/*
 * Spaces out crowded mesh nodes by settling them one after another in a hashed grid and shifting
 * those that do not fit. The constructor copies the positions and builds a node-to-faces table;
 * Execute then runs PlaceNode on the nodes used by faces. PlaceNode tests positions with
 * IsFarFromPlaced and KeepsFacesValid, then records the node in the cell chains, _occupied,
 * _snapped and _state. Both tests look at settled nodes only, so the result depends on node order,
 * and the mesh must not change between construction and Execute.
 */
#include "Unit_QGM_MeshNodeSparsification.h"

#include <cmath>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshNodeSparsification";
constexpr std::int32_t kShells = 10;

// Nearest integer of Value / Unit (ties to even); coordinates that do not fit
// are refused rather than wrapped.
std::int64_t Snap(float Value, float Unit, double Limit) {
  const double R = std::nearbyint(static_cast<double>(Value / Unit));
  // Written as a negation so that NaN, which fails every ordered comparison, is refused as well.
  if (!(std::fabs(R) <= Limit)) throw EGeneralException("invalid position");
  return static_cast<std::int64_t>(R);
}
}  // namespace

TQGM_MeshNodeSparsification::TQGM_MeshNodeSparsification(TQGM_VirtualMesh* Mesh, float MinDistance,
                                                         float Tolerance)
    : _mesh(Mesh), _minDistance(MinDistance), _step(MinDistance * 0.25f), _tolerance(Tolerance) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(MinDistance > 0 && Tolerance > 0, kModule);
  const auto Count = static_cast<std::size_t>(Mesh->GetNodeCount());
  _state.assign(Count, 0);
  _nextInCell.assign(Count, -1);
  _faceStart.assign(Count + 1, 0);
  _position.resize(Count);
  _snapped.resize(Count);
  auto NodeIndex = [&](const TQGM_Node* N) {
    LUM_ASSERT(N != nullptr && N->tag >= 0 && static_cast<std::size_t>(N->tag) < Count, kModule);
    return static_cast<std::size_t>(N->tag);
  };
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    const TQGM_Node* N = Mesh->GetNode(i);
    _position[NodeIndex(N)] = QGM_NodePosition(N);
  }
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  for (std::int32_t f = 0; f < FaceCount; ++f) {
    const TQGM_Face* F = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(F)) continue;
    // Counts go one slot up so that the running sum yields start positions: counts 2, 0, 3 become
    // starts 0, 2, 2, 5.
    for (const TQGM_Node* N : QGM_GetFaceNodes(F)) ++_faceStart[NodeIndex(N) + 1];
  }
  for (std::size_t i = 0; i < Count; ++i) _faceStart[i + 1] += _faceStart[i];
  _faces.resize(static_cast<std::size_t>(_faceStart[Count]));
  std::vector<std::int32_t> Fill(_faceStart.begin(), _faceStart.end() - 1);
  for (std::int32_t f = FaceCount; f-- > 0;) {
    const TQGM_Face* F = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes C = QGM_GetFaceNodes(F);
    const std::array<std::int32_t, 3> Corners = {static_cast<std::int32_t>(NodeIndex(C[0])),
                                                 static_cast<std::int32_t>(NodeIndex(C[1])),
                                                 static_cast<std::int32_t>(NodeIndex(C[2]))};
    for (const std::int32_t i : Corners) {
      _faces[static_cast<std::size_t>(Fill[static_cast<std::size_t>(i)]++)] = Corners;
      _state[static_cast<std::size_t>(i)] = 1;
    }
  }
  _cellHead.Reserve(Count);
  // The size must stay a power of two, because OccupiedBit picks the word with a mask; 10000 nodes
  // give 8192 words.
  std::size_t Words = 1024;
  while (Words < Count / 2) Words *= 2;
  _occupied.assign(Words, 0);
  _occupiedMask = Words - 1;
}

std::pair<std::size_t, std::uint64_t> TQGM_MeshNodeSparsification::OccupiedBit(const TInt32Vector& Cell) const {
  // The upper bits name the block, the low two bits of each coordinate the cell in it. Cell (5,
  // -1, 2) lies in block (1, -1, 0) and gets bit 16 + 12 + 2 = 30.
  std::uint64_t h = TInt32VectorHash{}({Cell[0] >> 2, Cell[1] >> 2, Cell[2] >> 2});
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  const unsigned Bit = static_cast<unsigned>(((Cell[0] & 3) << 4) | ((Cell[1] & 3) << 2) | (Cell[2] & 3));
  return {static_cast<std::size_t>(h) & _occupiedMask, std::uint64_t{1} << Bit};
}

void TQGM_MeshNodeSparsification::Execute() {
  for (std::int32_t i = 0; i < _mesh->GetNodeCount(); ++i)
    if (_state[static_cast<std::size_t>(i)] != 0) PlaceNode(_mesh->GetNode(i));
}

TInt32Vector TQGM_MeshNodeSparsification::CellKey(const TVector3f& P) const {
  // One below the int32 maximum, so that the neighbour keys at -1 and +1 still fit.
  const double Limit = 2147483646.0;
  return {static_cast<std::int32_t>(Snap(P[0], _minDistance, Limit)),
          static_cast<std::int32_t>(Snap(P[1], _minDistance, Limit)),
          static_cast<std::int32_t>(Snap(P[2], _minDistance, Limit))};
}

void TQGM_MeshNodeSparsification::PlaceNode(TQGM_Node* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  const TVector3f P = QGM_NodePosition(Node);
  const auto Index = static_cast<std::size_t>(Node->tag);
  auto Acceptable = [&](const TVector3f& X) { return IsFarFromPlaced(X) && KeepsFacesValid(Index, X); };
  if (!Acceptable(P)) {
    bool Found = false;
    // The first shell with an acceptable point ends the search; within it the smallest squared
    // step count wins, the earlier point on a tie. Point (2, 2, 2) of shell 2, square 12, is thus
    // taken before (3, 0, 0) of shell 3, square 9.
    for (std::int32_t d = 1; d <= kShells && !Found; ++d) {
      std::int32_t Best = -1;
      TVector3f Winner{};
      for (std::int32_t i = -d; i <= d; ++i) {
        for (std::int32_t j = -d; j <= d; ++j) {
          for (std::int32_t k = -d; k <= d; ++k) {
            // Only the cube's surface is new; smaller shells have tried its inside.
            if (std::abs(i) != d && std::abs(j) != d && std::abs(k) != d) continue;
            const std::int32_t Square = i * i + j * j + k * k;
            if (Best >= 0 && Square >= Best) continue;
            const TVector3f X = {P[0] + static_cast<float>(i) * _step, P[1] + static_cast<float>(j) * _step,
                                 P[2] + static_cast<float>(k) * _step};
            if (!Acceptable(X)) continue;
            Best = Square;
            Winner = X;
          }
        }
      }
      if (Best >= 0) {
        Node->x = Winner[0];
        Node->y = Winner[1];
        Node->z = Winner[2];
        _position[Index] = Winner;
        Found = true;
      }
    }
    if (!Found) throw EGeneralException("invalid position");
  }
  const TInt32Vector Cell = CellKey(QGM_NodePosition(Node));
  const auto [Word, Bit] = OccupiedBit(Cell);
  _occupied[Word] |= Bit;
  // The newest node becomes the head and links to the former one, so a chain ends at the cell's
  // first node, whose link is still -1.
  auto [Head, Added] = _cellHead.TryEmplace(Cell, Node->tag);
  if (!Added) {
    _nextInCell[Index] = *Head;
    *Head = Node->tag;
  }
  // State 2 tells KeepsFacesValid that _snapped is final, so both are set only once the node has
  // stopped moving.
  _snapped[Index] = SnapToTolerance(_position[Index]);
  _state[Index] = 2;
}

bool TQGM_MeshNodeSparsification::IsFarFromPlaced(const TVector3f& Position) const {
  const TInt32Vector Key = CellKey(Position);
  // Cells are one MinDistance wide, so coordinates closer than that round to keys at most 1 apart,
  // and these 27 cells hold every node that could be too close.
  for (std::int32_t dx = -1; dx <= 1; ++dx) {
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
      for (std::int32_t dz = -1; dz <= 1; ++dz) {
        const TInt32Vector Cell = {Key[0] + dx, Key[1] + dy, Key[2] + dz};
        const auto [Word, Bit] = OccupiedBit(Cell);
        // A clear bit proves the cell empty; a set one may come from another block sharing the
        // word, so the table decides.
        if ((_occupied[Word] & Bit) == 0) continue;
        const std::int32_t* Head = _cellHead.Find(Cell);
        if (Head == nullptr) continue;
        for (std::int32_t i = *Head; i >= 0; i = _nextInCell[static_cast<std::size_t>(i)]) {
          const TVector3f& N = _position[static_cast<std::size_t>(i)];
          const float X = N[0] - Position[0], Y = N[1] - Position[1], Z = N[2] - Position[2];
          if (std::sqrt(X * X + Y * Y + Z * Z) < _minDistance) return false;
        }
      }
    }
  }
  return true;
}

// Snapped coordinates stay below 2^40, so the cross product fits 128 bits.
std::array<std::int64_t, 3> TQGM_MeshNodeSparsification::SnapToTolerance(const TVector3f& Position) const {
  const double Limit = 1099511627776.0;
  return {Snap(Position[0], _tolerance, Limit), Snap(Position[1], _tolerance, Limit),
          Snap(Position[2], _tolerance, Limit)};
}

bool TQGM_MeshNodeSparsification::KeepsFacesValid(std::size_t Node, const TVector3f& Position) const {
  bool SelfSnapped = false;
  std::array<std::int64_t, 3> Self{};
  for (std::int32_t f = _faceStart[Node]; f < _faceStart[Node + 1]; ++f) {
    const std::array<std::int32_t, 3>& C = _faces[static_cast<std::size_t>(f)];
    bool AllPlaced = true;
    for (const std::int32_t Corner : C) {
      const auto At = static_cast<std::size_t>(Corner);
      AllPlaced = AllPlaced && (At == Node || _state[At] == 2);
    }
    // A face with another corner still unplaced is passed over here; it is tested when its last
    // corner is placed.
    if (!AllPlaced) continue;
    if (!SelfSnapped) {
      Self = SnapToTolerance(Position);
      SelfSnapped = true;
    }
    std::array<std::int64_t, 3> G[3];
    for (int c = 0; c < 3; ++c) {
      const auto Corner = static_cast<std::size_t>(C[c]);
      G[c] = Corner == Node ? Self : _snapped[Corner];
    }
    // Differences reach 2^41 and their products 2^82, too much for 64 bits.
    __int128 U[3], V[3];
    for (int k = 0; k < 3; ++k) {
      U[k] = G[1][k] - G[0][k];
      V[k] = G[2][k] - G[0][k];
    }
    // The cross product is zero when these products agree pairwise. Corners (0, 0, 0), (1, 2, 0),
    // (2, 4, 0) give U = (1, 2, 0) and V = (2, 4, 0); 1 * 4 equals 2 * 2, so the position is
    // refused.
    if (U[1] * V[2] == U[2] * V[1] && U[2] * V[0] == U[0] * V[2] && U[0] * V[1] == U[1] * V[0]) return false;
  }
  return true;
}

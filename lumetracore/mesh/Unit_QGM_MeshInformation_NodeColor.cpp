/*
 * Holds the colours of face corners in the base class's record container and carries them through
 * copies, splits, new faces and streams. Record access goes through GetColors, whose null result
 * for a face without a record decides whether a method skips, throws or returns a neutral value.
 * The base class's split methods call InterpolateCorner with backed-up corners, while InitNewFace
 * averages the colours of adjacent faces. An initialiser hands the factory two makers, and the one
 * for kind 0 differs only in setting _legacy, which changes the first read.
 */
#include "Unit_QGM_MeshInformation_NodeColor.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_NodeColor";

// Channel c (0..3) of a colour.
std::uint32_t Channel(std::uint32_t Color, std::int32_t C) { return (Color >> (8 * C)) & 0xFFu; }

// The colour at (u, v) of the corners Old[0..2], per channel in single
// precision; results outside 0..255 (negative ones too) become 255.
std::uint32_t Interpolate(const std::uint32_t* Old, const TQGM_BarycentricPosition& P) {
  // W is the weight of Old[0], u that of Old[1] and v that of Old[2], so u = v = 0 gives back
  // corner 0.
  const float W = 1.0f - (P.u + P.v);
  std::uint32_t Result = 0;
  for (std::int32_t c = 0; c < 4; ++c) {
    const float C0 = static_cast<float>(Channel(Old[0], c)) / 255.0f;
    const float C1 = static_cast<float>(Channel(Old[1], c)) / 255.0f;
    const float C2 = static_cast<float>(Channel(Old[2], c)) / 255.0f;
    // Halfway between channel values 0 and 255 (u = 0.5, v = 0) this is 127.5, which rounds to the
    // even 128 in the default rounding mode.
    const float Value = std::nearbyint((P.u * C1 + P.v * C2 + W * C0) * 255.0f);
    // The range is tested before the cast because converting a float that does not fit an unsigned
    // integer is undefined. NaN fails both comparisons and so becomes 255 too.
    const std::uint32_t Byte = (Value >= 0.0f && Value <= 255.0f) ? static_cast<std::uint32_t>(Value) : 255u;
    Result |= Byte << (8 * c);
  }
  return Result;
}

// Runs during static initialisation. An object made for kind 0 still answers 2 from GetKind and is
// written in the corner form; only its first read differs.
const bool kRegistered = [] {
  MeshInformationFactory()->RegisterKind(
      0, [](std::int32_t FaceCount) { return new TQGM_MeshInformation_ColoredNodes(FaceCount, true); });
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_ColoredNodes::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_ColoredNodes(FaceCount);
  });
  return true;
}();
}  // namespace

// Registers nothing itself, it only hands out the flag set by the initialiser above.
bool QGM_RegisterColorKinds() { return kRegistered; }

void QGM_PermuteCornerRecord(void* Record, std::int32_t CornerSize, std::int32_t I0, std::int32_t I1, std::int32_t I2) {
  // The limit of 64 bytes per corner is the one the fixed buffer Old is sized for; raise both
  // together.
  LUM_ASSERT(Record != nullptr && CornerSize > 0 && CornerSize <= 64, kModule);
  LUM_ASSERT(I0 >= 0 && I0 <= 2 && I1 >= 0 && I1 <= 2 && I2 >= 0 && I2 <= 2, kModule);
  unsigned char Old[3 * 64];
  auto* Bytes = static_cast<unsigned char*>(Record);
  const auto Size = static_cast<std::size_t>(CornerSize);
  // The record is permuted in place, so the old corners are saved first. With (1, 2, 0), corner 0
  // is already overwritten when corner 2 needs its old value.
  std::memcpy(Old, Bytes, 3 * Size);
  const std::int32_t From[3] = {I0, I1, I2};
  // Indices may repeat: (0, 0, 0) puts old corner 0 in all three places.
  for (std::size_t k = 0; k < 3; ++k)
    std::memcpy(Bytes + k * Size, Old + static_cast<std::size_t>(From[k]) * Size, Size);
}

TQGM_MeshInformation_ColoredNodes::TQGM_MeshInformation_ColoredNodes(std::int32_t FaceCount, bool Legacy)
    : TQGM_CornerInformation(FaceCount), _legacy(Legacy) {
  // The base constructor has already made the container, so the records exist here. A virtual call
  // in a constructor reaches this class's own SetFaceDefault.
  for (std::int32_t f = 0; f < FaceCount; ++f) SetFaceDefault(f);
}

std::uint32_t* TQGM_MeshInformation_ColoredNodes::GetColors(std::int32_t Face) {
  return static_cast<std::uint32_t*>(GetContainer()->GetFaceData(Face));
}

void TQGM_MeshInformation_ColoredNodes::SetColors(std::int32_t Face, std::uint32_t C0, std::uint32_t C1,
                                                  std::uint32_t C2) {
  std::uint32_t* R = GetColors(Face);
  // A missing record is an error here, whereas SetFaceDefault and CopyFaceFrom silently do nothing
  // for one.
  if (R == nullptr) throw EGeneralException("invalid array index");
  R[0] = C0;
  R[1] = C1;
  R[2] = C2;
}

std::uint32_t TQGM_MeshInformation_ColoredNodes::MeanColor(std::uint32_t C0, std::uint32_t C1, std::uint32_t C2) {
  std::uint32_t Result = 0;
  for (std::int32_t c = 0; c < 4; ++c) {
    // Each mean is at most 255, so it cannot spill into the next channel. The division drops the
    // remainder: 255, 255 and 0 give 170, while 1, 1 and 0 give 0.
    Result |= ((Channel(C0, c) + Channel(C1, c) + Channel(C2, c)) / 3) << (8 * c);
  }
  return Result;
}

void TQGM_MeshInformation_ColoredNodes::SetFaceDefault(std::int32_t Face) {
  std::uint32_t* R = GetColors(Face);
  if (R == nullptr) return;
  R[0] = R[1] = R[2] = QGM_DEFAULT_CORNER_COLOR;
}

void TQGM_MeshInformation_ColoredNodes::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                     std::int32_t SourceFace) {
  // The cast gives null for a null Source as well as for information of another class, and both
  // fail the assertion.
  auto* From = dynamic_cast<TQGM_MeshInformation_ColoredNodes*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  const std::uint32_t* S = From->GetColors(SourceFace);
  std::uint32_t* R = GetColors(Face);
  if (S != nullptr && R != nullptr) std::memcpy(R, S, 12);
}

TQGM_MeshInformation* TQGM_MeshInformation_ColoredNodes::CreateEmpty(std::int32_t FaceCount) {
  return new TQGM_MeshInformation_ColoredNodes(FaceCount);
}

void TQGM_MeshInformation_ColoredNodes::ReadFromStream(TStream* Stream) {
  if (!_legacy) {
    TQGM_CornerInformation::ReadFromStream(Stream);
    return;
  }
  // The old form has one 4-byte colour per face, so it is read into a temporary container with
  // that record size and then spread over the 12-byte records.
  TQGM_MeshInformationContainer_CompleteFaces FaceColors(0, 4);
  FaceColors.ReadFromStream(Stream);
  const std::int32_t Count = FaceColors.GetCount();
  // Missing faces are added first because SetColors throws for a face without a record. Surplus
  // faces stay: with 10 records here and 6 in the stream, faces 6 to 9 keep their colours.
  for (std::int32_t f = GetContainer()->GetCount(); f < Count; ++f) {
    GetContainer()->AppendFace(f + 1);
    SetFaceDefault(f);
  }
  for (std::int32_t f = 0; f < Count; ++f) {
    std::uint32_t Color;
    std::memcpy(&Color, FaceColors.GetFaceData(f), 4);
    SetColors(f, Color, Color, Color);
  }
  // Cleared only after the whole conversion, so an exception on the way leaves the object in
  // legacy mode.
  _legacy = false;
}

std::uint32_t TQGM_MeshInformation_ColoredNodes::InterpolateCorner(const std::uint32_t* Old,
                                                                   const TQGM_BarycentricPosition& P) const {
  return Interpolate(Old, P);
}

// Gives each corner the mean colour of the neighbour corners on the same node. The neighbours'
// records must therefore hold their final colours before this is called.
void TQGM_MeshInformation_ColoredNodes::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  LUM_ASSERT(FaceRecord->index >= 0 && FaceRecord->index < GetContainer()->GetCount(), kModule);
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(FaceRecord);
  const TQGM_FaceNeighbours Neighbours = QGM_GetFaceNeighbours(FaceRecord);
  std::uint32_t Sums[3][4] = {};
  std::uint32_t Counts[3] = {};
  for (const TQGM_Face* N : Neighbours) {
    if (N == nullptr) continue;
    const std::uint32_t* Colors = GetColors(N->index);
    if (Colors == nullptr) continue;
    const TQGM_FaceNodes Other = QGM_GetFaceNodes(N);
    for (std::int32_t i = 0; i < 3; ++i) {
      for (std::int32_t j = 0; j < 3; ++j) {
        // Corners are matched by node, not by corner number, since the same node can be corner 0
        // in one face and corner 2 in the other.
        if (Nodes[static_cast<std::size_t>(i)] != Other[static_cast<std::size_t>(j)]) continue;
        for (std::int32_t c = 0; c < 4; ++c) Sums[i][c] += Channel(Colors[j], c);
        ++Counts[i];
      }
    }
  }
  std::uint32_t* R = GetColors(FaceRecord->index);
  for (std::int32_t i = 0; i < 3; ++i) {
    if (Counts[i] == 0) {
      // This is not the default of SetFaceDefault: red, green and blue are 0 and the fourth
      // channel is 255.
      R[i] = 0xFF000000u;
      continue;
    }
    R[i] = 0;
    // Integer mean per channel, rounded down: 255 and 0 from two matching corners give 127.
    for (std::int32_t c = 0; c < 4; ++c) R[i] |= (Sums[i][c] / Counts[i]) << (8 * c);
  }
}

float TQGM_MeshInformation_ColoredNodes::GetFaceValue(std::int32_t Face) {
  const std::uint32_t* R = GetColors(Face);
  if (R == nullptr) return 0.0f;
  float Sum = 0.0f;
  for (std::int32_t k = 0; k < 3; ++k) {
    // The mask drops the fourth channel, and the other three are read as one number in which blue
    // weighs most. A corner of 0x00800000 adds 0.5 / 3, about 0.167; one of 0x00000080 adds less
    // than 0.00001.
    Sum += static_cast<float>(static_cast<double>(R[k] & 0x00FFFFFFu) * (1.0 / 3.0) / 16777216.0);
  }
  return Sum;
}

bool TQGM_MeshInformation_ColoredNodes::CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB,
                                                     std::int32_t CornerB) {
  const std::uint32_t* A = GetColors(FaceA);
  const std::uint32_t* B = GetColors(FaceB);
  if (A == nullptr || B == nullptr || CornerA < 0 || CornerA > 2 || CornerB < 0 || CornerB > 2) return false;
  // The match is exact and includes the fourth channel, so colours that differ only there are
  // unequal.
  return A[CornerA] == B[CornerB];
}

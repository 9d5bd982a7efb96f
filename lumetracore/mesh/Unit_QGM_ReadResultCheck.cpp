/*
 * Refuses a mesh that came out without a valid face although its file declared faces or vertices,
 * and finds the first byte that plain text cannot hold.
 */
#include "Unit_QGM_ReadResultCheck.h"

#include <string>

#include "Unit_Exceptions.h"

void QGM_CheckReadResult(TQGM_BasicMesh& Mesh, const TQGM_ReadCounts& Counts, std::string_view Format) {
  const std::int32_t FaceCount = Mesh.GetFaceCount();
  for (std::int32_t i = 0; i < FaceCount; ++i)
    if (QGM_IsFaceValid(Mesh.GetFace(i))) return;
  const std::string Head = "Invalid " + std::string(Format) + " File: ";
  // Faces are tested first, so a file with both counts gets the message about area and not the one
  // about unused vertices.
  if (Counts.Faces > 0)
    throw EGeneralException(Head + "none of its " + std::to_string(Counts.Faces) +
                            " faces has an area (repeated or equal corners)");
  if (Counts.Vertices > 0)
    throw EGeneralException(Head + std::to_string(Counts.Vertices) + " vertices and no face");
}

bool QGM_IsPlainText(std::string_view Text, std::size_t& Offset) {
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto B = static_cast<unsigned char>(Text[i]);
    if (B < 32 && (B < 9 || B > 13)) {
      Offset = i;
      return false;
    }
  }
  return true;
}

/*
 * Writes triangle facets to a stream as STL, either as binary records through TSTLWriter or as
 * text through a buffered writer. The _ascii flag picks the branch in each step: BeginWrite
 * creates just one of _binary and _text, WriteMeshes feeds it, and EndWrite completes the file.
 * The steps must therefore run in that order, and assertions stop a step whose writer does not
 * exist. Text facets are assembled in a local character array and handed over one facet at a time.
 */
#include "Unit_QGM_MeshWriter_STL.h"

#include <charconv>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_CoordinateText.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_QGM_STL.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_STL";
constexpr std::int32_t kTextBuffer = 1 << 16;
constexpr std::int32_t kPollStride = 10000;
// The library's STL length unit (written coordinates are divided by it).
constexpr float kSTLUnit = 1.0f;

// Filters byte by byte, so a UTF-8 letter outside ASCII vanishes with all its bytes: "Tür" becomes
// "Tr".
std::string SolidNameOf(const std::string& Name) {
  std::string Solid;
  for (const char c : Name) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 127)) Solid += c;
  }
  return Solid;
}

// Appends Text to a line under construction.
char* Put(char* Out, const char* Text) {
  // The terminating zero is not copied. The next piece starts at the returned position, and the
  // finished length is the end pointer minus the start.
  const std::size_t n = std::strlen(Text);
  std::memcpy(Out, Text, n);
  return Out + n;
}

// Appends " %.6f %.6f %.6f\r\n" (locale-free, as printf rounds); Exact:
// each single as a text that reads back as the same single.
char* PutTriple(char* Out, char* End, float X, float Y, float Z, bool Exact = false) {
  for (const float v : {X, Y, Z}) {
    *Out++ = ' ';
    // Six decimals would turn a value of 0.0000001 into 0.000000; the exact text keeps it.
    if (Exact)
      Out = QGM_CoordinateText(Out, v, 6);
    else
      Out = std::to_chars(Out, End, static_cast<double>(v), std::chars_format::fixed, 6).ptr;
  }
  *Out++ = '\r';
  *Out++ = '\n';
  return Out;
}

}  // namespace

TQGM_MeshWriter_STL::TQGM_MeshWriter_STL(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                         const std::string& Name, const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder) {}

TQGM_MeshWriter_STL::~TQGM_MeshWriter_STL() {
  // The header only forward-declares both writer types, so they have to be destroyed here, where
  // they are complete. Both were built on GetStream() and go before the base class part of this
  // object.
  _binary.reset();
  _text.reset();
}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_STL::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_STL>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

TQGM_MeshWriter_ASCIISTL::TQGM_MeshWriter_ASCIISTL(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                   const std::string& Name, const std::string& Folder)
    : TQGM_MeshWriter_STL(Stream, OwnsStream, DirectWrite, Name, Folder) {
  // This flag is what turns the inherited steps to text output. It must keep its value from
  // BeginWrite to EndWrite, as each step reads it again.
  _ascii = true;
}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_ASCIISTL::Create(TStream* Stream, bool OwnsStream,
                                                                  bool DirectWrite, const std::string& Name,
                                                                  const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_ASCIISTL>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_STL::BeginWrite() {
  // EndWrite leaves the pointers set, so one object writes one file.
  LUM_ASSERT(_binary == nullptr && _text == nullptr, kModule);
  if (!_ascii) {
    _binary = std::make_unique<TSTLWriter>(GetStream(), false);
    return;
  }
  // Kept in a member so that EndWrite repeats the same name after "endsolid".
  _solidName = SolidNameOf(GetName());
  _text = std::make_unique<TBufferedStreamWriter>(GetStream(), kTextBuffer);
  const std::string Line = "solid " + _solidName + "\r\n";
  _text->WriteBuffer(Line.data(), static_cast<std::int64_t>(Line.size()));
}

void TQGM_MeshWriter_STL::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    LUM_ASSERT(Mesh != nullptr, kModule);
    if (_ascii)
      WriteAsciiMesh(Mesh, Matrix, Progress, Cancel);
    else
      WriteBinaryMesh(Mesh, Matrix, Progress);
  });
}

void TQGM_MeshWriter_STL::WriteBinaryMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix,
                                          TProgressHandler* Progress) {
  LUM_ASSERT(_binary != nullptr, kModule);
  // Stays empty without a progress handler; otherwise it forwards percent and text to SetProgress.
  TProgressEvent Event;
  if (Progress != nullptr)
    Event = [Progress](std::int32_t Percent, const std::string& Text) { Progress->SetProgress(Percent, Text); };
  Mesh->SaveToSTLStream(_binary.get(), Matrix, Event, false);
}

void TQGM_MeshWriter_STL::WriteAsciiMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress,
                                         const TCancelQuery& Cancel) {
  LUM_ASSERT(_binary == nullptr && _text != nullptr, kModule);
  // Built once for all corners. With kSTLUnit at 1 the scaling is the identity, so Matrix alone
  // moves the corners, and without a matrix they keep their coordinates.
  TMMatrix Corner = TMMatrix::CreateScaling(1.0f / kSTLUnit, 1.0f / kSTLUnit, 1.0f / kSTLUnit);
  if (Matrix != nullptr) Corner.Multiply(*Matrix);
  const std::int32_t Count = Mesh->GetFaceCount();
  // One facet: 12 numbers of at most 48 characters plus 110 fixed ones.
  char Line[1024];
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* Face = Mesh->GetFace(i);
    if (QGM_IsFaceValid(Face)) {
      // The normal takes Matrix, not Corner: a uniform unit scale would change only its length,
      // which the next step sets anyway.
      TVector3f Normal = QGM_GetFaceNormalTransformed(Face, Matrix);
      VectorNormalize3f(Normal);
      char* Out = Put(Line, " facet normal");
      Out = PutTriple(Out, Line + sizeof(Line), Normal[0], Normal[1], Normal[2]);
      Out = Put(Out, "  outer loop\r\n");
      for (const TQGM_Node* Node : QGM_GetFaceNodes(Face)) {
        float x = Node->x, y = Node->y, z = Node->z;
        Corner.TransformPoint(x, y, z);
        Out = Put(Out, "   vertex");
        // Corners use the exact text, unlike the normal; the word that EndWrite appends to the
        // last line relies on this.
        Out = PutTriple(Out, Line + sizeof(Line), x, y, z, true);
      }
      Out = Put(Out, "  endloop\r\n endfacet\r\n");
      _text->WriteBuffer(Line, Out - Line);
    }
    // True at index 0 too, so a small mesh still polls once. With 25000 faces the polls fall at 0,
    // 10000 and 20000 and report 0, 40 and 80 percent. The product is taken in 64 bits because i *
    // 100 leaves the 32-bit range above about 21.4 million faces.
    if (i % kPollStride == 0) {
      if (Progress != nullptr)
        Progress->SetProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / Count), std::string());
      RaiseIfCancelled(Cancel);
    }
  }
}

void TQGM_MeshWriter_STL::EndWrite(TProgressHandler*) {
  if (!_ascii) {
    LUM_ASSERT(_binary != nullptr, kModule);
    _binary->Finish();
    return;
  }
  LUM_ASSERT(_text != nullptr, kModule);
  // The last word marks the file as this library's (exact positions).
  const std::string Line = "endsolid " + _solidName + " " + QGM_STL_EXACT_WORD + "\r\n";
  _text->WriteBuffer(Line.data(), static_cast<std::int64_t>(Line.size()));
  // The closing line may still sit in the buffer at this point.
  _text->Flush();
}

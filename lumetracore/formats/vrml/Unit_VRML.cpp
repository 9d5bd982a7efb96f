/*
 * Turns nodes and number lists into indented VRML text and hands it to a buffered writer over the
 * caller's stream. Begin and End calls must pair up, since they alone move the nesting depth that
 * sets the indent. List items share two counters, the characters and the items on the current
 * line; each line end resets both, and they decide when an item needs an indent before it or a
 * line end after it. Stream errors surface in Flush, so call it before the writer is destroyed.
 */
#include "Unit_VRML.h"

#include <charconv>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_CoordinateText.h"

namespace {

constexpr const char* kModule = "Unit_VRML";
constexpr std::int32_t kBufferSize = 65536;
constexpr std::int32_t kMaxIndent = 16;
constexpr std::int32_t kWrapLength = 80;
constexpr const char* kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Appends the singles as "%.6f %.6f ..." (Exact: as texts that read back
// as the same singles) and then ", " or " ".
std::size_t FormatVector(char* Out, std::size_t Size, const float* V, int Count, bool IsLast, bool Exact = false) {
  char* P = Out;
  char* End = Out + Size;
  for (int i = 0; i < Count; ++i) {
    if (i > 0) *P++ = ' ';
    // The exact form gets no end pointer, so the caller must size the buffer from
    // kCoordinateTextSize, as WritePoint3 does.
    if (Exact)
      P = QGM_CoordinateText(P, V[i], 6);
    else
      P = std::to_chars(P, End - 3, static_cast<double>(V[i]), std::chars_format::fixed, 6).ptr;
  }
  if (!IsLast) *P++ = ',';
  *P++ = ' ';
  return static_cast<std::size_t>(P - Out);
}

}  // namespace

TVRMLWriter::TVRMLWriter(TStream* Stream, bool VectorLines, bool IndexLines)
    : _vectorLines(VectorLines), _indexLines(IndexLines) {
  LUM_ASSERT(Stream != nullptr, kModule);
  _output = std::make_unique<TBufferedStreamWriter>(Stream, kBufferSize);
}

TVRMLWriter::~TVRMLWriter() {
  try {
    _output->Flush();
  } catch (...) {
    // Errors reach callers through Flush; a destructor must not throw.
  }
}

void TVRMLWriter::Flush() { _output->Flush(); }

void TVRMLWriter::Write(const char* Text, std::size_t Length) {
  if (Length > 0) _output->WriteBuffer(Text, static_cast<std::int64_t>(Length));
}

void TVRMLWriter::WriteIndent() {
  // Depth 15 still gets 15 tabs; from 16 on the line starts at the margin.
  if (_depth > 0 && _depth < kMaxIndent) Write(kTabs, static_cast<std::size_t>(_depth));
}

void TVRMLWriter::NewLine() {
  Write("\r\n", 2);
  _lineLength = 0;
  _itemCount = 0;
}

void TVRMLWriter::WriteLine(const std::string& Text) {
  WriteIndent();
  Write(Text.data(), Text.size());
  NewLine();
}

void TVRMLWriter::WriteComment(const std::string& Text) {
  // Text must hold no line break, because a VRML comment ends with its line and the rest would be
  // read as scene content.
  Write("# ", 2);
  Write(Text.data(), Text.size());
  NewLine();
}

void TVRMLWriter::WriteHeader() {
  WriteLine("#VRML V2.0 utf8");
  // The import recognises its own files by this line, so changing the words changes how they are
  // loaded.
  WriteComment("Created by lumetra " + std::to_string(2020) + "." + std::to_string(1));
  NewLine();
}

void TVRMLWriter::BeginNode(const std::string& Text) {
  WriteLine(Text + " {");
  ++_depth;
}

void TVRMLWriter::EndNode() {
  LUM_ASSERT(_depth >= 1, kModule);
  WriteLine("}");
  NewLine();
  --_depth;
}

void TVRMLWriter::BeginList(const std::string& Text) {
  WriteLine(Text + " [");
  ++_depth;
}

void TVRMLWriter::EndList() {
  LUM_ASSERT(_depth >= 1, kModule);
  // Ends a number line still in progress, so that the bracket gets a line of its own.
  if (_lineLength > 0 || (_vectorLines && _itemCount > 0)) NewLine();
  WriteLine("]");
  NewLine();
  --_depth;
}

void TVRMLWriter::WriteItem(const char* Text, std::size_t Length, bool Vector) {
  Write(Text, Length);
  _lineLength += static_cast<std::int32_t>(Length);
  // The length includes separators: "0.000000 0.000000 0.000000, " has 28 characters, so three
  // such vectors reach 84 and end the line even without VectorLines.
  if (_lineLength > kWrapLength || (Vector && _vectorLines && _itemCount == 3)) NewLine();
}

void TVRMLWriter::WriteVector3(const TVector3f& V, bool IsLast) {
  if (_lineLength == 0 || (_vectorLines && _itemCount == 0)) WriteIndent();
  char Text[128];
  const float Values[3] = {V[0], V[1], V[2]};
  const std::size_t Length = FormatVector(Text, sizeof(Text), Values, 3, IsLast);
  ++_itemCount;
  WriteItem(Text, Length, true);
}

void TVRMLWriter::WritePoint3(const TVector3f& V, bool IsLast) {
  if (_lineLength == 0 || (_vectorLines && _itemCount == 0)) WriteIndent();
  char Text[3 * kCoordinateTextSize + 8];
  const float Values[3] = {V[0], V[1], V[2]};
  const std::size_t Length = FormatVector(Text, sizeof(Text), Values, 3, IsLast, true);
  ++_itemCount;
  WriteItem(Text, Length, true);
}

void TVRMLWriter::WriteVector2(const float* V, bool IsLast) {
  if (_lineLength == 0 || (_vectorLines && _itemCount == 0)) WriteIndent();
  char Text[96];
  const std::size_t Length = FormatVector(Text, sizeof(Text), V, 2, IsLast);
  ++_itemCount;
  WriteItem(Text, Length, true);
}

void TVRMLWriter::WriteInt(std::int32_t Value, bool IsLast, bool CountTerminatorsOnly) {
  if (_lineLength == 0 || (_indexLines && _itemCount == 0)) {
    WriteIndent();
    // The count starts at 1 on a fresh line, so the limit of 4 below is met after three counted
    // items: three -1 with CountTerminatorsOnly, otherwise three ints.
    ++_itemCount;
  }
  char Text[24];
  char* P = std::to_chars(Text, Text + 20, Value).ptr;
  // With IndexLines even the last item keeps its comma, which VRML reads as white space.
  if (!(IsLast && !_indexLines)) *P++ = ',';
  *P++ = ' ';
  if (!CountTerminatorsOnly || Value == -1) ++_itemCount;
  const std::size_t Length = static_cast<std::size_t>(P - Text);
  Write(Text, Length);
  _lineLength += static_cast<std::int32_t>(Length);
  if (_lineLength > kWrapLength || (_indexLines && _itemCount == 4)) NewLine();
}

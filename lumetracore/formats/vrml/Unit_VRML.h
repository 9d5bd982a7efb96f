// TVRMLWriter: an emitter of VRML 2.0 text, indented lines and number lists.
//
// Lines end with "\r\n" and are indented by one tab per nesting level (16
// levels and deeper are not indented). BeginNode / BeginList write "Text {"
// or "Text [" and go one level deeper; EndNode / EndList write "}" or "]" at
// the inner level and an empty line, so a closing brace stands one tab deeper
// than its opening line. Number lists: vectors "%.6f" (locale-free, singles
// widened to double) and ints, each followed by ", " (the last item by a
// blank); a line is ended after the item that brings it beyond 80 characters
// (indentation not counted), with VectorLines after every third vector, with
// IndexLines after every third face of an index list.
//
// Stream required (assertion); not owned. Output goes through a 64 KiB
// buffer: Flush hands it to the stream (write errors raise there); freeing
// the emitter flushes what is left and swallows errors, so writers call
// Flush at the end. EndNode / EndList at depth 0 are assertions naming
// Unit_VRML. Threads: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_GeometryFunctions.h"

class TStream;
class TBufferedStreamWriter;

class TVRMLWriter {
 public:
  TVRMLWriter(TStream* Stream, bool VectorLines, bool IndexLines);
  TVRMLWriter(const TVRMLWriter&) = delete;
  TVRMLWriter& operator=(const TVRMLWriter&) = delete;
  ~TVRMLWriter();

  void WriteIndent();
  void NewLine();
  void WriteLine(const std::string& Text);
  void WriteComment(const std::string& Text);
  // "#VRML V2.0 utf8", "# Created by lumetra 2020.1", an empty line.
  void WriteHeader();
  void BeginNode(const std::string& Text);
  void EndNode();
  void BeginList(const std::string& Text);
  void EndList();
  void WriteVector3(const TVector3f& V, bool IsLast);
  // A position: each single as a text that reads back as the same single
  // (QGM_CoordinateText, 6 decimals where they suffice).
  void WritePoint3(const TVector3f& V, bool IsLast);
  void WriteVector2(const float* V, bool IsLast);
  // CountTerminatorsOnly: only -1 counts as an item (for IndexLines).
  void WriteInt(std::int32_t Value, bool IsLast, bool CountTerminatorsOnly);
  void Flush();

  std::int32_t GetDepth() const { return _depth; }

 private:
  void Write(const char* Text, std::size_t Length);
  void WriteItem(const char* Text, std::size_t Length, bool Vector);

  std::unique_ptr<TBufferedStreamWriter> _output;
  std::int32_t _depth = 0;
  std::int32_t _lineLength = 0;
  std::int32_t _itemCount = 0;
  bool _vectorLines;
  bool _indexLines;
};

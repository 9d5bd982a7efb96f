// Support XML documents for tests: anchors and bar entities written as the
// store reads them, and loading a document into a generator.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_SupportGenerator.h"

namespace supporttest {

// Test cases describe anchors and bars as plain values, Document turns them into one XML string,
// and Load feeds that string to a generator through a memory stream. Bars refer to anchors by id
// alone, and no step here checks that an id exists.
struct AnchorSpec {
  std::int32_t Id;
  std::int32_t Role;
  TVector3f Position, Normal;
  std::string Extra;  // further attributes
};
struct BarSpec {
  std::int32_t Id;
  std::vector<std::int32_t> Anchors;
  std::string Values;  // value attributes
};

// Rounds to two decimals, so {7.5, 5, 10} becomes "7.50|5.00|10.00" and finer differences between
// test positions are lost.
inline std::string Vec(const TVector3f& V) {
  char Text[96];
  std::snprintf(Text, sizeof Text, "%.2f|%.2f|%.2f", V[0], V[1], V[2]);
  return Text;
}

inline const char* kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
// The shift of 10 is the thirteenth number, the first of the last group of four.
inline const char* kTranslateX10 = "1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1";

// Extra, Values and More go in unescaped, so callers must pass well-formed XML pieces.
inline std::string Document(const std::vector<AnchorSpec>& Anchors, const std::vector<BarSpec>& Bars,
                     const std::string& Matrix = kIdentity, const std::string& More = "") {
  std::string T = "<support_datastructure>";
  for (const AnchorSpec& A : Anchors)
    T += "<anchor id=\"" + std::to_string(A.Id) + "\" role_id=\"" + std::to_string(A.Role) + "\" posistion=\"" +
         Vec(A.Position) + "\" normal=\"" + Vec(A.Normal) + "\" " + A.Extra + "/>";
  for (const BarSpec& B : Bars) {
    T += "<entity id=\"" + std::to_string(B.Id) + "\" type=\"1\" " + B.Values + ">";
    for (std::int32_t A : B.Anchors) T += "<anchor>" + std::to_string(A) + "</anchor>";
    T += "</entity>";
  }
  return T + More + "<matrix>" + Matrix + "</matrix></support_datastructure>";
}

inline void Load(TSupportGenerator& G, const std::string& Text) {
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  // Writing leaves the position at the end, so rewind before the generator reads.
  Stream.SetPosition(0);
  G.LoadFromStream(&Stream);
}

}  // namespace supporttest

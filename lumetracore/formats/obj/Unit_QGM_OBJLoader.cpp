/*
 * Splits OBJ text into statements, one per ReadStatement call, and hands the numbers or names back
 * through the caller's arguments. A line is read into fLine, trimmed and matched by its opening
 * characters; the numeric statements then go through ReadNumbers or ReadFace, which cut tokens
 * with NextToken and convert them with the two Obj parse functions. State carries over between
 * calls: the line counter feeds the error texts, and the vertex and texture flags decide how later
 * faces are read, so statements have to be taken in file order.
 */
#include "Unit_QGM_OBJLoader.h"

#include <charconv>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_ReadResultCheck.h"

namespace {
constexpr const char* kModule = "Unit_QGM_OBJLoader";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The next run of characters other than the space; false at the end.
bool NextToken(std::string_view& text, std::string_view& token) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  if (start == text.size()) return false;
  std::size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  token = text.substr(start, end - start);
  text.remove_prefix(end);
  return true;
}

[[noreturn]] void InvalidOBJ() { throw EGeneralException("invalid OBJ"); }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The statement keywords of the OBJ format (geometry, grouping, display).
bool IsObjKeyword(std::string_view s) {
  static constexpr std::string_view kObjKeywords[] = {
      "v",    "vt",   "vn",      "vp",   "f",        "l",        "p",       "g",      "o",     "s",
      "mg",   "mtllib", "usemtl", "usemap", "maplib", "cstype",  "deg",     "bmat",   "step",  "curv",
      "curv2", "surf", "parm",   "trim", "hole",     "scrv",     "sp",      "end",    "con",   "bevel",
      "c_interp", "d_interp", "lod", "shadow_obj", "trace_obj", "ctech", "stech", "call", "csh"};
  // Without a blank, find_first_of gives npos and the whole line is the word, so a bare "end"
  // still matches.
  const std::string_view word = s.substr(0, s.find_first_of(" \t"));
  for (const std::string_view k : kObjKeywords)
    if (word == k) return true;
  return false;
}
}  // namespace

bool ObjParseFloat(std::string_view text, float& value) {
  // std::from_chars accepts a minus sign but no plus sign, so "+1.5" has to lose its first
  // character here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // The end test refuses trailing text such as "1.5x"; from_chars also reads "inf" and "nan",
  // which isfinite turns away.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

bool ObjParseInt32(std::string_view text, std::int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

TObjFileLoader::TObjFileLoader(TStream* stream) : fLines(stream, kBufferSize) {
  LUM_ASSERT(stream != nullptr, kModule);
}

void TObjFileLoader::ParseError() const {
  throw EGeneralException("wavefront parse error in line " + std::to_string(fLineCounter));
}

std::int32_t TObjFileLoader::ReadStatement(std::array<float, 3>& point, std::vector<std::int32_t>* vertexIndices,
                                           std::vector<std::int32_t>* texIndices, std::string& name) {
  std::string_view s;
  for (;;) {
    // The end of the data gives the same kind as an ignored line, so a reading loop has to ask
    // EndOfFile to know when to stop.
    if (!fLines.ReadLine(fLine)) return oskOther;
    ++fLineCounter;
    // A UTF-8 byte order mark is no part of the first line.
    if (fLineCounter == 1 && StartsWith(fLine, "\xEF\xBB\xBF")) fLine.erase(0, 3);
    std::size_t at = 0;
    if (!QGM_IsPlainText(fLine, at))
      throw EGeneralException("Invalid OBJ File: binary data in line " + std::to_string(fLineCounter));
    s = Trim(fLine);
    if (!s.empty() && s.front() != '#') break;
  }
  if (s.front() == 'f') {
    LUM_ASSERT(vertexIndices != nullptr, kModule);
    return ReadFace(s.substr(1), vertexIndices, texIndices);
  }
  if (StartsWith(s, "v ")) {
    // Numbers after the third are ignored, so "v 1 2 3 0.5" reads as 1, 2, 3.
    ReadNumbers(s.substr(2), point, 3);
    fVerticesSeen = true;
    return oskVertex;
  }
  if (StartsWith(s, "vt ")) {
    ReadNumbers(s.substr(3), point, 2);
    // The caller's array may still hold the z of an earlier vertex.
    point[2] = 0;
    fTexSeen = true;
    return oskTexCoord;
  }
  if (StartsWith(s, "mtllib ")) {
    name.clear();
    for (char c : s.substr(7))
      if (c != '"' && c != '\'') name.push_back(c);
    return oskMaterialLibrary;
  }
  if (StartsWith(s, "usemtl ")) {
    // The name is copied because s points into fLine, which the next call overwrites; quotes stay,
    // unlike in a library name.
    name.assign(s.substr(7));
    return oskUseMaterial;
  }
  if (fFirstForeignLine == 0 && !IsObjKeyword(s)) fFirstForeignLine = fLineCounter;
  return oskOther;
}

std::int32_t TObjFileLoader::ReadNumbers(std::string_view text, std::array<float, 3>& point, std::int32_t needed) {
  std::string_view token;
  for (std::int32_t i = 0; i < needed; ++i) {
    if (!NextToken(text, token)) ParseError();
    if (!ObjParseFloat(token, point[static_cast<std::size_t>(i)])) InvalidOBJ();
  }
  return needed;
}

std::int32_t TObjFileLoader::ReadFace(std::string_view text, std::vector<std::int32_t>* vertexIndices,
                                      std::vector<std::int32_t>* texIndices) {
  fFaceHasTex = false;
  const bool withTex = fVerticesSeen && fTexSeen && fTexEnabled;
  std::string_view token;
  std::int32_t tokens = 0;
  // Numbers are stored minus one; the smallest Int32 has no such value.
  auto minusOne = [](std::string_view t) {
    std::int32_t n;
    if (!ObjParseInt32(t, n) || n == INT32_MIN) InvalidOBJ();
    // "1" gives 0, "-1" gives -2; INT32_MIN is refused above because subtracting one would
    // overflow.
    return n - 1;
  };
  while (NextToken(text, token)) {
    ++tokens;
    const std::size_t slash = token.find('/');
    vertexIndices->push_back(minusOne(token.substr(0, slash)));
    if (!withTex) continue;
    std::string_view rest = slash == std::string_view::npos ? token : token.substr(slash + 1);
    // "5//2" leaves "/2" here and adds no texture number, so texIndices can end up shorter than
    // vertexIndices. In "5/7/2" the rest is "7/2", cut to "7" and stored as 6.
    if (!rest.empty() && rest.front() == '/') continue;
    rest = rest.substr(0, rest.find('/'));
    const std::int32_t t = minusOne(rest);
    if (texIndices != nullptr) texIndices->push_back(t);
    fFaceHasTex = true;
  }
  // Two corners pass here; rejecting degenerate faces is left to the caller.
  if (tokens < 2) ParseError();
  return oskFace;
}

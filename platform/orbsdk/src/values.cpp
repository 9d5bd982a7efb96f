// Value types of the SDK stand-in: bit arrays, wide strings, geometry
// values, debug output and the timer.
#include <cstdarg>
#include <cwchar>
#include <locale>
#include <mutex>
#include <string>

#include "orb_bitarray.h"
#include "orb_math.h"
#include "orb_strings.h"
#include "orb_tab.h"
#include "orb_util.h"

namespace OrbSDK::Util {

TabOutOfRangeException::TabOutOfRangeException(long long index, long long count)
    : std::out_of_range("Tab index " + std::to_string(index) + " out of range (count " + std::to_string(count) + ")"),
      _index(index),
      _count(count) {}

}  // namespace OrbSDK::Util

// ---- BitArray ----
void BitArray::check(int i) const {
  if (i < 0 || i >= _size) throw OrbSDK::Util::TabOutOfRangeException(i, _size);
}
// Zeroes the unused high bits of the last word, which NumberSet and operator== rely on. For size
// 70 the mask is (1 << 6) - 1 = 63, keeping bits 64 to 69. A multiple of 64 is left alone, as its
// mask would be 0 and wipe a full word.
void BitArray::trim() {
  if (_size % 64 != 0 && !_words.empty()) _words.back() &= (std::uint64_t(1) << (_size % 64)) - 1;
}
// Rounds up to whole 64-bit words: 64 bits take one word, 65 take two. A nonzero save keeps the
// old bits. Trimming after a shrink ensures that bits cut off do not reappear when the array grows
// again.
void BitArray::SetSize(int n, int save) {
  if (n < 0) n = 0;
  if (!save) _words.assign(static_cast<std::size_t>((n + 63) / 64), 0);
  else _words.resize(static_cast<std::size_t>((n + 63) / 64), 0);
  _size = n;
  trim();
}
void BitArray::Set(int i) {
  check(i);
  _words[i / 64] |= std::uint64_t(1) << (i % 64);
}
void BitArray::Set(int i, bool value) { value ? Set(i) : Clear(i); }
void BitArray::Clear(int i) {
  check(i);
  _words[i / 64] &= ~(std::uint64_t(1) << (i % 64));
}
bool BitArray::operator[](int i) const {
  check(i);
  return (_words[i / 64] >> (i % 64)) & 1;
}
void BitArray::SetAll() {
  for (auto& w : _words) w = ~std::uint64_t(0);
  trim();
}
void BitArray::ClearAll() {
  for (auto& w : _words) w = 0;
}
int BitArray::NumberSet() const {
  int n = 0;
  for (auto w : _words) n += __builtin_popcountll(w);
  return n;
}
BitArray BitArray::operator~() const {
  BitArray r(*this);
  // Inverting also sets the unused bits of the last word, so the trim below is needed before
  // anything counts or compares them.
  for (auto& w : r._words) w = ~w;
  r.trim();
  return r;
}
BitArray& BitArray::operator|=(const BitArray& o) {
  for (std::size_t i = 0; i < _words.size() && i < o._words.size(); ++i) _words[i] |= o._words[i];
  return *this;
}
// Words the other array lacks count as zero, so a shorter operand clears the tail. The size stays
// that of this array.
BitArray& BitArray::operator&=(const BitArray& o) {
  for (std::size_t i = 0; i < _words.size(); ++i) _words[i] &= i < o._words.size() ? o._words[i] : 0;
  return *this;
}
bool BitArray::operator==(const BitArray& o) const { return _size == o._size && _words == o._words; }

// ---- WStr ----
namespace {
// Formats into a buffer that grows fourfold whenever vswprintf returns a negative value, since
// that result does not tell the length needed. A 600-character text fails at 256 and fits at 1024.
// A null format gives an empty string.
std::wstring vformat(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  std::wstring out(256, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    va_list copy;
    // Each attempt consumes its argument list, so it works on a copy and leaves args fresh for the
    // next one.
    va_copy(copy, args);
    const int n = std::vswprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.assign(out.size() * 4, L'\0');
  }
  return {};
}
}  // namespace

int WStr::printf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is built completely before _s is replaced, so an argument may point into this
  // string's own buffer.
  _s = vformat(format, args);
  va_end(args);
  return Length();
}

// Treats each wchar_t as one whole code point and writes one to four bytes by its size. For
// example, 0xE9 becomes 0xC3 0xA9: the top bits, 3, go into the lead byte and the low six, 0x29,
// into the second.
std::string WStr::ToUTF8() const {
  std::string out;
  for (wchar_t wc : _s) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) out += char(c);
    else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
    else { out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
  }
  return out;
}

WStr WStr::FromUTF8(const std::string& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that cannot
    // start a sequence.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A bad lead byte or a sequence cut off by the end of the text yields one '?' and moves on by
    // a single byte, so decoding can pick up at the next valid lead.
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) { out += L'?'; ++i; continue; }
    // Keeps the payload bits of the lead byte: five, four or three for one, two or three
    // continuation bytes. With 0xC3 0xA9 this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    if (extra > 0) cp = c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) { out += L'?'; ++i; continue; }
    out += static_cast<wchar_t>(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return WStr(out);
}

// ---- geometry ----
const Point3 Point3::Origin(0.0f, 0.0f, 0.0f);
const Point3 Point3::XAxis(1.0f, 0.0f, 0.0f);
const Point3 Point3::YAxis(0.0f, 1.0f, 0.0f);
const Point3 Point3::ZAxis(0.0f, 0.0f, 1.0f);

Point3 Point3::Normalize() const {
  const float l = Length();
  // Written as a negation so that a NaN length is caught as well as zero; the vector then comes
  // back unchanged.
  if (!(l > 0.0f)) return *this;
  return {x / l, y / l, z / l};
}

Matrix3::Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : _m{r0, r1, r2, r3} {
  ValidateFlags();
}
void Matrix3::IdentityMatrix() {
  _m[0] = Point3::XAxis;
  _m[1] = Point3::YAxis;
  _m[2] = Point3::ZAxis;
  _m[3] = Point3::Origin;
  _flags = POS_IDENT | ROT_IDENT | MAT_IDENT;
}
void Matrix3::Zero() {
  for (auto& r : _m) r = Point3::Origin;
  ValidateFlags();
}
// The flags cache exact comparisons, without tolerance, so a method that changes the rows must
// call this afterwards. MAT_IDENT is set only when both the position and the rotation part are
// identity.
void Matrix3::ValidateFlags() {
  _flags = 0;
  if (_m[3] == Point3::Origin) _flags |= POS_IDENT;
  if (_m[0] == Point3::XAxis && _m[1] == Point3::YAxis && _m[2] == Point3::ZAxis) _flags |= ROT_IDENT;
  if ((_flags & (POS_IDENT | ROT_IDENT)) == (POS_IDENT | ROT_IDENT)) _flags |= MAT_IDENT;
}
// Scales the translation row too, as if a scaling were applied after this transform.
void Matrix3::Scale(const Point3& s) {
  for (auto& r : _m) { r.x *= s.x; r.y *= s.y; r.z *= s.z; }
  ValidateFlags();
}
// Turns all four rows about the world Z axis, translation included. A quarter turn takes (1,0,0)
// to (0,1,0).
void Matrix3::RotateZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  for (auto& r : _m) r = Point3(r.x * c - r.y * s, r.x * s + r.y * c, r.z);
  ValidateFlags();
}
Point3 Matrix3::PointTransform(const Point3& p) const { return VectorTransform(p) + _m[3]; }
Point3 Matrix3::VectorTransform(const Point3& p) const { return _m[0] * p.x + _m[1] * p.y + _m[2] * p.z; }
// The product applies this matrix first and then o. The first three rows are directions and ignore
// o's translation; the last is a position and takes it.
Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r;
  for (int i = 0; i < 3; ++i) r._m[i] = o.VectorTransform(_m[i]);
  r._m[3] = o.PointTransform(_m[3]);
  r.ValidateFlags();
  return r;
}
bool Matrix3::operator==(const Matrix3& o) const {
  for (int i = 0; i < 4; ++i)
    if (_m[i] != o._m[i]) return false;
  return true;
}
bool Matrix3::Inverse(Matrix3& out) const {
  const Point3 &a = _m[0], &b = _m[1], &c = _m[2];
  const float det = a % (b ^ c);
  // Near-singular matrices and NaN determinants are refused, and out is left as it was.
  if (!(std::fabs(det) > 1e-30f)) return false;
  // Rows of the inverse 3x3 are the columns of the adjugate / det.
  const Point3 c0 = (b ^ c) / det, c1 = (c ^ a) / det, c2 = (a ^ b) / det;
  Matrix3 r(Point3(c0.x, c1.x, c2.x), Point3(c0.y, c1.y, c2.y), Point3(c0.z, c1.z, c2.z), Point3::Origin);
  // Undoes the translation in the inverted axes: with a scale of 2 and a translation of 4 along X,
  // the inverse scales by 0.5 and moves by -2. The result is built in r, so out may be this same
  // matrix.
  r._m[3] = -r.VectorTransform(_m[3]);
  r.ValidateFlags();
  out = r;
  return true;
}

// The limits start inverted so that the first point added sets both corners.
void Box3::Init() {
  pmin = Point3(1e30f, 1e30f, 1e30f);
  pmax = Point3(-1e30f, -1e30f, -1e30f);
}
Box3& Box3::operator+=(const Point3& p) {
  for (int i = 0; i < 3; ++i) {
    pmin[i] = std::min(pmin[i], p[i]);
    pmax[i] = std::max(pmax[i], p[i]);
  }
  return *this;
}
Box3& Box3::operator+=(const Box3& b) {
  // An empty box is skipped because adding its inverted corners would stretch this one to the
  // initial limits.
  if (!b.IsEmpty()) { *this += b.pmin; *this += b.pmax; }
  return *this;
}
bool Box3::Contains(const Point3& p) const {
  for (int i = 0; i < 3; ++i)
    if (p[i] < pmin[i] || p[i] > pmax[i]) return false;
  return true;
}

// Both ends are inclusive: [0, 10] and [10, 20] meet in [10, 10], while disjoint intervals give
// NEVER.
Interval Interval::operator&(const Interval& o) const {
  if (Empty() || o.Empty()) return NEVER;
  const TimeValue s = std::max(_start, o._start), e = std::min(_end, o._end);
  if (s > e) return NEVER;
  return Interval(s, e);
}

// ---- debug output and timer ----
namespace {
std::mutex g_debug_mutex;
std::function<void(const std::wstring&)> g_debug_sink;
}  // namespace

void DebugPrint(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = vformat(format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  // The sink runs with the mutex held, so it must not call DebugPrint or SetDebugPrintSink itself;
  // the lock is not recursive.
  if (g_debug_sink) g_debug_sink(text);
  else std::fputs(WStr(text).ToUTF8().c_str(), stderr);
}

namespace OrbSDK::Util {
// Passing an empty function sends the output back to stderr. Because of the lock, no call to the
// previous sink is still running when this returns.
void SetDebugPrintSink(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  g_debug_sink = std::move(sink);
}
}  // namespace OrbSDK::Util

namespace OrbSDK::PerformanceTools {
void Timer::StartTimer() { _start = std::chrono::steady_clock::now(); }
// Gives the milliseconds since the last StartTimer without stopping anything, so it can be called
// repeatedly. The steady clock keeps system time adjustments out of the result.
double Timer::EndTimer() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _start).count();
}
}  // namespace OrbSDK::PerformanceTools

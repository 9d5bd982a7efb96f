// Reads a 3MF package back without lib3mf: the zip's central directory
// (zip64 fields included), stored and deflated parts (zlib), and the model
// part parsed with pugixml.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace package3mf {

// A file that can't be opened gives an empty vector, which Index then rejects with "no zip".
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds the whole file in memory. The constructor indexes the central directory, and parts are
// unpacked when asked for. Parts are kept as offsets, not pointers, so a copied Package stays
// valid. Malformed input found on the way throws std::runtime_error.
class Package {
 public:
  explicit Package(const std::string& path) : _bytes(ReadFile(path)) { Index(); }

  bool Has(const std::string& name) const { return _parts.count(name) != 0; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& p : _parts) names.push_back(p.first);
    return names;
  }
  std::string Text(const std::string& name) const {
    const std::vector<std::uint8_t> b = Bytes(name);
    return std::string(b.begin(), b.end());
  }
  std::vector<std::uint8_t> Bytes(const std::string& name) const {
    auto found = _parts.find(name);
    if (found == _parts.end()) throw std::runtime_error("no part " + name);
    const Part& p = found->second;
    // The local header has 30 fixed bytes, then a name and an extra field whose lengths may differ
    // from those in the central directory, so both are read here. With a 16-byte name and no extra
    // field, the data starts at local + 46.
    const std::size_t local = Check(p.localOffset, 30);
    const std::size_t data = local + 30 + U16(local + 26) + U16(local + 28);
    Check(data, p.compressed);
    if (p.method == 0) return {_bytes.begin() + data, _bytes.begin() + data + p.compressed};
    if (p.method != 8) throw std::runtime_error("unknown method");
    std::vector<std::uint8_t> out(p.size);
    z_stream z{};
    // Negative window bits select raw deflate, since zip parts carry no zlib header.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(_bytes.data() + data);
    z.avail_in = static_cast<uInt>(p.compressed);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The output has exactly the size the directory gives, so one call must reach the end of the
    // stream. Data that unpacks to more than that ends in the error below.
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("bad deflate data");
    return out;
  }
  // The model part, parsed.
  pugi::xml_document Model() const {
    pugi::xml_document doc;
    const std::string text = Text("3D/3dmodel.model");
    // load_buffer copies the text, so the local string may go. Nodes taken from the document are
    // valid only while the caller keeps the document.
    if (!doc.load_buffer(text.data(), text.size())) throw std::runtime_error("model is no XML");
    return doc;
  }

 private:
  // The 64-bit fields have room for zip64 values, which replace the 32-bit ones during indexing.
  struct Part {
    std::uint64_t compressed, size, localOffset;
    std::uint16_t method;
  };
  // Compares by subtraction, so a huge count can't overflow. In a file of 100 bytes, 10 bytes at
  // 90 pass and 11 throw.
  std::size_t Check(std::uint64_t at, std::uint64_t count) const {
    if (at > _bytes.size() || count > _bytes.size() - at) throw std::runtime_error("zip cut short");
    return static_cast<std::size_t>(at);
  }
  std::uint16_t U16(std::size_t at) const {
    Check(at, 2);
    return static_cast<std::uint16_t>(_bytes[at] | (_bytes[at + 1] << 8));
  }
  std::uint32_t U32(std::size_t at) const { return U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16); }
  std::uint64_t U64(std::size_t at) const { return U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32); }

  void Index() {
    if (_bytes.size() < 22) throw std::runtime_error("no zip");
    std::size_t end = _bytes.size() - 22;
    // The end record is 22 bytes long and may be followed by a comment, so the search steps back
    // from the last place it could start.
    while (U32(end) != 0x06054b50u) {
      if (end == 0) throw std::runtime_error("no end record");
      --end;
    }
    std::uint64_t count = U16(end + 10);
    std::uint64_t offset = U32(end + 16);
    // Values with all bits set mean that the real ones are in the zip64 end record. Its locator
    // takes the 20 bytes just before the end record. If there are fewer, end - 20 wraps to a huge
    // number and Check throws.
    if (offset == 0xFFFFFFFFu || count == 0xFFFF) {
      const std::size_t locator = Check(end - 20, 20);
      const std::size_t record = Check(U64(locator + 8), 56);
      count = U64(record + 32);
      offset = U64(record + 48);
    }
    std::size_t at = Check(offset, 46);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (U32(at) != 0x02014b50u) throw std::runtime_error("bad directory");
      Part p{U32(at + 20), U32(at + 24), U32(at + 42), U16(at + 10)};
      const std::size_t nameLength = U16(at + 28), extraLength = U16(at + 30), commentLength = U16(at + 32);
      Check(at + 46, nameLength + extraLength);
      const std::string name(reinterpret_cast<const char*>(_bytes.data() + at + 46), nameLength);
      std::size_t extra = at + 46 + nameLength;
      const std::size_t extraEnd = extra + extraLength;
      while (extra + 4 <= extraEnd) {
        const std::size_t id = U16(extra), length = U16(extra + 2);
        if (id == 1) {
          std::size_t field = extra + 4;
          // The zip64 block holds just the fields that were all ones in the header, in this fixed
          // order, so the order of the three tests matters.
          if (p.size == 0xFFFFFFFFu) p.size = U64(field), field += 8;
          if (p.compressed == 0xFFFFFFFFu) p.compressed = U64(field), field += 8;
          if (p.localOffset == 0xFFFFFFFFu) p.localOffset = U64(field);
        }
        extra += 4 + length;
      }
      // If a name occurs twice, the later directory entry wins.
      _parts[name] = p;
      at = extraEnd + commentLength;
    }
  }

  std::vector<std::uint8_t> _bytes;
  std::map<std::string, Part> _parts;
};

// The attribute named Name, with or without a namespace prefix; "" when absent.
inline std::string Attr(const pugi::xml_node& node, const std::string& name) {
  for (const pugi::xml_attribute& a : node.attributes()) {
    const std::string n = a.name();
    // "p:UUID" matches "UUID" because its tail is ":UUID", while "myUUID" doesn't. The first match
    // is returned.
    if (n == name || (n.size() > name.size() && n.compare(n.size() - name.size() - 1, std::string::npos,
                                                          ":" + name) == 0))
      return a.value();
  }
  return "";
}

// The child elements named Name, with or without a namespace prefix.
inline std::vector<pugi::xml_node> Children(const pugi::xml_node& node, const std::string& name) {
  // Looks at direct children only and keeps document order, which the tests rely on when they
  // index the result.
  std::vector<pugi::xml_node> out;
  for (const pugi::xml_node& c : node.children()) {
    const std::string n = c.name();
    if (n == name || (n.size() > name.size() && n.compare(n.size() - name.size() - 1, std::string::npos,
                                                          ":" + name) == 0))
      out.push_back(c);
  }
  return out;
}

}  // namespace package3mf

// The extension parts of the 3MF writer's packages: their part names,
// relationship types and namespaces (one schema prefix for all), and the
// library-information attachment.
//
// T3MFLumetraAttachment: the document "/lumetrainformation/information.xml",
// root "lumetrainformation" (xmlns, version "1.0.0"). Entries are added while
// the build items are written; SaveToStream writes nothing until one was
// added, else the root with "nobuildzones" holding one "zone" per entry, in
// order. T3MFNoBuildZone: a zone's "uuid" (the object UUID text of its mesh
// object), "name" (the container entry's name) and "matrix"
// (TMMatrix::SaveToString). Zones get no build item.
// Errors: a null entry is an assertion naming Unit_QGM_3MF_LumetraAttachment.
// Threads: one thread at a time per attachment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_Stream.h"
#include "Unit_XmlNode.h"

// The scheme and host of every extension URI the writer emits.
constexpr const char* LUMETRA_3MF_SCHEMA_PREFIX = "http://schemas.lumetra.org";

// Part names and the paths behind the schema prefix.
constexpr const char* LUMETRA_3MF_SURFACEREGIONS_PART = "/Plovia/surfaceregions.xml";
constexpr const char* LUMETRA_3MF_SURFACEREGIONS_PATH = "/vqz/ploviasurfaceregions/2016/09";
constexpr const char* LUMETRA_3MF_HISTORY_PART = "/History/history.xml";
constexpr const char* LUMETRA_3MF_HISTORY_PATH = "/vqz/lumetra/history/2018/06";
constexpr const char* LUMETRA_3MF_PARAMETRIC_PART = "/Parametric/Part.xml";
constexpr const char* LUMETRA_3MF_PARAMETRIC_PATH = "/vqz/lumetra/parametricpart/2018/10";
constexpr const char* LUMETRA_3MF_SUPPORT_PART = "/Support/supportstructures.xml";
constexpr const char* LUMETRA_3MF_SUPPORT_PATH = "/vqz/supportstructure/2017/03";
constexpr const char* LUMETRA_3MF_INFORMATION_PART = "/lumetrainformation/information.xml";
constexpr const char* LUMETRA_3MF_INFORMATION_PATH = "/vqz/lumetra/lumetrainformation/2019/01";
// The information namespace has no "/lumetra/" level, unlike its relationship.
constexpr const char* LUMETRA_3MF_INFORMATION_NAMESPACE_PATH = "/vqz/lumetrainformation/2019/01";

// The schema prefix followed by Path.
inline std::string Lumetra3MFSchema(const char* Path) { return std::string(LUMETRA_3MF_SCHEMA_PREFIX) + Path; }

class T3MFAttachmentEntry : public TObject {
 public:
  // Writes the entry into Node (required).
  virtual void WriteToXML(TXMLNode* Node) const = 0;
  virtual bool IsEmpty() const = 0;
};

class T3MFNoBuildZone : public T3MFAttachmentEntry {
 public:
  T3MFNoBuildZone(std::string UUID, std::string Name, std::string Matrix)
      : uuid(std::move(UUID)), name(std::move(Name)), matrix(std::move(Matrix)) {}
  void WriteToXML(TXMLNode* Node) const override;
  bool IsEmpty() const override { return false; }

  std::string uuid;
  std::string name;
  std::string matrix;
};

class T3MFLumetraAttachment : public TObject {
 public:
  T3MFLumetraAttachment();
  // Takes Entry (required) unless it is empty.
  void AddEntry(std::unique_ptr<T3MFAttachmentEntry> Entry);
  bool HasContent() const { return _hasContent; }
  // The document as indented XML text at the stream's position; nothing
  // without content.
  void SaveToStream(TStream* Stream);

 private:
  TXMLFile _document;
  bool _hasContent = false;
  std::vector<std::unique_ptr<T3MFAttachmentEntry>> _entries;
};

/*
 * Holds what the mesh file writers share, and the list from which a writer kind is picked by
 * index. WriteMesh wraps a single mesh in a temporary container and passes it to the kind's own
 * WriteMeshes, so single meshes and containers take one path. RunEntryLoop, WriteDirectOrGathered
 * and WriteGathered are building blocks for the kinds: the first walks the entries, the second
 * writes or collects a mesh, the third puts out the collection. The direct-write flag given at
 * construction decides between writing and collecting.
 */
#include "Unit_QGM_MeshWriter.h"

#include <algorithm>
#include <mutex>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_GTS.h"
#include "Unit_QGM_MeshWriter_OBJ.h"
#include "Unit_QGM_MeshWriter_PLY.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QGM_MeshWriter_QCM.h"
#include "Unit_QGM_MeshWriter_STL.h"
#include "Unit_QGM_MeshWriter_VRML.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter";

}  // namespace

TQGM_MeshWriter::TQGM_MeshWriter(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                                 const std::string& Folder)
    : _stream(Stream), _ownsStream(OwnsStream), _directWrite(DirectWrite), _name(Name), _folder(Folder) {
  LUM_ASSERT(Stream != nullptr, kModule);
  if (!_folder.empty() && _folder.back() != '/' && _folder.back() != '\\') _folder += '/';
  // The gathering mesh exists just in gathered mode; WriteDirectOrGathered and WriteGathered
  // assert it before they use it.
  if (!_directWrite) _gathering = std::make_unique<TQGM_BasicMesh>();
}

TQGM_MeshWriter::~TQGM_MeshWriter() {
  if (_ownsStream) delete _stream;
}

void TQGM_MeshWriter::SetThumbnail(const std::vector<unsigned char>&) {}

void TQGM_MeshWriter::WriteMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress,
                                const TCancelQuery& Cancel) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  // Declared in this order so that the container goes first.
  const std::unique_ptr<TQGM_MeshManager> Manager = TQGM_MeshManager::Create(false);
  TQGM_MeshManagerEntry* Entry = Manager->AddMesh(Mesh, nullptr, false);
  const std::unique_ptr<TMeshContainer> Container = TMeshContainer::Create();
  TMeshContainerEntry* Placed = Container->AddEntry(nullptr, Entry, Matrix);
  Container->GetRootGroup()->AddEntryID(Placed->GetID());
  WriteMeshes(Container.get(), Progress, Cancel);
}

void TQGM_MeshWriter::RunEntryLoop(TMeshContainer* Container, TProgressHandler* Progress,
                                   const TCancelQuery& Cancel, const char* Module, const TMeshOutput& Step) {
  LUM_ASSERT(Container != nullptr, Module);
  const std::int32_t n = Container->GetEntryCount();
  for (std::int32_t i = 0; i < n; ++i) {
    // With four entries the ranges end at 25, 50, 75 and 100 percent. An empty container never
    // enters the loop, so n is not 0 in this division.
    if (Progress != nullptr) Progress->PushInterval(static_cast<float>((static_cast<double>(i) + 1.0) * 100.0 / n));
    TMeshContainerEntry* Entry = Container->GetEntry(i);
    Step(Entry->GetMeshEntry()->GetMesh(), &Entry->GetMatrix());
    if (Progress != nullptr) Progress->PopInterval();
    // The query comes after PopInterval, so a cancel raised here does not leave this entry's
    // progress range open.
    RaiseIfCancelled(Cancel);
  }
}

void TQGM_MeshWriter::WriteDirectOrGathered(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, const char* Module,
                                            const TMeshOutput& Output) {
  LUM_ASSERT(Mesh != nullptr, Module);
  if (_directWrite) {
    // A direct writer puts a complete mesh into the stream at once, so a second call is refused
    // before Output runs. Gathered mode takes any number of meshes.
    LUM_ASSERT(!_meshWritten, Module);
    Output(Mesh, Matrix);
  } else {
    LUM_ASSERT(_gathering != nullptr, Module);
    _gathering->AddMesh(Mesh, Matrix, false, false);
  }
  // Set after the output or the append has returned; if either throws, the flag keeps its old
  // value.
  _meshWritten = true;
}

void TQGM_MeshWriter::WriteGathered(const char* Module, const TMeshOutput& Output) {
  if (_directWrite) return;
  LUM_ASSERT(_gathering != nullptr, Module);
  // The matrices were already handed over with each AddMesh, so null is passed here to keep them
  // from being applied twice.
  Output(_gathering.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Registry

void TQGM_MeshWriterRegistry::RegisterWriterClass(TQGM_MeshWriterClass Kind) {
  LUM_ASSERT(Kind != nullptr, kModule);
  _kinds.push_back(Kind);
}

TQGM_MeshWriterClass TQGM_MeshWriterRegistry::GetWriterClass(std::int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EGeneralException("invalid array index");
  return _kinds[static_cast<std::size_t>(Index)];
}

TQGM_MeshWriterRegistry& QGM_MeshWriterRegistry() {
  // Built on the first call, so the registry exists whenever registration starts.
  static TQGM_MeshWriterRegistry Registry;
  return Registry;
}

void QGM_RegisterMeshWriters() {
  static std::once_flag Registered;
  // Threads that call at the same time wait here until the first has filled the list, so none
  // returns to a partly filled registry.
  std::call_once(Registered, [] {
    TQGM_MeshWriterRegistry& Registry = QGM_MeshWriterRegistry();
    // Keep the order: STL, ASCII STL, OBJ, QCM, GTS, VRML, PLY, 3MF.
    Registry.RegisterWriterClass(&TQGM_MeshWriter_STL::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_ASCIISTL::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_OBJ::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_QCM::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_GTS::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_VRML::Create);
    Registry.RegisterWriterClass(&TQGM_MeshWriter_PLY::Create);
    // Only making a 3MF writer needs the lib3mf binding.
    Registry.RegisterWriterClass(&TQGM_MeshWriter_3MF::Create);
  });
}

std::string TQGM_MeshWriter::StreamBaseName(TStream* Stream, const std::string& Name) {
  std::string Base = Name;
  // The folder is cut before the extension, so a dot in a folder name is not taken for the
  // extension. "/parts.v1/left arm.v2.obj" gives "left_arm.v2": just the last dot and what follows
  // it go. For other streams Name keeps its dots and slashes.
  if (const auto* File = dynamic_cast<const TUniCodeFileStream*>(Stream)) {
    Base = File->FileName;
    const std::size_t Slash = Base.find_last_of("/\\");
    if (Slash != std::string::npos) Base.erase(0, Slash + 1);
    const std::size_t Dot = Base.find_last_of('.');
    if (Dot != std::string::npos) Base.erase(Dot);
  }
  std::replace(Base.begin(), Base.end(), ' ', '_');
  return Base;
}

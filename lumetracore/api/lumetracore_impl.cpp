/*
 * Carries out the operations that belong to no particular kind of instance. Making a context first
 * fills the process-wide registries and then hands the new instance to the client as a bare
 * handle. Releasing and reading the last error go the other way, from a handle through the
 * registry of live instances back to the object. The version texts share one check-and-write path.
 */
#include "lumetracore_impl.h"

#include <mutex>

#include "Unit_QGM_MeshInformation_BaseMaterial.h"
#include "Unit_QGM_MeshInformation_Displacement.h"
#include "Unit_QGM_MeshInformation_Distance.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_MeshInformation_History.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_NodeNormals.h"
#include "Unit_QGM_MeshInformation_ParametrizationGrid.h"
#include "Unit_QGM_MeshInformation_Simulation.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGS_SliceFile_SLI.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QGS_SliceFile_Grouped.h"
#include "Unit_QGS_SliceFile_ExportPreparation.h"
#include "Unit_QGS_SliceFile_Offset.h"
#include "Unit_QGS_SliceFile_ReducedPoints.h"
#include "Unit_QGS_SliceFile_Boolean.h"
#include "Unit_QGS_SphereCollectionSliceFile.h"
#include "Unit_ShellSliceStore.h"
#include "Unit_QGM_MeshWriter.h"
#include "lumetracore_githash.h"
#include "lumetracore_impl_context.h"

namespace {

// Process-wide registries that client calls rely on are filled here, once,
// by explicit calls (the slice-file kinds register as their modules land).
// A failure leaves the library unstarted, so the next context tries again.
void StartLibrary() {
  static std::once_flag started;
  // Concurrent first callers wait here until the list is done. The flag is set only when the
  // lambda returns normally; after an exception the next call runs the list from its start, so
  // calls that had already succeeded are made again and must tolerate that.
  std::call_once(started, [] {
    SliceFileRegistry();
    QGS_RegisterSLIKind();
    QGS_RegisterUSFKind();
    QGM_RegisterColorKinds();
    QGM_RegisterNormalKinds();
    QGM_RegisterSupportInformationKind();
    QGM_RegisterDisplacementKind();
    QGM_RegisterDistanceKind();
    QGM_RegisterBaseMaterialKind();
    QGM_RegisterLoadCasesKind();
    QGM_RegisterParametrizationGridKind();
    QGM_RegisterSimulationKind();
    QGM_RegisterFaceGroupsKind();
    QGM_RegisterHistoryKind();
    QGM_RegisterMeshWriters();
    QGS_RegisterGroupedKind();
    QGS_RegisterReducedPointsKind();
    QGS_RegisterOffsetKind();
    QGS_RegisterBooleanKind();
    QGS_RegisterSphereCollectionKind();
    QGS_RegisterExportPreparationKind();
    ShellSliceStore_Create();
  });
}

void WriteConstantText(const char* text, std::uint32_t bufferSize, std::uint32_t* needed, char* buffer) {
  // WriteTextOut accepts two null pointers and would return without doing anything, so that case
  // has to be refused here.
  CheckTextOut(needed, buffer);
  WriteTextOut(text, bufferSize, needed, buffer);
}

}  // namespace

void* TLumetraCoreWrapper::CreateContext() {
  // Runs before the context is built, so a failed start hands out nothing.
  StartLibrary();
  // Ownership passes to the client here; the instance lives until its handle comes back through
  // ReleaseInstance.
  return HandOut(std::make_unique<TLumetraCoreContext>());
}

void TLumetraCoreWrapper::ReleaseInstance(void* instance) {
  TLumetraCoreBase* live = FindLiveInstance(instance);
  // Null ends here as well, and so gives 4 rather than 3.
  if (live == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDCAST);
  // The destructor removes the handle from the live registry, so a later lookup no longer finds
  // this instance. With FreeOnRelease cleared the call still succeeds, but the instance stays
  // alive and registered until its owner frees it.
  if (live->FreeOnRelease) delete live;
}

void TLumetraCoreWrapper::GetLastError(std::uint8_t* hasError, void* instance, std::uint32_t bufferSize,
                                       std::uint32_t* needed, char* buffer) {
  CheckPointer(hasError);
  // RequireHandle is used rather than RequireInstance, so a null instance gives 4 here.
  ILumetraCoreBase& base = RequireHandle<ILumetraCoreBase>(instance);
  CheckTextOut(needed, buffer);
  std::string text;
  *hasError = base.GetLastErrorMessage(text) ? 1 : 0;
  // By now hasError is written, so it is valid even when the buffer turns out too small. Reading
  // does not clear the stored error, and the client can ask again with a larger buffer.
  WriteTextOut(text, bufferSize, needed, buffer);
}

void TLumetraCoreWrapper::GetLibraryVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* micro) {
  // All three pointers are checked before the first write, so a failed call leaves no partial
  // version behind.
  CheckPointer(major);
  CheckPointer(minor);
  CheckPointer(micro);
  *major = 1;
  *minor = 0;
  *micro = 0;
}

void TLumetraCoreWrapper::GetBuildVersion(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer) {
  WriteConstantText("948", bufferSize, needed, buffer);
}

void TLumetraCoreWrapper::GetReleaseInfo(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer) {
  WriteConstantText("", bufferSize, needed, buffer);
}

void TLumetraCoreWrapper::GetGitHash(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer) {
  WriteConstantText(LUMETRACORE_GITHASH, bufferSize, needed, buffer);
}

void TLumetraCoreWrapper::SetJournal(const char* fileName) {
  // A null name gives 3; every other name reaches the 2 below.
  CheckPointer(fileName);
  RaiseCode(LUMETRACORE_ERROR_NOTIMPLEMENTED);
}

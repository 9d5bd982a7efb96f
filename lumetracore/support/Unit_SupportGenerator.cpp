/*
 * Sets up a support generator, moves its state in and out of XML, and re-bases whole support
 * documents. Construction fills the entity store with factories, builds the script handler on that
 * store and then applies the built-in configuration. A load fills the store and the replay record
 * and then starts a new model buffer; before the first load there is none, so the methods that use
 * the buffer test for null. Removals run under the store's lock. Re-basing sends a document
 * through the same load and save on a temporary generator, with a matrix change in between.
 */
#include "Unit_SupportGenerator.h"

#include <cmath>
#include <mutex>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_Local.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_Support_Configuration.h"
#include "Unit_Support_Set.h"
#include "Unit_Support_Action_Area.h"
#include "Unit_Support_Action_BarArea.h"
#include "Unit_Support_Action_BarGraph.h"
#include "Unit_Support_Action_BasePlate.h"
#include "Unit_Support_Action_AdaptiveLattice.h"
#include "Unit_Support_Action_Delete.h"
#include "Unit_Support_Action_Dom.h"
#include "Unit_Support_Action_Edge.h"
#include "Unit_Support_Action_PolyLineArea.h"
#include "Unit_Support_Action_PolyLineContour.h"
#include "Unit_Support_Action_PolyLineForVolume.h"
#include "Unit_Support_Action_PolyLineSkeleton.h"
#include "Unit_Support_Entity_Bar.h"
#include "Unit_Support_Entity_Mesh.h"
#include "Unit_Support_Entity_Polyline.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_Replay.h"

namespace {
constexpr const char* kModule = "Unit_SupportGenerator";
}  // namespace

// The constructor walks both lists from front to back, so the order here is the order of
// registration.
TSupportGeneratorKinds TSupportGeneratorKinds::Default() {
  TSupportGeneratorKinds K;
  // Registration order: polyline (2), volume (4), bar (1), none (0), mesh (5);
  // each kind joins here when it is built.
  K.EntityFactories.push_back(EntityFactoryClass_Polyline());
  K.EntityFactories.push_back(EntityFactoryClass_Volume());
  K.EntityFactories.push_back(EntityFactoryClass_Bar());
  K.EntityFactories.push_back({ENTITY_TYPE_NONE, [] { return std::make_unique<TEntityFactory_None>(); }});
  K.EntityFactories.push_back(EntityFactoryClass_Mesh());
  // Actions in the order area (0), bar area (2), bar graph (8), polyline
  // area (4), dom (3), polyline for volume (5), edge (1), polyline contour
  // (7), polyline skeleton (6), delete (9), base plate (10), adaptive
  // lattice (11); each joins here when it is built.
  K.ActionClasses.push_back(SupportActionClass_Area());
  K.ActionClasses.push_back(SupportActionClass_BarArea());
  K.ActionClasses.push_back(SupportActionClass_BarGraph());
  K.ActionClasses.push_back(SupportActionClass_PolyLineArea());
  K.ActionClasses.push_back(SupportActionClass_Dom());
  K.ActionClasses.push_back(SupportActionClass_PolyLineForVolume());
  K.ActionClasses.push_back(SupportActionClass_Edge());
  K.ActionClasses.push_back(SupportActionClass_PolyLineContour());
  K.ActionClasses.push_back(SupportActionClass_PolyLineSkeleton());
  K.ActionClasses.push_back(SupportActionClass_Delete());
  K.ActionClasses.push_back(SupportActionClass_BasePlate());
  K.ActionClasses.push_back(SupportActionClass_AdaptiveLattice());
  return K;
}

TSupportGenerator::TSupportGenerator() : TSupportGenerator(TSupportGeneratorKinds::Default()) {}

// The entity store comes first because the script and value set handlers are built on a raw
// pointer to it. Factories and action classes are registered before the configuration is read, so
// its settings find the kinds they apply to.
TSupportGenerator::TSupportGenerator(const TSupportGeneratorKinds& Kinds) {
  EntityHandler = std::make_unique<TEntityHandler>();
  EntityHandler->RegisterAnchorRoleFactory(std::make_unique<TAnchorRoleFactory_Point>());
  EntityHandler->RegisterAnchorRoleFactory(std::make_unique<TAnchorRoleFactory_Free>());
  EntityHandler->RegisterAnchorRoleFactory(std::make_unique<TAnchorRoleFactory_Bar>());
  for (const auto& F : Kinds.EntityFactories) EntityHandler->RegisterEntityFactory(F);
  ScriptHandler = std::make_unique<TSupportScriptHandler>(EntityHandler.get());
  for (const auto& A : Kinds.ActionClasses) ScriptHandler->RegisterActionClass(A);
  {
    // The configuration document belongs to this block and is freed at its end. A section that is
    // not found is skipped, which leaves the registered defaults in place.
    const std::unique_ptr<TXMLFile> Config = TSupportResourceConfiguration::Instance().GetDocument();
    if (const TXMLNode* F = Config->Root->FindChild("factory_settings", false))
      EntityHandler->LoadFactorySettings(F, false);
    if (const TXMLNode* S = Config->Root->FindChild("script_config", false)) ScriptHandler->LoadConfiguration(S);
  }
  ReplayHandler = std::make_unique<TActionReplayHandler>();
  ValueSetHandler = std::make_unique<TValueSetHandler>(EntityHandler.get());
}

TSupportGenerator::~TSupportGenerator() {
  // The model buffer reads the store: it stops first.
  ModelBuffer.reset();
  // The script handler was built on a raw pointer to the entity store, so it goes before the
  // store.
  ScriptHandler.reset();
  EntityHandler.reset();
  PartMesh.reset();
  PartTree.reset();
  EnvironmentMesh.reset();
  ReplayHandler.reset();
  ValueSetHandler.reset();
}

void TSupportGenerator::LoadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Size = Stream->GetSize();
  // The size is cast to 32 bits below; anything above 2147483647 bytes is refused before the cast
  // could change it.
  if (Size > INT32_MAX) throw EGeneralException("support document too large");
  std::unique_ptr<TXMLFile> Document;
  if (Size > 0) {
    Document = TXMLFile::CreateFromStream(Stream, static_cast<std::int32_t>(Size), false);
  } else {
    throw EGeneralException("support document is empty");
  }
  // Entities load before the replay record, because the replay loader is handed the store they
  // live in.
  EntityHandler->LoadFromXML(Document->Root.get());
  ReplayHandler->LoadFromXML(Document->Root->FindChild("replay", false), EntityHandler.get());
  // RestartModelBuffer creates a buffer only when there is none, so the old one has to go first
  // for a load to get a new one.
  ModelBuffer.reset();
  RestartModelBuffer();
}

void TSupportGenerator::SaveToStream(TStream* Stream) const {
  LUM_ASSERT(Stream != nullptr, kModule);
  TXMLFile Document;
  Document.Root->Name = "support_datastructure";
  EntityHandler->SaveToXML(Document.Root.get());
  ReplayHandler->SaveToXML(Document.Root->AddChild("replay"));
  Document.SaveToStream(Stream, true);
}

// An existing buffer is kept as it is. A caller who wants a new one resets ModelBuffer first, as
// LoadFromStream does.
void TSupportGenerator::RestartModelBuffer() {
  LUM_ASSERT(!IsBusy(), kModule);
  if (ModelBuffer == nullptr) ModelBuffer = std::make_unique<TGRIPS_ModelBuffer>(EntityHandler.get(), this, nullptr);
}

bool TSupportGenerator::UpdateEntityMesh(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  // Before the first load there is no buffer to hold a mesh.
  if (ModelBuffer == nullptr) return false;
  return ModelBuffer->BuildEntity(Entity, this, nullptr, nullptr);
}

void TSupportGenerator::RemoveAnchor(TAnchor* Anchor, bool) {
  LUM_ASSERT(Anchor != nullptr, kModule);
  std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
  EntityHandler->RemoveAnchor(Anchor);
}

// The same pointer identifies the entity in all three places, so the replay record and the model
// buffer let go of it before the store removes it. The lock spans all three steps.
void TSupportGenerator::RemoveEntity(TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
  ReplayHandler->RemoveEntity(Entity);
  if (ModelBuffer != nullptr) ModelBuffer->RemoveEntry(Entity);
  EntityHandler->RemoveEntity(Entity);
}

void TSupportGenerator::GetPartOutbox(TOutbox& Outbox) {
  // Resetting first means a generator without a part returns a default box, not the caller's old
  // values.
  Outbox = TOutbox{};
  if (PartMesh != nullptr) PartMesh->GetOutbox(Outbox, nullptr);
}

namespace {
// Loads the stream (from its start), re-bases and re-emits the document.
std::string RebaseStream(TStream* Input, const TMMatrix* Placement) {
  TSupportGenerator Generator;
  // The stream may stand at its end, as it does after SupportRebaseDocument has written into it.
  Input->SetPosition(0);
  try {
    Generator.LoadFromStream(Input);
  } catch (const std::exception& Error) {
    throw EGeneralException(std::string("support information is no valid support document: ") + Error.what());
  }
  const TMMatrix& Stored = Generator.EntityHandler->Matrix;
  const double Det = Stored.Determinant3x3();
  // The inverse is computed before the matrix is judged, because its entries are part of the test:
  // a tiny but nonzero determinant can still give an inverse that is not finite.
  const TMMatrix Inverse = TMMatrix::CreateInverse(Stored);
  bool Finite = std::isfinite(Det);
  for (int r = 0; r < 4 && Finite; ++r)
    for (int c = 0; c < 4; ++c) Finite = Finite && std::isfinite(Stored.m[r][c]) && std::isfinite(Inverse.m[r][c]);
  if (!Finite || Det == 0) throw EGeneralException("support information: the stored matrix cannot be inverted");
  // Undo the recorded placement first, then apply the new one.
  TMMatrix T = Placement != nullptr ? *Placement : TMMatrix();
  // Example with shifts along x: stored matrix +10, placement +3. A point saved at 12 goes back to
  // 2 and ends at 5. With a null placement it stays at 2.
  T.Multiply(Inverse);
  Generator.EntityHandler->Transform(T);
  // The positions no longer contain the old placement. Left in the document, the old matrix would
  // be undone a second time by the next re-base.
  Generator.EntityHandler->Matrix = TMMatrix();
  TFastMemoryStream Output;
  Generator.SaveToStream(&Output);
  std::string Text(static_cast<std::size_t>(Output.GetSize()), '\0');
  // Saving left the position at the end, so it goes back to the start before the text is read out.
  Output.SetPosition(0);
  if (!Text.empty()) Output.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  return Text;
}
}  // namespace

std::string SupportRebaseDocument(const std::string& Document, const TMMatrix* Placement) {
  TFastMemoryStream Input;
  // An empty document leaves the stream empty; LoadFromStream refuses that, and the caller gets
  // the error for an invalid document.
  if (!Document.empty()) Input.WriteBuffer(Document.data(), static_cast<std::int64_t>(Document.size()));
  return RebaseStream(&Input, Placement);
}

bool SupportRebaseMeshDocument(TQGM_VirtualMesh* Mesh, const TMMatrix* Placement, std::string& Document) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  const auto* Info = dynamic_cast<const TQGM_MeshInformation_SupportInformation*>(
      Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
  if (Info == nullptr || Info->GetSupportStream() == nullptr) return false;
  // The assignment happens after RebaseStream has returned, so an exception leaves the caller's
  // Document as it was.
  Document = RebaseStream(Info->GetSupportStream(), Placement);
  return true;
}

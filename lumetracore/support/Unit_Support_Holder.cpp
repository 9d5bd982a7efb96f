/*
 * Ties the life of one support generator to the list of actions that work on it. The constructor
 * lends the generator's script and entity handlers to the owner record, and CreateAction passes
 * that record to each new action. Loading a document replaces the generator's content and then
 * starts its model buffer, whose passes are served through ServicePassQueue.
 */
#include "Unit_Support_Holder.h"

#include "Unit_Assert.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QuadTree.h"

namespace {
constexpr const char* kModule = "Unit_Support_Holder";
constexpr std::int32_t kPartTreeDepth = 8;
}  // namespace

TSupportHolder::TSupportHolder() : TSupportHolder(TSupportGeneratorKinds::Default()) {}

TSupportHolder::TSupportHolder(const TSupportGeneratorKinds& Kinds)
    : _generator(std::make_unique<TSupportGenerator>(Kinds)) {
  _owner.ScriptHandler = _generator->GetScriptHandler();
  _owner.EntityHandler = _generator->GetEntityHandler();
}

TSupportHolder::~TSupportHolder() {
  // Actions still listed belong to their callers; they only lose their owner.
  for (TSupportAction* A : _owner.Actions) A->DetachOwner();
  _owner.Actions.clear();
  // Freed by hand because member destruction would take _owner first; this way the owner record
  // still exists while the generator goes.
  _generator.reset();
}

void TSupportHolder::SetPart(std::unique_ptr<TQGM_Mesh_Advanced> Part) {
  // The tree was filled with faces of the old mesh, so it goes before that mesh does.
  _generator->PartTree.reset();
  _generator->PartMesh = std::move(Part);
  if (_generator->PartMesh == nullptr) return;
  auto Tree = TQuadTree::CreateForMesh(kPartTreeDepth, _generator->PartMesh.get());
  for (std::int32_t f = 0; f < _generator->PartMesh->GetFaceCount(); ++f)
    Tree->AddFace(_generator->PartMesh->GetFace(f));
  _generator->PartTree = std::move(Tree);
}

void TSupportHolder::SetEnvironment(std::unique_ptr<TQGM_VirtualMesh> Environment) {
  _generator->EnvironmentMesh = std::move(Environment);
}

void TSupportHolder::Load(TStream* Stream) {
  _generator->LoadFromStream(Stream);
  StartModelBuffer(true);
}

void TSupportHolder::StartModelBuffer(bool Enable) {
  TGRIPS_ModelBuffer* Buffer = _generator->GetModelBuffer();
  LUM_ASSERT(Buffer != nullptr, kModule);
  // Set before Resume, so the thread finds the flag in place when it starts. A buffer already
  // running only gets the new flag.
  Buffer->Enabled = Enable;
  if (Buffer->Suspended()) Buffer->Resume();
}

bool TSupportHolder::ServicePassQueue() {
  TGRIPS_ModelBuffer* Buffer = _generator->GetModelBuffer();
  return Buffer != nullptr && Buffer->ServicePassQueue();
}

std::unique_ptr<TSupportAction> TSupportHolder::CreateAction(std::int32_t ActionId) {
  const TSupportActionClassEntry* Entry = _generator->GetScriptHandler()->FindActionClass(ActionId);
  if (Entry == nullptr) return nullptr;
  return Entry->Create(&_owner);
}

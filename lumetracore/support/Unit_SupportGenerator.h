// TSupportGenerator: the support module of one part. Owns the entity store,
// the script handler with the registered action classes, the replay record
// and (after a document load) the model buffer; applies the built-in default
// configuration on creation; reads and writes the support XML
// ("support_datastructure"). Entities and the model buffer see it as
// ISupportContext, actions as ISupportGenerator (one object, one table).
// The part mesh, part tree and environment mesh are set by a holder and
// freed with the generator; the 3MF path leaves them null.
// SupportRebaseDocument is the re-basing the 3MF writer applies to the
// support XML a client attached to a mesh.
// Errors: XML and store-loader errors propagate (the generator stays valid
// for destruction); a null stream or a busy generator are assertions naming
// Unit_SupportGenerator.
// Threads: every operation on the caller's thread; the model buffer's own
// thread is stopped before the store is freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Stream.h"
#include "Unit_Support_Entity.h"
#include "Unit_Support_ScriptHandler.h"

class TActionReplayHandler;
class TGRIPS_ModelBuffer;
class TLocalization;
class TQGM_Mesh_Advanced;
class TQGM_VirtualMesh;
class TValueSet;
class TValueSetHandler;

// The operations entities and the model buffer use.
class ISupportContext {
 public:
  virtual ~ISupportContext() = default;
  virtual TQGM_Mesh_Advanced* GetPart() = 0;
  virtual TQGM_VirtualMesh* GetEnvironment() = 0;
  virtual TLocalization* GetPartTree() = 0;
  // Builds the entity's mesh now when it is dirty; true when rebuilt.
  virtual bool UpdateEntityMesh(TEntity* Entity) = 0;
  virtual void AnchorCreated(TAnchor* Anchor) = 0;
  virtual void Reserved5(TObject* Object) = 0;
  virtual void RemoveAnchor(TAnchor* Anchor, bool Flag) = 0;
  virtual void RemoveEntity(TEntity* Entity) = 0;
  virtual void Reserved8() = 0;
  virtual bool IsBusy() = 0;
  virtual TValueSet* GetDensityMap() = 0;
  virtual void Reserved11() = 0;
  virtual void GetPartOutbox(TOutbox& Outbox) = 0;
};

// The operations the actions use besides the context's.
class ISupportGenerator : public ISupportContext {
 public:
  virtual TEntityHandler* GetEntityHandler() = 0;
  virtual TGRIPS_ModelBuffer* GetModelBuffer() = 0;
  virtual TActionReplayHandler* GetReplayHandler() = 0;
  virtual TValueSetHandler* GetValueSetHandler() = 0;
};

// What a generator registers on creation, in order. The defaults hold every
// kind and action built so far; tests may add stand-ins.
struct TSupportGeneratorKinds {
  std::vector<TEntityFactoryClassEntry> EntityFactories;
  std::vector<TSupportActionClassEntry> ActionClasses;
  static TSupportGeneratorKinds Default();
};

class TSupportGenerator final : public ISupportGenerator {
 public:
  TSupportGenerator();
  explicit TSupportGenerator(const TSupportGeneratorKinds& Kinds);
  ~TSupportGenerator() override;
  TSupportGenerator(const TSupportGenerator&) = delete;
  TSupportGenerator& operator=(const TSupportGenerator&) = delete;

  // Reads the rest of the stream as one support XML document; replaces the
  // model buffer.
  void LoadFromStream(TStream* Stream);
  // Appends the document at the stream's position.
  void SaveToStream(TStream* Stream) const;
  void RestartModelBuffer();

  TQGM_Mesh_Advanced* GetPart() override { return PartMesh.get(); }
  TQGM_VirtualMesh* GetEnvironment() override { return EnvironmentMesh.get(); }
  TLocalization* GetPartTree() override { return PartTree.get(); }
  bool UpdateEntityMesh(TEntity* Entity) override;
  void AnchorCreated(TAnchor*) override {}
  void Reserved5(TObject*) override {}
  void RemoveAnchor(TAnchor* Anchor, bool Flag) override;
  void RemoveEntity(TEntity* Entity) override;
  void Reserved8() override {}
  bool IsBusy() override { return false; }
  TValueSet* GetDensityMap() override { return nullptr; }
  void Reserved11() override {}
  void GetPartOutbox(TOutbox& Outbox) override;
  TEntityHandler* GetEntityHandler() override { return EntityHandler.get(); }
  TGRIPS_ModelBuffer* GetModelBuffer() override { return ModelBuffer.get(); }
  TActionReplayHandler* GetReplayHandler() override { return ReplayHandler.get(); }
  TValueSetHandler* GetValueSetHandler() override { return ValueSetHandler.get(); }

  TSupportScriptHandler* GetScriptHandler() const { return ScriptHandler.get(); }

  // Fields in destruction order reversed: the model buffer goes first.
  std::unique_ptr<TQGM_Mesh_Advanced> PartMesh;
  std::unique_ptr<TLocalization> PartTree;
  std::unique_ptr<TQGM_VirtualMesh> EnvironmentMesh;
  std::unique_ptr<TActionReplayHandler> ReplayHandler;
  std::unique_ptr<TEntityHandler> EntityHandler;
  std::unique_ptr<TSupportScriptHandler> ScriptHandler;
  std::unique_ptr<TGRIPS_ModelBuffer> ModelBuffer;
  std::unique_ptr<TValueSetHandler> ValueSetHandler;
};

// Re-bases a support XML document: loads it into a fresh generator, moves it
// by Placement x inverse(stored matrix) (Placement null: identity, so the
// positions return to the part's own coordinates), stores the identity
// matrix and returns the re-emitted document. Raises EGeneralException with
// a clear text for a document that is no XML or whose stored matrix cannot
// be inverted; nothing is returned then.
std::string SupportRebaseDocument(const std::string& Document, const TMMatrix* Placement);
// The same for the support stream a mesh carries (support information, kind
// 4); false, and Document untouched, when the mesh carries none. The stream
// is read from its start.
bool SupportRebaseMeshDocument(TQGM_VirtualMesh* Mesh, const TMMatrix* Placement, std::string& Document);

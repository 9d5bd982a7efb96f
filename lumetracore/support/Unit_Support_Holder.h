// TSupportHolder: keeps the support generator of one part inside the
// library: hands it the part mesh (and a face quadtree over it) and an
// optional environment mesh, loads a support document, starts and enables
// the model buffer and services its pass queue on the holder's thread. It
// also owns the list of actions made from the registered action classes.
// Threads: one holder per thread; ServicePassQueue must be called while the
// model buffer runs passes (a pass waits for it, or for the holder's end).
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Stream.h"
#include "Unit_SupportGenerator.h"

class TQGM_Mesh_Advanced;
class TQGM_VirtualMesh;

class TSupportHolder {
 public:
  TSupportHolder();
  explicit TSupportHolder(const TSupportGeneratorKinds& Kinds);
  ~TSupportHolder();
  TSupportHolder(const TSupportHolder&) = delete;
  TSupportHolder& operator=(const TSupportHolder&) = delete;

  // Takes the part and builds its face tree (the previous ones are freed).
  void SetPart(std::unique_ptr<TQGM_Mesh_Advanced> Part);
  void SetEnvironment(std::unique_ptr<TQGM_VirtualMesh> Environment);
  // Loads a support document and starts the new model buffer, enabled.
  void Load(TStream* Stream);
  // Starts the current model buffer's thread; Enable sets its Enabled flag.
  void StartModelBuffer(bool Enable);
  // Runs pending pass start/end calls; true when one ran.
  bool ServicePassQueue();
  // A new action of the registered class (null when none is registered).
  std::unique_ptr<TSupportAction> CreateAction(std::int32_t ActionId);

  TSupportGenerator& Generator() { return *_generator; }
  TSupportActionOwner& Owner() { return _owner; }

 private:
  std::unique_ptr<TSupportGenerator> _generator;
  TSupportActionOwner _owner;
};

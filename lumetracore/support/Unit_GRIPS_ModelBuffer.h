// TGRIPS_ModelBuffer: the latest support mesh of every entity, one entry per
// entity id (mesh with support information, point buffer, total face area,
// changed flag). An entry rebuilds only when its entity is dirty. Builds run
// on demand (BuildEntity, entry Build) and, once the holder has started the
// thread and set Enabled, in background passes every 50 ms while something
// is dirty. The thread (4 MiB stack) is created suspended and disabled.
// Pass start and end ("GRIPSUPPORT_CALCULATING" / " " to the status
// callback) are handed to the holder's thread through a queue it services
// (ServicePassQueue); the pass waits until they ran or the buffer stops.
// Errors: a throwing CreateMesh leaves the entity dirty and the entry idle;
// a direct caller gets the exception, the background pass logs it and goes
// on. Misuse (null entity or context, foreign entity id) fails assertions
// naming Unit_GRIPS_ModelBuffer.
// Threads: the entry list has its own lock; each entry's lock serialises its
// builds; a background pass holds the store's StoreLock while it reads and
// builds, so removals through the generator wait for it. The destructor
// stops the thread and waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_GenericRecordBuffer.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_Thread.h"

class ISupportContext;
class TEntity;
class TEntityHandler;

class TGRIPS_ModelBufferEntry {
 public:
  explicit TGRIPS_ModelBufferEntry(std::int32_t EntityId) : EntityId(EntityId) {}

  // Rebuilds the mesh when the entity is dirty; true when it did.
  bool Build(TEntity* Entity, ISupportContext* Context, void* Parameter,
             const std::function<void(std::int32_t)>& Callback);

  std::unique_ptr<TQGM_BasicMesh> Mesh;
  std::unique_ptr<TGenericRecordBuffer> PointBuffer;
  std::int32_t EntityId;
  std::atomic<bool> Building{false};
  double Area = 0;
  std::atomic<bool> Changed{true};
  std::mutex Lock;
};

class TGRIPS_ModelBuffer : public TThread {
 public:
  using TStatusCallback = std::function<void(std::int32_t, const std::string&)>;

  TGRIPS_ModelBuffer(TEntityHandler* Store, ISupportContext* Context, TStatusCallback StatusCallback);
  ~TGRIPS_ModelBuffer() override;

  TGRIPS_ModelBufferEntry* GetOrCreateEntry(const TEntity* Entity);
  bool BuildEntity(TEntity* Entity, ISupportContext* BuildContext, void* Parameter,
                   const std::function<void(std::int32_t)>& Callback);
  void RemoveEntry(const TEntity* Entity);
  std::int32_t EntryCount();
  // Null when out of range.
  TGRIPS_ModelBufferEntry* GetEntry(std::int32_t Index);
  // Runs the queued pass start/end calls on the calling thread; true when one ran.
  bool ServicePassQueue();

  std::atomic<bool> Enabled{false};
  std::atomic<bool> Calculating{false};
  std::atomic<double> LastPass{0};

 protected:
  void Execute() override;

 private:
  void BeginCalculation();
  void EndCalculation();
  // Queues Call for the holder and waits until it ran or the buffer stops.
  void HandToHolder(std::function<void()> Call);
  void Pass();

  std::map<std::int32_t, TGRIPS_ModelBufferEntry*> _lookup;
  std::vector<std::unique_ptr<TGRIPS_ModelBufferEntry>> _entries;
  std::mutex _lock;
  TEntityHandler* _store;
  std::atomic<bool> _running{true};
  ISupportContext* _context;
  TStatusCallback _statusCallback;

  std::mutex _queueLock;
  std::condition_variable _queueSignal;
  std::deque<std::function<void()>> _queue;
  std::uint64_t _queued = 0;
  std::uint64_t _served = 0;
};

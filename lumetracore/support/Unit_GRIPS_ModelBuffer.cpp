/*
 * Keeps one support mesh per entity id and rebuilds it when the entity is marked dirty, either on
 * a caller's request or in passes on the buffer's own thread. Both routes end in the entry's
 * Build, whose lock lets one build of an entry run at a time. A pass brackets its builds with a
 * start and an end call that the holder's thread runs from a ticketed queue, so the holder has to
 * keep calling ServicePassQueue or the pass stands still. The list lock is released before a build
 * begins.
 */
#include "Unit_GRIPS_ModelBuffer.h"

#include <chrono>
#include <exception>

#include "Unit_Assert.h"
#include "Unit_CrashLogger.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_StringResources.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity.h"

namespace {
constexpr const char* kModule = "Unit_GRIPS_ModelBuffer";
constexpr std::size_t kStackSize = 4194304;

double NowAsDateTime() {
  using namespace std::chrono;
  // Days since 1899-12-30, the date-time form of the library.
  const double Seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // 25569 is the distance in days between that day and the Unix epoch; 129600 seconds after the
  // epoch give 25569 + 1.5 = 25570.5.
  return 25569.0 + Seconds / 86400.0;
}
}  // namespace

bool TGRIPS_ModelBufferEntry::Build(TEntity* Entity, ISupportContext* Context, void* Parameter,
                                    const std::function<void(std::int32_t)>& Callback) {
  LUM_ASSERT(Entity != nullptr && Entity->Id == EntityId && Context != nullptr, kModule);
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Entity->Dirty) return false;
  Mesh = std::make_unique<TQGM_BasicMesh>();
  Mesh->AddInformation(new TQGM_MeshInformation_SupportInformation(0));
  PointBuffer = std::make_unique<TGenericRecordBuffer>(12, 128);
  Entity->Building = true;
  Building = true;
  // Cleared before CreateMesh runs, so an entity marked dirty again during the build keeps the
  // mark and is rebuilt next time.
  Entity->Dirty = false;
  try {
    Entity->CreateMesh(Mesh.get(), PointBuffer.get(), Context, Parameter, Callback);
  } catch (...) {
    // The entity must be built again; a half-made mesh is not a result.
    Entity->Dirty = true;
    Entity->Building = false;
    Building = false;
    throw;
  }
  Mesh->GetOutbox(Entity->Outbox, nullptr);
  Entity->Building = false;
  Building = false;
  Changed = true;
  double Sum = 0;
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) Sum += QGM_GetFaceArea(Mesh->GetFace(f));
  Area = Sum;
  return true;
}

TGRIPS_ModelBuffer::TGRIPS_ModelBuffer(TEntityHandler* Store, ISupportContext* Context,
                                       TStatusCallback StatusCallback)
    : TThread(true, kStackSize), _store(Store), _context(Context), _statusCallback(std::move(StatusCallback)) {
  LUM_ASSERT(Store != nullptr, kModule);
}

TGRIPS_ModelBuffer::~TGRIPS_ModelBuffer() {
  // The flag falls first and the notify happens under the queue lock: a thread in HandToHolder or
  // Execute has then either seen the flag or is already waiting, so it cannot miss the wake-up.
  _running = false;
  {
    std::lock_guard<std::mutex> Guard(_queueLock);
    _queueSignal.notify_all();
  }
  StopAndWait();
}

// The returned pointer stays valid while the list grows, since entries live on the heap; it ends
// with RemoveEntry for the same id.
TGRIPS_ModelBufferEntry* TGRIPS_ModelBuffer::GetOrCreateEntry(const TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  std::lock_guard<std::mutex> Guard(_lock);
  const auto It = _lookup.find(Entity->Id);
  if (It != _lookup.end()) return It->second;
  _entries.push_back(std::make_unique<TGRIPS_ModelBufferEntry>(Entity->Id));
  _lookup[Entity->Id] = _entries.back().get();
  return _entries.back().get();
}

bool TGRIPS_ModelBuffer::BuildEntity(TEntity* Entity, ISupportContext* BuildContext, void* Parameter,
                                     const std::function<void(std::int32_t)>& Callback) {
  LUM_ASSERT(Entity != nullptr, kModule);
  return GetOrCreateEntry(Entity)->Build(Entity, BuildContext, Parameter, Callback);
}

// Unlinks the entry under the list lock but waits for its build after releasing that lock, so
// other entries stay reachable meanwhile. An unknown id is ignored.
void TGRIPS_ModelBuffer::RemoveEntry(const TEntity* Entity) {
  LUM_ASSERT(Entity != nullptr, kModule);
  std::unique_ptr<TGRIPS_ModelBufferEntry> Gone;
  {
    std::lock_guard<std::mutex> Guard(_lock);
    const auto It = _lookup.find(Entity->Id);
    if (It == _lookup.end()) return;
    TGRIPS_ModelBufferEntry* E = It->second;
    _lookup.erase(It);
    for (auto L = _entries.begin(); L != _entries.end(); ++L)
      if (L->get() == E) {
        Gone = std::move(*L);
        _entries.erase(L);
        break;
      }
  }
  // A build of this entry still running on another thread finishes first.
  if (Gone != nullptr) std::lock_guard<std::mutex> Wait(Gone->Lock);
}

std::int32_t TGRIPS_ModelBuffer::EntryCount() {
  std::lock_guard<std::mutex> Guard(_lock);
  return static_cast<std::int32_t>(_entries.size());
}

// Indices shift down when an earlier entry is removed, so they do not identify an entity across
// calls.
TGRIPS_ModelBufferEntry* TGRIPS_ModelBuffer::GetEntry(std::int32_t Index) {
  std::lock_guard<std::mutex> Guard(_lock);
  if (Index < 0 || Index >= static_cast<std::int32_t>(_entries.size())) return nullptr;
  return _entries[static_cast<std::size_t>(Index)].get();
}

bool TGRIPS_ModelBuffer::ServicePassQueue() {
  bool Ran = false;
  for (;;) {
    std::function<void()> Call;
    {
      std::lock_guard<std::mutex> Guard(_queueLock);
      if (_queue.empty()) break;
      Call = std::move(_queue.front());
      _queue.pop_front();
    }
    // Runs without the queue lock, so a slow call does not block the queue.
    Call();
    Ran = true;
    std::lock_guard<std::mutex> Guard(_queueLock);
    // Counted after the call has returned, because HandToHolder waits for this number to reach its
    // ticket: the third call queued gets ticket 3 and is released when _served becomes 3.
    ++_served;
    _queueSignal.notify_all();
  }
  return Ran;
}

void TGRIPS_ModelBuffer::HandToHolder(std::function<void()> Call) {
  std::unique_lock<std::mutex> Guard(_queueLock);
  _queue.push_back(std::move(Call));
  const std::uint64_t Ticket = ++_queued;
  _queueSignal.wait(Guard, [&] { return _served >= Ticket || !_running; });
}

void TGRIPS_ModelBuffer::BeginCalculation() {
  Calculating = true;
  if (_statusCallback) _statusCallback(0, GetResourceText("GRIPSUPPORT_CALCULATING"));
}

void TGRIPS_ModelBuffer::EndCalculation() {
  Calculating = false;
  if (_statusCallback) _statusCallback(0, " ");
}

void TGRIPS_ModelBuffer::Pass() {
  {
    // A look first, so that an idle pass sends no status calls. The store lock is dropped before
    // HandToHolder, because the holder's thread may need it before it gets round to the queue.
    std::lock_guard<std::recursive_mutex> Store(_store->StoreLock);
    bool AnyDirty = false;
    for (std::int32_t i = 0; i < _store->EntityCount() && !AnyDirty; ++i) AnyDirty = _store->GetEntity(i)->Dirty;
    if (!AnyDirty) return;
  }
  HandToHolder([this] { BeginCalculation(); });
  LastPass = NowAsDateTime();
  {
    std::lock_guard<std::recursive_mutex> Store(_store->StoreLock);
    for (std::int32_t i = 0; i < _store->EntityCount(); ++i) {
      TEntity* E = _store->GetEntity(i);
      // Dirty entities are marked before the first build, so those still waiting their turn
      // already show as building.
      if (E->Dirty) GetOrCreateEntry(E)->Building = true;
    }
    for (std::int32_t i = 0; i < _store->EntityCount() && _running; ++i) {
      TEntity* E = _store->GetEntity(i);
      try {
        TGRIPS_ModelBufferEntry* Entry = GetOrCreateEntry(E);
        // An entity cleaned meanwhile leaves the mark of step one behind.
        if (!Entry->Build(E, _context, nullptr, nullptr)) Entry->Building = false;
      } catch (const std::exception& Error) {
        // A failed CreateMesh has left Dirty set, so the entity gets another try in the next pass.
        TCrashLogger::Log(std::string("support mesh build failed: ") + Error.what(), 0, true, 2);
      } catch (...) {
        TCrashLogger::Log("support mesh build failed", 0, true, 2);
      }
    }
  }
  HandToHolder([this] { EndCalculation(); });
}

void TGRIPS_ModelBuffer::Execute() {
  while (_running && !Terminated()) {
    if (Enabled && _context != nullptr) Pass();
    std::unique_lock<std::mutex> Guard(_queueLock);
    // The destructor ends this pause early. Notifies from ServicePassQueue use the same signal but
    // leave the predicate false.
    _queueSignal.wait_for(Guard, std::chrono::milliseconds(50), [this] { return !_running; });
  }
}

/*
 * Hands out lazily created service objects through a handler held in a process-wide atomic slot. A
 * request loads that handler, maps the factory's id to an instance slot and takes the mutex if
 * that slot is still empty. The handler owns the objects it stores and deletes them in its
 * destructor.
 */
#include "Unit_SingletonHandler.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {
constexpr const char* kModule = "Unit_SingletonHandler";

// The process-wide handler; cleared (and freed) when the library unloads.
struct THandlerSlot {
  std::atomic<TSingletonHandler*> Handler{nullptr};
  ~THandlerSlot() { delete Handler.exchange(nullptr, std::memory_order_acq_rel); }
} gHandler;
}  // namespace

TSingletonHandler::TSingletonHandler() {
  for (auto& slot : _instances) slot.store(nullptr, std::memory_order_relaxed);
}

TSingletonHandler::~TSingletonHandler() {
  for (auto& slot : _instances) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

TObject* TSingletonHandler::GetInstance(const TSingletonFactory* factory) {
  LUM_ASSERT(factory != nullptr, kModule);
  TSingletonHandler* handler = gHandler.Handler.load(std::memory_order_acquire);
  if (!handler) throw EGeneralException("singleton handler has not been initialized");
  return handler->InstanceFor(*factory);
}

TObject* TSingletonHandler::InstanceFor(const TSingletonFactory& factory) {
  const std::int32_t id = factory.GetID();
  LUM_ASSERT(id >= 1 && id < 32, kModule);
  if (TObject* existing = _instances[id].load(std::memory_order_acquire)) return existing;
  std::lock_guard<std::mutex> guard(_lock);
  // Another thread may have filled the slot between the first look and taking the lock.
  TObject* existing = _instances[id].load(std::memory_order_acquire);
  if (!existing) {
    existing = factory.CreateInstance();
    // Release pairs with the acquire loads, so a lock-free reader that sees the pointer also sees
    // the finished object.
    _instances[id].store(existing, std::memory_order_release);
  }
  return existing;
}

std::unique_ptr<TSingletonHandler> InstallSingletonHandler(std::unique_ptr<TSingletonHandler> handler) {
  return std::unique_ptr<TSingletonHandler>(
      gHandler.Handler.exchange(handler.release(), std::memory_order_acq_rel));
}

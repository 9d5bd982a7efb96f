// TSingletonHandler: at most one shared service object per factory id (1..31),
// created on first request. The process-wide handler reference starts empty
// and the library never fills it, so GetInstance raises "singleton handler has
// not been initialized" until a handler is installed (InstallSingletonHandler).
// Thread safety: filled slots are read lock-free (acquire); creation runs
// under the lock with a second look, so each object is created once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Unit_Object.h"

class TSingletonFactory {
 public:
  virtual ~TSingletonFactory() = default;
  virtual std::int32_t GetID() const = 0;
  virtual TObject* CreateInstance() const = 0;
};

class TSingletonHandler {
 public:
  TSingletonHandler();
  TSingletonHandler(const TSingletonHandler&) = delete;
  TSingletonHandler& operator=(const TSingletonHandler&) = delete;
  ~TSingletonHandler();

  // The service object of Factory, created on first request. Raises
  // "singleton handler has not been initialized" without a process-wide handler.
  static TObject* GetInstance(const TSingletonFactory* factory);

  TObject* InstanceFor(const TSingletonFactory& factory);

 private:
  std::atomic<TObject*> _instances[33];
  std::mutex _lock;
};

// Installs (or, with null, clears and frees) the process-wide handler; the
// library itself never calls it. Returns the previous handler to the caller.
std::unique_ptr<TSingletonHandler> InstallSingletonHandler(std::unique_ptr<TSingletonHandler> handler);

/*
 * Keeps the process-wide map of live instances behind every handle check. Construction enters an
 * instance, destruction removes it, and a lookup compares the address without reading what lies
 * behind it. The lock covers the map only, so a found pointer stays good just as long as nobody
 * releases that instance.
 */
#include "lumetracore_impl_base.h"

#include <mutex>
#include <unordered_map>

namespace {

struct TLiveInstances {
  std::mutex Lock;
  std::unordered_map<void*, TLumetraCoreBase*> Instances;
};

// Never freed: instances released during process exit still find it.
TLiveInstances& Live() {
  static auto* live = new TLiveInstances();
  return *live;
}

}  // namespace

TLumetraCoreBase::TLumetraCoreBase(std::shared_ptr<TQCContext> context) : Context(std::move(context)) {
  TLiveInstances& live = Live();
  std::lock_guard<std::mutex> guard(live.Lock);
  // The key is the address of the base part, the same value HandOut returns.
  live.Instances.emplace(Handle(), this);
}

TLumetraCoreBase::~TLumetraCoreBase() {
  TLiveInstances& live = Live();
  std::lock_guard<std::mutex> guard(live.Lock);
  live.Instances.erase(Handle());
}

bool TLumetraCoreBase::GetLastErrorMessage(std::string& message) const {
  message = _lastError.value_or(std::string());
  return _lastError.has_value();
}

TLumetraCoreBase* FindLiveInstance(void* handle) noexcept {
  if (handle == nullptr) return nullptr;
  TLiveInstances& live = Live();
  std::lock_guard<std::mutex> guard(live.Lock);
  const auto it = live.Instances.find(handle);
  return it == live.Instances.end() ? nullptr : it->second;
}

void RegisterOnLiveInstance(void* handle, const char* text) noexcept {
  TLumetraCoreBase* instance = FindLiveInstance(handle);
  if (instance == nullptr) return;
  try {
    // The std::string is built from text inside the try, so a failed allocation is caught too.
    instance->RegisterErrorMessage(text);
  } catch (...) {
    // Out of memory while keeping the text: the code still reaches the caller.
  }
}

// TLumetraCoreBase: the base of every instance handed out by the C interface.
//
// An instance keeps the last error text of its failed calls (only the latest
// is read, so only the latest is kept) and shares the library context of the
// context it was made from: the TQCContext lives until the context and all
// its instances are released, in any order.
// Handles: a handle is the address of the instance's TLumetraCoreBase. Every
// instance is entered in a process-wide registry of live instances from its
// construction to its destruction; a handle is looked up there before it is
// used, so released, stale or foreign values are refused (4) without being
// read. The kind of a live instance is its kind interface (dynamic_cast).
// RequireInstance<K> (the export's own instance): null 3, not a live K 4.
// RequireHandle<K> (a handle argument of another kind): not a live K 4.
// Thread safety: the registry is guarded by a lock; an instance itself is
// used by one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Unit_QCContext.h"
#include "lumetracore_exception.h"

class ILumetraCoreBase {
 public:
  // True and the last text when a failure was registered; false and "" otherwise.
  virtual bool GetLastErrorMessage(std::string& message) const = 0;
  virtual void ClearErrorMessages() = 0;
  virtual void RegisterErrorMessage(const std::string& message) = 0;

 protected:
  virtual ~ILumetraCoreBase() = default;
};

class TLumetraCoreBase : public virtual ILumetraCoreBase {
 public:
  explicit TLumetraCoreBase(std::shared_ptr<TQCContext> context);
  ~TLumetraCoreBase() override;
  TLumetraCoreBase(const TLumetraCoreBase&) = delete;
  TLumetraCoreBase& operator=(const TLumetraCoreBase&) = delete;

  bool GetLastErrorMessage(std::string& message) const override;
  void ClearErrorMessages() override { _lastError.reset(); }
  void RegisterErrorMessage(const std::string& message) override { _lastError = message; }

  void* Handle() { return static_cast<void*>(this); }

  const std::shared_ptr<TQCContext> Context;
  // Cleared by owners that free the instance themselves (a scene's items).
  bool FreeOnRelease = true;

 private:
  std::optional<std::string> _lastError;
};

// The live instance behind Handle, or null.
TLumetraCoreBase* FindLiveInstance(void* handle) noexcept;

template <class Kind>
Kind& RequireHandle(void* handle) {
  TLumetraCoreBase* instance = FindLiveInstance(handle);
  Kind* kind = instance != nullptr ? dynamic_cast<Kind*>(instance) : nullptr;
  if (kind == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDCAST);
  return *kind;
}

template <class Kind>
Kind& RequireInstance(void* handle) {
  if (handle == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  return RequireHandle<Kind>(handle);
}

// Hands a new instance to the client.
inline void* HandOut(std::unique_ptr<TLumetraCoreBase> instance) { return instance.release()->Handle(); }

// Kind interfaces of the families that are not built yet: each family adds
// its operations to its interface when it lands.
class ILumetraCoreMesh : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshImporter : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshExporter : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshExporter3MF : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshAnalyser : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshManipulator : public virtual ILumetraCoreBase {};
class ILumetraCoreMeshRepairer : public virtual ILumetraCoreBase {};
class ILumetraCorePartOrientator : public virtual ILumetraCoreBase {};
class ILumetraCoreOutboxMinimizer : public virtual ILumetraCoreBase {};
class ILumetraCoreScene : public virtual ILumetraCoreBase {};
class ILumetraCoreSceneItem : public virtual ILumetraCoreBase {};
class ILumetraCoreMCPacker : public virtual ILumetraCoreBase {};
class ILumetraCoreOutboxPacker : public virtual ILumetraCoreBase {};
class ILumetraCoreScanline2dPacker : public virtual ILumetraCoreBase {};
class ILumetraCoreScanline3dPacker : public virtual ILumetraCoreBase {};
class ILumetraCoreSliceOperator : public virtual ILumetraCoreBase {};
class ILumetraCoreSliceImporter : public virtual ILumetraCoreBase {};
class ILumetraCoreSliceExporter : public virtual ILumetraCoreBase {};
class ILumetraCoreSliceObject : public virtual ILumetraCoreBase {};
class ILumetraCoreSliceLayer : public virtual ILumetraCoreBase {};

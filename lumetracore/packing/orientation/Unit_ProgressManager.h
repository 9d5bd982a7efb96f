// TProgressManager: a tree of progress reporters for the stages of one
// orientation search. Each stage owns a manager; the stages' managers hang
// below the orienter's. A progress handler and a cancel query set at any
// node pass down to every node below it; a node that leaves the tree (or
// whose parent goes) forgets both.
// The handler is borrowed unless given with SetOwnedHandler. Without a
// handler BeginRange, EndRange and SetProgress do nothing; without a cancel
// query IsCancelled answers false.
// A manager does not own its children; destroying either side detaches.
// Threads: one thread at a time (the caller's); workers never use a manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Progress.h"

class TProgressManager {
 public:
  TProgressManager() = default;
  ~TProgressManager();
  TProgressManager(const TProgressManager&) = delete;
  TProgressManager& operator=(const TProgressManager&) = delete;

  // Forgets (or frees) the old handler; Handler is not owned.
  void SetHandler(TProgressHandler* Handler);
  // As SetHandler, but this manager frees Handler.
  void SetOwnedHandler(std::unique_ptr<TProgressHandler> Handler);
  void ClearHandler();
  void SetCancelCallback(TCancelQuery Callback);
  TProgressHandler* GetHandler() const { return _handler; }
  const TCancelQuery& GetCancelCallback() const { return _cancel; }

  // Child takes this manager's handler and cancel query; a child that has a
  // parent leaves it first.
  void AddChild(TProgressManager* Child);
  // Child forgets its handler and cancel query and leaves this manager.
  void RemoveChild(TProgressManager* Child);
  std::int32_t GetChildCount() const { return static_cast<std::int32_t>(_children.size()); }
  // Null outside 0..GetChildCount()-1.
  TProgressManager* GetChild(std::int32_t Index) const;
  TProgressManager* GetParent() const { return _parent; }

  // A nested range of the handler ending at EndPercent of the current one.
  void BeginRange(float EndPercent);
  void EndRange();
  // Percent in 0..100; an empty Text keeps the handler's text.
  void SetProgress(std::int32_t Percent, const std::string& Text);
  // SetProgress(I * 100 div N) in 64 bits; nothing for N <= 0.
  void SetProgressFraction(std::int64_t I, std::int64_t N);
  bool IsCancelled() const;

 private:
  // Takes Handler (borrowed) and Callback and hands them further down.
  void Receive(TProgressHandler* Handler, const TCancelQuery& Callback);
  void PassDown();

  TProgressHandler* _handler = nullptr;
  std::unique_ptr<TProgressHandler> _ownedHandler;
  TCancelQuery _cancel;
  TProgressManager* _parent = nullptr;
  std::vector<TProgressManager*> _children;
};

// Opens a range of Manager ending at EndPercent and closes it at scope end
// (also when an exception passes).
class TProgressRange {
 public:
  TProgressRange(TProgressManager& Manager, float EndPercent) : _manager(Manager) { _manager.BeginRange(EndPercent); }
  ~TProgressRange() { _manager.EndRange(); }
  TProgressRange(const TProgressRange&) = delete;
  TProgressRange& operator=(const TProgressRange&) = delete;

 private:
  TProgressManager& _manager;
};

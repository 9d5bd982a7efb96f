/*
 * Passes one progress handler and one cancel query down a tree of managers. Each node keeps its
 * own copy of both, so reporting needs no walk to the root, and every change at a node is pushed
 * to its descendants through PassDown and Receive. Parent and child hold plain pointers to each
 * other, which AddChild, RemoveChild and the destructor keep in step.
 */
#include "Unit_ProgressManager.h"

#include <algorithm>
#include <utility>

TProgressManager::~TProgressManager() {
  // Leaving the parent first removes the pointer it holds to this object; the children are then
  // detached so that none keeps a dead parent.
  if (_parent != nullptr) _parent->RemoveChild(this);
  while (!_children.empty()) RemoveChild(_children.back());
  ClearHandler();
}

void TProgressManager::SetHandler(TProgressHandler* Handler) {
  _ownedHandler.reset();
  _handler = Handler;
  PassDown();
}

void TProgressManager::SetOwnedHandler(std::unique_ptr<TProgressHandler> Handler) {
  _ownedHandler = std::move(Handler);
  _handler = _ownedHandler.get();
  PassDown();
}

void TProgressManager::ClearHandler() {
  // The children let go of the handler before it is freed.
  _handler = nullptr;
  PassDown();
  _ownedHandler.reset();
}

void TProgressManager::SetCancelCallback(TCancelQuery Callback) {
  _cancel = std::move(Callback);
  PassDown();
}

void TProgressManager::Receive(TProgressHandler* Handler, const TCancelQuery& Callback) {
  _handler = Handler;
  _cancel = Callback;
  PassDown();
  // Freed only after PassDown, when the descendants no longer hold this handler.
  _ownedHandler.reset();
}

void TProgressManager::PassDown() {
  for (TProgressManager* child : _children) child->Receive(_handler, _cancel);
}

void TProgressManager::AddChild(TProgressManager* Child) {
  // Adding a child again to the same parent changes nothing, so it is never listed twice.
  if (Child == nullptr || Child == this || Child->_parent == this) return;
  // Must come before Receive, because leaving the old parent clears the child's handler and query.
  if (Child->_parent != nullptr) Child->_parent->RemoveChild(Child);
  Child->_parent = this;
  Child->Receive(_handler, _cancel);
  _children.push_back(Child);
}

void TProgressManager::RemoveChild(TProgressManager* Child) {
  const auto it = std::find(_children.begin(), _children.end(), Child);
  if (it == _children.end()) return;
  _children.erase(it);
  Child->Receive(nullptr, nullptr);
  Child->_parent = nullptr;
}

TProgressManager* TProgressManager::GetChild(std::int32_t Index) const {
  if (Index < 0 || Index >= GetChildCount()) return nullptr;
  return _children[static_cast<std::size_t>(Index)];
}

void TProgressManager::BeginRange(float EndPercent) {
  if (_handler != nullptr) _handler->PushInterval(EndPercent);
}

void TProgressManager::EndRange() {
  if (_handler != nullptr) _handler->PopInterval();
}

void TProgressManager::SetProgress(std::int32_t Percent, const std::string& Text) {
  if (_handler != nullptr) _handler->SetProgressChecked(Percent, Text);
}

void TProgressManager::SetProgressFraction(std::int64_t I, std::int64_t N) {
  if (N <= 0) return;
  // Multiplied before dividing to keep the fraction: 1 of 3 gives 33.
  SetProgress(static_cast<std::int32_t>(std::clamp<std::int64_t>(I * 100 / N, 0, 100)), "");
}

bool TProgressManager::IsCancelled() const { return _cancel ? _cancel() : false; }

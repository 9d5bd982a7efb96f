/*
 * Keeps the handles of one library context and its path sets so that they can be released
 * together. The constructor makes the context, CreatePathSet and Adopt enter sets in _sets, and
 * both Release and the destructor hand back whatever is still held.
 */
#include "Unit_PolygonToolsSession.h"

#include <algorithm>

#include "Unit_Assert.h"

bool PolygonToolsAvailable(const TQlo2dPolygonToolsLibrary* library) {
  return library != nullptr && library->InitState != 0 && library->zir_create_context != nullptr;
}

TPolygonToolsSession::TPolygonToolsSession(TQlo2dPolygonToolsLibrary* library) : Library(library) {
  LUM_ASSERT(library != nullptr, "Unit_PolygonToolsSession");
  if (!PolygonToolsAvailable(library)) throw EGeneralException("polygon tools library not available");
  void* context = nullptr;
  TQlo2dPolygonToolsLibrary::CheckResult(Entry<zir_create_context_t>(library->zir_create_context)(&context));
  _context = context;
}

TPolygonToolsSession::~TPolygonToolsSession() {
  const auto release = Entry<zir_release_t>(Library->zir_release);
  for (void* set : _sets) release(set);
  if (_context != nullptr) release(_context);
}

void* TPolygonToolsSession::CreatePathSet() {
  void* set = nullptr;
  _sets.reserve(_sets.size() + 1);  // no allocation failure once the set exists
  TQlo2dPolygonToolsLibrary::CheckResult(Entry<zir_create_pathset_t>(Library->zir_create_pathset)(_context, &set));
  _sets.push_back(set);
  return set;
}

void TPolygonToolsSession::Adopt(void* set) {
  // A handle listed twice would be released twice, hence the search.
  if (set != nullptr && std::find(_sets.begin(), _sets.end(), set) == _sets.end()) _sets.push_back(set);
}

void TPolygonToolsSession::Release() {
  const auto release = Entry<zir_release_t>(Library->zir_release);
  std::int32_t firstFailure = 1;
  std::vector<void*> sets;
  // Emptying the member list first, and clearing _context below, leaves a second Release or the
  // destructor nothing to free again.
  sets.swap(_sets);
  for (void* set : sets) {
    const std::int32_t code = release(set);
    // Code 1 is success; the first other code is kept and raised only after the remaining handles
    // have had their release call.
    if (code != 1 && firstFailure == 1) firstFailure = code;
  }
  if (_context != nullptr) {
    const std::int32_t code = release(_context);
    _context = nullptr;
    if (code != 1 && firstFailure == 1) firstFailure = code;
  }
  TQlo2dPolygonToolsLibrary::CheckResult(firstFailure);
}

// Result codes of the C interface and the exception wall of every export.
//
// LumetraCoreErrorText: the text of a result code ("unknown" for 0 and for
// codes outside the table; 500, 600 and 700 share 400's text).
// ELumetraCoreException: a coded failure; its message is
// "Lumetra Core functionality Error - <text> (#<code>)", its supplementary
// text (registered on the instance) is empty.
// InstanceCall (exports with an instance handle): a coded failure returns
// its code and registers its supplementary text; any library or standard
// exception (out of memory included) returns 6 with its message; anything
// else returns 6 with "Unhandled Exception". Texts go only to a live
// instance. GlobalCall (exports without an instance): the code, or 6;
// nothing is registered. No exception leaves either.
// Argument helpers raise the coded failures of the checks: CheckPointer (3),
// CheckArray (3 for a null array of non-zero size), CheckTextOut (3 when
// needed and buffer are both null), WriteTextOut (needed, then 5 when the
// buffer cannot hold text and zero), WriteArrayOut (size 0 asks; a null
// buffer with a size gives 3; a buffer smaller than the data gives 5 and
// nothing is copied).
// Thread safety: stateless; registration reaches only the given instance.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "Unit_Exceptions.h"
#include "lumetracore.h"

const char* LumetraCoreErrorText(std::int32_t code);

class ELumetraCoreException : public EGeneralException {
 public:
  explicit ELumetraCoreException(std::int32_t code);
  std::int32_t ErrorCode;
  std::string SupplementaryMessage;
};

// Keeps Text as the last error of Handle when it is a live instance; never throws.
void RegisterOnLiveInstance(void* handle, const char* text) noexcept;

LumetraCoreResult ReportCodedError(void* handle, const ELumetraCoreException& e) noexcept;
LumetraCoreResult ReportError(void* handle, const char* message) noexcept;
LumetraCoreResult ReportUnknownError(void* handle) noexcept;

template <class Body>
LumetraCoreResult InstanceCall(void* handle, Body&& body) noexcept {
  try {
    body();
    return LUMETRACORE_SUCCESS;
  } catch (const ELumetraCoreException& e) {
    return ReportCodedError(handle, e);
  } catch (const std::exception& e) {
    return ReportError(handle, e.what());
  } catch (...) {
    return ReportUnknownError(handle);
  }
}

template <class Body>
LumetraCoreResult GlobalCall(Body&& body) noexcept {
  try {
    body();
    return LUMETRACORE_SUCCESS;
  } catch (const ELumetraCoreException& e) {
    return e.ErrorCode;
  } catch (...) {
    return LUMETRACORE_ERROR_GENERICEXCEPTION;
  }
}

[[noreturn]] inline void RaiseCode(std::int32_t code) { throw ELumetraCoreException(code); }

inline void CheckPointer(const void* p) {
  if (p == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

inline void CheckArray(const void* p, std::uint64_t size) {
  if (p == nullptr && size != 0) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

inline void CheckTextOut(const std::uint32_t* needed, const char* buffer) {
  if (needed == nullptr && buffer == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

void WriteTextOut(const std::string& text, std::uint32_t bufferSize, std::uint32_t* needed, char* buffer);

template <class T>
void WriteArrayOut(const T* data, std::uint64_t count, std::uint64_t bufferSize, std::uint64_t* needed, T* buffer) {
  if (bufferSize == 0) {
    if (needed != nullptr) *needed = count;
    return;
  }
  if (buffer == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  if (bufferSize < count) RaiseCode(LUMETRACORE_ERROR_BUFFERTOOSMALL);
  if (count != 0) std::memcpy(buffer, data, count * sizeof(T));
  if (needed != nullptr) *needed = count;
}

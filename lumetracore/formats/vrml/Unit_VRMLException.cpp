/*
 * Builds the exception text from the numeric code before the base class is constructed, and keeps
 * the code for callers to query.
 */
#include "Unit_VRMLException.h"

#include <string>

#include "Unit_StringResources.h"

namespace {

std::string MessageOf(std::int32_t code) {
  if (code == kVRMLErrorMultiString) return "VRML Error: invalid character (multistring)";
  if (code == kVRMLErrorVersion1) {
    // The prefix test matches at position 0 only; a text with the marks further in is used as it
    // stands.
    std::string text = GetResourceText("LUMETRA_VRMLERROR_VERSION1");
    // The table holds no text for the key: say it in plain words.
    if (text.rfind("%%%%", 0) == 0) text = "VRML 1.0 files are not supported; save the model as VRML 2.0";
    return text;
  }
  return "VRML import error";
}

}  // namespace

EVRMLException::EVRMLException(std::int32_t ErrorCode) : EGeneralException(MessageOf(ErrorCode)), _errorCode(ErrorCode) {}

// Detail is appended for every code, so code 3 with "x" gives "VRML import error: x".
EVRMLException::EVRMLException(std::int32_t ErrorCode, const std::string& Detail)
    : EGeneralException(MessageOf(ErrorCode) + ": " + Detail), _errorCode(ErrorCode) {}

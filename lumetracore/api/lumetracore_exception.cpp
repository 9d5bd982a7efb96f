/*
 * Turns result codes into text and caught failures into result codes, and copies text into client
 * buffers. An exception takes its text from the table when it is built. The Report functions serve
 * the catch clauses of InstanceCall: they put a text on the live instance and then give back the
 * code. WriteTextOut itself raises coded failures, so it has to run inside such a call.
 */
#include "lumetracore_exception.h"

namespace {

struct TCodeText {
  std::int32_t Code;
  const char* Text;
};

// The table is scanned from the top and the first match wins, so a code entered twice would show
// only its first text.
constexpr TCodeText kCodeTexts[] = {
    {1, "binary incompatible dll version"},
    {2, "functionality not implemented"},
    {3, "an invalid parameter was passed"},
    {4, "a type cast failed"},
    {5, "a provided buffer is too small"},
    {6, "a generic exception occurred"},
    {7, "the library could not be loaded"},
    {8, "a required exported symbol could not be found in the library"},
    {9, "no result is available"},
    {10, "a calculation has been aborted"},
    {11, "The array of triangles is not valid. The length is not a multiple of nine. "},
    {12, "The MeshDX handle is not valid.  "},
    {13, "General numerical error, can be division by zero. "},
    {200, "No mesh orientations available"},
    {300, "Duplicate identifier for mesh in scene"},
    {301, "Mesh cannot be removed. It used by an scene item."},
    {302, "Mesh Identifier not valid."},
    {303, "Item has been removed."},
    {304, "Item id not valid."},
    {305, "Mesh not found for item."},
    {306, "Internal error."},
    {400, "Not all items are packed."},
    {401, "Some are not packed."},
    {402, "No item can be packed."},
    {403, "Empty scene."},
    {404, "Packing not possible."},
    {405, "General error."},
    {500, "Not all items are packed."},
    {600, "Not all items are packed."},
    {700, "Not all items are packed."},
};

// Code 4, for example, gives "Lumetra Core functionality Error - a type cast failed (#4)".
std::string FormatMessage(std::int32_t code) {
  return std::string("Lumetra Core functionality Error - ") + LumetraCoreErrorText(code) + " (#" +
         std::to_string(code) + ")";
}

}  // namespace

const char* LumetraCoreErrorText(std::int32_t code) {
  for (const TCodeText& c : kCodeTexts)
    if (c.Code == code) return c.Text;
  return "unknown";
}

ELumetraCoreException::ELumetraCoreException(std::int32_t code) : EGeneralException(FormatMessage(code)), ErrorCode(code) {}

LumetraCoreResult ReportCodedError(void* handle, const ELumetraCoreException& e) noexcept {
  // The constructor leaves SupplementaryMessage empty; unless the raiser fills it, the instance
  // then reports an error with an empty text.
  RegisterOnLiveInstance(handle, e.SupplementaryMessage.c_str());
  return e.ErrorCode;
}

LumetraCoreResult ReportError(void* handle, const char* message) noexcept {
  RegisterOnLiveInstance(handle, message);
  return LUMETRACORE_ERROR_GENERICEXCEPTION;
}

LumetraCoreResult ReportUnknownError(void* handle) noexcept {
  RegisterOnLiveInstance(handle, "Unhandled Exception");
  return LUMETRACORE_ERROR_GENERICEXCEPTION;
}

void WriteTextOut(const std::string& text, std::uint32_t bufferSize, std::uint32_t* needed, char* buffer) {
  // Refusing these sizes keeps the cast below from cutting the length short.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) RaiseCode(LUMETRACORE_ERROR_BUFFERTOOSMALL);
  const auto length = static_cast<std::uint32_t>(text.size());
  // Set before the size check, so the client learns the length even when the call fails with 5.
  // The closing zero is not counted: "948" gives 3.
  if (needed != nullptr) *needed = length;
  if (buffer == nullptr) return;
  // Equality fails too, because the zero needs its own byte: "948" is refused with a size of 3 and
  // fits with 4.
  if (length >= bufferSize) RaiseCode(LUMETRACORE_ERROR_BUFFERTOOSMALL);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

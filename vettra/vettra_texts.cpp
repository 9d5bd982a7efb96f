#include "vettra_texts.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <orb_core.h>

namespace {

HINSTANCE g_module = nullptr;

// One string per id; a text that changes gets a new string and the old one
// is kept, so that no pointer handed out ever dangles.
std::map<int, std::unique_ptr<std::wstring>>& Cache() {
  static std::map<int, std::unique_ptr<std::wstring>> cache;
  return cache;
}
std::vector<std::unique_ptr<std::wstring>>& Retired() {
  static std::vector<std::unique_ptr<std::wstring>> retired;
  return retired;
}

// The whole text of id: the buffer grows until the text fits.
bool ReadText(int id, std::wstring& text) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    const int n = LoadStringW(g_module, static_cast<unsigned>(id), buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) return false;
    if (static_cast<std::size_t>(n) + 1 < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void SetVettraModuleHandle(HINSTANCE module) { g_module = module; }

HINSTANCE VettraModuleHandle() { return g_module; }

const wchar_t* LoadResourceText(int id) {
  if (g_module == nullptr || id < 0) return nullptr;
  std::wstring text;
  if (!ReadText(id, text)) return nullptr;
  auto& slot = Cache()[id];
  if (slot && *slot == text) return slot->c_str();
  if (slot) Retired().push_back(std::move(slot));
  slot = std::make_unique<std::wstring>(std::move(text));
  return slot->c_str();
}

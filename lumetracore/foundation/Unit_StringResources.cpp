/*
 * Turns message keys into text through one shared handler, whose constructor reads the environment
 * once to choose between echoing keys and looking them up. GetText normalizes the key for the
 * lookup, while a miss returns the caller's original spelling behind the marker.
 */
#include "Unit_StringResources.h"

#include <cstdlib>
#include <cstring>

namespace {

bool EnvironmentAsksForKeys() {
  const char* v = std::getenv("QV_I18N_CODES");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string LookupKey(const std::string& key) {
  // Unsigned tests keep UTF-8 bytes from being trimmed as if they were negative; " msg_ok "
  // becomes "MSG_OK".
  std::size_t b = 0, e = key.size();
  while (b < e && static_cast<unsigned char>(key[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(key[e - 1]) <= 32) --e;
  std::string k = key.substr(b, e - b);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

}  // namespace

TStringResourceHandler::TStringResourceHandler() : _returnKeys(EnvironmentAsksForKeys()) {}

std::string TStringResourceHandler::GetText(const std::string& key) {
  std::lock_guard<std::mutex> guard(_lock);
  if (_returnKeys) return key;
  std::string text;
  if (_texts.Count > 0 && _texts.Find(LookupKey(key), text)) return text;
  return "%%%%" + key;
}

TStringResourceHandler& StringResourceHandler() {
  static TStringResourceHandler handler;
  return handler;
}

namespace {
// Created while the library loads (also when another module's start-up asks
// first), freed when it unloads.
TStringResourceHandler& gCreatedAtLoad = StringResourceHandler();
}  // namespace

std::string GetResourceText(const std::string& key) { return StringResourceHandler().GetText(key); }

// TStringResourceHandler: message key -> user-visible text.
// GetText(Key): Key unchanged when QV_I18N_CODES was exactly "1" at creation;
// otherwise the text stored under the trimmed (codes <= 32), ASCII upper-cased
// key, or "%%%%" followed by the unchanged Key. The library stores no texts,
// so lookups give the "%%%%" form.
// One process-wide handler exists from library load to unload
// (StringResourceHandler()); GetResourceText is its GetText.
// Thread safety: every lookup runs under the handler's lock.
#pragma once

#include <mutex>
#include <string>

#include "Unit_StringMapRBTree.h"

class TStringResourceHandler {
 public:
  TStringResourceHandler();
  TStringResourceHandler(const TStringResourceHandler&) = delete;
  TStringResourceHandler& operator=(const TStringResourceHandler&) = delete;

  std::string GetText(const std::string& key);
  bool ReturnKeys() const { return _returnKeys; }

 private:
  std::mutex _lock;
  TStringMapRBTree _texts;
  bool _returnKeys;
};

// The process-wide handler.
TStringResourceHandler& StringResourceHandler();
// StringResourceHandler().GetText(Key).
std::string GetResourceText(const std::string& key);

// The built-in default support configuration: one XML document (root "root")
// with "factory_settings" (per entity kind: parameter defaults, ranges and
// visibility; a kind's row marks its factory configured) and "script_config"
// (per support action: which options it offers). Every new generator applies
// it once. GetDocument parses a fresh copy each call; the caller owns it.
// Thread safety: Instance and GetDocument may be called from any thread.
#pragma once

#include <memory>

#include "Unit_XmlNode.h"

extern const char* const kSupportDefaultConfiguration;

class TSupportResourceConfiguration {
 public:
  // The process-wide provider, made on first use.
  static TSupportResourceConfiguration& Instance();
  // A new document parsed from the built-in text.
  std::unique_ptr<TXMLFile> GetDocument() const;
};

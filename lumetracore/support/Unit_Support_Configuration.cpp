/*
 * Serves the built-in settings text as XML: a single shared provider copies the text into a memory
 * stream and parses it.
 */
#include "Unit_Support_Configuration.h"

#include <cstring>

#include "Unit_FastMemoryStream.h"

TSupportResourceConfiguration& TSupportResourceConfiguration::Instance() {
  static TSupportResourceConfiguration Provider;
  return Provider;
}

std::unique_ptr<TXMLFile> TSupportResourceConfiguration::GetDocument() const {
  TFastMemoryStream Stream;
  Stream.Write(kSupportDefaultConfiguration, static_cast<std::int32_t>(std::strlen(kSupportDefaultConfiguration)));
  // Writing leaves the position at the end, so it is rewound for the parser.
  Stream.SetPosition(0);
  return TXMLFile::CreateFromStream(&Stream, 0, false);
}

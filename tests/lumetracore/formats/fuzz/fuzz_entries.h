// Fuzz entries of the mesh library's readers that have no format folder of
// their own: STL, QCM, USF, SLI and the XML document reader. Each takes one
// input and returns 0; bad input must end in the reader's own errors
// (EGeneralException and its kinds). Anything else (an assertion, another
// exception, a result that breaks the reader's promises) aborts, so that
// libFuzzer and the replay test see it. The same entries are compiled into
// the libFuzzer drivers (clang only) and into the replay test.
//
// Inputs:
// - STL: the file bytes (ASCII or binary STL), read as the importer does.
// - QCM: the UNCOMPRESSED content of a QCM file; the entry deflates it first,
//   so that mutations reach the layout instead of the zlib checksum.
// - USF, SLI: the file bytes; the entry opens the file and loads every layer.
// - XML: a document; the entry reads it, writes it and reads the text back.
#pragma once

#include <cstddef>
#include <cstdint>

int StlFuzzOne(const std::uint8_t* data, std::size_t size);
int QcmFuzzOne(const std::uint8_t* data, std::size_t size);
int UsfFuzzOne(const std::uint8_t* data, std::size_t size);
int SliFuzzOne(const std::uint8_t* data, std::size_t size);
int XmlFuzzOne(const std::uint8_t* data, std::size_t size);

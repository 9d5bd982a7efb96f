// TTempFileStream: a new file "lumetra<digits>.temp" in the temporary folder
// ($TMPDIR, else /tmp), created atomically (O_CREAT|O_EXCL, mode 0600) under
// an unpredictable name, opened for read and write, and deleted when the
// stream is freed. Thread safety: creation is safe from several threads; a
// stream is used by one thread at a time.
#pragma once

#include <string>

#include "Unit_UniCode.h"

class TTempFileStream : public TUniCodeFileStream {
 public:
  TTempFileStream();
  ~TTempFileStream() override;

  std::string TempFileName;

 private:
  explicit TTempFileStream(std::pair<std::string, int> created);
};

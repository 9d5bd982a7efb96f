// TReplacingFileStream: writes a file so that a failed write never harms the
// file it replaces. The bytes go to a new file beside the target (same
// folder, hidden name ".<target>.<random>.tmp", created exclusively, with the
// permissions of an existing target); Commit renames it over the target in
// one step. A stream freed without Commit removes its file, so the target
// keeps its old content and no temporary file stays behind.
// FileName is the target's name, so writers that derive companion names
// from their stream's file name see the final name.
// Errors: a folder that cannot take the file raises EFCreateError
// "Unable to create file \"<target>\""; a failed rename raises the same
// text. Threads: one thread at a time per stream.
#pragma once

#include <string>

#include "Unit_UniCode.h"

class TReplacingFileStream : public TUniCodeFileStream {
 public:
  explicit TReplacingFileStream(const std::string& Target);
  ~TReplacingFileStream() override;

  // Moves the written file over the target; the stream stays open.
  void Commit();
  const std::string& GetTemporaryName() const { return _temporary; }

 private:
  TReplacingFileStream(const std::string& Target, std::pair<std::string, int> Created);

  std::string _temporary;
  bool _committed = false;
};

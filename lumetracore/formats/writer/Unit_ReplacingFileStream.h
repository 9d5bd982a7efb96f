// TReplacingFileStream: writes a file so that a failed write never harms the
// file it replaces. The bytes go to a new file beside the target (same
// folder, hidden name ".<target>.<random>.tmp", created exclusively, with the
// permissions of an existing target); Commit renames it over the target in
// one step. A stream freed without Commit removes its file, so the target
// keeps its old content and no temporary file stays behind. A target that is
// a symbolic link keeps the link: the file it leads to is replaced.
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
  struct TCreated {
    std::string Temporary;
    std::string Replaced;
    int Handle;
  };
  static TCreated CreateBeside(const std::string& Given);
  TReplacingFileStream(const std::string& Target, TCreated Created);

  std::string _temporary;
  std::string _replaced;  // Target, or the file its symbolic links lead to
  bool _committed = false;
};

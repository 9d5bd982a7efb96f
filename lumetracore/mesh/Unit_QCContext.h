// TQCContext: the library side of one client context. Owns the progress
// handler whose reports go to the client's status callback and the slice
// manager of the slice files made or read through the context; holds the
// client's status and cancel callbacks (plain C function pointers, null when
// unset). Instances made from a context share it.
// Forwarding: a report of whole percent P arrives as the double of the
// single P / 100 (7 % as the double nearest the single 0.07), an empty text
// as a null message. IsCancelled hands the cancel callback a flag that starts
// at 0, so a callback that writes nothing never cancels; without a callback
// the answer is false. Neither raises.
// Thread safety: no lock; callbacks run on the thread that reports or asks.
// Setting a callback while an operation of the context runs is not allowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Object.h"
#include "Unit_Progress.h"
#include "Unit_QGS_SliceManager.h"
#include "api/lumetracore.h"

class TQCContext : public TObject {
 public:
  TQCContext();
  // Frees the progress handler, then the slice manager with its slice files.
  ~TQCContext() override;
  TQCContext(const TQCContext&) = delete;
  TQCContext& operator=(const TQCContext&) = delete;

  void SetStatusCallback(LumetraCore_StatusCallback callback) { StatusCallback = callback; }
  void SetCancelCallback(LumetraCore_CancelCallback callback) { CancelCallback = callback; }
  bool IsCancelled() const;
  // The progress handler's report method.
  void ReportProgress(std::int32_t percent, const std::string& text) const;
  // IsCancelled as the cancel query of services (valid while the context lives).
  TCancelQuery CancelQuery() const;

  LumetraCore_StatusCallback StatusCallback = nullptr;
  LumetraCore_CancelCallback CancelCallback = nullptr;
  std::unique_ptr<TProgressHandler> ProgressHandler;
  std::unique_ptr<TQGS_SliceManager> SliceManager;
};

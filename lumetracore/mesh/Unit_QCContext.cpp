/*
 * Connects the client's C callbacks to the library's progress and cancel functions through lambdas
 * that capture this context.
 */
#include "Unit_QCContext.h"

TQCContext::TQCContext()
    : ProgressHandler(std::make_unique<TProgressHandler>(
          [this](std::int32_t percent, const std::string& text) { ReportProgress(percent, text); })),
      SliceManager(std::make_unique<TQGS_SliceManager>()) {}

TQCContext::~TQCContext() {
  // Explicit, because members are destroyed in reverse order of declaration, which would free
  // SliceManager first.
  ProgressHandler.reset();
  SliceManager.reset();
}

bool TQCContext::IsCancelled() const {
  if (CancelCallback == nullptr) return false;
  std::uint8_t abort = 0;
  CancelCallback(&abort);
  return abort != 0;
}

void TQCContext::ReportProgress(std::int32_t percent, const std::string& text) const {
  if (StatusCallback == nullptr) return;
  // Divides in single precision before widening, which fixes the exact double the client receives.
  const float progress = static_cast<float>(percent) / 100.0f;
  StatusCallback(static_cast<double>(progress), text.empty() ? nullptr : text.c_str());
}

TCancelQuery TQCContext::CancelQuery() const {
  return [this] { return IsCancelled(); };
}

/*
 * Lock-guarded accessors through which a running computation publishes its progress and polls for
 * a cancel request that, once raised, nothing here lowers.
 */
#include "interrupter.h"

namespace Nomo {

void Interrupter::set_progress(double progress) {
  std::lock_guard lock(_mutex);
  _progress = progress;
}

double Interrupter::get_progress() {
  std::lock_guard lock(_mutex);
  return _progress;
}

void Interrupter::request_interrupt() {
  std::lock_guard lock(_mutex);
  _interrupt_requested = true;
}

bool Interrupter::interrupt_requested() {
  std::lock_guard lock(_mutex);
  return _interrupt_requested;
}

}  // namespace Nomo

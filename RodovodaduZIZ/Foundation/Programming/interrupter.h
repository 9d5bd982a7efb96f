// interrupter: a progress value and a cancel request shared between the
// thread that runs a long computation and the threads that watch or cancel
// it.
//
// Every operation holds the mutex only for its single read or write, so any
// thread may call any operation at any time. The request, once made, stays.
// Subclasses may override the destructor and set_progress (for example to
// forward progress to a status callback).
#pragma once

#include <mutex>

namespace Nomo {

class Interrupter {
 public:
  Interrupter() = default;
  virtual ~Interrupter() = default;
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

  virtual void set_progress(double progress);
  virtual double get_progress();
  virtual void request_interrupt();
  virtual bool interrupt_requested();

 private:
  std::mutex _mutex;
  double _progress = 0.0;
  bool _interrupt_requested = false;
};

}  // namespace Nomo

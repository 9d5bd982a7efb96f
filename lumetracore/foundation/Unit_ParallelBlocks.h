// ForBlocks: runs Work(Begin, End) on consecutive blocks of
// [0, Count) on up to one thread per processor (the calling thread among
// them, at most 64) and waits. Work must write only what belongs to its own
// block, so that the outcome does not depend on the thread count. The first
// exception raised by a block is raised again here once all threads have
// stopped (the other blocks not yet started are skipped); fewer threads run
// when no more can be started. Plain threads: meant for loops of a few
// milliseconds or more where the calculation threads of the library would
// cost more than the work.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Unit_System.h"

template <typename TWork>
void ForBlocks(std::int32_t Count, std::int32_t BlockSize, TWork&& Work) {
  const std::int32_t blocks = (Count + BlockSize - 1) / BlockSize;
  const std::int32_t threads =
      std::max(1, std::min({TSystemInformation::NumberOfProcessors(), blocks, std::int32_t{64}}));
  std::atomic<std::int32_t> next{0};
  std::exception_ptr failure;
  std::mutex lock;
  auto run = [&] {
    try {
      for (std::int32_t b = next++; b < blocks; b = next++) {
        const std::int32_t begin = b * BlockSize;
        Work(begin, std::min(Count, begin + BlockSize));
      }
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = std::current_exception();
      next = blocks;
    }
  };
  std::vector<std::thread> helpers;
  for (std::int32_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the work
    }
  }
  run();
  for (std::thread& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
}

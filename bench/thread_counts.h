// The thread counts the benchmarks run at: 1, 2, 4, 8 (those below all) and
// all, where all is what a default run uses (PIXMILL_THREADS, or every CPU
// of the affinity mask).
#pragma once

#include <algorithm>
#include <vector>

#include "failure.h"
#include "worker_pool.h"

inline unsigned all_threads() {
  try {
    return pixmill::thread_count_from_environment();
  } catch (const pixmill::Failure&) {
    return 1;
  }
}

inline std::vector<unsigned> thread_counts() {
  std::vector<unsigned> counts;
  const unsigned all = all_threads();
  for (unsigned t : {1u, 2u, 4u, 8u}) {
    if (t < all) counts.push_back(t);
  }
  counts.push_back(all);
  return counts;
}

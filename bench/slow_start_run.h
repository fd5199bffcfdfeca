#pragma once
// What the benchmarks of the slow-starting test plug-in share: their options, the plug-in's
// start time set for the helpers they start, and the busy threads held for the whole run.
#include <stdlib.h>

#include <cstddef>
#include <optional>
#include <string>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"

namespace quillmar::bench {

struct SlowStartRun {
  SlowStartRun(int argc, char** argv)
      : trials(numeric_option(argc, argv, "--trials", 5)),
        start_ms(numeric_option(argc, argv, "--start-ms", 1500)),
        busy(numeric_option(argc, argv, "--busy", 0)) {
    ::setenv("QM_TEST_PLUGIN_START_MS", std::to_string(start_ms).c_str(), 1);
    if (busy > 0) load.emplace(busy);
  }

  std::size_t trials;
  std::size_t start_ms;
  std::size_t busy;
  std::optional<BusyThreads> load;
};

}  // namespace quillmar::bench

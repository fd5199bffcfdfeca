/*
 * Runs FFTW's planner thread-safety call exactly once, even when several threads arrive together.
 */
#include "core/native_fx/fftw_planner.h"

#include <fftw3.h>

#include <mutex>

namespace quillmar::native_fx {

void make_fftw_planner_thread_safe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace quillmar::native_fx

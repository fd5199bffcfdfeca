#pragma once

namespace quillmar::native_fx {

// FFTW plans are made and destroyed through one process-wide planner that is not
// thread-safe by itself. Every floor that plans calls this first; it is cheap after the
// first call.
void make_fftw_planner_thread_safe();

}  // namespace quillmar::native_fx

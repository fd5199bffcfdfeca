#pragma once
// The outcome of a preview load, as the window receives it.
namespace quillmar::backend {

struct AudioLoadOutcome {};

}  // namespace quillmar::backend

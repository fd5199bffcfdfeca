#pragma once
// The outcomes of the inspector's reads, as the window receives them.
namespace quillmar::backend {

struct DetailMetadataOutcome {};
struct DetailArtworkOutcome {};

}  // namespace quillmar::backend

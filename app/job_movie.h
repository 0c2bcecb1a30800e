// The movie of an encode job: its tracks' sources opened through the reader plug-ins, trimmed,
// filtered and scaled to the coded picture, with their sound converted to the output's format.
#pragma once

#include <cstdint>
#include <memory>

#include "app/movie.h"

namespace quillset {

class TMPEGEncodeJob;

struct TJobMovieOptions {
    bool Multithread = true;        // pictures are prepared ahead of the encoder in a thread
    int64_t FetchBytes = 16777216;  // the memory those pictures may take; 0 or less: no read-ahead
};

// Opens every track's sources (raises the reader's error when a source's pictures cannot be
// opened) and plans the timeline.
std::unique_ptr<TMovie> BuildJobMovie(const TMPEGEncodeJob& job, const TJobMovieOptions& options);

} // namespace quillset

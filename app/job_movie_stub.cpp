// Stands in for the job's movie until the movie builder is part of the program.
#include "app/job_movie.h"

#include "stream/exceptions.h"

namespace quillset {

std::unique_ptr<TMovie> BuildJobMovie(const TMPEGEncodeJob&, const TJobMovieOptions&) {
    throw Exception("Encoding a project needs the movie builder.");
}

} // namespace quillset

// Test helpers for jobs: a job with every property away from its default, and byte strings of
// project streams.
#pragma once

#include <string>

#include "config/job/encode_job.h"

namespace quillset::testing {

// Sets every published property of object (sub-objects recursively, one new item in every
// collection) to a value other than its default, drawn from seed; unpublished state of the
// classes that have some (thumbnails, identifiers) is filled as well.
void FillEveryProperty(TPersistent& object, int seed);

// A job of two tracks with every property of the job, its configuration and its tracks set.
void MakeFullJob(TMPEGEncodeJob& job);

// The project stream of a job, as SaveToFile writes it.
std::string ProjectBytes(const TMPEGEncodeJob& job);
// The text form of a project stream.
std::string ProjectText(const std::string& projectBytes);

} // namespace quillset::testing

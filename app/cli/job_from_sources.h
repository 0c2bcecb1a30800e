// A job made on the fly from movie files named on the command line: one track per source, trims
// per track, and the video rate fitted to a medium, a size or a share of the template's medium.
//
// --trim N=START-END   track N (from 1) uses START to END of its source; START and END are time
//                      codes hh:mm:ss[.fff] or mm:ss[.fff], or frame numbers from 0 (the end
//                      frame included); START- runs to the source's end. Given once per track.
// --fit WHAT           dvd5 (DVD-R 4.7GB), dvd9 (dual layer, see kDualLayerDVDCapacity), cd650,
//                      cd700, cd800 (CD-R data discs), cd74, cd80 (Video-CD / Super Video-CD
//                      discs); a size: a number with B (or nothing), kB, MB, GB (powers of 1000) or
//                      KiB, MiB, GiB (powers of 1024), "4.3GB", "700MB", "4480MiB"; or a percentage
//                      of the template's own medium, "95%".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/job/encode_job.h"
#include "config/model/mpeg_enums.h"

namespace CLI {
class App;
}

namespace quillset {

class TMPEGConfig;

// What a dual-layer DVD-R gets: the same share of its 8,543,666,176 bytes as the DVD-R 4.7GB
// medium's capacity is of a single layer's 4,707,319,808 bytes (room for the file system and the
// menus), in whole MiB. No medium of the configuration describes this disc, so it fits as a size.
inline constexpr int64_t kDualLayerDVDCapacity = int64_t{7622} * 1048576;

enum class TFitKind : uint8_t { None, Medium, Size, Percent };

struct TFitTarget {
    TFitKind Kind = TFitKind::None;
    TMPEGConfig_TargetMediaType Media = MPEGConfig_TargetMediaType_Unknown; // Kind Medium
    int64_t Bytes = 0;                                                      // Kind Size
    double Percent = 0;                                                     // Kind Percent
    std::string Text;                                                       // as given
    bool DVDVideo = false; // the program stream is written in the DVD-Video form (--dvd-video)
};

// The --fit text; raises EUsageError naming what it takes.
TFitTarget ParseFit(const std::string& text);

// One --trim: track number (from 1) and its range text.
struct TSourceTrim {
    int Track = 0;
    std::string Range;
};
// "N=START-END"; raises EUsageError for another form (the range itself is read with the source).
TSourceTrim ParseTrim(const std::string& text);

// The options a job made from sources takes besides the template and the output name.
struct TJobSourceOptions {
    std::vector<std::string> Trims; // --trim N=START-END
    std::string Fit;                // --fit WHAT, empty: the template's rates
};

// "--trim" and "--fit" with their help.
void AddJobSourceOptions(CLI::App& command, TJobSourceOptions& options);

// Applies --trim texts to the job's tracks (the ranges are read with the sources). Raises
// EUsageError for a trim of a track that does not exist, one given twice, or a range the source
// cannot take.
void ApplyTrims(TMPEGEncodeJob& job, const std::vector<std::string>& trims);

// Makes job (a new one) the job of sources on the template configuration: one track per source as "quillset job add"
// makes them, the trims applied, and the output named outputName (its extension added when it has
// none) or, when empty, after the first source. Raises the readers' errors for a source they cannot
// open and those of ApplyTrims.
void MakeJobFromSources(TMPEGEncodeJob& job, const TMPEGConfig& templateConfig,
                        const std::vector<std::string>& sources, const TJobSourceOptions& options,
                        const std::string& outputName = {});

// Fits the job's video rate to fit (nothing for Kind None), then holds the rates inside the
// template's limits. A system stream is measured as the multiplexer writes it (FittedSize), and
// the rate is lowered until it stays within the size. Raises EUsageError when the template's rate control has no size planning, and
// when the job cannot fit: its message gives the wanted size, the lowest video rate the template
// allows and the size that comes out at it.
void ApplyFit(TMPEGEncodeJob& job, const TFitTarget& fit);

// The bytes a fit aims at (0 for Kind None) and its name for messages ("DVD-R 4.7GB (UDF)",
// "700MB", "95% of CD-R 80min (VCD/SVCD)").
int64_t FitBytes(const TMPEGEncodeJob& job, const TFitTarget& fit);
// The size the job makes as the fit counts it: a system stream with its packs as the multiplexer
// writes them, an elementary output with the overhead its medium counts (a size: the file itself).
int64_t FittedSize(const TMPEGEncodeJob& job, const TFitTarget& fit);
std::string FitName(const TMPEGEncodeJob& job, const TFitTarget& fit);

} // namespace quillset

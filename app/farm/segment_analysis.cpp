/*
 * Plans the two-pass split of a movie into segments. FindSceneChanges reads every picture once
 * through the encoder's scene detector to offer cut points. AnalyseWholeMovie runs the analysis
 * pass with a closed GOP at each cut and captures its per-batch records. BatchStarts,
 * RateSpansOfRecords and AssignSegmentBatches map those records back onto movie frames and
 * segments. SaveMultipassRecords and LoadMultipassRecords carry the records through a file of
 * fixed-size encoded blocks, and loading checks the file's hash and length against the plan before
 * decoding.
 */
#include "app/farm/segment_analysis.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "app/encode_run.h"
#include "app/farm/sha256.h"
#include "app/job_movie.h"
#include "app/job_run.h"
#include "app/settings.h"
#include "config/job/encode_job.h"
#include "config/model/mpeg_tables.h"
#include "encoder/kernels/kernel_sets.h"
#include "encoder/video/input/scene_change_detector.h"
#include "encoder/video/video_encoder.h"
#include "stream/atomic_file.h"
#include "stream/memory_stream.h"

namespace quillset {

std::vector<int64_t> BatchStarts(const TMultipassRecords& records) {
    std::vector<int64_t> starts{0};
    // Only the running total is rounded, never each length, so a start never drifts more than half
    // a frame from the exact sum; for example, lengths of 2.4 each give starts 0, 2, 5, 7.
    double sum = 0.0;
    for (const TMPEGVideoEncoder_MultipassStats& record : records) {
        sum += static_cast<double>(record.Frames);
        starts.push_back(std::llround(sum));
    }
    return starts;
}

std::vector<TRateSpan> RateSpansOfRecords(const TMultipassRecords& records) {
    const std::vector<int64_t> starts = BatchStarts(records);
    std::vector<TRateSpan> spans;
    for (size_t i = 0; i < records.size(); ++i)
        spans.push_back({starts[i], starts[i + 1] - starts[i], records[i].TargetRate});
    return spans;
}

bool AssignSegmentBatches(std::vector<TPlannedSegment>& segments, const TMultipassRecords& records,
                          int64_t movieFrames) {
    const std::vector<int64_t> starts = BatchStarts(records);
    // The batches must end exactly at the movie's last frame, and an empty record list fails too.
    // Both return before the segments are touched.
    if (records.empty() || starts.back() != movieFrames)
        return false;
    std::vector<int64_t> first;
    size_t batch = 0;
    for (const TPlannedSegment& segment : segments) {
        // The batch cursor only moves forward, so the segments are matched in order of FirstFrame,
        // and each must start exactly on a batch start. For example, starts 0, 50, 120, 200 and
        // segments at frames 0 and 120 give first batches 0 and 2.
        while (batch < records.size() && starts[batch] < segment.FirstFrame)
            ++batch;
        if (batch >= records.size() || starts[batch] != segment.FirstFrame)
            return false;
        first.push_back(static_cast<int64_t>(batch));
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        segments[i].FirstBatch = first[i];
        // A segment owns the batches up to the next segment's first batch, and the last segment
        // owns those up to the end. With the example above this gives 2 and 2 batches. Two
        // segments at one frame give a count of 0, which fails.
        segments[i].Batches = (i + 1 < segments.size() ? first[i + 1] : static_cast<int64_t>(records.size())) - first[i];
        if (segments[i].Batches < 1)
            return false;
    }
    return true;
}

std::vector<int64_t> FindSceneChanges(const TMPEGEncodeJob& job, const TApplicationSettings& settings,
                                      const std::function<void(const std::string&)>& status) {
    const TMPEGVideoEncoder_EncodeConfig config = job.MPEG.GetVideoEncodeConfig();
    const std::unique_ptr<TMovie> movie = BuildJobMovie(job, MakeJobMovieOptions(settings));
    // The pictures as the encode takes them: the coded size, field-based where it codes fields.
    TMoviePictureFormat format;
    format.FrameRate = GetFrameRateValue(config.FrameRate);
    format.Width = config.Width;
    format.Height = config.Height;
    format.FieldBased = config.StreamType == MPEGVideoEncoder_StreamType_MPEG2 || IsInterlacedCodingMode(config.VideoEncodeMode);
    format.TopFieldFirst = true;
    movie->SetPictureFormat(format);
    // The encoder lends its picture pool and colour conversion; it codes nothing.
    TLargeMemoryStream nothing;
    TMPEGVideoEncoder pool(&nothing, config);
    TKernelTable kernels;
    FillKernelTable(kernels);
    TMPEGVideoEncoder_DetectSceneChange detector(kernels);
    std::vector<int64_t> changes;
    const int64_t total = movie->FrameCount();
    int64_t done = 0, reported = 0;
    // Tracks are read one after another, each with its own read-ahead. A track with a negative
    // FrameCount is read until ReadPicture fails, and its read-ahead starts with a count of 0.
    for (int32_t t = 0; t < movie->GetTrackCount(); ++t) {
        const TMovieTrack track = movie->GetTrack(t);
        movie->SelectTrack(t);
        movie->StartReadAhead(pool, track.FirstFrame, std::max<int64_t>(track.FrameCount, 0));
        try {
            for (int64_t f = track.FirstFrame; track.FrameCount < 0 || f < track.FirstFrame + track.FrameCount; ++f) {
                TMoviePicture picture;
                if (!movie->ReadPicture(pool, f, picture))
                    break;
                const bool change = detector.IsSceneChange(*picture.Image);
                // Frame 0 is never reported. A picture the movie itself marks with ForceIPicture
                // counts as a change even when the detector does not see one.
                if (f > 0 && (change || picture.ForceIPicture))
                    changes.push_back(f);
                // Progress is reported in tenths: with 1000 frames, the status lines come at
                // frames 100, 200 and so on up to 1000, as 10 % to 100 %. An unknown total of 0
                // reports nothing.
                const int64_t tenths = total > 0 ? ++done * 10 / total : 0;
                if (status && tenths > reported)
                    status("Finding the scene changes... " + std::to_string(tenths * 10) + " %");
                reported = tenths;
            }
        } catch (...) {
            movie->StopReadAhead();
            throw;
        }
        movie->StopReadAhead();
    }
    return changes;
}

TMultipassRecords AnalyseWholeMovie(TMPEGEncodeJob& job, const TApplicationSettings& settings,
                                    const std::vector<int64_t>& cuts, const std::string& workFolder,
                                    const std::function<void(TEncodeRun&)>& prepare) {
    // The caller's job is changed in place and stays set to video only after the call.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    TEncodeRunOptions options = MakeJobRunOptions(job, settings);
    // The process id gives each planning process its own temporary name in the shared work folder.
    options.OutputName = workFolder + "/analysis.tmp" + std::to_string(::getpid());
    options.TrackOutputNames.clear();
    options.WaveFile = false;
    options.LogNextToOutput = false;
    // A closed GOP at every cut, as each segment's encode starts its first picture.
    const double frameRate = GetFrameRateValue(job.MPEG.GetVideoEncodeConfig().FrameRate);
    options.Chapters = {};
    options.Chapters.Enabled = true;
    options.Chapters.AtTrackStarts = false;
    for (const int64_t cut : cuts)
        if (cut > 0)
            options.Chapters.Times.push_back(static_cast<double>(cut) / frameRate);
    const std::unique_ptr<TMovie> movie = BuildJobMovie(job, MakeJobMovieOptions(settings));
    TEncodeRun run(job.MPEG, options);
    if (prepare)
        prepare(run);
    TMultipassRecords records;
    bool analysed = false;
    // The records are kept only when the encoder is a TMPEGVideoEncoder. If the run never reaches
    // this callback, analysed stays false and the error below is raised.
    run.OnAnalysisDone = [&](TMPEGBaseVideoEncoder& video) {
        if (auto* encoder = dynamic_cast<TMPEGVideoEncoder*>(&video))
            records = encoder->GetAnalysisStatistics();
        analysed = true;
        return false; // the final pass is the segments' work
    };
    run.Run(*movie);
    if (!analysed)
        throw ESegmentPlanError("the analysis of the whole movie was stopped");
    return records;
}

void SaveMultipassRecords(const std::string& name, const TMultipassRecords& records) {
    std::string bytes;
    // Each record is encoded into a fixed-size block and appended in batch order, and the whole
    // buffer is written in one call.
    bytes.reserve(records.size() * kMultipassStatsRecordSize);
    for (const TMPEGVideoEncoder_MultipassStats& record : records) {
        const TMultipassStatsBytes encoded = EncodeMultipassStats(record);
        bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    }
    SaveFileAtomically(name, bytes);
}

TMultipassRecords LoadMultipassRecords(const std::string& name, const std::string& sha256, int64_t count) {
    std::error_code error;
    if (!std::filesystem::exists(name, error))
        throw ESegmentPlanError("the plan's analysis statistics \"" + name + "\" are missing: make the plan again");
    // The hash is checked before the size, so a changed file of the right length is still refused.
    if (Sha256OfFile(name) != sha256)
        throw ESegmentPlanError("the plan's analysis statistics \"" + name +
                                "\" are not those the plan was made with: make the plan again");
    const auto size = static_cast<int64_t>(std::filesystem::file_size(name));
    // A file of count records holds exactly count times the record size in bytes, so a truncated
    // or padded file is refused before anything is read.
    if (size != count * kMultipassStatsRecordSize)
        throw ESegmentPlanError("the plan's analysis statistics \"" + name + "\" do not hold " + std::to_string(count) +
                                " batches");
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        throw ESegmentPlanError("the plan's analysis statistics \"" + name + "\" can not be opened");
    TMultipassRecords records;
    TMultipassStatsBytes bytes{};
    // Whole records are read until a short read. The count is checked again after the loop, since
    // a read can still fail after the size check.
    while (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size())
        records.push_back(DecodeMultipassStats(bytes));
    std::fclose(file);
    if (static_cast<int64_t>(records.size()) != count)
        throw ESegmentPlanError("the plan's analysis statistics \"" + name + "\" can not be read");
    return records;
}

} // namespace quillset

/*
 * Turns an encode job and the application settings into the run's options and the movie's
 * read-ahead options, builds the job's movie and hands it to the run. It also runs a user's
 * command after a delay. The two option builders are independent of each other, and RunEncodeJob
 * owns the movie only for the length of the run.
 */
#include "app/job_run.h"

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

#include "app/authoring/chapters.h"
#include "app/settings.h"
#include "config/job/encode_job.h"

namespace quillset {

TEncodeRunOptions MakeJobRunOptions(const TMPEGEncodeJob& job, const TApplicationSettings& settings) {
    TEncodeRunOptions options;
    // The single output name is always set; in multi-file mode one name per source is added as
    // well, by source index.
    options.OutputName = job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Single, 0);
    if (job.OutputFileType == MPEGEncodeJob_OutputFileType_MultiFile)
        for (int i = 0; i < job.SourceList.Count(); ++i)
            options.TrackOutputNames.push_back(job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, i));
    // The WAVE file is made only when the job asks for it and can make it.
    options.WaveFile = job.OutputOptionWaveFile && job.CanMakeWaveFile();
    options.Chapters = ChapterPointsOf(job.Chapters);
    options.LogNextToOutput = settings.OutputEncodeLog;
    options.TempDir = settings.TempDir;
    options.Threads = settings.EnableMultithread ? -1 : 0;
    options.MotionCache = settings.EnableMultipassVBRCache;
    options.MaxMotionCacheSize = settings.MaxMultipassVBRCacheSize;
    options.MotionCacheAutomaticSize = settings.MultipassVBRCacheSizeAutomaticMode;
    // Only sources that are native files are listed; the others are left out.
    for (int i = 0; i < job.SourceList.Count(); ++i) {
        const TVFS_FileAccessIdentifier& identifier = job.SourceList[i].SourceFileAccessIdentifier;
        if (identifier.IsNativeFile())
            options.InputFiles.push_back(identifier.GetNativePath());
    }
    return options;
}

TJobMovieOptions MakeJobMovieOptions(const TApplicationSettings& settings) {
    TJobMovieOptions options;
    options.Multithread = settings.EnableMultithread;
    options.FetchBytes = settings.FetchVideoSize;
    return options;
}

TEncodeSummary RunEncodeJob(TEncodeRun& run, const TMPEGEncodeJob& job, const TApplicationSettings& settings) {
    // The movie is destroyed when Run returns or raises.
    const std::unique_ptr<TMovie> movie = BuildJobMovie(job, MakeJobMovieOptions(settings));
    return run.Run(*movie);
}

int RunCommandAfterEncode(const std::string& command, int delaySeconds, const std::function<bool()>& cancelled,
                          const std::function<void(int secondsLeft)>& countdown) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    int shown = -1;
    // Polls every 100 ms, and countdown is called only when the whole seconds left change: a delay
    // of 3 gives 3, 2, 1, then the command runs. A delay of 0 or less runs it at once, after one
    // check of cancelled.
    for (;;) {
        if (cancelled && cancelled())
            return -1;
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
        // Division truncates: at 1500 ms with a delay of 3, left is 2.
        const int left = delaySeconds - static_cast<int>(waited / 1000);
        if (left <= 0)
            break;
        if (left != shown && countdown)
            countdown(left);
        shown = left;
        std::this_thread::sleep_for(milliseconds(100));
    }
    const int status = std::system(command.c_str());
    // std::system gives -1 when no shell could be started, and a command ended by a signal also
    // yields -1 because WIFEXITED is false.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace quillset

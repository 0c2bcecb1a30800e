// The wizard's encode: the checks before it (with their questions answered by the page), then
// the run on the session's worker thread, one at a time, its progress kept for every page that
// asks (a page reloaded during the encode picks it up where it stands).
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include "app/encode_run.h"
#include "app/job_run.h"
#include "app/output_checks.h"
#include "app/preview/preview_display.h"
#include "app/rate_planning.h"
#include "app/wizard/wizard_session.h"

namespace quillset {

using nlohmann::json;

namespace {

// A question the page has not answered yet: the checks stop there and the page asks it.
struct TUnansweredQuestion {
    TPlanningQuestion Question;
};

TPlanningAnswer AnswerFromText(const std::string& text) {
    if (text == "yes")
        return TPlanningAnswer::Yes;
    if (text == "ok")
        return TPlanningAnswer::OK;
    if (text == "no")
        return TPlanningAnswer::No;
    return TPlanningAnswer::Cancel;
}

json QuestionJson(const TPlanningQuestion& question) {
    return {{"topic", PlanningTopicName(question.Topic)},
            {"kind", question.Kind == TPlanningQuestionKind::Warning ? "warning" : "confirmation"},
            {"text", PageText(question.Text)},
            {"caption", question.Caption},
            {"buttons", question.Buttons == TPlanningButtons::YesNo ? json{"yes", "no"} : json{"ok", "cancel"}}};
}

// The failed check's message, or nothing when it passed; a declined question is no error.
void ThrowIfFailed(const TPlanningCheck& check) {
    if (!check.Passed && !check.Message.empty())
        throw EWizardRequestError(PageMessage(check.Message));
}

} // namespace

json TWizardSession::StartEncode(const json& answers) {
    if (!answers.is_object())
        throw EWizardRequestError("The answers must be given by topic.");
    std::lock_guard guard(Lock);
    if (Encoding())
        throw EWizardRequestError("An encode is running already: wait for it or cancel it.");
    if (AfterEncodeWaiting())
        throw EWizardRequestError("The command after the last encode is about to run: cancel it first.");
    auto job = std::make_unique<TMPEGEncodeJob>();
    job->Assign(Job);
    // Nothing outside the allowed folders is read or written, whatever the project names.
    CheckSourceFolders(*job, std::string());
    if (!job->OutputFileName.empty())
        (void)Access.ResolveNew(job->OutputFileName);
    CheckOutputFolders(*job);
    TApplicationSettings settings = LoadSettings(Options.Settings);
    const TPlanningAsker ask = [&answers](const TPlanningQuestion& question) {
        const auto answer = answers.find(PlanningTopicName(question.Topic));
        if (answer == answers.end() || !answer->is_string())
            throw TUnansweredQuestion{question};
        return AnswerFromText(answer->get<std::string>());
    };
    try {
        TPlanningCheck check = CheckTrackList(*job);
        if (check.Passed)
            check = LeaveRatePlanning(*job, ask);
        if (check.Passed)
            check = CheckOutputs(*job, ask, settings);
        ThrowIfFailed(check);
        if (!check.Passed)
            return {{"declined", true}};
    } catch (const TUnansweredQuestion& pending) {
        return {{"question", QuestionJson(pending.Question)}};
    }
    SaveSettings(settings, Options.Settings); // the output folder is remembered
    if (Worker.joinable())
        Worker.join();
    // Here, not in the thread: a cancel right after the start must not be forgotten.
    TEncodeRun::ClearAbort();
    AfterEncodeCancelled = false;
    UpdateStatus([](TWizardEncodeStatus& status) {
        const uint64_t version = status.Version;
        status = TWizardEncodeStatus();
        status.Version = version;
        status.State = "running";
        status.Status = "Initializing...";
    });
    Worker = std::thread(&TWizardSession::EncodeThread, this, std::move(job), std::move(settings));
    return {{"started", true}};
}

json TWizardSession::CancelEncode() {
    if (!Encoding())
        throw EWizardRequestError("No encode is running.");
    TEncodeRun::RequestAbort();
    UpdateStatus([](TWizardEncodeStatus& status) { status.Log.push_back("Stopping: the streams are being finished."); });
    return {{"cancelling", true}};
}

std::vector<uint8_t> TWizardSession::EncodedPicture() {
    std::shared_ptr<const TBGRPicture> picture;
    {
        std::lock_guard guard(StatusLock);
        picture = EncodeStatus.Picture;
    }
    if (!picture)
        throw EWizardRequestError("No picture has been coded yet.");
    return EncodePreviewJpeg(*picture, 85);
}

void TWizardSession::EncodeThread(std::unique_ptr<TMPEGEncodeJob> job, TApplicationSettings settings) {
    const auto log = [this](const std::string& line) {
        UpdateStatus([&](TWizardEncodeStatus& status) { status.Log.push_back(PageText(line)); });
    };
    // The encoder's threads are started from this one and take its priority.
    if (settings.IdlePriority && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) != 0)
        log("Note: the encode could not be given the lowest priority.");
    std::string afterCommand; // run after a finished encode
    try {
        TEncodeRunOptions options = MakeJobRunOptions(*job, settings);
        options.DVDVideo = WritesDVDVideo(job->MPEG);
        TEncodeRun run(job->MPEG, options);
        // Progress comes many times a second: the page is told at most every 200 ms.
        auto lastShown = std::chrono::steady_clock::time_point();
        run.OnProgress = [&](const TEncodeProgress& progress) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown < std::chrono::milliseconds(200) && progress.Done != progress.Total)
                return;
            lastShown = now;
            UpdateStatus([&](TWizardEncodeStatus& status) {
                status.Pass = progress.Pass;
                status.Done = progress.Done;
                status.Total = progress.Total;
                status.PicturesPerSecond = progress.PicturesPerSecond;
                status.Elapsed = progress.Elapsed;
                status.Remaining = progress.Remaining;
            });
        };
        run.OnPreview = [this](const TBGRPicture& picture, int64_t displayNumber) {
            auto shown = std::make_shared<const TBGRPicture>(picture);
            UpdateStatus([&](TWizardEncodeStatus& status) {
                status.Picture = std::move(shown);
                status.PictureNumber = displayNumber;
            });
        };
        run.OnNote = [&](const std::string& note) { log("Note: " + note); };
        run.OnStatus = [&](const std::string& line) {
            UpdateStatus([&](TWizardEncodeStatus& status) {
                status.Status = PageText(line);
                status.Log.push_back(status.Status);
            });
        };
        const TEncodeSummary summary = RunEncodeJob(run, *job, settings);
        if (!summary.Aborted && AfterEncodeEnabled.load())
            afterCommand = LoadSettings(Options.Settings).AfterEncodeCommand;
        UpdateStatus([&](TWizardEncodeStatus& status) {
            status.State = summary.Aborted ? "stopped" : "finished";
            status.Status = summary.Aborted ? "Stopped by the user." : "Finished.";
            for (const TEncodedFile& file : summary.Files) {
                status.Files.emplace_back(file.FileName, file.Size);
                status.Log.push_back("Wrote \"" + file.FileName + "\" (" + std::to_string(file.Size) + " bytes).");
            }
            if (summary.VBVErrors > 0)
                status.Log.push_back(std::to_string(summary.VBVErrors) + " VBV errors.");
            // In the same change: no page sees the encode finished without the countdown.
            if (!afterCommand.empty()) {
                status.After = "waiting";
                status.AfterRemaining = Options.AfterEncodeDelay;
                status.AfterCommand = afterCommand;
                status.Log.push_back(FormatText("Running \"%s\" in %d s; Cancel stops it.", afterCommand.c_str(),
                                                Options.AfterEncodeDelay));
            }
        });
    } catch (const std::exception& error) {
        UpdateStatus([&](TWizardEncodeStatus& status) {
            status.State = "failed";
            status.Message = PageMessage(error.what());
            status.Status = "Failed.";
            status.Log.push_back(status.Message);
        });
    }
    if (!afterCommand.empty())
        RunAfterEncode(afterCommand);
}

} // namespace quillset

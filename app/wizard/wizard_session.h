// What the wizard edits: one project (an encode job, its file name and whether it changed since
// it was saved or opened), the templates it offers, the folders it may use, and the encode that
// runs on its worker thread. Every call takes the session's lock; the web layer turns requests
// into these calls and their results into JSON.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/planning_questions.h"
#include "app/settings.h"
#include "app/wizard/wizard_security.h"
#include "config/job/encode_job.h"
#include "source/bgr_picture.h"

namespace quillset {

class TTemplateCatalog;
class TPreviewService;
struct TPreviewPicture;
struct TPreviewRequest;

// A request the session refuses (bad input, a step that cannot be taken now); the message is
// the one the command line gives for the same input where there is one.
class EWizardRequestError : public Exception {
public:
    using Exception::Exception;
};

// The encode as the page shows it: "idle", "running", "finished", "stopped" or "failed".
struct TWizardEncodeStatus {
    std::string State = "idle";
    std::string Pass;        // "Analyzing" or "Encoding"
    std::string Status;      // the status line ("Encoding clip "A"...")
    int64_t Done = 0;
    int64_t Total = -1;
    double PicturesPerSecond = 0;
    double Elapsed = 0;
    double Remaining = -1;
    std::string Message;     // why it failed
    std::vector<std::string> Log; // notes, status lines and the summary, in order
    std::vector<std::pair<std::string, int64_t>> Files; // written, with their sizes
    // The command after a finished encode: "" (none), "waiting" (counting down), "cancelled",
    // "done" or "failed"; the seconds left while it waits.
    std::string After;
    int AfterRemaining = -1;
    std::string AfterCommand;
    std::shared_ptr<const TBGRPicture> Picture; // the latest coded picture (none yet: null)
    int64_t PictureNumber = -1;                 // its display number
    uint64_t Version = 0;    // counts every change
};

struct TWizardOptions {
    std::string ProjectFile; // opened at the start when given
    std::vector<std::string> AllowedFolders; // empty: the home folder and the project's folder
    TSettingsFiles Settings = DefaultSettingsFiles();
    int AfterEncodeDelay = 30; // seconds between a finished encode and the command after it
};

class TWizardSession {
public:
    explicit TWizardSession(const TWizardOptions& options);
    ~TWizardSession();

    const TFolderAccess& Folders() const { return Access; }

    // The JSON of each request; a bad request raises EWizardRequestError (or the library's own
    // error with its message).
    nlohmann::json State();
    nlohmann::json NewProject();
    nlohmann::json OpenProject(const std::string& path);
    nlohmann::json SaveProject(const std::string& path); // empty: under its own name
    nlohmann::json RecentProjects();
    nlohmann::json Templates();
    nlohmann::json ChooseTemplate(const std::string& fileName);
    nlohmann::json ListFolder(const std::string& path); // empty: the roots
    nlohmann::json AddTrack(const std::string& path);
    // Points track index at path (its source moved): read as AddTrack reads it, the track's range
    // must fit it. Only the project in memory changes.
    nlohmann::json RelinkTrack(int index, const std::string& path);
    nlohmann::json RemoveTrack(int index);
    nlohmann::json MoveTrack(int index, int to);
    nlohmann::json Track(int index);
    nlohmann::json SetTrack(int index, const nlohmann::json& settings);
    nlohmann::json Plan();
    nlohmann::json SetRates(const nlohmann::json& request);
    nlohmann::json SetOutput(const nlohmann::json& request);
    // Track frame `frame` of track `index` as the encode reads it: the source picture, or with
    // filtered the picture after the track's filters, fitted into maxWidth x maxHeight (quick or
    // exact, see TPreviewRequest).
    TPreviewPicture TrackPreview(int index, int64_t frame, bool filtered, int maxWidth, int maxHeight,
                                 const TPreviewRequest& request);

    // The settings the options dialog shows and changes (all or none are changed; the settings
    // file is replaced atomically). Refused while encoding.
    nlohmann::json GetOptions();
    nlohmann::json SetOptions(const nlohmann::json& request);

    // Whether the configured command runs after the next encode that finishes (not after a failed
    // or stopped one), AfterEncodeDelay seconds later unless CancelAfterEncode comes first.
    nlohmann::json SetAfterEncode(bool enabled);
    nlohmann::json CancelAfterEncode();

    // Starts the encode on the worker thread after the checks before encoding. A check's
    // question is answered from answers (by topic name); a question without an answer ends the
    // call with {"question": {...}} for the page to ask and send again.
    nlohmann::json StartEncode(const nlohmann::json& answers);
    nlohmann::json CancelEncode();
    // The latest picture the encode coded, as JPEG; raises EWizardRequestError before the first.
    std::vector<uint8_t> EncodedPicture();
    bool Encoding() const;

    // The encode's status once its Version passes seenVersion, or after waitMs.
    TWizardEncodeStatus WaitEncodeStatus(uint64_t seenVersion, int waitMs);

private:
    nlohmann::json TrackListJson() const;
    int CheckedTrack(int index) const;
    void AddRecent(const std::string& path);
    void Changed() { Modified = true; }
    void EncodeThread(std::unique_ptr<TMPEGEncodeJob> job, TApplicationSettings settings);
    void RunAfterEncode(const std::string& command);
    // Refuses (EWizardAccessError) a job whose existing sources or whose outputs lie outside the
    // allowed folders.
    void CheckSourceFolders(const TMPEGEncodeJob& job, const std::string& projectFile) const;
    void CheckOutputFolders(const TMPEGEncodeJob& job) const;
    bool AfterEncodeWaiting() const;
    void UpdateStatus(const std::function<void(TWizardEncodeStatus&)>& change);

    mutable std::mutex Lock;
    TWizardOptions Options;
    TFolderAccess Access;
    std::unique_ptr<TTemplateCatalog> Catalog;
    std::unique_ptr<TPreviewService> Previews;
    TMPEGEncodeJob Job;
    std::string TemplateFileName; // the template the job was made from
    std::string ProjectPath;
    bool Modified = false;
    std::string FitText;          // the last fit chosen on the rate step
    std::atomic<bool> AfterEncodeEnabled{false};
    std::atomic<bool> AfterEncodeCancelled{false};

    std::mutex StatusLock;
    std::condition_variable StatusChanged;
    TWizardEncodeStatus EncodeStatus;
    std::thread Worker;
};

// The DVD templates' program stream is written in the DVD-Video form: the wizard's DVD outputs
// are made for authoring tools.
bool WritesDVDVideo(const TMPEGConfig& config);
// Messages use "\r" for a line break; pages show "\n".
std::string PageText(std::string text);
// A message for the page: PageText, and the command-line options and commands the shared checks
// name put as the wizard's fields and pages.
std::string PageMessage(const std::string& text);

// The name of a question's topic in the API ("overwrite-file", ...).
const char* PlanningTopicName(TPlanningTopic topic);

} // namespace quillset

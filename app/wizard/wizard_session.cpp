/*
 * Holds the one project the wizard edits and turns each page request into a change of it plus a
 * JSON answer. The job, the template choice, the fit text and Modified are guarded by Lock. Most
 * changes edit a copy of the job and assign it back only after every step succeeded, so a failing
 * request leaves the project as it was. Paths from the page pass through Access, whose roots are
 * the allowed folders, or else $HOME and the project's folder. Encode progress lives apart under
 * StatusLock, with a version number and a condition variable, so the page can wait for changes.
 */
#include "app/wizard/wizard_session.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/config_override.h"
#include "app/cli/encode_plan.h"
#include "app/cli/job_from_sources.h"
#include "app/cli/job_tracks.h"
#include "app/cli/template_lookup.h"
#include "app/encode_run.h"
#include "app/output_checks.h"
#include "app/preview/preview_service.h"
#include "app/rate_planning.h"
#include "config/job/encode_job_file.h"
#include "config/model/mpeg_enums.h"
#include "config/model/mpeg_tables.h"
#include "config/templates/wizard_templates.h"

namespace quillset {

using nlohmann::json;

namespace {

// Builds one track's JSON for the page; the caller holds Lock. "end" is an empty string when
// EndTime is negative, meaning the range runs to the end of the source.
json TrackJson(const TMPEGEncodeJob& job, int index) {
    const TMPEGEncodeJob_Source& track = job.SourceList[index];
    json result{{"index", index},
                {"caption", track.Caption},
                {"source", track.SourceFileAccessIdentifier.GetNativePath()},
                {"start", TimeCode(track.SourceRange.StartTime)},
                {"end", track.SourceRange.EndTime < 0 ? std::string() : TimeCode(track.SourceRange.EndTime)},
                {"seconds", track.SourceRange.Length()},
                {"startSeconds", track.SourceRange.StartTime},
                {"frameRate", GetFrameRateValue(job.MPEG.Video.FrameRate)},
                {"frames", GetTrackFrameCount(track.SourceRange, GetFrameRateValue(job.MPEG.Video.FrameRate))}};
    result["description"] = DescribeTrack(job, index);
    return result;
}

// An enumeration's values as settings take them: the identifiers without their common prefix.
json ChoiceNames(const TEnumTypeInfo& info) {
    // The prefix shrinks until every name starts with it, then is cut after its last underscore.
    // For Kind_Alpha and Kind_Also, the common prefix Kind_Al becomes Kind_, and the names come
    // out as Alpha and Also.
    std::string prefix = info.Names.empty() ? std::string() : info.Names[0];
    for (const char* name : info.Names)
        while (!std::string_view(name).starts_with(prefix))
            prefix.pop_back();
    // With no underscore in the prefix, find_last_of gives npos, npos + 1 wraps to 0, and the
    // whole prefix is erased, so the names stay whole.
    prefix.erase(prefix.find_last_of('_') + 1);
    json names = json::array();
    for (const char* name : info.Names)
        names.push_back(std::string(name).substr(prefix.size()));
    return names;
}

} // namespace

// Both conditions are needed: a program stream alone, or DVD media alone, does not count.
bool WritesDVDVideo(const TMPEGConfig& config) {
    return config.System.StreamType == MPEGSystemEncoder_StreamType_MPEG2_Program &&
           config.WizardTargetMedia == MPEGConfig_TargetMediaType_DVD_47GB;
}

// Line ends become plain \n: "a\r\nb\rc" turns into "a\nb\nc", because a \r that is followed by \n
// is dropped and a lone \r is replaced.
std::string PageText(std::string text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result += text[i] == '\r' ? '\n' : text[i];
    }
    return result;
}

const char* PlanningTopicName(TPlanningTopic topic) {
    switch (topic) {
    case TPlanningTopic::DiskCapacity:
        return "disk-capacity";
    case TPlanningTopic::CreateFolder:
        return "create-folder";
    case TPlanningTopic::OverwriteFile:
        return "overwrite-file";
    case TPlanningTopic::CreateFile:
        return "create-file";
    case TPlanningTopic::CreateFiles:
        return "create-files";
    }
    // Reached only for a topic value outside the listed cases.
    return "question";
}

TWizardSession::TWizardSession(const TWizardOptions& options) : Options(options) {
    // The default roots apply only when no folders are given: $HOME when it is an absolute path,
    // plus the folder of the project file.
    if (Options.AllowedFolders.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
            Access.AddRoot(home);
        if (!Options.ProjectFile.empty())
            Access.AddRoot(std::filesystem::absolute(Options.ProjectFile).parent_path().string());
    }
    for (const std::string& folder : Options.AllowedFolders)
        Access.AddRoot(folder);
    // Created before NewProject, which reads the catalog and closes the previews.
    Catalog = std::make_unique<TTemplateCatalog>();
    Previews = std::make_unique<TPreviewService>();
    NewProject();
    // Any exception from OpenProject, such as a path outside the roots, leaves the constructor.
    if (!Options.ProjectFile.empty())
        OpenProject(std::filesystem::absolute(Options.ProjectFile).lexically_normal().string());
}

TWizardSession::~TWizardSession() {
    // A joinable worker means an encode thread was started; the abort is requested and the flag
    // set before join waits for that thread to end.
    if (Worker.joinable()) {
        TEncodeRun::RequestAbort();
        AfterEncodeCancelled = true;
        Worker.join();
    }
}

// Does not lock; callers hold Lock.
json TWizardSession::TrackListJson() const {
    json tracks = json::array();
    for (int i = 0; i < Job.SourceList.Count(); ++i)
        tracks.push_back(TrackJson(Job, i));
    return tracks;
}

// Takes Lock, and StatusLock nested inside it only for the encode state. The settings are read on
// every call, so the after-encode command shown follows the settings file.
json TWizardSession::State() {
    std::lock_guard guard(Lock);
    json state{{"project", ProjectPath.empty() ? std::string("Untitled") : std::filesystem::path(ProjectPath).filename().string()},
               {"path", ProjectPath},
               {"changed", Modified},
               {"template", TemplateFileName},
               {"summary", GetJobSummaryText(Job)},
               {"output", Job.OutputFileName},
               {"outputKind", Job.MPEG.GetOutputFileExtension()},
               {"tracks", TrackListJson()},
               {"roots", Access.Roots()}};
    // Tracks whose source file is not where the project says: the page offers to find them.
    json missing = json::array();
    for (const TMPEGEncodeJob_MissingSource& source : Job.FindMissingSources())
        missing.push_back({{"index", source.TrackIndex}, {"caption", source.Caption}, {"source", source.FileName}});
    state["missing"] = missing;
    const std::string afterCommand = LoadSettings(Options.Settings).AfterEncodeCommand;
    // Enabled is reported true only when a command is configured, whatever AfterEncodeEnabled
    // holds.
    state["afterEncode"] = {{"enabled", AfterEncodeEnabled.load() && !afterCommand.empty()},
                            {"available", !afterCommand.empty()},
                            {"command", afterCommand}};
    {
        std::lock_guard statusGuard(StatusLock);
        state["encode"] = EncodeStatus.State;
    }
    return state;
}

json TWizardSession::NewProject() {
    {
        std::lock_guard guard(Lock);
        Job.ResetDefaults();
        Previews->CloseAll();
        ProjectPath.clear();
        FitText.clear();
        Modified = false;
        TApplicationSettings settings = LoadSettings(Options.Settings);
        TemplateFileName = settings.TemplateFileName;
        // Falls back to the category's default template when the saved one is not in the catalog;
        // if even that is missing, the job keeps its reset defaults.
        if (Catalog->List().IndexOfFileName(TemplateFileName) < 0)
            TemplateFileName = GetDefaultTemplateFileName(Catalog->List(), DefaultWizardCategory);
        const int index = Catalog->List().IndexOfFileName(TemplateFileName);
        if (index >= 0) {
            Job.MPEG.Assign(Catalog->List()[index].MPEGConfig);
            if (WritesDVDVideo(Job.MPEG))
                UseDVDVideoForm(Job.MPEG);
        }
    }
    // Called after the block because State takes Lock itself.
    return State();
}

json TWizardSession::OpenProject(const std::string& path) {
    // Resolved before locking; a path outside the roots throws here and the open project stays.
    const std::string real = Access.ResolveExisting(path);
    std::vector<std::string> notes;
    {
        std::lock_guard guard(Lock);
        // Loaded into a separate job, so a failed load or a failed folder check leaves the current
        // project untouched.
        TMPEGEncodeJob loaded;
        LoadMPEGEncodeJobFromFile(real, loaded, &notes);
        CheckSourceFolders(loaded, real);
        Job.Assign(loaded);
        Previews->CloseAll();
        ProjectPath = real;
        // A loaded project brings its own settings, so no template is marked as chosen.
        TemplateFileName.clear();
        FitText.clear();
        Modified = false;
        AddRecent(real);
    }
    // Skipped properties and missing sources, for the page to show.
    json state = State();
    state["notes"] = json::array();
    for (const std::string& note : notes)
        state["notes"].push_back(PageText(note));
    return state;
}

json TWizardSession::SaveProject(const std::string& path) {
    std::string target;
    {
        std::lock_guard guard(Lock);
        // Only the current path is read under Lock; resolving and the extension are handled
        // outside it.
        target = path.empty() ? ProjectPath : path;
    }
    if (target.empty())
        throw EWizardRequestError("Give the project a file name to save it under.");
    // "clip" becomes "clip.qsp", and the extension is added before ResolveNew, so the name checked
    // is the name written.
    if (!target.ends_with(".qsp"))
        target += ".qsp";
    target = Access.ResolveNew(target);
    {
        std::lock_guard guard(Lock);
        // If saving throws, ProjectPath and Modified keep their old values.
        SaveMPEGEncodeJobToFile(target, Job);
        ProjectPath = target;
        Modified = false;
        AddRecent(target);
    }
    return State();
}

void TWizardSession::AddRecent(const std::string& path) {
    TApplicationSettings settings = LoadSettings(Options.Settings);
    // Moves the path to the front without a duplicate: adding b to [a, b, c] gives [b, a, c]; the
    // list is then cut to kMaxRecentProjects.
    std::erase(settings.RecentProjects, path);
    settings.RecentProjects.insert(settings.RecentProjects.begin(), path);
    if (settings.RecentProjects.size() > static_cast<size_t>(kMaxRecentProjects))
        settings.RecentProjects.resize(kMaxRecentProjects);
    SaveSettings(settings, Options.Settings); // a list not remembered is not worth a failure
}

json TWizardSession::RecentProjects() {
    json list = json::array();
    for (const std::string& path : LoadSettings(Options.Settings).RecentProjects) {
        std::error_code error;
        // The error_code overload reports a path that cannot be checked as not existing, instead
        // of throwing.
        list.push_back({{"path", path}, {"exists", std::filesystem::exists(path, error)}});
    }
    return {{"recent", list}};
}

json TWizardSession::Templates() {
    std::lock_guard guard(Lock);
    json list = json::array();
    for (const TTemplateEntry& entry : Catalog->Entries()) {
        const TMPEGConfigListItem& item = Catalog->Item(entry);
        const TMPEGConfig& config = item.MPEGConfig;
        const std::string category = config.GetWizardCategoryPath(item.FileName);
        // Templates with no wizard category are not offered on the page.
        if (category.empty())
            continue;
        list.push_back({{"fileName", item.FileName},
                        {"shortName", entry.ShortName},
                        {"category", PageText(category)},
                        {"caption", PageText(config.GetWizardCaptionText(item.FileName))},
                        {"subFormat", PageText(config.GetWizardSubFormatText())},
                        {"description", PageText(config.GetWizardDescriptionText())}});
    }
    return {{"templates", list}, {"chosen", TemplateFileName}, {"ac3", Catalog->OffersAC3()}};
}

json TWizardSession::ChooseTemplate(const std::string& fileName) {
    {
        std::lock_guard guard(Lock);
        const int index = Catalog->List().IndexOfFileName(fileName);
        if (index < 0)
            throw EWizardRequestError("There is no template \"" + fileName + "\".");
        const TMPEGConfig& config = Catalog->List()[index].MPEGConfig;
        Job.MPEG.Assign(config);
        if (WritesDVDVideo(Job.MPEG))
            UseDVDVideoForm(Job.MPEG);
        TemplateFileName = Catalog->List()[index].FileName;
        // An existing output name takes the new template's extension; an empty name stays empty.
        if (!Job.OutputFileName.empty())
            Job.OutputFileName = ChangeToOutputTypeExtension(Job, Job.OutputFileName);
        // The rates now come from the template, so an earlier fit target no longer applies.
        FitText.clear();
        Changed();
        // Stored in the settings, where NewProject reads it as the starting template.
        TApplicationSettings settings = LoadSettings(Options.Settings);
        settings.TemplateFileName = TemplateFileName;
        SaveSettings(settings, Options.Settings);
    }
    return State();
}

json TWizardSession::ListFolder(const std::string& path) {
    json entries = json::array();
    // An empty path lists the roots themselves, with no parent, as the top of the browser.
    if (path.empty()) {
        for (const std::string& root : Access.Roots())
            entries.push_back({{"name", root}, {"path", root}, {"folder", true}});
        return {{"path", ""}, {"parent", ""}, {"entries", entries}};
    }
    const std::string folder = Access.ResolveExisting(path);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw EWizardRequestError("\"" + path + "\" is not a folder.");
    std::vector<json> found;
    // The error_code overloads stop the loop at the first read error, which is thrown below as a
    // request error; names starting with a dot are skipped.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("."))
            continue;
        std::error_code statError;
        // Stat errors are not reported: such an entry counts as a file, with size 0.
        const bool isFolder = it->is_directory(statError);
        json entry{{"name", name}, {"path", it->path().string()}, {"folder", isFolder}};
        if (!isFolder)
            entry["size"] = static_cast<int64_t>(it->is_regular_file(statError) ? it->file_size(statError) : 0);
        found.push_back(std::move(entry));
    }
    if (error)
        throw EWizardRequestError("The folder \"" + path + "\" cannot be read: " + error.message());
    // Folders come first, then names in byte order within each group.
    std::sort(found.begin(), found.end(), [](const json& a, const json& b) {
        if (a["folder"] != b["folder"])
            return a["folder"].get<bool>();
        return a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    for (json& entry : found)
        entries.push_back(std::move(entry));
    // The parent while it stays inside a root.
    std::string parent;
    // A parent is given only for a folder strictly inside a root, so a root itself gets an empty
    // parent and the page cannot climb above it. Root /home/u with folder /home/u/Videos gives
    // parent /home/u.
    for (const std::string& root : Access.Roots())
        if (folder != root && folder.starts_with(root))
            parent = std::filesystem::path(folder).parent_path().string();
    return {{"path", folder}, {"parent", parent}, {"entries", entries}};
}

int TWizardSession::CheckedTrack(int index) const {
    const int count = Job.SourceList.Count();
    // The message counts from 1: index 3 with two tracks reads "There is no track 4: the project
    // has 2 tracks."
    if (index < 0 || index >= count)
        throw EWizardRequestError("There is no track " + std::to_string(index + 1) + ": the project has " +
                                  std::to_string(count) + (count == 1 ? " track." : " tracks."));
    return index;
}

json TWizardSession::AddTrack(const std::string& path) {
    const std::string real = Access.ResolveExisting(path);
    {
        std::lock_guard guard(Lock);
        TMPEGEncodeJob changed;
        changed.Assign(Job);
        AddSourceTrack(changed, real);
        if (changed.OutputFileName.empty())
            SetDefaultOutputFileName(changed, changed.SourceList.Count() - 1, std::string());
        Job.Assign(changed);
        Changed();
    }
    return State();
}

json TWizardSession::RelinkTrack(int index, const std::string& path) {
    const std::string real = Access.ResolveExisting(path);
    {
        std::lock_guard guard(Lock);
        TMPEGEncodeJob_Source& track = Job.SourceList[CheckedTrack(index)];
        TMPEGEncodeJob_Source changed;
        changed.Assign(track);
        // A setting error is rethrown as a request error naming the 1-based track; the track is
        // replaced only when relinking succeeded.
        try {
            RelinkSourceTrack(changed, real);
        } catch (const ESettingError& error) {
            throw EWizardRequestError("\"" + path + "\" cannot take the place of the source of track " +
                                      std::to_string(index + 1) + " \"" + track.Caption + "\": " + error.what());
        }
        track.Assign(changed);
        // Open previews are closed because they may show the old source.
        Previews->CloseAll();
        Changed();
    }
    return State();
}

void TWizardSession::CheckSourceFolders(const TMPEGEncodeJob& job, const std::string& projectFile) const {
    for (int i = 0; i < job.SourceList.Count(); ++i) {
        const TMPEGEncodeJob_Source& track = job.SourceList[i];
        const std::string source = track.SourceFileAccessIdentifier.GetNativePath();
        std::error_code error;
        // A missing source is found again with RelinkTrack, which checks the new place.
        if (source.empty() || !std::filesystem::exists(source, error))
            continue;
        try {
            (void)Access.ResolveExisting(source);
        } catch (const EWizardAccessError&) {
            // A single existing source outside the roots refuses the whole project.
            throw EWizardAccessError((projectFile.empty() ? std::string("The project") : "Project file \"" + projectFile + "\"") +
                                     ": track " + std::to_string(i + 1) + " \"" + track.Caption + "\": the source file \"" +
                                     source + "\" is outside the folders the wizard may use; it is not read.");
        }
    }
}

void TWizardSession::CheckOutputFolders(const TMPEGEncodeJob& job) const {
    // ResolveNew throws for any planned file outside the roots; its result is not needed here.
    for (const TPlanFile& file : GetEncodePlan(job).Files)
        if (!file.Name.empty())
            (void)Access.ResolveNew(file.Name);
}

json TWizardSession::RemoveTrack(int index) {
    {
        std::lock_guard guard(Lock);
        Job.SourceList.Delete(CheckedTrack(index));
        Changed();
    }
    return State();
}

json TWizardSession::MoveTrack(int index, int to) {
    {
        std::lock_guard guard(Lock);
        // Both positions are checked before the move, so an index out of range changes nothing.
        CheckedTrack(index);
        CheckedTrack(to);
        Job.SourceList.Move(index, to);
        Changed();
    }
    return State();
}

json TWizardSession::Track(int index) {
    std::lock_guard guard(Lock);
    TMPEGEncodeJob_Source& track = Job.SourceList[CheckedTrack(index)];
    const TMPEGEncodeJob_Source_Range& range = track.SourceRange;
    json settings = json::object();
    settings["Range"] = RangeSettingText(range);
    settings["SubRanges"] = SubRangesSettingText(range);
    // Interlace and field order are two flags on the track, shown as one setting with three
    // values.
    settings["FieldOrder"] = !track.InterlaceImage ? "progressive" : track.TopFieldFirst ? "top" : "bottom";
    for (const std::string& name : TrackSettingNames())
        if (!settings.contains(name))
            settings[name] = PublishedValueText(track, name);
    json result = TrackJson(Job, index);
    result["settings"] = settings;
    result["choices"] = {{"FieldOrder", {"progressive", "top", "bottom"}},
                         {"Deinterlace", ChoiceNames(VideoFilter_DeinterlaceType_Info)},
                         {"NoiseReduction.Power", ChoiceNames(MPEGEncodeJob_Source_Video_NoiseReduction_Power_Info)},
                         {"ActiveAudioChannel", ChoiceNames(MPEGEncodeJob_Source_ActiveAudioChannel_Info)}};
    // A probe failure is shown inside the answer instead of failing the request.
    try {
        const TSourceProbe probe = ProbeSource(track);
        result["probe"] = {{"video", probe.HasVideo},       {"audio", probe.HasAudio},
                           {"frameRate", probe.FrameRate},  {"seconds", probe.Seconds()},
                           {"interlaced", probe.Interlaced}, {"topFieldFirst", probe.TopFieldFirst}};
    } catch (const std::exception& error) {
        result["probe"] = {{"error", PageText(error.what())}};
    }
    return result;
}

json TWizardSession::SetTrack(int index, const json& settings) {
    if (!settings.is_object())
        throw EWizardRequestError("The track's settings must be given by name.");
    {
        std::lock_guard guard(Lock);
        TMPEGEncodeJob_Source changed;
        changed.Assign(Job.SourceList[CheckedTrack(index)]);
        for (const auto& [name, value] : settings.items()) {
            // Values other than strings are passed as their JSON text, so 5 becomes "5" and true
            // becomes "true"; each one is applied as a name=text line.
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            ApplyTrackSetting(changed, name + "=" + text);
        }
        // Reached only when every setting applied; any failure throws first and leaves the job as
        // it was.
        Job.SourceList[index].Assign(changed);
        Changed();
    }
    // Track takes Lock itself, so it is called after the block.
    return Track(index);
}

json TWizardSession::Plan() {
    std::lock_guard guard(Lock);
    const TRatePlan plan = GetRatePlan(Job);
    const TRatePlanTexts texts = GetRatePlanTexts(Job, plan);
    const TMPEGConfig_TargetMediaTypeInfo& medium = GetTargetMediaTypeInfo(Job.MPEG.WizardTargetMedia);
    TFitTarget fit;
    // The fit target is parsed again from its text on each call, and its DVD-Video flag always
    // follows the current template.
    if (!FitText.empty())
        fit = ParseFit(FitText);
    fit.DVDVideo = WritesDVDVideo(Job.MPEG);
    const TEncodePlan encode = GetEncodePlan(Job, fit);
    json files = json::array();
    for (const TPlanFile& file : encode.Files)
        files.push_back({{"name", file.Name}, {"kind", file.Kind}, {"estimatedSize", file.EstimatedSize}});
    return {{"duration", static_cast<double>(plan.Duration)},
            {"videoRate", plan.Video.VideoRate},
            {"videoRateIsAverage", plan.Video.VideoRateIsAverage},
            {"videoRateLowest", plan.Video.VideoRateLowest},
            {"videoRateHighest", plan.Video.VideoRateHighest},
            {"videoRateEditable", IsVideoRateEditable(Job.MPEG)},
            {"sizePlanning", IsSizePlanningOffered(Job.MPEG)},
            {"audioRates", plan.Audio.Rates},
            {"audioRate", plan.Audio.SelectedIndex >= 0 ? plan.Audio.Rates[plan.Audio.SelectedIndex] : 0},
            {"audioRateEditable", IsAudioRateEditable(Job.MPEG)},
            {"size", plan.Size.EstimatedSize},
            {"sizeLowest", plan.Size.LowestSize},
            {"sizeHighest", plan.Size.HighestSize},
            {"mediaSize", plan.MediaSize.EstimatedSize},
            {"fillPercent", plan.FillPercent},
            {"lowestPercent", plan.LowestPercent},
            {"highestPercent", plan.HighestPercent},
            {"autoRate", Job.MPEG.WizardAutoCalcVideoBitRate},
            {"fit", FitText},
            {"texts",
             {{"videoRateLabel", texts.VideoRateLabel},
              {"videoRate", texts.VideoRate},
              {"sizeLabel", texts.SizeLabel},
              {"size", texts.Size},
              {"percent", texts.Percent},
              {"overfull", texts.PercentOverfull}}},
            {"medium",
             {{"type", static_cast<int>(Job.MPEG.WizardTargetMedia)},
              {"name", medium.Name},
              {"capacity", medium.Capacity},
              {"gaugeRange", medium.GaugeRange},
              {"minorTick", medium.MinorTick},
              {"labelTick", medium.LabelTick},
              {"labelFormat", medium.LabelFormat},
              {"labelUnit", medium.LabelUnit}}},
            {"files", files},
            {"estimatedTotal", encode.EstimatedTotal}};
}

json TWizardSession::SetRates(const json& request) {
    {
        std::lock_guard guard(Lock);
        TMPEGEncodeJob changed;
        changed.Assign(Job);
        bool offered = true;
        // Exactly one change is made: the first key found in the order fit, videoRate, size,
        // percent, audioRate, auto; any other keys are ignored.
        if (request.contains("fit")) {
            const std::string text = request["fit"].get<std::string>();
            TFitTarget fit = ParseFit(text);
            fit.DVDVideo = WritesDVDVideo(changed.MPEG);
            ApplyFit(changed, fit);
            FitText = text;
        } else if (request.contains("videoRate")) {
            offered = SetVideoRate(changed, request["videoRate"].get<int32_t>());
        } else if (request.contains("size")) {
            offered = SetVideoRateForSize(changed, request["size"].get<int64_t>());
        } else if (request.contains("percent")) {
            offered = SetVideoRateForPercent(changed, request["percent"].get<double>());
        } else if (request.contains("audioRate")) {
            offered = SetAudioBitRate(changed, request["audioRate"].get<int32_t>());
        } else if (request.value("auto", false)) {
            AutoCalcVideoBitRate(changed);
        } else {
            throw EWizardRequestError("Say what to change: fit, videoRate, size, percent, audioRate or auto.");
        }
        // A rate the template does not let change throws before the assign, so the job keeps its
        // rates.
        if (!offered)
            throw EWizardRequestError("The template does not let this rate be changed.");
        // A manual rate change drops the stored fit target; a fit request keeps its own text.
        if (!request.contains("fit"))
            FitText.clear();
        Job.Assign(changed);
        Changed();
    }
    return Plan();
}

json TWizardSession::SetOutput(const json& request) {
    {
        std::lock_guard guard(Lock);
        TMPEGEncodeJob changed;
        changed.Assign(Job);
        // The keys are independent: any subset can be sent, and the name is checked against the
        // roots first.
        if (request.contains("name")) {
            const std::string name = Access.ResolveNew(request["name"].get<std::string>());
            SetChosenOutputFileName(changed, name);
            FinishOutputFileNameEntry(changed);
        }
        if (request.contains("separateStreams") && !SetSeparateStreams(changed, request["separateStreams"].get<bool>()))
            throw EWizardRequestError("The template does not offer separate streams.");
        if (request.contains("waveFile") && !SetWaveFileOption(changed, request["waveFile"].get<bool>()))
            throw EWizardRequestError("The output cannot have a WAVE file.");
        // Every file the output writes (per-track files, separate streams, the WAVE file).
        CheckOutputFolders(changed);
        Job.Assign(changed);
        Changed();
    }
    // State takes Lock, so the extras are added under a second lock afterwards.
    json state = State();
    std::lock_guard guard(Lock);
    state["canSeparate"] = CanSwitchSeparateStreams(Job.MPEG);
    state["files"] = json::array();
    for (const std::string& line : ListMultiFileOutputs(Job))
        state["files"].push_back(line);
    return state;
}

TPreviewPicture TWizardSession::TrackPreview(int index, int64_t frame, bool filtered, int maxWidth, int maxHeight,
                                             const TPreviewRequest& request) {
    // The pictures are read outside the lock: other requests go on meanwhile.
    TMPEGEncodeJob job;
    {
        std::lock_guard guard(Lock);
        CheckedTrack(index);
        job.Assign(Job);
    }
    return Previews->GetTrackPicture(job, index, frame, filtered, maxWidth, maxHeight, request);
}

bool TWizardSession::Encoding() const {
    // const_cast lets this const method lock; the server's watcher calls it to hold off the idle
    // stop.
    std::lock_guard guard(const_cast<std::mutex&>(StatusLock));
    return EncodeStatus.State == "running";
}

void TWizardSession::UpdateStatus(const std::function<void(TWizardEncodeStatus&)>& change) {
    {
        std::lock_guard guard(StatusLock);
        change(EncodeStatus);
        // Every change raises Version, even when the change leaves the status the same; waiters
        // are woken after the lock is released.
        ++EncodeStatus.Version;
    }
    StatusChanged.notify_all();
}

TWizardEncodeStatus TWizardSession::WaitEncodeStatus(uint64_t seenVersion, int waitMs) {
    std::unique_lock guard(StatusLock);
    // Returns at once when the version already differs from seenVersion: with seenVersion 4 and
    // Version 5 there is no wait. Otherwise it waits up to waitMs and returns the status either
    // way.
    StatusChanged.wait_for(guard, std::chrono::milliseconds(waitMs),
                           [&] { return EncodeStatus.Version != seenVersion; });
    return EncodeStatus;
}

} // namespace quillset

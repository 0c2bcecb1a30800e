/*
 * Names a job's output files and runs the checks and user questions that come before an encode.
 * CheckOutputs refuses an over-long WAVE output, then takes the single-file or multi-file path.
 * Each path makes sure the folder exists, asking before creating it, then confirms the files
 * through the TPlanningAsker; the first "no" stops everything. Only after every answer is yes is
 * the folder written into settings.LastOutputFolderName. The option setters call FollowOutputType
 * so a complete name keeps the current output type's extension, and the save-dialog filters, the
 * multi-file list and the clip-name rules are separate helpers over the same job.
 */
#include "app/output_checks.h"

#include <filesystem>
#include <system_error>

#include "app/output_planning.h"
#include "app/rate_planning.h"
#include "app/settings.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// 21600 seconds is the 6 hours that the refusal message in CheckOutputs names; a longer movie with
// a WAVE file is refused before any folder or file question is asked.
constexpr long double kWaveFileLongest = 21600; // seconds; a WAVE file's sizes are 32-bit
constexpr size_t kMaxClipNameLength = 64;       // characters
// Used both as the find_first_of set in CheckClipName and to build the space-separated list in its
// message, so a character added here is checked and shown.
constexpr char kClipNameForbidden[] = "\\/:,;*?\"<>|";
constexpr const char* kConfirmCaption = "Confirm";
constexpr const char* kClipNameCaption = "Invalid clip name";

// The folder part of a path: up to and including its last "/" (empty without one).
std::string FolderPart(const std::string& path) {
    // Only "/" separates folders here, so for "/out/a.mpg" the folder is "/out/" and FilePart
    // gives "a.mpg".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Empty when the path ends in "/", which CheckSingleOutput reports as a missing file name.
std::string FilePart(const std::string& path) {
    return path.substr(FolderPart(path).size());
}

// A folder as messages name it: without a trailing "/" (except the root).
std::string FolderForDisplay(std::string folder) {
    // The size check keeps the root: "/out//" becomes "/out", and "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The WAVE option counts only while the job can still make one, so an OutputOptionWaveFile left
// set for an output that cannot have a WAVE file changes no names, lists or checks.
bool MakesWaveFile(const TMPEGEncodeJob& job) {
    return job.OutputOptionWaveFile && job.CanMakeWaveFile();
}

// No message is given here: this is the result whenever the user answers a question with no,
// unlike PlanningFailure, which carries text.
TPlanningCheck Declined() {
    TPlanningCheck check;
    check.Passed = false;
    return check;
}

// Every question goes out as a Confirmation under the "Confirm" caption; the result is true only
// when IsAccepted takes the answer as an acceptance.
bool Confirm(const TPlanningAsker& ask, TPlanningTopic topic, std::string text, TPlanningButtons buttons) {
    return IsAccepted(
        AskQuestion(ask, {topic, TPlanningQuestionKind::Confirmation, std::move(text), kConfirmCaption, buttons}));
}

// A missing folder is created, with its missing parents, when the user agrees.
TPlanningCheck EnsureFolder(const std::string& folder, const TPlanningAsker& ask) {
    std::error_code error;
    // An error while testing counts as "not a folder", so an unreadable path leads to the create
    // question rather than to a failure here.
    if (std::filesystem::is_directory(folder, error))
        return {};
    const std::string shown = FolderForDisplay(folder);
    if (!Confirm(ask, TPlanningTopic::CreateFolder,
                 FormatText("Folder \"%s\" does not exist, do you wish to create?", shown.c_str()),
                 TPlanningButtons::OKCancel))
        return Declined();
    // The error from creating is not used on its own; success is judged by testing the folder
    // again, so a folder that exists afterwards for any reason passes.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        return PlanningFailure(FormatText("Could not create folder \"%s\" .", shown.c_str()));
    return {};
}

// The files the encode writes for the single output named name, as it will name them.
std::vector<std::string> SingleOutputFiles(const TMPEGEncodeJob& job, const std::string& name) {
    std::vector<TRequestDiskCapacitySizeItem> requests;
    // Zero seconds: only the file names are wanted, and the size estimates in the requests are
    // thrown away.
    PlanOutputFiles(job.MPEG, name, 0, MakesWaveFile(job), requests);
    std::vector<std::string> files;
    for (const auto& request : requests)
        files.push_back(request.FileName);
    return files;
}

TPlanningCheck CheckSingleOutput(const TMPEGEncodeJob& job, const TPlanningAsker& ask, TApplicationSettings& settings) {
    const std::string& name = job.OutputFileName;
    // Checked before the folder, so "/out/" fails as a missing name and never reaches the folder
    // question.
    if (FilePart(name).empty())
        return PlanningFailure("No output file name is specified.");
    const std::string folder = FolderPart(name);
    // A bare "a.mpg" has no folder part and is refused instead of being written relative to the
    // working folder.
    if (folder.empty())
        return PlanningFailure("No folder name is included in the output file name.");
    if (TPlanningCheck check = EnsureFolder(folder, ask); !check.Passed)
        return check;
    // Every planned file is asked about, whether it exists or not; the wording and topic change
    // with its existence, and the first refusal stops the loop.
    for (const std::string& file : SingleOutputFiles(job, name)) {
        std::error_code error;
        const bool exists = std::filesystem::exists(file, error);
        const std::string text =
            exists ? FormatText("File \"%s\" already exists.\nDo you want to overwrite?", file.c_str())
                   : FormatText("File \"%s\" does not exist,\nDo you wish to create?", file.c_str());
        if (!Confirm(ask, exists ? TPlanningTopic::OverwriteFile : TPlanningTopic::CreateFile, text,
                     TPlanningButtons::OKCancel))
            return Declined();
    }
    // Remembered only after all questions were accepted, so a cancelled check leaves the last
    // folder unchanged.
    settings.LastOutputFolderName = folder;
    return {};
}

TPlanningCheck CheckMultiOutput(const TMPEGEncodeJob& job, const TPlanningAsker& ask, TApplicationSettings& settings) {
    const std::string& folder = job.OutputFolderName;
    // A name of only spaces and tabs counts as no folder at all.
    if (folder.find_first_not_of(" \t") == std::string::npos)
        return PlanningFailure("Output folder has not been specified.");
    if (TPlanningCheck check = EnsureFolder(folder, ask); !check.Passed)
        return check;
    std::string list;
    for (const std::string& line : ListMultiFileOutputs(job))
        list += (list.empty() ? "" : "\n") + line;
    if (!Confirm(ask, TPlanningTopic::CreateFiles,
                 FormatText("Do you wish to create the following file in the folder \"%s\" ?\n\n%s", folder.c_str(),
                            list.c_str()),
                 TPlanningButtons::YesNo))
        return Declined();
    // The list answers for new files; a track's file that is there already is overwritten only when
    // the user agrees to it as such, as with a single output (a front end may answer the list by
    // the run's intent).
    for (int track = 0; track < job.SourceList.Count(); ++track)
        if (TPlanningCheck check = ConfirmOverwrites(
                SingleOutputFiles(job, job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, track)), ask);
            !check.Passed)
            return check;
    // The folder itself, also when it was given without a trailing "/".
    settings.LastOutputFolderName = folder.back() == '/' ? folder : folder + "/";
    return {};
}

} // namespace

TPlanningCheck ConfirmOverwrites(const std::vector<std::string>& files, const TPlanningAsker& ask) {
    for (const std::string& file : files) {
        std::error_code error;
        // symlink_status makes a broken symbolic link count as existing, so it is asked about too;
        // errors count as absent.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)))
            continue;
        // A path that is a folder gets the "Folder" wording, though the answer is handled the same
        // way.
        const char* format = std::filesystem::is_directory(file, error)
                                 ? "Folder \"%s\" already exists.\nDo you want to overwrite?"
                                 : "File \"%s\" already exists.\nDo you want to overwrite?";
        if (!Confirm(ask, TPlanningTopic::OverwriteFile, FormatText(format, file.c_str()), TPlanningButtons::OKCancel))
            return Declined();
    }
    return {};
}

namespace {

// After a switch that changes the output type, a complete name follows the new type.
void FollowOutputType(TMPEGEncodeJob& job) {
    // A name lacking either its folder or its file part is left alone, as the user is still typing
    // it.
    if (!FolderPart(job.OutputFileName).empty() && !FilePart(job.OutputFileName).empty())
        job.OutputFileName = ChangeToOutputTypeExtension(job, job.OutputFileName);
}

} // namespace

void SetDefaultOutputFileName(TMPEGEncodeJob& job, int trackIndex, const std::string& lastOutputFolderName) {
    // Only a job without an output name gets a default, and only for a valid track index;
    // otherwise nothing changes.
    if (!job.OutputFileName.empty() || trackIndex < 0 || trackIndex >= job.SourceList.Count())
        return;
    const TMPEGEncodeJob_Source& track = job.SourceList[trackIndex];
    std::string name;
    if (track.SourceFileAccessIdentifier.IsNativeFile()) {
        name = ChangeToOutputTypeExtension(job, track.SourceFileAccessIdentifier.GetNativePath());
    } else {
        std::string caption = track.Caption;
        for (char& c : caption)
            if (c == '/')
                c = '_'; // a caption never names another folder
        // Captions go into the remembered folder; for "/out" and caption "a/b" with an "mpg" type
        // the name becomes "/out/a_b.mpg".
        std::string folder = lastOutputFolderName;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        name = folder + caption + "." + job.GetOutputTypeText();
    }
    job.OutputFileName = name;
    // The folder follows the new name, so multi-file output defaults to the same place.
    job.OutputFolderName = FolderPart(name);
}

std::string ChangeToOutputTypeExtension(const TMPEGEncodeJob& job, const std::string& name) {
    return ChangeFileExtension(name, job.GetOutputTypeText());
}

void FinishOutputFileNameEntry(TMPEGEncodeJob& job) {
    // Other outputs keep whatever extension the user typed; only separate streams and WAVE outputs
    // are forced to the type's extension.
    if (!job.OutputFileName.empty() &&
        (job.MPEG.OutputStreamType == MPEG_OutputStreamType_VideoAudio || MakesWaveFile(job)))
        job.OutputFileName = ChangeToOutputTypeExtension(job, job.OutputFileName);
}

void SetChosenOutputFileName(TMPEGEncodeJob& job, const std::string& name) {
    job.OutputFileName = name;
    // A chosen name without an extension always gets one, e.g. "/out/clip" becomes "/out/clip.mpg"
    // for an "mpg" type.
    if (!HasFileExtension(name) || job.MPEG.OutputStreamType == MPEG_OutputStreamType_VideoAudio || MakesWaveFile(job))
        job.OutputFileName = ChangeToOutputTypeExtension(job, name);
}

bool CanSwitchSeparateStreams(const TMPEGConfig& config) {
    return (config.OutputStreamType == MPEG_OutputStreamType_VideoAudio ||
            config.OutputStreamType == MPEG_OutputStreamType_System_VideoAudio) &&
           !config.OutputStreamType_ReadOnly;
}

bool SetSeparateStreams(TMPEGEncodeJob& job, bool on) {
    // When the switch is not offered the job is left untouched and false tells the caller so.
    if (!CanSwitchSeparateStreams(job.MPEG))
        return false;
    job.MPEG.OutputStreamType = on ? MPEG_OutputStreamType_VideoAudio : MPEG_OutputStreamType_System_VideoAudio;
    // The new stream type may rule out the WAVE file, so the option is cleared before the name is
    // adjusted.
    if (!job.CanMakeWaveFile())
        job.OutputOptionWaveFile = false;
    FollowOutputType(job);
    return true;
}

bool SetWaveFileOption(TMPEGEncodeJob& job, bool on) {
    // The option is cleared even when on was false, so it never stays set for an output that
    // cannot have one.
    if (!job.CanMakeWaveFile()) {
        job.OutputOptionWaveFile = false;
        return false;
    }
    job.OutputOptionWaveFile = on;
    FollowOutputType(job);
    return true;
}

TFileFilter GetVideoFileFilter(uint8_t videoStreamType) {
    switch (videoStreamType) {
    case MPEGVideoEncoder_StreamType_MPEG1:
        return {"MPEG-1 Video stream(*.m1v)", "*.m1v"};
    case MPEGVideoEncoder_StreamType_MPEG2:
        return {"MPEG-2 Video stream(*.m2v)", "*.m2v"};
    default:
        return {};
    }
}

TFileFilter GetAudioFileFilter(uint8_t audioStreamType) {
    switch (audioStreamType) {
    case MPEGAudioEncoder_StreamType_MPEG1_Layer1:
    case MPEGAudioEncoder_StreamType_MPEG1_Layer2:
        return {"MPEG Audio stream(*.mpa)", "*.mpa"};
    case MPEGAudioEncoder_StreamType_MPEG1_Layer3:
        return {"MPEG Audio stream(*.mp3)", "*.mp3"};
    case MPEGAudioEncoder_StreamType_Dolby_AC3:
        return {"Dolby Digital (AC-3) stream(*.ac3)", "*.ac3"};
    case MPEGAudioEncoder_StreamType_LinearPCM:
        return GetWaveFileFilter();
    default:
        return {};
    }
}

TFileFilter GetSystemFileFilter(uint8_t systemStreamType) {
    switch (systemStreamType) {
    case MPEGSystemEncoder_StreamType_MPEG1:
    case MPEGSystemEncoder_StreamType_MPEG1_VBR:
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD:
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_StillPicture:
        return {"MPEG-1 System stream(*.mpg;*.mpeg)", "*.mpg;*.mpeg"};
    case MPEGSystemEncoder_StreamType_MPEG2_Program:
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
    case MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB:
        return {"MPEG-2 Program stream(*.mpg;*.mpeg;*.m2p)", "*.mpg;*.mpeg;*.m2p"};
    default: // elementary streams: no file of the system's own
        return {};
    }
}

TFileFilter GetWaveFileFilter() {
    return {"Linear PCM stream(*.wav)", "*.wav"};
}

std::vector<TFileFilter> GetSaveDialogFilters(const TMPEGEncodeJob& job) {
    const TMPEGConfig& config = job.MPEG;
    std::vector<TFileFilter> filters;
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
        filters = {GetVideoFileFilter(config.Video.StreamType)};
        break;
    case MPEG_OutputStreamType_AudioOnly:
        filters = {GetAudioFileFilter(config.Audio.StreamType)};
        break;
    case MPEG_OutputStreamType_VideoAudio:
        filters = {GetVideoFileFilter(config.Video.StreamType), GetAudioFileFilter(config.Audio.StreamType)};
        break;
    default:
        filters = {GetSystemFileFilter(config.System.StreamType)};
        break;
    }
    // The WAVE filter follows the output's own filters and comes before "All files".
    if (MakesWaveFile(job))
        filters.push_back(GetWaveFileFilter());
    filters.push_back({"All files(*.*)", "*.*"});
    // Drops the empty filters that unknown stream types and the elementary system type return.
    std::erase_if(filters, [](const TFileFilter& filter) { return filter.Pattern.empty(); });
    return filters;
}

std::string JoinFileFilters(const std::vector<TFileFilter>& filters) {
    std::string text;
    // For two filters: "A|*.a|B|*.b", with no leading or trailing "|".
    for (const TFileFilter& filter : filters)
        text += (text.empty() ? "" : "|") + filter.Description + "|" + filter.Pattern;
    return text;
}

std::string GetSaveDialogFileName(const TMPEGEncodeJob& job) {
    return job.OutputFileName.empty() ? "Untitled." + job.GetOutputTypeText() : job.OutputFileName;
}

std::vector<std::string> ListMultiFileOutputs(const TMPEGEncodeJob& job) {
    const bool separate = job.MPEG.OutputStreamType == MPEG_OutputStreamType_VideoAudio;
    const bool wave = MakesWaveFile(job);
    // Lines per track: 1 for a system file, 2 for separate streams, plus 1 for a WAVE file.
    const int perTrack = (separate ? 2 : 1) + (wave ? 1 : 0);
    // With separate streams and a WAVE file perTrack is 3 and shown is 8; for 20 tracks, tracks 0
    // to 3 and 16 to 19 are listed, with one "(Reduce)" line between, 25 lines in all.
    const int shown = 24 / perTrack; // at most this many tracks are listed
    const int count = job.SourceList.Count();
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        if (count > shown && i >= shown / 2 && i < count - shown / 2) {
            // "(Reduce)" is added once, at the first skipped track.
            if (i == shown / 2)
                lines.push_back("(Reduce)");
            continue;
        }
        const std::string name = FilePart(job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, i));
        if (separate) {
            lines.push_back(ChangeFileExtension(name, job.MPEG.Video.GetFileExtension()) + " (Video)");
            lines.push_back(ChangeFileExtension(name, job.MPEG.Audio.GetFileExtension()) + " (Audio)");
        } else {
            lines.push_back(name);
        }
        if (wave)
            lines.push_back(ChangeFileExtension(name, "wav") + " (Audio)");
    }
    return lines;
}

TPlanningCheck CheckOutputs(const TMPEGEncodeJob& job, const TPlanningAsker& ask, TApplicationSettings& settings) {
    // Checked before any folder question, so no folder is created for a run that is refused
    // anyway.
    if (MakesWaveFile(job) && GetMovieDuration(job) > kWaveFileLongest)
        return PlanningFailure(
            "The ouput movie is too long.\n\nWhen outputing a Wave file, the longest possible time is 6 "
            "hours (360 minutes).");
    if (job.OutputFileType == MPEGEncodeJob_OutputFileType_MultiFile)
        return CheckMultiOutput(job, ask, settings);
    return CheckSingleOutput(job, ask, settings);
}

TPlanningCheck CheckClipName(const std::string& name) {
    size_t characters = 0;
    for (const char c : name)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80; // UTF-8 continuation bytes do not count
    if (characters > kMaxClipNameLength)
        return PlanningFailure("Too long for clip name.", kClipNameCaption);
    if (name.find_first_of(kClipNameForbidden) != std::string::npos) {
        std::string list;
        // The message lists the characters separated by single spaces, taken from the same
        // constant.
        for (const char* c = kClipNameForbidden; *c != '\0'; ++c)
            list += (list.empty() ? "" : " ") + std::string(1, *c);
        return PlanningFailure("The following characters can not be used for clip name.\n\n" + list, kClipNameCaption);
    }
    return {};
}

bool IsValidClipName(const std::string& name) {
    return CheckClipName(name).Passed;
}

TPlanningCheck CheckNewClipName(std::string& name) {
    const size_t first = name.find_first_not_of(" \t\r\n");
    // Trims spaces, tabs, CR and LF at both ends; "  clip \n" becomes "clip", and a name of only
    // whitespace becomes empty.
    name =
        first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n") + 1 - first);
    if (name.empty())
        return PlanningFailure("No name has specified for the clip.", kClipNameCaption);
    return CheckClipName(name);
}

} // namespace quillset

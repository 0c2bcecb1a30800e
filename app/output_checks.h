// Naming a job's outputs and checking them before encoding: the default output name, the
// extension rules, the save dialog's file filters, the checks and questions before the encode
// starts, and the rules for clip names (which per-track output names are made of).
#pragma once

#include <string>
#include <vector>

#include "app/planning_questions.h"
#include "config/job/encode_job.h"

namespace quillset {

struct TApplicationSettings;

// Gives the job its output name when track trackIndex is added and the job has none yet: a
// native source file's name with the output's extension, else the track's Caption in
// lastOutputFolderName. OutputFolderName becomes the new name's folder.
void SetDefaultOutputFileName(TMPEGEncodeJob& job, int trackIndex, const std::string& lastOutputFolderName);

// name with its extension replaced by the job's output type ("m2v", "mpg", "[m2v+mpa]", ...).
std::string ChangeToOutputTypeExtension(const TMPEGEncodeJob& job, const std::string& name);

// When the name field is left: separate elementary streams and outputs with a WAVE file get the
// output type's extension.
void FinishOutputFileNameEntry(TMPEGEncodeJob& job);
// A name chosen in the save dialog: it gets the output type's extension when it has none, for
// separate elementary streams and with a WAVE file.
void SetChosenOutputFileName(TMPEGEncodeJob& job, const std::string& name);

// The separate-streams switch is offered for separate and multiplexed video + audio outputs whose
// type may be changed; on gives separate elementary streams, off a system stream. False when the
// switch is not offered.
bool CanSwitchSeparateStreams(const TMPEGConfig& config);
bool SetSeparateStreams(TMPEGEncodeJob& job, bool on);
// The extra WAVE file, offered when the output can have one (and cleared when it cannot).
bool SetWaveFileOption(TMPEGEncodeJob& job, bool on);

// One file type of a save dialog: "MPEG-1 Video stream(*.m1v)" and "*.m1v".
struct TFileFilter {
    std::string Description;
    std::string Pattern; // patterns separated by ";"
    bool operator==(const TFileFilter&) const = default;
};
// By stream type; the elementary-stream system type has no filter of its own (empty).
TFileFilter GetVideoFileFilter(uint8_t videoStreamType);
TFileFilter GetAudioFileFilter(uint8_t audioStreamType);
TFileFilter GetSystemFileFilter(uint8_t systemStreamType);
TFileFilter GetWaveFileFilter();
// The filters offered for the job's output, "All files(*.*)" last; empty filters are left out.
std::vector<TFileFilter> GetSaveDialogFilters(const TMPEGEncodeJob& job);
// "Description|Pattern|Description|Pattern...".
std::string JoinFileFilters(const std::vector<TFileFilter>& filters);
// The name the save dialog proposes: OutputFileName, or "Untitled" with the output's extension.
std::string GetSaveDialogFileName(const TMPEGEncodeJob& job);

// The lines of the multi-file question: per track its file names without the folder, the
// separate streams as "... (Video)" and "... (Audio)", a WAVE file as "... (Audio)". Long lists
// keep their first and last tracks with one "(Reduce)" line for the ones left out.
std::vector<std::string> ListMultiFileOutputs(const TMPEGEncodeJob& job);

// The checks and questions before encoding, in order: the WAVE file's longest time; for a single
// file its name and folder (asking to create a missing folder) and a question per file written;
// for multiple files their folder and one question listing them. On success the output folder is
// remembered as settings.LastOutputFolderName.
TPlanningCheck CheckOutputs(const TMPEGEncodeJob& job, const TPlanningAsker& ask, TApplicationSettings& settings);

// Each of files (or folders) that is there already is replaced only when the user agrees to it.
TPlanningCheck ConfirmOverwrites(const std::vector<std::string>& files, const TPlanningAsker& ask);

// Clip names: at most 64 characters and none of \ / : , ; * ? " < > |. A failed check carries
// the message with the caption "Invalid clip name".
TPlanningCheck CheckClipName(const std::string& name);
bool IsValidClipName(const std::string& name);
// A name given when a clip is added: trimmed (in place), then refused when empty, then checked.
TPlanningCheck CheckNewClipName(std::string& name);

} // namespace quillset

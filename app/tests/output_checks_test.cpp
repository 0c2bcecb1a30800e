/*
 * Tests the output-side checks on encode jobs filled by FillPlanningJob: default and chosen output
 * names, save-dialog filters, the per-track list of multi-file outputs, the questions asked before
 * anything is written, and clip-name validation. Questions go through a TPlanningAsker.
 * TScriptedAnswerer plays the user by replaying a script of answers and recording every question,
 * so the tests can compare topics and texts in the order asked. File-system cases run inside a
 * temporary folder. Each check's effect on LastOutputFolderName is compared with the output's
 * folder when the check passed, and with the old value when it failed.
 */
#include "app/output_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/settings.h"
#include "app/tests/planning_test_job.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FillPlanningJob;

// kSystem puts video and audio into one multiplexed file, and kSeparate writes them as separate
// files. The expected names show the difference: ".mpg" against ".[m1v+mpa]".
constexpr auto kSystem = MPEG_OutputStreamType_System_VideoAudio;
constexpr auto kSeparate = MPEG_OutputStreamType_VideoAudio;

// Answers questions from a script (OK once the script runs out) and records them.
struct TScriptedAnswerer {
    // Script holds the answers, given out in order. Asked grows by one question on every call of
    // the asker.
    std::vector<TPlanningAnswer> Script;
    std::vector<TPlanningQuestion> Asked;

    // The lambda captures this, so the answerer must outlive every call of the returned asker, and
    // the calls always record into this object and not into a copy.
    TPlanningAsker Asker() {
        return [this](const TPlanningQuestion& question) {
            Asked.push_back(question);
            // After the push, Asked.size() is the 1-based number of this question, so question n
            // gets Script[n-1]. For example, with a script of {OK, Cancel} the third question gets
            // OK, and with an empty script every question gets OK.
            return Asked.size() <= Script.size() ? Script[Asked.size() - 1] : TPlanningAnswer::OK;
        };
    }
    // Only the topics are collected, in the order asked, for comparison with each case's expected
    // topic list.
    std::vector<TPlanningTopic> Topics() const {
        std::vector<TPlanningTopic> topics;
        for (const auto& question : Asked)
            topics.push_back(question.Topic);
        return topics;
    }
};

// When OutputFileName is empty, the expected names come from the first track's native source path
// with the extension changed, or else from the given folder and the track caption "Clip 0". The
// extension follows the stream type and the WAVE option, and several files show as a bracketed
// list such as "[mpg+wav]".
TEST(OutputChecks, DefaultOutputNameComesFromTheSourceOrTheLastFolder) {
    struct Case {
        TMPEGConfig_OutputStreamType type;
        bool wave;
        const char* nativeSource; // empty: a source of another file system
        const char* expectedName;
        const char* expectedFolder;
    };
    const Case cases[] = {
        {kSystem, false, "/videos/holiday.avi", "/videos/holiday.mpg", "/videos/"},
        {kSeparate, false, "/videos/holiday.avi", "/videos/holiday.[m1v+mpa]", "/videos/"},
        {kSystem, true, "", "/home/me/Vidmaro/Clip 0.[mpg+wav]", "/home/me/Vidmaro/"},
        {MPEG_OutputStreamType_VideoOnly, false, "", "/home/me/Vidmaro/Clip 0.m1v", "/home/me/Vidmaro/"},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 60);
        job.OutputOptionWaveFile = c.wave;
        // Only cases with a native path set one. The others keep the source FillPlanningJob
        // leaves, which the cases treat as lying on another file system.
        if (c.nativeSource[0] != '\0')
            job.SourceList[0].SourceFileAccessIdentifier.SetNativePath(c.nativeSource);
        SetDefaultOutputFileName(job, 0, "/home/me/Vidmaro");
        EXPECT_EQ(job.OutputFileName, c.expectedName);
        EXPECT_EQ(job.OutputFolderName, c.expectedFolder);
    }
    // A name that is already set is not replaced by the default.
    TMPEGEncodeJob named;
    FillPlanningJob(named, kSystem, 60);
    named.OutputFileName = "/keep/this.mpg";
    SetDefaultOutputFileName(named, 0, "/home/me/Vidmaro");
    EXPECT_EQ(named.OutputFileName, "/keep/this.mpg");
}

// One job goes through a chain of option changes, and each expectation depends on the name and
// options left by the step before it, so the order of the calls matters.
TEST(OutputChecks, OutputNameFollowsTheOutputType) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSystem, 60);

    // A chosen name keeps its extension unless the output is several files.
    SetChosenOutputFileName(job, "/out/movie.mpeg");
    EXPECT_EQ(job.OutputFileName, "/out/movie.mpeg");
    // A name without an extension gets ".mpg" for a system stream. FinishOutputFileNameEntry then
    // leaves the complete name as it is.
    SetChosenOutputFileName(job, "/out/movie");
    EXPECT_EQ(job.OutputFileName, "/out/movie.mpg");
    FinishOutputFileNameEntry(job);
    EXPECT_EQ(job.OutputFileName, "/out/movie.mpg");

    // Setters return true when they apply. Turning on WAVE adds "wav" to a bracketed list.
    // Switching to separate streams changes OutputStreamType and replaces "mpg" with "m1v+mpa".
    EXPECT_TRUE(SetWaveFileOption(job, true));
    EXPECT_EQ(job.OutputFileName, "/out/movie.[mpg+wav]");
    EXPECT_TRUE(SetSeparateStreams(job, true));
    EXPECT_EQ(job.MPEG.OutputStreamType, kSeparate);
    EXPECT_EQ(job.OutputFileName, "/out/movie.[m1v+mpa+wav]");
    // A newly chosen name keeps only its base while several files are written, so "other.mpg"
    // becomes "other.[m1v+mpa+wav]".
    SetChosenOutputFileName(job, "/out/other.mpg");
    EXPECT_EQ(job.OutputFileName, "/out/other.[m1v+mpa+wav]");
    EXPECT_TRUE(SetWaveFileOption(job, false));
    EXPECT_TRUE(SetSeparateStreams(job, false));
    EXPECT_EQ(job.MPEG.OutputStreamType, kSystem);
    EXPECT_EQ(job.OutputFileName, "/out/other.mpg");

    // Separate Linear PCM is a WAVE file already: the option goes.
    job.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_LinearPCM;
    EXPECT_TRUE(SetWaveFileOption(job, true));
    EXPECT_TRUE(SetSeparateStreams(job, true));
    // With Linear PCM audio, switching to separate streams clears the WAVE option, and the audio
    // file itself gets "wav". Turning the option on again is then refused.
    EXPECT_FALSE(job.OutputOptionWaveFile);
    EXPECT_EQ(job.OutputFileName, "/out/other.[m1v+wav]");
    EXPECT_FALSE(SetWaveFileOption(job, true));

    // A name without a folder is left to the user while switching.
    job.OutputFileName = "bare";
    EXPECT_TRUE(SetSeparateStreams(job, false));
    // The setter still reports success even though the bare name is not renamed.
    EXPECT_EQ(job.OutputFileName, "bare");

    // A read-only stream type refuses the switch, and so does a System_VideoOnly output.
    job.MPEG.OutputStreamType_ReadOnly = true;
    EXPECT_FALSE(SetSeparateStreams(job, true));
    job.MPEG.OutputStreamType_ReadOnly = false;
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
    EXPECT_FALSE(SetSeparateStreams(job, true));
}

// The filters come as description and pattern pairs, joined with '|'. Fields that a case's output
// type does not use are left at 0. An elementary-stream system type offers only "All files". A
// Linear PCM audio output with the WAVE option lists only one WAVE filter.
TEST(OutputChecks, SaveDialogFiltersByStreamType) {
    struct Case {
        TMPEGConfig_OutputStreamType type;
        uint8_t video, audio, system;
        bool wave;
        const char* expected;
    };
    const Case cases[] = {
        {MPEG_OutputStreamType_VideoOnly, MPEGVideoEncoder_StreamType_MPEG2, 0, 0, false,
         "MPEG-2 Video stream(*.m2v)|*.m2v|All files(*.*)|*.*"},
        {MPEG_OutputStreamType_AudioOnly, 0, MPEGAudioEncoder_StreamType_MPEG1_Layer3, 0, false,
         "MPEG Audio stream(*.mp3)|*.mp3|All files(*.*)|*.*"},
        {kSeparate, MPEGVideoEncoder_StreamType_MPEG1, MPEGAudioEncoder_StreamType_Dolby_AC3, 0, true,
         "MPEG-1 Video stream(*.m1v)|*.m1v|Dolby Digital (AC-3) stream(*.ac3)|*.ac3|Linear PCM stream(*.wav)|*.wav|"
         "All files(*.*)|*.*"},
        {kSystem, 0, 0, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, false,
         "MPEG-1 System stream(*.mpg;*.mpeg)|*.mpg;*.mpeg|All files(*.*)|*.*"},
        {kSystem, 0, 0, MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB, true,
         "MPEG-2 Program stream(*.mpg;*.mpeg;*.m2p)|*.mpg;*.mpeg;*.m2p|Linear PCM stream(*.wav)|*.wav|All "
         "files(*.*)|*.*"},
        {kSystem, 0, 0, MPEGSystemEncoder_StreamType_ElementaryStream, false, "All files(*.*)|*.*"},
        {MPEG_OutputStreamType_AudioOnly, 0, MPEGAudioEncoder_StreamType_LinearPCM, 0, true,
         "Linear PCM stream(*.wav)|*.wav|All files(*.*)|*.*"}, // no second WAVE file
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 60);
        // The uint8_t fields of the cases are cast back to their enum types.
        job.MPEG.Video.StreamType = static_cast<TMPEGVideoEncoder_StreamType>(c.video);
        job.MPEG.Audio.StreamType = static_cast<TMPEGAudioEncoder_StreamType>(c.audio);
        job.MPEG.System.StreamType = static_cast<TMPEGSystemEncoder_StreamType>(c.system);
        job.OutputOptionWaveFile = c.wave;
        EXPECT_EQ(JoinFileFilters(GetSaveDialogFilters(job)), c.expected);
    }
    // With no name set, the dialog offers "Untitled" with the output type's extension. With a name
    // set, it offers that name unchanged.
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSystem, 60);
    EXPECT_EQ(GetSaveDialogFileName(job), "Untitled.mpg");
    job.OutputFileName = "/out/a.mpg";
    EXPECT_EQ(GetSaveDialogFileName(job), "/out/a.mpg");
}

// Long multi-file lists keep the first and last tracks and put one "(Reduce)" line between them.
// In these cases no more than 24 file lines are listed: 30 tracks of two files each keep tracks
// 0–5 and 24–29, 24 one-file tracks are all listed, and 25 tracks leave out only track 12.
TEST(OutputChecks, MultiFileListShortensLongJobs) {
    struct Case {
        TMPEGConfig_OutputStreamType type;
        bool wave;
        int tracks;
        std::vector<int> listed; // the tracks listed; -1 stands for "(Reduce)"
        int linesPerTrack;
    };
    std::vector<int> separate30 = {0, 1, 2, 3, 4, 5, -1, 24, 25, 26, 27, 28, 29};
    std::vector<int> all24(24);
    for (int i = 0; i < 24; ++i)
        all24[i] = i;
    std::vector<int> system25(all24.begin(), all24.begin() + 12); // 25 tracks: only track 12 is left out
    system25.push_back(-1);
    for (int i = 13; i < 25; ++i)
        system25.push_back(i);
    const Case cases[] = {
        {kSeparate, false, 30, separate30, 2},
        {kSystem, true, 30, separate30, 2},
        {kSystem, false, 24, all24, 1},
        {kSystem, false, 25, system25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 60, c.tracks);
        job.OutputFolderName = "/out";
        job.OutputOptionWaveFile = c.wave;
        std::vector<std::string> expected;
        for (const int track : c.listed) {
            if (track < 0) {
                expected.push_back("(Reduce)");
                continue;
            }
            // Track files are named "Movie_" plus the index padded to two digits, then the caption
            // in parentheses, for example "Movie_07 (Clip 7).". The extension and the kind in
            // parentheses follow.
            const std::string base = FormatText("Movie_%.2d (Clip %d).", track, track);
            // Separate streams give a video line and an audio line, while the system cases give
            // one ".mpg" line. The WAVE option adds a further line in both.
            if (c.type == kSeparate) {
                expected.push_back(base + "m1v (Video)");
                expected.push_back(base + "mpa (Audio)");
            } else {
                expected.push_back(base + "mpg");
            }
            if (c.wave)
                expected.push_back(base + "wav (Audio)");
        }
        EXPECT_EQ(ListMultiFileOutputs(job), expected);
    }
}

// CheckOutputs for a single-file job first validates the name. It then asks about the folder and
// about each output file in turn, and stops at the first answer that is not OK. A refusal fails
// with an empty Message, which tells it apart from an error.
TEST(OutputChecks, SingleFileChecksAndQuestionsComeInOrder) {
    testing::TempDir dir;
    // "old.mpa" exists, so it is asked about as an overwrite. "plain" is a regular file, so a
    // folder of that name cannot be created under it.
    testing::WriteFileBytes(dir.File("old.mpa"), "x");
    testing::WriteFileBytes(dir.File("plain"), "x");
    using A = TPlanningAnswer;
    using T = TPlanningTopic;
    struct Case {
        const char* name;
        std::string outputName;
        TMPEGConfig_OutputStreamType type;
        bool wave;
        std::vector<A> script;
        bool passed;
        std::string message;
        std::vector<T> topics;
    };
    // This folder lies two levels below the temporary folder and does not exist yet; a confirmed
    // check creates it with its parents.
    const std::string sub = dir.File("new/deeper");
    // The order of the cases matters. The "folder refused" case must run before "folder made",
    // because once the folder exists the folder question no longer comes. For separate streams
    // with WAVE, the files are asked in the order video, audio, WAVE, and only the existing .mpa
    // is an overwrite.
    const Case cases[] = {
        {"no name", "", kSystem, false, {}, false, "No output file name is specified.", {}},
        {"no folder",
         "movie.mpg",
         kSystem,
         false,
         {},
         false,
         "No folder name is included in the output file name.",
         {}},
        {"folder refused", sub + "/a.mpg", kSystem, false, {A::Cancel}, false, "", {T::CreateFolder}},
        {"folder that cannot be made",
         dir.File("plain/a.mpg"),
         kSystem,
         false,
         {A::OK},
         false,
         "Could not create folder \"" + dir.File("plain") + "\" .",
         {T::CreateFolder}},
        {"folder made, one file", sub + "/a.mpg", kSystem, false, {}, true, "", {T::CreateFolder, T::CreateFile}},
        {"separate streams with a WAVE file",
         dir.File("old.[m1v+mpa+wav]"),
         kSeparate,
         true,
         {},
         true,
         "",
         {T::CreateFile, T::OverwriteFile, T::CreateFile}},
        {"stops at the first refusal",
         dir.File("old.[m1v+mpa]"),
         kSeparate,
         false,
         {A::OK, A::Cancel},
         false,
         "",
         {T::CreateFile, T::OverwriteFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 60);
        job.OutputFileName = c.outputName;
        job.OutputOptionWaveFile = c.wave;
        // Each case has its own answerer, so no answers or topics carry over between cases.
        TScriptedAnswerer answerer{c.script, {}};
        TApplicationSettings settings;
        settings.LastOutputFolderName = "/before";
        const TPlanningCheck check = CheckOutputs(job, answerer.Asker(), settings);
        EXPECT_EQ(check.Passed, c.passed);
        EXPECT_EQ(check.Message, c.message);
        EXPECT_EQ(answerer.Topics(), c.topics);
        // The remembered folder is the name up to and including its last '/', so sub + "/a.mpg"
        // gives sub + "/". Failed cases must leave "/before" untouched.
        const std::string remembered = c.outputName.substr(0, c.outputName.find_last_of('/') + 1);
        EXPECT_EQ(settings.LastOutputFolderName, c.passed ? remembered : "/before");
    }
    EXPECT_TRUE(testing::FileExists(sub)) << "the folder was made with its parents";

    // The questions' texts, in the order asked.
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSeparate, 60);
    // The "fresh" folder is missing, so the empty script answers OK three times: once for the
    // folder, then once each for the .m1v and the .mpa.
    job.OutputFileName = dir.File("fresh/old.[m1v+mpa]");
    TScriptedAnswerer answerer;
    TApplicationSettings settings;
    ASSERT_TRUE(CheckOutputs(job, answerer.Asker(), settings).Passed);
    ASSERT_EQ(answerer.Asked.size(), 3u);
    EXPECT_EQ(answerer.Asked[0].Text, "Folder \"" + dir.File("fresh") + "\" does not exist, do you wish to create?");
    EXPECT_EQ(answerer.Asked[0].Caption, "Confirm");
    EXPECT_EQ(answerer.Asked[0].Buttons, TPlanningButtons::OKCancel);
    EXPECT_EQ(answerer.Asked[1].Text,
              "File \"" + dir.File("fresh/old.m1v") + "\" does not exist,\nDo you wish to create?");
    // On the second run the folder exists and old.mpa has been written, so only the two file
    // questions come. The second one uses the overwrite wording.
    testing::WriteFileBytes(dir.File("fresh/old.mpa"), "x");
    answerer.Asked.clear();
    ASSERT_TRUE(CheckOutputs(job, answerer.Asker(), settings).Passed);
    ASSERT_EQ(answerer.Asked.size(), 2u);
    EXPECT_EQ(answerer.Asked[1].Text,
              "File \"" + dir.File("fresh/old.mpa") + "\" already exists.\nDo you want to overwrite?");
    // The same settings object is used for both runs, and the remembered folder ends with '/'.
    EXPECT_EQ(settings.LastOutputFolderName, dir.File("fresh/"));
}

// Multi-file jobs check OutputFolderName instead of a file name, and they ask about all the track
// files in one YesNo question that lists them.
TEST(OutputChecks, MultiFileChecksAskOnceWithTheList) {
    testing::TempDir dir;
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSystem, 60, 2);
    job.OutputFileType = MPEGEncodeJob_OutputFileType_MultiFile;
    TApplicationSettings settings;
    TScriptedAnswerer answerer;

    // A folder name made only of blanks and tabs counts as not specified.
    job.OutputFolderName = " \t";
    TPlanningCheck check = CheckOutputs(job, answerer.Asker(), settings);
    EXPECT_EQ(check.Message, "Output folder has not been specified.");

    job.OutputFolderName = dir.File("per track");
    // OK creates the folder, and then No to the file list fails the check without a message. The
    // settings stay unchanged even though the folder now exists.
    answerer.Script = {TPlanningAnswer::OK, TPlanningAnswer::No};
    check = CheckOutputs(job, answerer.Asker(), settings);
    EXPECT_FALSE(check.Passed);
    EXPECT_TRUE(check.Message.empty());
    ASSERT_EQ(answerer.Topics(), (std::vector{TPlanningTopic::CreateFolder, TPlanningTopic::CreateFiles}));
    EXPECT_EQ(answerer.Asked[1].Text, "Do you wish to create the following file in the folder \"" +
                                          dir.File("per track") +
                                          "\" ?\n\nMovie_00 (Clip 0).mpg\nMovie_01 (Clip 1).mpg");
    EXPECT_EQ(answerer.Asked[1].Buttons, TPlanningButtons::YesNo);
    EXPECT_TRUE(settings.LastOutputFolderName.empty());

    // The folder now exists, so only the list question comes, and Yes passes the check.
    answerer = {{TPlanningAnswer::Yes}, {}};
    EXPECT_TRUE(CheckOutputs(job, answerer.Asker(), settings).Passed);
    EXPECT_EQ(answerer.Topics(), std::vector{TPlanningTopic::CreateFiles});
    // The folder itself is remembered, also when given without a trailing "/".
    EXPECT_EQ(settings.LastOutputFolderName, dir.File("per track/"));

    // Without anyone to answer, the question is declined.
    const TPlanningCheck unanswered = CheckOutputs(job, TPlanningAsker(), settings);
    EXPECT_FALSE(unanswered.Passed);
    EXPECT_TRUE(unanswered.Message.empty());
}

// The list speaks of creating files: a track's file that is there already is asked about as such,
// and kept when the user declines.
TEST(OutputChecks, MultiFileChecksAskBeforeOverwritingATracksFile) {
    testing::TempDir dir;
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSystem, 60, 2);
    job.OutputFileType = MPEGEncodeJob_OutputFileType_MultiFile;
    job.OutputFolderName = dir.Path();
    TApplicationSettings settings;
    // Only the second track's file exists. After Yes to the list, that file alone gets an OKCancel
    // overwrite question, and Cancel fails the whole check.
    const std::string second = dir.File("Movie_01 (Clip 1).mpg");
    testing::WriteFileBytes(second, "kept");
    struct Case {
        TPlanningAnswer answer;
        bool passed;
    };
    for (const Case& c : {Case{TPlanningAnswer::Cancel, false}, Case{TPlanningAnswer::OK, true}}) {
        TScriptedAnswerer answerer;
        answerer.Script = {TPlanningAnswer::Yes, c.answer};
        EXPECT_EQ(CheckOutputs(job, answerer.Asker(), settings).Passed, c.passed);
        ASSERT_EQ(answerer.Topics(), (std::vector{TPlanningTopic::CreateFiles, TPlanningTopic::OverwriteFile}));
        EXPECT_EQ(answerer.Asked[1].Text, "File \"" + second + "\" already exists.\nDo you want to overwrite?");
        EXPECT_EQ(answerer.Asked[1].Buttons, TPlanningButtons::OKCancel);
    }
    // The checks only ask questions, so the existing file keeps its bytes on both runs.
    EXPECT_EQ(testing::ReadFileBytes(second), "kept");
}

// With the WAVE option, a movie longer than 21600 seconds (6 hours) is refused before the name
// check and before any question; 21600.1 seconds is just over the limit. Without the option, the
// check goes on and fails on the empty name.
TEST(OutputChecks, WaveFileLimitComesFirst) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, kSystem, 21600.1);
    job.OutputOptionWaveFile = true;
    TScriptedAnswerer answerer;
    TApplicationSettings settings;
    const TPlanningCheck check = CheckOutputs(job, answerer.Asker(), settings);
    EXPECT_EQ(check.Message, "The ouput movie is too long.\n\nWhen outputing a Wave file, the longest possible time "
                             "is 6 hours (360 minutes).");
    EXPECT_TRUE(answerer.Asked.empty());
    job.OutputOptionWaveFile = false;
    EXPECT_EQ(CheckOutputs(job, answerer.Asker(), settings).Message, "No output file name is specified.");
}

// CheckClipName limits names to 64 characters, counting characters and not bytes, since 64
// two-byte characters pass. It refuses the listed characters, and it sets Caption only on failure.
// IsValidClipName agrees with an empty Message.
TEST(OutputChecks, ClipNamesAreShortAndSafeForFileNames) {
    const std::string forbidden = "The following characters can not be used for clip name.\n\n\\ / : , ; * ? \" < > |";
    std::string umlauts;
    for (int i = 0; i < 64; ++i)
        umlauts += "\xC3\xBC"; // 64 characters of two bytes
    struct Case {
        std::string name;
        std::string message; // empty: valid
    };
    const Case cases[] = {
        {std::string(64, 'a'), ""},
        {std::string(65, 'a'), "Too long for clip name."},
        {umlauts, ""},
        {"Holiday, day 2", forbidden},
        {"a/b", forbidden},
        {"a\\b", forbidden},
        {"what?", forbidden},
        {"x|y", forbidden},
        {"Scene 1 (take 2) - final.v3", ""},
    };
    for (const Case& c : cases) {
        const TPlanningCheck check = CheckClipName(c.name);
        EXPECT_EQ(check.Message, c.message) << c.name;
        EXPECT_EQ(IsValidClipName(c.name), c.message.empty()) << c.name;
        EXPECT_EQ(check.Caption, c.message.empty() ? "" : "Invalid clip name");
    }
    // CheckNewClipName trims surrounding blanks and tabs from its argument in place before the
    // same checks. A name that is empty after trimming gets a message of its own.
    std::string name = "  Beach \t";
    EXPECT_TRUE(CheckNewClipName(name).Passed);
    EXPECT_EQ(name, "Beach");
    name = " \t ";
    EXPECT_EQ(CheckNewClipName(name).Message, "No name has specified for the clip.");
    name = " a:b ";
    EXPECT_EQ(CheckNewClipName(name).Message, forbidden);
}

} // namespace
} // namespace quillset

/*
 * Tests for saving and loading encode jobs as project files. The first checks the binary layout
 * and streaming order of a default job. Others send full and partly changed jobs through real
 * files and require a second save to match the first byte for byte. Text-form, hand-written and
 * legacy projects must load. Damaged files must throw with the file name and leave the job
 * untouched, bad properties and missing sources must become notes, and an interrupted atomic save
 * must keep the old project. MakeFullJob, ProjectBytes and ProjectText build the jobs and byte
 * strings, and TempDir holds the files.
 */
#include "config/job/encode_job_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "config/job/encode_job.h"
#include "config/job/tests/job_test_util.h"
#include "config/model/config_file.h"
#include "config/persist/filer_errors.h"
#include "config/persist/value_tags.h"
#include "config/persist/writer.h"
#include "config/tests/stream_bytes.h"
#include "stream/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {
namespace {

// Substring test used by the assertions below; an empty part always counts as contained.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(EncodeJobFile, DefaultJobStreamsItsDefaults) {
    TMPEGEncodeJob job;
    // One track is added so that a track's properties are streamed; it is cleared further down to
    // check the empty collection form.
    job.SourceList.Add();
    const std::string bytes = ProjectBytes(job);
    // The first seven bytes of every project header are fixed; the 4-byte object size follows at
    // offsets 9 to 12.
    EXPECT_EQ(bytes.substr(0, 7), std::string("\xFF\x0A\x00JOB\x00", 7));
    // The object stream starts right after the 13-byte header: the 4-byte signature, then the 19
    // bytes Str makes of the 18-character class name.
    EXPECT_EQ(bytes.substr(13, 4 + 19), "TPF0" + Str("TMPEGEncodeJobFile"));
    // The size field counts everything after the 13-byte header.
    EXPECT_EQ(static_cast<uint8_t>(bytes[9]) | static_cast<uint8_t>(bytes[10]) << 8, bytes.size() - 13);

    // A new track streams every property but the empty caption, thumbnail and file name, in
    // this order; the range's Length never.
    const std::string text = ProjectText(bytes);
    // The expected tail runs from the track list to the end of the object, so comparing it pins
    // both the values and the order of every property after SourceList.
    const std::string track = "  Job.SourceList = <\n"
                              "    item\n"
                              "      SourceFileAccessIdentifier.FileSystemGUID = {\n"
                              "        00000000000000000000000000000000}\n"
                              "      SourceFileAccessIdentifier.InternalData = {}\n"
                              "      SourceFileSequenceMode = False\n"
                              "      SourceRange.EndTime = -1.0\n"
                              "      SourceRange.SubRangeList = <>\n"
                              "      InterlaceImage = False\n"
                              "      TopFieldFirst = False\n"
                              "      Deinterlace = VideoFilter_Deinterlace_None\n"
                              "      Clipping.Enabled = True\n"
                              "      Clipping.Left = 0\n"
                              "      Clipping.Right = 0\n"
                              "      Clipping.Top = 0\n"
                              "      Clipping.Bottom = 0\n"
                              "      Clipping.LeftMask = False\n"
                              "      Clipping.RightMask = False\n"
                              "      Clipping.TopMask = False\n"
                              "      Clipping.BottomMask = False\n"
                              "      ColorCorrection.Enabled = True\n"
                              "      ColorCorrection.Brightness = 0\n"
                              "      ColorCorrection.Contrast = 0\n"
                              "      ColorCorrection.Gamma = 0\n"
                              "      ColorCorrection.RedContrast = 0\n"
                              "      ColorCorrection.BlueContrast = 0\n"
                              "      NoiseReduction.Enabled = True\n"
                              "      NoiseReduction.Power = MPEGEncodeJob_Source_Video_NoiseReduction_Power_None\n"
                              "      ActiveAudioChannel = MPEGEncodeJob_Source_ActiveAudioChannel_All\n"
                              "      AudioEffect.Enabled = False\n"
                              "      AudioEffect.EnableVolume = False\n"
                              "      AudioEffect.Volume = 1.0\n"
                              "      AudioEffect.EnableFadeIn = False\n"
                              "      AudioEffect.FadeInTime = 500\n"
                              "      AudioEffect.EnableFadeOut = False\n"
                              "      AudioEffect.FadeOutTime = 500\n"
                              "    end>\n"
                              "  Job.OutputFileType = MPEGEncodeJob_OutputFileType_SingleFile\n"
                              "  Job.OutputOptionWaveFile = False\n"
                              "  Job.LoudnessNormalization.Enabled = False\n"
                              "  Job.LoudnessNormalization.TargetLoudness = -23.0\n"
                              "  Job.LoudnessNormalization.TruePeakCeiling = -1.0\n"
                              "  Job.Chapters.AtTrackStarts = True\n"
                              "end\n";
    // Guards the substr below: text.size() - track.size() is unsigned, and a shorter text would
    // make it wrap and substr throw out_of_range.
    ASSERT_GT(text.size(), track.size());
    EXPECT_EQ(text.substr(text.size() - track.size()), track);
    // The configuration's width is not in the tail, so it is streamed before the track list, and
    // it is written although it holds its default.
    EXPECT_TRUE(Contains(text, "\n  Job.MPEG.Video.Width = 352\n"));
    // An empty output file name is left out of the stream.
    EXPECT_FALSE(Contains(text, "Job.OutputFileName"));

    job.SourceList.Clear();
    // A cleared list is still written, as an empty collection.
    EXPECT_TRUE(Contains(ProjectText(ProjectBytes(job)), "  Job.SourceList = <>\n"));
}

TEST(EncodeJobFile, EveryPropertySurvivesAndASecondSaveIsByteIdentical) {
    TMPEGEncodeJob full;
    MakeFullJob(full);
    // The first track changes only EndTime, to 0.0, away from its -1.0 default; the second gets a
    // 300-character path, past a short string's 255 bytes, and one sub-range of frames 10 to 19 at
    // 25 frames per second.
    TMPEGEncodeJob partly; // defaults next to changed values, an identifier cleared, no thumbnail
    partly.SourceList.Add().SourceRange.EndTime = 0.0;
    partly.SourceList.Add().SourceFileAccessIdentifier.SetNativePath(std::string(300, 'p'));
    partly.SourceList[1].SourceRange.AddFrameSubRange(10, 19, 25.0);
    partly.OutputFileName = "/out/movie.mpg";
    const TMPEGEncodeJob* jobs[] = {&full, &partly};

    TempDir dir;
    const std::string first = dir.File("first.qsp");
    const std::string second = dir.File("second.qsp");
    for (const TMPEGEncodeJob* job : jobs) {
        job->SaveToFile(first);
        TMPEGEncodeJob loaded;
        // The stale folder name and the extra track prove that a load replaces the job's state
        // instead of merging into it.
        loaded.OutputFolderName = "stale";
        loaded.SourceList.Add();
        std::vector<std::string> notes;
        // The made-up source paths do not exist, so the load reports them in notes and carries on.
        loaded.LoadFromFile(first, &notes);
        EXPECT_TRUE(loaded.Equals(*job));
        loaded.SaveToFile(second);
        // The re-save of the loaded job must match the first save byte for byte, so save, load and
        // save is stable.
        EXPECT_EQ(ReadFileBytes(first), ReadFileBytes(second));
        // Any note other than a missing-source note would mean a property was skipped.
        for (const auto& note : notes)
            EXPECT_TRUE(Contains(note, "does not exist")) << note; // the made-up sources, nothing skipped
    }
    // The round trip did not pass trivially: the full job differs from a default one everywhere.
    const std::string text = ProjectText(ProjectBytes(full));
    // The full job's text must contain a thumbnail, both identifier blocks, the wizard list and a
    // sub-range list, so the equality checks above covered that state too.
    for (const char* path : {"ThumbnailImage.Data = {", "SourceFileAccessIdentifier.FileSystemGUID = {",
                             "SourceFileAccessIdentifier.InternalData = {", "Job.MPEG.WizardAutoChooseList.",
                             "SourceRange.SubRangeList = <"})
        EXPECT_TRUE(Contains(text, path)) << path;
}

// LoadFromFile accepts the text form as well as the binary one; the content, not the file name,
// tells them apart.
TEST(EncodeJobFile, TheTextFormLoads) {
    TMPEGEncodeJob full;
    MakeFullJob(full);
    TempDir dir;
    const std::string path = dir.File("text.qsp");
    WriteFileBytes(path, ProjectText(ProjectBytes(full)));
    TMPEGEncodeJob loaded;
    loaded.LoadFromFile(path);
    EXPECT_TRUE(loaded.Equals(full));

    // As a user would write one by hand.
    WriteFileBytes(path, "object TMPEGEncodeJobFile\n"
                         "  Job.MPEG.Video.Width = 720\n"
                         "  Job.SourceList = <\n"
                         "    item\n"
                         "      Caption = 'Holiday'\n"
                         "      SourceFileName = '/media/holiday.avi'\n"
                         "      SourceRange.StartTime = 1.5\n"
                         "      SourceRange.EndTime = 62\n"
                         "      Deinterlace = VideoFilter_Deinterlace_BottomFieldEx\n"
                         "    end>\n"
                         "  Job.OutputFileName = '/out/holiday.mpg'\n"
                         "end\n");
    // The job still holds the full job here, so the single track checked below shows that the list
    // was replaced.
    loaded.LoadFromFile(path);
    ASSERT_EQ(loaded.SourceList.Count(), 1);
    const TMPEGEncodeJob_Source& track = loaded.SourceList[0];
    EXPECT_EQ(loaded.MPEG.Video.Width, 720);
    EXPECT_EQ(track.Caption, "Holiday");
    // The legacy SourceFileName property is turned into the identifier's native path.
    EXPECT_EQ(track.SourceFileAccessIdentifier.GetNativePath(), "/media/holiday.avi");
    EXPECT_EQ(track.SourceRange.StartTime, 1.5);
    // The integer 62 is read into the float EndTime, so the length is 62 - 1.5 = 60.5.
    EXPECT_EQ(track.SourceRange.Length(), 60.5);
    EXPECT_EQ(track.Deinterlace, VideoFilter_Deinterlace_BottomFieldEx);
    EXPECT_EQ(loaded.OutputFileName, "/out/holiday.mpg");
}

// A project of an older version, written byte by byte: its track names the source by a plain
// path ("SourceFileName") and carries no identifier, no thumbnail and no newer settings.
std::string OldSingleFileProject(const std::string& sourceFileName) {
    // Writes the class name, then an empty object name; each property is a name, a value tag and a
    // value.
    std::string object = std::string("TPF0") + Str("TMPEGEncodeJobFile") + Str("");
    // vaCollection opens the track list and vaList opens its single item.
    object += Str("Job.SourceList") + static_cast<char>(vaCollection);
    object += static_cast<char>(vaList);
    object += Str("Caption") + static_cast<char>(vaString) + Str("Old clip");
    object += Str("SourceFileName") + static_cast<char>(vaString) + Str(sourceFileName);
    // A vaInt8 value of 2 is stored into the float StartTime, which reads back as 2.0.
    object += Str("SourceRange.StartTime") + static_cast<char>(vaInt8) + static_cast<char>(2);
    object += Str("InterlaceImage") + static_cast<char>(vaTrue);
    object += std::string(1, '\0') + std::string(1, '\0'); // end of the item, end of the collection
    object += Str("Job.OutputFileType") + static_cast<char>(vaIdent) + Str("MPEGEncodeJob_OutputFileType_MultiFile");
    object += Str("Job.OutputFolderName") + static_cast<char>(vaString) + Str("/out");
    object += std::string(1, '\0') + std::string(1, '\0'); // end of the properties, no children
    // The same seven fixed bytes as a new project, two further bytes, then the object size in four
    // bytes.
    std::string header("\xFF\x0A\x00JOB\x00\x30\x10", 9);
    const auto size = static_cast<uint32_t>(object.size());
    // Writes the size low byte first; a size of 300 gives the bytes 0x2C, 0x01, 0, 0.
    for (int i = 0; i < 4; ++i)
        header += static_cast<char>(size >> (8 * i));
    return header + object;
}

TEST(EncodeJobFile, OldProjectsNamingTheirSourceByPathLoad) {
    TempDir dir;
    const std::string source = dir.File("old clip.avi");
    // The source file exists, so loading adds no missing-source note.
    WriteFileBytes(source, "RIFF");
    const std::string path = dir.File("old.qsp");
    WriteFileBytes(path, OldSingleFileProject(source));
    TMPEGEncodeJob job;
    // These settings are set away from their defaults before the load; the file lacks them, so a
    // load that resets missing settings must bring them back.
    job.LoudnessNormalization.Enabled = true; // settings newer than the file return to their defaults
    job.LoudnessNormalization.TargetLoudness = -16.0;
    job.Chapters.Interval = 300.0;
    job.Chapters.Times = "12.5";
    std::vector<std::string> notes;
    job.LoadFromFile(path, &notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(job.LoudnessNormalization.Equals(TMPEGEncodeJob_LoudnessNormalization()));
    EXPECT_FALSE(job.LoudnessNormalization.Enabled);
    EXPECT_TRUE(job.Chapters.Equals(TMPEGEncodeJob_Chapters()));
    ASSERT_EQ(job.SourceList.Count(), 1);
    const TMPEGEncodeJob_Source& track = job.SourceList[0];
    EXPECT_EQ(track.Caption, "Old clip");
    EXPECT_TRUE(track.SourceFileAccessIdentifier.IsNativeFile());
    EXPECT_EQ(track.SourceFileAccessIdentifier.FileName, source);
    EXPECT_EQ(track.SourceFileAccessIdentifier.GetNativePath(), source);
    EXPECT_EQ(track.SourceRange.StartTime, 2.0);
    // The legacy track has no EndTime, so it keeps the -1.0 default.
    EXPECT_EQ(track.SourceRange.EndTime, -1.0);
    EXPECT_TRUE(track.InterlaceImage);
    EXPECT_EQ(job.OutputFileType, MPEGEncodeJob_OutputFileType_MultiFile);
    // The multi-file name is built from the folder "/out", the two-digit track index and the
    // caption.
    EXPECT_EQ(job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, 0), "/out/Movie_00 (Old clip).mpg");
    // Saved again it names the source by its identifier, and loads the same.
    job.SaveToFile(path);
    // Once saved again, the file names the source by its identifier, not by the legacy property.
    EXPECT_FALSE(Contains(ProjectText(ReadFileBytes(path)), "SourceFileName"));
    TMPEGEncodeJob again;
    again.LoadFromFile(path);
    EXPECT_TRUE(again.Equals(job));

    // An empty legacy name leaves the track without a source.
    WriteFileBytes(path, OldSingleFileProject(""));
    job.LoadFromFile(path);
    // The empty legacy path yields an empty identifier instead of a native file with an empty
    // name.
    EXPECT_TRUE(job.SourceList[0].SourceFileAccessIdentifier.IsEmpty());
}

// Each damaged content is loaded into a copy of the full job; the load must throw EStreamError
// with the path and the cause, and leave the job exactly as it was.
TEST(EncodeJobFile, DamagedProjectsNameTheFileAndTheProblem) {
    TMPEGEncodeJob full;
    MakeFullJob(full);
    const std::string good = ProjectBytes(full);
    TLargeMemoryStream configStream;
    // A valid stream of another kind, a saved configuration, must also be refused as a project.
    SaveMPEGConfigToStream(configStream, TMPEGConfig());
    std::string badTag = good;
    // The property name is 24 characters long, so this offset is the value tag right after it,
    // replaced by a tag the reader does not know.
    badTag[badTag.find("Job.OutputOptionWaveFile") + 24] = '\x63';
    struct TCase {
        const char* What;
        std::string Content;
        std::string Message; // after "Project file "<path>""
    };
    const TCase cases[] = {
        {"truncated", good.substr(0, good.size() * 2 / 3), ": Stream reading error (the file is cut short or damaged)"},
        {"a configuration", BytesOf(configStream), ": Illegal stream format (not a project file, or damaged)"},
        {"empty", "", ": Illegal stream format (not a project file, or damaged)"},
        {"random bytes", std::string(500, '\x9C'), ": Illegal stream format (not a project file, or damaged)"},
        {"an unknown value tag", badTag, ": Illegal stream format (not a project file, or damaged)"},
        {"a broken text form", "object TMPEGEncodeJobFile\n  Job.OutputFileName = 'open\nend\n",
         ", line 2: Illegal stream format"},
    };
    TempDir dir;
    const std::string path = dir.File("damaged.qsp");
    for (const TCase& c : cases) {
        WriteFileBytes(path, c.Content);
        TMPEGEncodeJob job;
        job.Assign(full);
        try {
            job.LoadFromFile(path);
            // Reached only when a damaged file loaded without an error.
            ADD_FAILURE() << c.What << " loaded";
        } catch (const EStreamError& error) {
            const std::string expected = "Project file \"" + path + "\"" + c.Message;
            // Only the start of the message is compared, so further detail may follow the expected
            // text.
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << c.What;
        }
        // A failed load must not leave a partly loaded job behind.
        EXPECT_TRUE(job.Equals(full)) << c.What << ": a failed load changed the job";
    }
    TMPEGEncodeJob job;
    // A missing file and a directory are open errors, not stream errors.
    EXPECT_THROW(job.LoadFromFile(dir.File("missing.qsp")), EFOpenError);
    EXPECT_THROW(job.LoadFromFile(dir.Path()), EFOpenError);
}

TEST(EncodeJobFile, IllTypedPropertiesAndMissingSourcesAreReported) {
    TempDir dir;
    const std::string present = dir.File("present.avi");
    WriteFileBytes(present, "RIFF");
    const std::string path = dir.File("typed.qsp");
    // Assigning the integer 3 to an enumeration, a string to an integer and a value to an unknown
    // property are each skipped with a note, while the properties around them still load.
    WriteFileBytes(path, "object TMPEGEncodeJobFile\n"
                         "  Job.OutputFileType = 3\n"
                         "  Job.SourceList = <\n"
                         "    item\n"
                         "      Caption = 'Here'\n"
                         "      SourceFileName = '" + present + "'\n"
                         "    end\n"
                         "    item\n"
                         "      Caption = 'Gone'\n"
                         "      SourceFileName = '/no/such/clip.avi'\n"
                         "      Clipping.Left = 'wide'\n"
                         "      Clipping.Top = 8\n"
                         "      FromANewerVersion = [A, B]\n"
                         "    end>\n"
                         "end\n");
    TMPEGEncodeJob job;
    std::vector<std::string> notes;
    job.LoadFromFile(path, &notes);
    const std::string prefix = "Project file \"" + path + "\": ";
    // Property notes come first, in file order, and the missing-source note follows. Property
    // paths count tracks from 0 ("[1]"), and the track note counts them from 1 ("track 2").
    const std::vector<std::string> expected = {
        prefix + "property \"Job.OutputFileType\" skipped: Illegal property value",
        prefix + "property \"Job.SourceList[1].Clipping.Left\" skipped: Illegal property value",
        prefix + "property \"Job.SourceList[1].FromANewerVersion\" skipped: There is no property.",
        prefix + "track 2 \"Gone\": the source file \"/no/such/clip.avi\" does not exist",
    };
    EXPECT_EQ(notes, expected);
    ASSERT_EQ(job.SourceList.Count(), 2);
    // The skipped Clipping.Left keeps its default, and Clipping.Top, which comes after it, is
    // still read.
    EXPECT_EQ(job.SourceList[1].Clipping.Left, 0);
    EXPECT_EQ(job.SourceList[1].Clipping.Top, 8);
}

// Fault hook for the atomic save: it throws only at the step before the rename, so the new file is
// complete but never replaces the target.
void FailBeforeRename(TAtomicSaveStep step, const std::string&) {
    if (step == TAtomicSaveStep::BeforeRename)
        throw EWriteError("disk pulled out");
}

// The old project is saved first; both interrupted saves below must leave it loadable and
// unchanged.
TEST(EncodeJobFileDeathTest, AnInterruptedSaveLeavesTheOldProjectReadable) {
    TempDir dir;
    const std::string path = dir.File("keep.qsp");
    TMPEGEncodeJob old;
    old.SourceList.Add().Caption = "Old";
    old.SaveToFile(path);
    TMPEGEncodeJob changed;
    MakeFullJob(changed);

    // Killed while writing.
    EXPECT_EXIT(
        {
            SetAtomicSaveFaultHook([](TAtomicSaveStep, const std::string&) { ::_exit(9); });
            changed.SaveToFile(path);
        },
        ::testing::ExitedWithCode(9), "");
    // Failing just before the new file takes the old one's place.
    SetAtomicSaveFaultHook(FailBeforeRename);
    // The save reports the hook's write error to the caller.
    EXPECT_THROW(changed.SaveToFile(path), EWriteError);
    // Clears the hook so that later saves run normally.
    SetAtomicSaveFaultHook(nullptr);

    TMPEGEncodeJob loaded;
    loaded.LoadFromFile(path);
    EXPECT_TRUE(loaded.Equals(old));
}

} // namespace
} // namespace quillset::testing

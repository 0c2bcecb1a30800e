/*
 * Tests the size and naming helpers of output planning. These cover size estimates from a rate
 * summary with a capped margin, WAVE sizes, duration text, the free-space message grouped by
 * drive, the file names each template writes, and extension handling. Sizes are in bytes and rates
 * in bit/s throughout.
 */
#include "app/output_planning.h"

#include <gtest/gtest.h>

#include "app/cli/template_lookup.h"
#include "config/model/config_list.h"
#include "config/model/mpeg_config.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// The estimate is ceil(seconds × rate / 8) plus a margin of ceil(5 %), capped at 10485760 bytes.
// For example, 60 × 4462442 / 8 = 33468315 and 5 % of that is 1673415.75, so the margin is
// 1673416. The average is used unless it is -1, in which case the maximum is used. A zero rate
// gives 0.
TEST(OutputPlanning, EstimatesSizesWithAMarginOfFivePercentUpToTenMebibytes) {
    struct Case {
        bool constant;
        int32_t average, maximum;
        double seconds;
        int64_t expected;
    };
    const Case cases[] = {
        {true, 4462442, 4462442, 60, 33468315 + 1673416},     // ceil(60 x R / 8) + ceil(5 %)
        {false, -1, 9800000, 10, 12250000 + 612500},           // no average: the maximum counts
        {false, 6000000, 9800000, 10, 7500000 + 375000},       // an average wins over the maximum
        {true, 8000000, 8000000, 3600, 3600000000LL + 10485760}, // the margin stops at 10 MiB
        {true, 0, 0, 100, 0},
    };
    for (const auto& c : cases) {
        TMPEGConfig_RateSummary summary;
        summary.IsConstant = c.constant;
        summary.TotalAvgBitRate = c.average;
        summary.TotalMaxBitRate = c.maximum;
        EXPECT_EQ(EstimateFileSize(summary, c.seconds), c.expected) << c.average << " " << c.seconds;
    }
    // At 48000 Hz, 1.5 s is 72000 samples. Channel mode 0 takes 4 bytes per sample, giving 288000,
    // and mode 3 takes 2 bytes, giving 144000.
    TMPEGAudioConfig audio;
    audio.SamplingFrequency = 48000;
    audio.ChannelMode = 0;
    EXPECT_EQ(EstimateWaveFileSize(audio, 1.5), 288000);
    audio.ChannelMode = 3;
    EXPECT_EQ(EstimateWaveFileSize(audio, 1.5), 144000);
}

// Seconds are truncated (59.9 gives 59), hours do not wrap at 100, and negative times show as
// zero.
TEST(OutputPlanning, FormatsDurations) {
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    EXPECT_EQ(FormatDuration(59.9), "00:00:59");
    EXPECT_EQ(FormatDuration(3723), "01:02:03");
    EXPECT_EQ(FormatDuration(100 * 3600), "100:00:00");
    EXPECT_EQ(FormatDuration(-5), "00:00:00");
}

// GetDriveOfPath also works for paths that do not exist yet. Requests are summed per drive and
// shown in MB and GB, both rounded up. For example, 3 GiB + 512 MiB is 3584 MB, shown as 4GB, and
// 1835008 bytes is 1.75 MB, shown as 2MB and 1GB.
TEST(OutputPlanning, DiskMessageSumsRequestsPerFileSystem) {
    testing::TempDir dir;
    const std::string drive = GetDriveOfPath(dir.Path());
    EXPECT_EQ(GetDriveOfPath(dir.File("not/yet/there.mpg")), drive);
    EXPECT_EQ(GetDriveOfPath("/proc/self/status"), "/proc");
    // Sizes round up (1.75 MB needs 2 MB); each drive says what it has free.
    const std::vector<TRequestDiskCapacitySizeItem> requests = {
        {dir.File("a.m2v"), 3LL << 30}, {dir.File("a.wav"), 512LL << 20}, {"/proc/x", 1835008}};
    // Drive lines come sorted by drive name, hence the comparison that picks the expected order.
    const std::string tempLine = "In " + drive + " drive, you need 4GB (3584MB) as free space. It has NMB free.\r\n";
    const std::string procLine = "In /proc drive, you need 1GB (2MB) as free space. It has 0MB free.\r\n";
    const std::string expected = "There is not enough space on HDD.\r\n\r\n" +
                                 (drive < "/proc" ? tempLine + procLine : procLine + tempLine) +
                                 "\r\nYou need total 4GB (3586MB) as free space.";
    const std::string message = BuildDiskCapacityMessage(requests);
    // The free space of the temporary folder's disk changes while the tests run.
    auto anyFree = [](std::string text) {
        for (size_t at = text.find("MB free"); at != std::string::npos; at = text.find("MB free", at + 1)) {
            const size_t begin = text.find_last_of(' ', at) + 1;
            text.replace(begin, at - begin, "N");
            at = begin + 1; // at "MB free" again
        }
        return text;
    };
    EXPECT_EQ(anyFree(message), anyFree(expected));
}

// For the LPCM template, video goes to .m2v and audio to .wav. For the MPA template, both share
// one .mpg, and a given extension such as .vob is kept, unless the WAVE option is on, which makes
// the main file .mpg and adds a .wav. LPCM never adds a separate WAVE file.
TEST(OutputPlanning, NamesTheFilesOfEachOutputType) {
    const TTemplateCatalog catalog;
    struct Case {
        const char* templateName;
        const char* name;
        bool wave;
        const char* main;
        const char* second;
        const char* waveFile;
    };
    const Case cases[] = {
        {"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps LPCM", "out/movie", false, "out/movie.m2v", "out/movie.wav", ""},
        {"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA", "out/movie", false, "out/movie.mpg", "out/movie.mpg", ""},
        {"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA", "out/movie.vob", false, "out/movie.vob", "out/movie.vob",
         ""},
        {"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA", "out/movie.vob", true, "out/movie.mpg", "out/movie.mpg",
         "out/movie.wav"},
        {"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps LPCM", "out/movie", true, "out/movie.m2v", "out/movie.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " " + c.name);
        const TMPEGConfig& config = catalog.Item(catalog.Find(c.templateName)).MPEGConfig;
        std::vector<TRequestDiskCapacitySizeItem> requests;
        const TOutputFileInfo info = PlanOutputFiles(config, c.name, 60, c.wave, requests);
        EXPECT_EQ(info.MainFileName, c.main);
        EXPECT_EQ(info.SecondFileName, c.second);
        EXPECT_EQ(info.WaveFileName, c.waveFile);
        // There is one request per distinct file: the main file, the second file when it differs
        // from the main one, and the WAVE file when there is one.
        size_t expectedRequests = 1 + (info.SecondFileName != info.MainFileName) + !info.WaveFileName.empty();
        EXPECT_EQ(requests.size(), expectedRequests);
        EXPECT_GT(info.MainFileSize, 0);
    }
}

// Only the last path element counts. A dot in a folder name or the leading dot of a hidden name is
// not an extension, and a trailing dot alone gives none.
TEST(OutputPlanning, ChangesExtensionsOfTheLastPathElementOnly) {
    EXPECT_EQ(ChangeFileExtension("a/b.c/movie", "m2v"), "a/b.c/movie.m2v");
    EXPECT_EQ(ChangeFileExtension("movie.mpg", "wav"), "movie.wav");
    EXPECT_EQ(ChangeFileExtension("dir/.hidden", "mpg"), "dir/.hidden.mpg");
    EXPECT_FALSE(HasFileExtension("movie."));
}

} // namespace
} // namespace quillset

// The disc a job becomes: chapter frames from the job's points, the authoring tools' projects
// (names escaped, chapters and entries where asked), and running a tool without a shell.
#include "app/authoring/disc_author.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/authoring/chapters.h"
#include "app/authoring/tool_runner.h"
#include "config/job/encode_job.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// Lays the tracks end to end: each starts at the frame where the one before it ended, so {275,
// 275} gives first frames 0 and 275. Sample positions and counts stay zero, since only frames
// matter here.
std::vector<TMovieTrack> Tracks(const std::vector<int64_t>& frames) {
    std::vector<TMovieTrack> tracks;
    int64_t first = 0;
    for (const int64_t count : frames) {
        tracks.push_back({"t", first, count, 0, 0});
        first += count;
    }
    return tracks;
}

TEST(ChapterFrames, PointsLandOnFramesInsideTheMovie) {
    // At 25 pictures a second an interval of 5 s is 125 frames. In the second case, track 0 gets
    // 0, 125 and 250, and track 1 restarts at 275, giving 400 and 525.
    struct Case {
        const char* name;
        bool atTrackStarts;
        double interval;
        std::vector<double> times;
        std::vector<int64_t> trackFrames;
        std::vector<int64_t> expected;
    };
    // An 11 s interval is 275 frames, the first frame past a 275-frame track, so it is dropped.
    // Times are rounded: 0.019 s is 0.475 frames and gives 0, 0.021 s gives 1, 7 s gives 175, and
    // 30 s (750) lies past the end. 11 s meets the second track's start and counts once. With an
    // unknown last length, the listed 100 s (2500) stays.
    const Case cases[] = {
        {"track starts only", true, 0, {}, {275, 275}, {0, 275}},
        {"interval restarts in each track", true, 5, {}, {275, 275}, {0, 125, 250, 275, 400, 525}},
        {"no point in a track's last picture's past", true, 11, {}, {275}, {0}},
        {"interval without track starts", false, 5, {}, {100, 275}, {0, 100 + 125, 100 + 250}},
        {"times rounded to the nearest frame, beyond the end dropped", false, 0, {0.019, 0.021, 7.0, 30.0},
         {275}, {0, 1, 175}},
        {"points given twice count once", true, 0, {11.0, 11.0}, {275, 275}, {0, 275}},
        {"an unknown length keeps listed points, counts no interval", true, 5, {100.0}, {100, -1}, {0, 100, 2500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TChapterPoints points;
        points.Enabled = true;
        points.AtTrackStarts = c.atTrackStarts;
        points.Interval = c.interval;
        points.Times = c.times;
        EXPECT_EQ(ChapterFrames(points, Tracks(c.trackFrames), 25.0), c.expected);
    }
}

// Chapters are kept from the part's first frame up to its length and made relative to it. With
// start 275 and length 275, 275, 400 and 525 become 0, 5 and 10 s. A length of -1 keeps every
// later chapter (275/25 = 11, 16, 21).
TEST(ChapterFrames, SecondsWithinAPartCountFromItsStart) {
    const std::vector<int64_t> chapters = {0, 125, 250, 275, 400, 525};
    EXPECT_EQ(ChapterSecondsWithin(chapters, 275, 275, 25.0), (std::vector<double>{0, 5, 10}));
    EXPECT_EQ(ChapterSecondsWithin(chapters, 0, 275, 25.0), (std::vector<double>{0, 5, 10}));
    EXPECT_EQ(ChapterSecondsWithin(chapters, 0, -1, 25.0), (std::vector<double>{0, 5, 10, 11, 16, 21}));
}

TEST(ChapterTimesText, StoredListsReadBackAndBadItemsAreNamed) {
    // An empty text is an empty list, not an error.
    EXPECT_EQ(ParseChapterSeconds(""), std::vector<double>{});
    EXPECT_EQ(ParseChapterSeconds("300,612.5,0"), (std::vector<double>{300, 612.5, 0}));
    // The text drops trailing zeros, and a tiny fraction such as 0.0004 is written as 0.
    EXPECT_EQ(ChapterSecondsText({300, 612.5, 0.0004, 1.25}), "300,612.5,0,1.25");
    EXPECT_EQ(ParseChapterSeconds(ChapterSecondsText({1.5, 2})), (std::vector<double>{1.5, 2}));
    // Each of these throws: an empty item at either end or between commas, a negative,
    // not-a-number or infinite value, a trailing space, letters, and a number out of range.
    for (const char* bad : {"5,", ",5", "5,,6", "-1", "nan", "inf", "5 ", "abc", "1e999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseChapterSeconds(bad), Exception);
    }
    TMPEGEncodeJob_Chapters chapters;
    // Default chapter settings ask for no point; listing a time turns the points on.
    EXPECT_FALSE(ChapterPointsOf(chapters).Enabled);
    chapters.Times = "12";
    EXPECT_TRUE(ChapterPointsOf(chapters).Enabled);
}

// The five markup characters become entities, a control byte such as 0x07 is dropped while a tab
// stays, and UTF-8 bytes pass through unchanged.
TEST(DiscProjectText, XmlEscapingKeepsNamesIntact) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain name.mpg", "plain name.mpg"},
        {"Tom & Jerry <1>.mpg", "Tom &amp; Jerry &lt;1&gt;.mpg"},
        {"say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
        {"bell\x07tab\tend", "belltab\tend"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEscaped(c.text), c.escaped);
    // Labels are upper-cased, spaces become underscores and other signs are dropped. Non-ASCII
    // letters vanish, so "été" keeps only T. A name with nothing left becomes DISC, and the length
    // is capped at 32.
    EXPECT_EQ(VolumeLabelOf("my movie (2024)"), "MY_MOVIE_2024");
    EXPECT_EQ(VolumeLabelOf("\xc3\xa9t\xc3\xa9"), "T");
    EXPECT_EQ(VolumeLabelOf("..."), "DISC");
    EXPECT_EQ(VolumeLabelOf(std::string(40, 'a')).size(), 32u);
    // 3725.5 s is 1 h, 2 min and 5.5 s.
    EXPECT_EQ(DiscTimeText(3725.5), "1:02:05.500");
}

// Two 275-frame tracks at 25 per second with chapters at 0, 5 and 10 s in each. Its caption and
// file names hold &, quotes and angle brackets so that escaping shows in the projects. There is
// either one stream file per track or one for the whole movie.
TDiscLayout TwoTrackLayout(TDiscKind kind, bool titlePerTrack, bool filePerTrack) {
    TDiscSource source;
    source.Tracks = Tracks({275, 275});
    source.Tracks[0].Caption = "A & B";
    source.FrameRate = 25;
    source.ChapterFrames = {0, 125, 250, 275, 400, 525};
    source.FilePerTrack = filePerTrack;
    source.StreamFiles = filePerTrack ? std::vector<std::string>{"/d/a\"1.mpg", "/d/b<2>.mpg"}
                                      : std::vector<std::string>{"/d/all & more.mpg"};
    return MakeDiscLayout(kind, source, titlePerTrack);
}

TEST(DiscProjectText, DVDTitlesCarryTheirChaptersAndPlayOn) {
    const TDiscLayout perTrack = TwoTrackLayout(TDiscKind::DVD, true, true);
    ASSERT_EQ(perTrack.Titles.size(), 2u);
    EXPECT_TRUE(perTrack.PAL);
    const std::string xml = DVDAuthorProject(perTrack, "/out/x & y.dvd");
    EXPECT_NE(xml.find("dest=\"/out/x &amp; y.dvd\""), std::string::npos);
    EXPECT_NE(xml.find("<vob file=\"/d/a&quot;1.mpg\" chapters=\"0:00:00.000,0:00:05.000,0:00:10.000\" />"),
              std::string::npos);
    EXPECT_NE(xml.find("<vob file=\"/d/b&lt;2&gt;.mpg\""), std::string::npos);
    // Each title plays on into the next; the last one jumps nowhere further.
    EXPECT_NE(xml.find("<post>jump title 2;</post>"), std::string::npos);
    EXPECT_EQ(xml.find("jump title 3"), std::string::npos);
    EXPECT_NE(xml.find("<video format=\"pal\" aspect=\"4:3\" />"), std::string::npos);

    const TDiscLayout oneTitle = TwoTrackLayout(TDiscKind::DVD, false, false);
    ASSERT_EQ(oneTitle.Titles.size(), 1u);
    EXPECT_EQ(oneTitle.Titles[0].ChapterCount(), 6u);
    EXPECT_NE(DVDAuthorProject(oneTitle, "/o").find(
                  "chapters=\"0:00:00.000,0:00:05.000,0:00:10.000,0:00:11.000,0:00:16.000,0:00:21.000\""),
              std::string::npos);
    // Several streams of one title follow each other in one program chain.
    const TDiscLayout joined = TwoTrackLayout(TDiscKind::DVD, false, true);
    ASSERT_EQ(joined.Titles.size(), 1u);
    EXPECT_EQ(joined.Titles[0].Streams.size(), 2u);

    // A title per track needs a file per track; one file for both tracks is refused.
    EXPECT_THROW(TwoTrackLayout(TDiscKind::DVD, true, false), EDiscAuthoringError);
}

TEST(DiscProjectText, CDSequencesCarryEntriesAfterTheirStart) {
    TDiscLayout layout = TwoTrackLayout(TDiscKind::SuperVideoCD, false, true);
    layout.VolumeLabel = "A&B";
    ASSERT_EQ(layout.Titles.size(), 2u);
    const std::string xml = VCDImagerProject(layout);
    EXPECT_NE(xml.find("class=\"svcd\" version=\"1.0\""), std::string::npos);
    EXPECT_NE(xml.find("<volume-id>A&amp;B</volume-id>"), std::string::npos);
    // The sequence start is not repeated as an entry: only the chapters at 5 and 10 s follow it.
    EXPECT_NE(xml.find("<sequence-item src=\"/d/a&quot;1.mpg\" id=\"sequence-01\">\n"
                       "      <entry id=\"entry-01-001\">5.000</entry>\n"
                       "      <entry id=\"entry-01-002\">10.000</entry>\n    </sequence-item>"),
              std::string::npos);
    EXPECT_NE(xml.find("<play-item ref=\"sequence-02\" />"), std::string::npos);
    EXPECT_NE(VCDImagerProject(TwoTrackLayout(TDiscKind::VideoCD, false, true)).find("class=\"vcd\" version=\"2.0\""),
              std::string::npos);
}

// The overhead stays within 2 MiB for one title, does not shrink with more titles, and rises with
// the stream's length.
TEST(DiscOverhead, GrowsWithTheDiscAndStaysSmall) {
    TDiscLayout small = TwoTrackLayout(TDiscKind::DVD, false, false);
    TDiscLayout titles = TwoTrackLayout(TDiscKind::DVD, true, true);
    const int64_t one = AuthoringOverhead(small);
    EXPECT_GT(one, 0);
    EXPECT_LE(one, 2 * 1048576);
    EXPECT_GE(AuthoringOverhead(titles), one);
    small.Titles[0].Streams[0].Seconds = 2 * 3600;
    EXPECT_GT(AuthoringOverhead(small), one);
    EXPECT_LT(AuthoringOverhead(small), 4404019200 / 500);
    EXPECT_GT(AuthoringOverhead(TwoTrackLayout(TDiscKind::VideoCD, false, true)), 0);
}

TEST(ToolRunner, ArgumentsReachTheToolAsTheyAre) {
    // printf echoes each argument followed by a bar. Shell syntax such as $( ), spaces, quotes, ;
    // and * arrives unexpanded, showing that no shell is involved.
    const TToolResult echoed = RunTool({"printf", "%s|", "$(echo no)", "a b", "'q'", ";", "*"});
    ASSERT_TRUE(echoed.Succeeded()) << echoed.Output;
    EXPECT_EQ(echoed.Output, "$(echo no)|a b|'q'|;|*|");

    const TToolResult failed = RunTool({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(failed.Started);
    EXPECT_EQ(failed.ExitStatus, 3);
    // Standard output and standard error are gathered into one text, in the order they were
    // written.
    EXPECT_EQ(failed.Output, "out\nerr\n");

    // A tool that cannot be started reports Started false and names itself in the output, rather
    // than throwing.
    const TToolResult missing = RunTool({"quillset-no-such-tool"});
    EXPECT_FALSE(missing.Started);
    EXPECT_NE(missing.Output.find("quillset-no-such-tool"), std::string::npos);
    EXPECT_TRUE(FindTool("quillset-no-such-tool").empty());

    testing::TempDir dir;
    // The second argument is the folder the tool runs in.
    const TToolResult inFolder = RunTool({"pwd"}, dir.Path());
    EXPECT_EQ(inFolder.Output, dir.Path() + "\n");
}

} // namespace
} // namespace quillset

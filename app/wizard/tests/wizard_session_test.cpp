// What the wizard's pages ask of the session: templates with their texts, the track list and
// track settings checked as the command line checks them, the plan and fits, the questions
// before an encode, the encode itself, and projects saved and opened again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/cli/config_override.h"
#include "app/cli/job_tracks.h"
#include "app/cli/job_from_sources.h"
#include "app/preview/preview_service.h"
#include "config/job/encode_job_file.h"
#include "app/wizard/wizard_server.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using nlohmann::json;
using testing::TempDir;

// Runs RegisterFFmpegReaders once while the test binary loads, through the comma operator, so
// every session below can open the clip.mkv sources before any test body runs.
const bool kFFmpegReaders = (RegisterFFmpegReaders(), true);

// Template file names as the session's template list gives them; DVD is used where the video rate
// can be planned or fitted, and Video-CD where the video rate is fixed.
const char* const kDVD = "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf";
const char* const kVCD = "VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps.mcf";

// Each test gets a fresh temporary root holding a "media" folder, the only folder the session may
// read or write, and a settings file beside it, outside that folder.
class WizardSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the test when ffmpeg is missing, because the clip below is made with it.
        QS_REQUIRE_TOOLS("ffmpeg");
        Media = Root.File("media");
        std::filesystem::create_directories(Media);
        // Writes a half-second source of 176x120 video at 30000/1001 frames per second, about 15
        // frames, with a 48 kHz sine tone as 16-bit PCM audio; the ranges and frame numbers used
        // by the tests are measured against this length.
        ASSERT_EQ(testing::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=176x120:rate=30000/1001 "
                                      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -c:v ffv1 "
                                      "-c:a pcm_s16le '" + Media + "/clip.mkv'"),
                  0);
        Options.AllowedFolders = {Media};
        // The settings file sits under Root and not under Media, so option and after-encode tests
        // can read it back with LoadSettings.
        Options.Settings = {"", Root.File("settings.ini")};
        // The session is built from a copy of Options taken now; tests that change Options
        // afterwards must build a new session, as the after-encode test does.
        Session = std::make_unique<TWizardSession>(Options);
        // Resolved only after the folder exists and the session is built; every expected path in
        // the tests is written against this resolved form, so it must match the paths the session
        // reports.
        Media = std::filesystem::canonical(Media).string();
    }

    // Runs StartEncode with the answers until it starts or stops; returns the topics asked.
    std::vector<std::string> Encode(json answers, const std::string& answer) {
        // For example, answering "ok" first gets back the create-folder question, then
        // create-file, then a start; the result is {"create-folder", "create-file"}.
        std::vector<std::string> asked;
        for (;;) {
            const json result = Session->StartEncode(answers);
            // A result without a question means the encode has started or the answer declined it;
            // either way the loop stops.
            if (!result.contains("question"))
                break;
            asked.push_back(result["question"]["topic"]);
            // The answer is recorded under the question's topic, and the next StartEncode is sent
            // the answers gathered so far.
            answers[asked.back()] = answer;
        }
        return asked;
    }

    TWizardEncodeStatus WaitForEncode() {
        // Version 0 with a wait of 0 returns the current status at once, even when no encode is
        // running.
        TWizardEncodeStatus status = Session->WaitEncodeStatus(0, 0);
        // Each later call waits for a version newer than the last one seen, with a limit of 1000
        // per wait, so the loop ends as soon as the state leaves "running".
        while (status.State == "running")
            status = Session->WaitEncodeStatus(status.Version, 1000);
        return status;
    }

    TempDir Root;
    std::string Media;
    TWizardOptions Options;
    // Held by pointer so a test can replace the session after changing Options.
    std::unique_ptr<TWizardSession> Session;
};

TEST_F(WizardSessionTest, TemplatesComeByCategoryWithExpandedTexts) {
    const json answer = Session->Templates();
    std::set<std::string> categories;
    for (const json& t : answer["templates"]) {
        for (const char* field : {"category", "caption", "subFormat", "description"}) {
            const std::string text = t[field];
            EXPECT_FALSE(text.empty()) << t["fileName"] << " " << field;
            // Any "$$" left in a text would be a placeholder the template list did not expand, and
            // a carriage return would be a line ending kept from the template file.
            EXPECT_EQ(text.find("$$"), std::string::npos) << t["fileName"] << " " << field << ": " << text;
            EXPECT_EQ(text.find('\r'), std::string::npos) << t["fileName"] << " " << field;
        }
        categories.insert(t["category"]);
    }
    // Categories are backslash-separated paths, one sample per disc kind and TV system.
    for (const char* category : {"DVD\\NTSC", "DVD\\PAL (16:9)", "Video-CD\\PAL", "Super Video-CD\\NTSC"})
        EXPECT_TRUE(categories.contains(category)) << category;
    EXPECT_THROW(Session->ChooseTemplate("No such template.mcf"), EWizardRequestError);
}

TEST_F(WizardSessionTest, TrackSettingsAreCheckedAsOnTheCommandLine) {
    Session->ChooseTemplate(kDVD);
    Session->AddTrack(Media + "/clip.mkv");
    struct Case {
        std::string Name, Value;
    };
    const Case cases[] = {
        {"Range", "xx"},       {"Range", "00:00:00.100-00:00:00.050"}, {"Deinterlace", "Sideways"},
        {"FieldOrder", "diagonal"}, {"Clipping.Left", "many"},         {"NoSuchSetting", "1"},
    };
    // For each bad value, the message the command line gives is taken first, and the session must
    // refuse with exactly the same words.
    for (const Case& c : cases) {
        std::string expected;
        try {
            // A blank track with no source; each case here is refused on its text alone, so the
            // command line's message is produced without a movie.
            TMPEGEncodeJob_Source track;
            // The same "Name=Value" form that a command-line track setting takes.
            ApplyTrackSetting(track, c.Name + "=" + c.Value);
        } catch (const std::exception& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty()) << c.Name;
        try {
            Session->SetTrack(0, {{c.Name, c.Value}});
            ADD_FAILURE() << c.Name << " was taken";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), expected) << c.Name;
        }
    }
    // A refused setting leaves the others of the same request undone.
    EXPECT_THROW(Session->SetTrack(0, {{"Deinterlace", "TopField"}, {"Range", "bad"}}), ESettingError);
    // Deinterlace was listed first in the refused request, yet the track still shows its default.
    EXPECT_EQ(Session->Track(0)["settings"]["Deinterlace"], "None");

    const json track = Session->SetTrack(0, {{"Range", "00:00:00.100-00:00:00.400"}, {"Deinterlace", "TopFieldEx"}});
    EXPECT_EQ(track["settings"]["Range"], "00:00:00.100-00:00:00.400");
    EXPECT_EQ(track["settings"]["Deinterlace"], "TopFieldEx");
    // The range 0.100 to 0.400 keeps 0.3 s of the half-second clip.
    EXPECT_NEAR(track["seconds"].get<double>(), 0.3, 1e-9);
    // There is one track, so both index 1 and index -1 are outside the list.
    EXPECT_THROW(Session->SetTrack(1, {{"Deinterlace", "None"}}), EWizardRequestError);
    EXPECT_THROW(Session->SetTrack(-1, {{"Deinterlace", "None"}}), EWizardRequestError);
}

TEST_F(WizardSessionTest, TracksAreAddedMovedAndRemoved) {
    std::filesystem::copy_file(Media + "/clip.mkv", Media + "/second.mkv");
    Session->AddTrack(Media + "/clip.mkv");
    json state = Session->AddTrack(Media + "/second.mkv");
    ASSERT_EQ(state["tracks"].size(), 2u);
    EXPECT_EQ(state["output"], Media + "/clip.mpg"); // named after the first source
    // Adding a track marks the project as changed since it was last saved.
    EXPECT_TRUE(state["changed"]);
    state = Session->MoveTrack(1, 0);
    EXPECT_EQ(state["tracks"][0]["caption"], "second");
    // With two tracks, destination 2 lies past the end.
    EXPECT_THROW(Session->MoveTrack(0, 2), EWizardRequestError);
    state = Session->RemoveTrack(0);
    ASSERT_EQ(state["tracks"].size(), 1u);
    EXPECT_EQ(state["tracks"][0]["caption"], "clip");
    EXPECT_THROW(Session->RemoveTrack(1), EWizardRequestError);
    // Not a movie: the readers' message, and the list stays as it was.
    testing::WriteFileBytes(Media + "/notes.txt", "not a movie");
    // A text file is refused with the readers' own exception type, not a wizard request error.
    EXPECT_THROW(Session->AddTrack(Media + "/notes.txt"), Exception);
    EXPECT_EQ(Session->State()["tracks"].size(), 1u);
}

TEST_F(WizardSessionTest, FitsAndRatesChangeThePlanOrNothing) {
    Session->ChooseTemplate(kDVD);
    Session->AddTrack(Media + "/clip.mkv");
    const json before = Session->Plan();
    EXPECT_EQ(before["medium"]["name"], "DVD-R 4.7GB (UDF)");
    // The gauge's full range is larger than the medium's capacity, leaving room to show a job that
    // does not fit.
    EXPECT_GT(before["medium"]["gaugeRange"].get<int64_t>(), before["medium"]["capacity"].get<int64_t>());

    const json fitted = Session->SetRates({{"fit", "150kB"}});
    // The estimate stays at or under 150000, so the test reads "kB" as 1000 bytes.
    EXPECT_LE(fitted["estimatedTotal"].get<int64_t>(), 150000);
    EXPECT_LT(fitted["videoRate"].get<int32_t>(), before["videoRate"].get<int32_t>());
    EXPECT_EQ(fitted["fit"], "150kB");

    // A size the template's lowest rate cannot reach, and words the fit does not know: refused,
    // the plan as it was.
    for (const char* fit : {"1kB", "lots"})
        EXPECT_THROW(Session->SetRates({{"fit", fit}}), Exception) << fit;
    // Both refused fits left the rate that the 150kB fit had chosen.
    EXPECT_EQ(Session->Plan()["videoRate"], fitted["videoRate"]);

    const json rate = Session->SetRates({{"videoRate", 5000000}});
    EXPECT_EQ(rate["videoRate"], 5000000);
    // An explicit video rate clears the fit and turns the automatic rate off.
    EXPECT_EQ(rate["fit"], "");
    EXPECT_FALSE(rate["autoRate"]);
    EXPECT_TRUE(Session->SetRates({{"auto", true}})["autoRate"]);
    // A key the rates request does not know is refused as a bad request.
    EXPECT_THROW(Session->SetRates({{"colour", 1}}), EWizardRequestError);

    // The Video-CD rate is fixed.
    Session->ChooseTemplate(kVCD);
    EXPECT_THROW(Session->SetRates({{"videoRate", 1000000}}), EWizardRequestError);
}

TEST_F(WizardSessionTest, TheEncodeAsksItsQuestionsThenRuns) {
    Session->ChooseTemplate(kDVD);
    Session->AddTrack(Media + "/clip.mkv");
    // The name is given without an extension; the session adds ".mpg", as the next line checks.
    Session->SetOutput({{"name", Media + "/out/movie"}});
    EXPECT_EQ(Session->State()["output"], Media + "/out/movie.mpg");
    // The folder "elsewhere" lies under Root, outside the allowed Media folder.
    EXPECT_THROW(Session->SetOutput({{"name", Root.File("elsewhere/movie")}}), EWizardAccessError);

    // No encode has run in this session yet, so there is no coded picture to give.
    EXPECT_THROW(Session->EncodedPicture(), EWizardRequestError);
    // Declined: nothing is written, nothing runs.
    EXPECT_EQ(Encode(json::object(), "cancel"), std::vector<std::string>{"create-folder"});
    EXPECT_FALSE(std::filesystem::exists(Media + "/out"));
    EXPECT_EQ(Session->WaitEncodeStatus(0, 0).State, "idle");

    // With "ok", both the folder and the file questions are asked and accepted, and the encode
    // starts.
    EXPECT_EQ(Encode(json::object(), "ok"), (std::vector<std::string>{"create-folder", "create-file"}));
    const TWizardEncodeStatus status = WaitForEncode();
    ASSERT_EQ(status.State, "finished") << status.Message;
    ASSERT_EQ(status.Files.size(), 1u);
    EXPECT_EQ(status.Files[0].first, Media + "/out/movie.mpg");
    EXPECT_GT(std::filesystem::file_size(Media + "/out/movie.mpg"), 0u);
    // A finished run reports all its work done.
    EXPECT_EQ(status.Done, status.Total);
    // The latest coded picture, for the page to show.
    EXPECT_GE(status.PictureNumber, 0);
    const std::vector<uint8_t> picture = Session->EncodedPicture();
    ASSERT_GE(picture.size(), 2u);
    // The first two bytes are checked against the JPEG start marker, the same check the preview
    // test makes.
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);

    // The same output again: the question is about replacing it.
    EXPECT_EQ(Encode(json::object(), "no"), std::vector<std::string>{"overwrite-file"});
    // The encode above has finished and the overwrite was declined, so there is nothing to cancel.
    EXPECT_THROW(Session->CancelEncode(), EWizardRequestError);

    // Replaced, and cancelled at once: the encode stops and says so; one encode at a time.
    Encode(json::object(), "yes");
    // While the replacing encode runs, a second start is refused even with the overwrite question
    // answered.
    EXPECT_THROW(Session->StartEncode({{"overwrite-file", "yes"}}), EWizardRequestError);
    Session->CancelEncode();
    const TWizardEncodeStatus stopped = WaitForEncode();
    EXPECT_EQ(stopped.State, "stopped") << stopped.Message;
    // The stopped run did less work than the whole first run.
    EXPECT_LT(stopped.Done, status.Total);
}

TEST_F(WizardSessionTest, ProjectsAreSavedAndOpenedInsideTheAllowedFolders) {
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    // The range has a start and no end.
    Session->SetTrack(0, {{"Range", "00:00:00.100-"}});
    // The ".qsp" extension is added to a name given without one, and saving clears the changed
    // mark.
    json state = Session->SaveProject(Media + "/film");
    EXPECT_EQ(state["path"], Media + "/film.qsp");
    EXPECT_FALSE(state["changed"]);
    EXPECT_THROW(Session->SaveProject(Root.File("film.qsp")), EWizardAccessError);
    // This path names Media, then climbs out of it with "..", and is refused like any other path
    // outside.
    EXPECT_THROW(Session->SaveProject(Media + "/../film.qsp"), EWizardAccessError);

    Session->NewProject();
    EXPECT_TRUE(Session->State()["tracks"].empty());
    state = Session->OpenProject(Media + "/film.qsp");
    ASSERT_EQ(state["tracks"].size(), 1u);
    // The start of the range survives the save and the open.
    EXPECT_EQ(state["tracks"][0]["start"], "00:00:00.100");
    // The Video-CD template writes a ".mpg" output.
    EXPECT_EQ(state["outputKind"], "mpg");
    // The project just opened heads the recent list.
    EXPECT_EQ(Session->RecentProjects()["recent"][0]["path"], Media + "/film.qsp");

    // A damaged project: the reader's message, the open project kept.
    testing::WriteFileBytes(Media + "/bad.qsp", "not a project");
    EXPECT_THROW(Session->OpenProject(Media + "/bad.qsp"), Exception);
    // The failed open left the project opened before it in place.
    EXPECT_EQ(Session->State()["path"], Media + "/film.qsp");
}

TEST_F(WizardSessionTest, PreviewPicturesFollowTheTrackSettings) {
    Session->ChooseTemplate(kDVD);
    Session->AddTrack(Media + "/clip.mkv");
    Session->SetTrack(0, {{"Range", "00:00:00.200-"}});
    // The frame and its source number are checked both without and with the track's filters.
    for (const bool filtered : {false, true}) {
        // Asks for track 0, frame 2, within a 320 by 240 box.
        const TPreviewPicture picture = Session->TrackPreview(0, 2, filtered, 320, 240, {});
        ASSERT_GE(picture.Encoded.size(), 2u);
        EXPECT_EQ(picture.Encoded[0], 0xFF); // a JPEG
        EXPECT_EQ(picture.Encoded[1], 0xD8);
        EXPECT_EQ(picture.MediaType, "image/jpeg");
        // The trim moves the track's frames: frame 2 of the track is source frame 8.
        EXPECT_EQ(picture.SourceFrame, 8) << filtered;
        EXPECT_LE(picture.Picture.Width, 320);
    }
    // Frame 1000 lies far past the roughly 15 frames of the clip.
    EXPECT_THROW(Session->TrackPreview(0, 1000, false, 320, 240, {}), EPreviewError);
    EXPECT_THROW(Session->TrackPreview(1, 0, false, 320, 240, {}), EWizardRequestError);
}

TEST_F(WizardSessionTest, AReloadedPageGetsTheWholeEncodeLog) {
    Session->ChooseTemplate(kDVD);
    Session->AddTrack(Media + "/clip.mkv");
    Encode(json::object(), "ok");
    ASSERT_EQ(WaitForEncode().State, "finished");

    TWizardServerOptions serverOptions;
    // Any 64-character token will do; requests must carry it in the header below.
    serverOptions.Token = std::string(64, 'e');
    TWizardServer server(*Session, serverOptions);
    // Bound before the serving thread starts, so Port() is known when the client connects.
    server.Bind();
    std::thread serving([&server] { server.Serve(); });
    httplib::Client client("127.0.0.1", server.Port());
    std::string received;
    // The events stream is read until the end of its first event; the receiver returns false once
    // a blank line has arrived, which stops the request.
    client.Get("/api/events", {{"X-Quillset-Token", serverOptions.Token}},
               [&received](const char* data, size_t length) {
                   received.append(data, length);
                   return received.find("\n\n") == std::string::npos;
               });
    server.Stop();
    serving.join();
    ASSERT_TRUE(received.starts_with("data: ")) << received;
    // Skips the six characters of "data: " and keeps the JSON up to the blank line.
    const json event = json::parse(received.substr(6, received.find("\n\n") - 6));
    EXPECT_EQ(event["state"], "finished");
    // A page that has just connected is sent the log from its first line, not only new lines.
    EXPECT_EQ(event["logFrom"], 0);
    // The last log line names the written file.
    EXPECT_NE(event["log"].back().get<std::string>().find("Wrote \""), std::string::npos);
}

// The nice value of each of this process's threads.
std::vector<int> ThreadNiceValues() {
    std::vector<int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The thread name in the stat line sits in parentheses and may itself hold spaces or
        // parentheses, so the search is made from the end for the last ") ".
        const size_t name = line.rfind(") ");
        if (name == std::string::npos)
            continue; // the thread has ended meanwhile
        std::istringstream fields(line.substr(name + 2));
        std::string field;
        // The fields after the name begin with the third field of the line; 17 reads, i from 0 to
        // 16, leave the nineteenth in field.
        for (int i = 0; i <= 16 && fields >> field; ++i) {
        }
        values.push_back(std::stoi(field)); // field 19 of the line: the nice value
    }
    return values;
}

TEST_F(WizardSessionTest, MovedSourcesAreFoundAgainBeforeTheProjectIsSaved) {
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    // SubRanges are set as well, so that a relink can be shown to keep every setting, not only
    // Range.
    Session->SetTrack(0, {{"Range", "00:00:00.100-"}, {"SubRanges", "00:00:00.100-00:00:00.400"}});
    Session->SaveProject(Media + "/film.qsp");
    std::filesystem::create_directories(Media + "/moved");
    std::filesystem::rename(Media + "/clip.mkv", Media + "/moved/clip.mkv");
    // The saved bytes are kept to show below that relinking writes nothing to the project file.
    const std::string saved = testing::ReadFileBytes(Media + "/film.qsp");

    json state = Session->OpenProject(Media + "/film.qsp");
    ASSERT_EQ(state["missing"].size(), 1u);
    EXPECT_EQ(state["missing"][0]["index"], 0);
    EXPECT_EQ(state["missing"][0]["source"], Media + "/clip.mkv");
    ASSERT_EQ(state["notes"].size(), 1u);
    // The open still succeeds and lists the missing source with a note, rather than failing.
    EXPECT_NE(state["notes"][0].get<std::string>().find("does not exist"), std::string::npos);

    // The new place is checked as an added source is: the same messages as the command line.
    testing::WriteFileBytes(Media + "/notes.txt", "not a movie");
    std::string added;
    try {
        Session->AddTrack(Media + "/notes.txt");
    } catch (const Exception& error) {
        added = error.what();
    }
    ASSERT_FALSE(added.empty());
    // A video-only source of 0.3 s, shorter than the range the track keeps.
    ASSERT_EQ(testing::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=176x120:rate=30000/1001 "
                                  "-t 0.3 -c:v ffv1 '" + Media + "/short.mkv'"),
              0);
    TMPEGEncodeJob_Source shortTrack;
    shortTrack.SourceFileAccessIdentifier.SetNativePath(Media + "/short.mkv");
    std::string tooShort;
    try {
        // The message the command line gives for the track's range on the shorter source is the
        // one the relink must end with.
        ApplyTrackSetting(shortTrack, "Range=" + Session->Track(0)["settings"]["Range"].get<std::string>());
    } catch (const ESettingError& error) {
        tooShort = error.what();
    }
    ASSERT_NE(tooShort.find("it ends after the source"), std::string::npos) << tooShort;
    const struct {
        std::string Path;
        std::string Message; // the end of the message; empty: an access error
    } refused[] = {
        {Media + "/notes.txt", added},
        {Media + "/short.mkv", tooShort},
        {Media + "/moved/../moved/clip.mkv", ""},
        {Root.File("elsewhere.mkv"), ""},
    };
    for (const auto& c : refused) {
        try {
            Session->RelinkTrack(0, c.Path);
            ADD_FAILURE() << c.Path << " was taken";
        } catch (const EWizardAccessError&) {
            EXPECT_TRUE(c.Message.empty()) << c.Path;
        } catch (const Exception& error) {
            EXPECT_TRUE(std::string_view(error.what()).ends_with(c.Message)) << c.Path << ": " << error.what();
        }
        // After each refused place the track is still listed as missing.
        EXPECT_EQ(Session->State()["missing"].size(), 1u) << c.Path;
    }
    // There is no track 1 to relink.
    EXPECT_THROW(Session->RelinkTrack(1, Media + "/moved/clip.mkv"), EWizardRequestError);

    state = Session->RelinkTrack(0, Media + "/moved/clip.mkv");
    EXPECT_TRUE(state["missing"].empty());
    EXPECT_TRUE(state["changed"]);
    EXPECT_EQ(state["tracks"][0]["source"], Media + "/moved/clip.mkv");
    EXPECT_EQ(state["tracks"][0]["start"], "00:00:00.100");
    // The sub-ranges stay as set before the move.
    EXPECT_EQ(Session->Track(0)["settings"]["SubRanges"], "00:00:00.100-00:00:00.400");
    EXPECT_EQ(testing::ReadFileBytes(Media + "/film.qsp"), saved); // nothing written until saved
    // An empty path saves to the project's current path, film.qsp, as the open below shows.
    Session->SaveProject("");
    EXPECT_TRUE(Session->OpenProject(Media + "/film.qsp")["missing"].empty());
}

TEST_F(WizardSessionTest, NothingOutsideTheAllowedFoldersIsReadOrWritten) {
    const std::string outside = Root.File("elsewhere");
    std::filesystem::create_directories(outside);
    // A link inside the allowed folder that points outside it.
    std::filesystem::create_symlink("/etc/passwd", Media + "/link.mkv");
    const struct {
        std::string Name;
        std::string Source;
        std::string OutputFolder; // per-track outputs when not empty
        bool Opens;
    } cases[] = {
        {"system file", "/etc/passwd", "", false},
        {"link out", Media + "/link.mkv", "", false},
        {"per-track outputs outside", Media + "/clip.mkv", outside, true},
        {"per-track outputs inside", Media + "/clip.mkv", Media + "/tracks", true},
    };
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    Session->SaveProject(Media + "/good.qsp");
    // Each case edits a copy of the good project through the job file functions, so the session
    // sees the forbidden path only when it opens the file.
    for (const auto& c : cases) {
        TMPEGEncodeJob job;
        LoadMPEGEncodeJobFromFile(Media + "/good.qsp", job);
        job.SourceList[0].SourceFileAccessIdentifier.SetNativePath(c.Source);
        if (!c.OutputFolder.empty()) {
            job.OutputFileType = MPEGEncodeJob_OutputFileType_MultiFile;
            job.OutputFolderName = c.OutputFolder;
        }
        SaveMPEGEncodeJobToFile(Media + "/test.qsp", job);
        // Reopened first so the path that should survive a refused open is known.
        Session->OpenProject(Media + "/good.qsp");
        if (!c.Opens) {
            try {
                Session->OpenProject(Media + "/test.qsp");
                ADD_FAILURE() << c.Name << ": opened";
            } catch (const EWizardAccessError& error) {
                // The message names the source and says it is outside the folders.
                EXPECT_NE(std::string(error.what()).find("\"" + c.Source + "\" is outside the folders"), std::string::npos)
                    << c.Name << ": " << error.what();
            }
            EXPECT_EQ(Session->State()["path"], Media + "/good.qsp") << c.Name;
            continue;
        }
        Session->OpenProject(Media + "/test.qsp");
        if (c.OutputFolder == outside) {
            // The per-track folder outside is refused before any question is asked, whatever the
            // answers.
            EXPECT_THROW(Session->StartEncode({{"create-folder", "ok"}, {"create-files", "yes"}}), EWizardAccessError);
            // Setting the output, even with nothing to change, is refused while the project names
            // that folder.
            EXPECT_THROW(Session->SetOutput(json::object()), EWizardAccessError) << c.Name;
            EXPECT_TRUE(std::filesystem::is_empty(outside));
        } else {
            // With per-track outputs the file question is "create-files", not "create-file".
            EXPECT_EQ(Encode(json::object(), "yes"), (std::vector<std::string>{"create-folder", "create-files"}));
            EXPECT_EQ(WaitForEncode().State, "finished") << c.Name;
        }
    }
}

TEST_F(WizardSessionTest, CommandLineWordsBecomeThePagesWords) {
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    const struct {
        const char* Name;
        std::function<void()> Request;
        const char* Begins;
    } cases[] = {
        {"fit text", [&] { Session->SetRates({{"fit", "twelve"}}); }, "Fit to \"twelve\": "},
        {"fit too small", [&] { Session->SetRates({{"fit", "1kB"}}); }, "the job does not fit"},
        {"unknown setting", [&] { Session->SetTrack(0, {{"Bogus", "1"}}); }, ""},
    };
    for (const auto& c : cases) {
        try {
            c.Request();
            ADD_FAILURE() << c.Name << ": taken";
        } catch (const Exception& error) {
            // PageMessage turns a command-line message into the words the page shows.
            const std::string shown = PageMessage(error.what());
            EXPECT_TRUE(shown.starts_with(c.Begins)) << c.Name << ": " << shown;
            // No option spelling with "--" and no program name may reach the page.
            EXPECT_EQ(shown.find("--"), std::string::npos) << c.Name << ": " << shown;
            // The program name followed by a space would be a command-line usage line.
            EXPECT_EQ(shown.find("quillset "), std::string::npos) << c.Name << ": " << shown;
        }
    }
    // The option name becomes "Fitting", and the advice to change a setting becomes advice to
    // choose another template.
    EXPECT_EQ(PageMessage("--fit needs a template with constant or two-pass variable video bit rate; this one uses "
                          "VBR (change it with --set Video.RateControlMode=CBR or VBR_2PASS)"),
              "Fitting needs a template with constant or two-pass variable video bit rate; this one uses VBR "
              "(choose a template with constant or two-pass variable bit rate)");
}

TEST_F(WizardSessionTest, OptionsAreCheckedThenKeptInTheSettingsFile) {
    const json defaults = Session->GetOptions();
    // No temp folder is set by default; the system one is shown beside it.
    EXPECT_EQ(defaults["tempDir"], "");
    EXPECT_FALSE(defaults["systemTempDir"].get<std::string>().empty());
    EXPECT_TRUE(defaults["available"]);
    // An empty file, so that a temp folder naming it is refused as a file.
    testing::WriteFileBytes(Media + "/file", "");
    const struct {
        json Request;
        std::string Message; // a part of it; empty: an access error
    } refused[] = {
        {{{"maxCacheMB", 100001}}, "Max. cache size must be a whole number of MB from 0 to 100000."},
        {{{"maxCacheMB", -1}}, "from 0 to 100000"},
        {{{"enableMultithread", "yes"}}, "\"enableMultithread\" must be true or false."},
        {{{"afterEncodeCommand", "touch a\nrm -rf b"}}, "must fit on one line"},
        {{{"tempDir", Media + "/file"}}, "is a file, not a folder"},
        {{{"tempDir", "/var/tmp/quillset"}}, ""},
        {{{"tempDir", "relative/tmp"}}, ""},
        {{{"colour", "blue"}}, "There is no option \"colour\"."},
        // All or nothing: the good value goes with the bad one.
        {{{"idlePriority", true}, {"maxCacheMB", 1.5}}, "whole number"},
    };
    for (const auto& c : refused) {
        try {
            Session->SetOptions(c.Request);
            ADD_FAILURE() << c.Request.dump() << " was taken";
        } catch (const EWizardAccessError&) {
            EXPECT_TRUE(c.Message.empty()) << c.Request.dump();
        } catch (const EWizardRequestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
    // Every refused request above left the options as they were.
    EXPECT_EQ(Session->GetOptions(), defaults);

    const json changed = Session->SetOptions({{"tempDir", Media + "/tmp/work"}, {"maxCacheMB", 2048},
                                              {"cacheAutomatic", false}, {"idlePriority", true},
                                              {"browser", "  firefox --new-window "},
                                              {"afterEncodeCommand", "systemctl poweroff"}});
    const TApplicationSettings settings = LoadSettings(Options.Settings);
    EXPECT_EQ(settings.TempDir, Media + "/tmp/work");
    // 2048 MB is stored as 2048 << 20 bytes, that is 2147483648.
    EXPECT_EQ(settings.MaxMultipassVBRCacheSize, int64_t{2048} << 20);
    EXPECT_FALSE(settings.MultipassVBRCacheSizeAutomaticMode);
    EXPECT_TRUE(settings.IdlePriority);
    EXPECT_EQ(settings.Browser, "firefox --new-window");
    EXPECT_EQ(settings.AfterEncodeCommand, "systemctl poweroff");
    EXPECT_EQ(Session->GetOptions(), changed);
    // With a command set, running it after an encode becomes available.
    EXPECT_TRUE(Session->State()["afterEncode"]["available"]);
    // A folder set by hand in the file stays when the page sends it back unchanged.
    TApplicationSettings byHand = settings;
    byHand.TempDir = "/scratch";
    ASSERT_TRUE(SaveSettings(byHand, Options.Settings));
    // Sending the options back unchanged must leave the hand-set folder alone.
    Session->SetOptions(Session->GetOptions());
    EXPECT_EQ(LoadSettings(Options.Settings).TempDir, "/scratch");
}

TEST_F(WizardSessionTest, TheCommandAfterAnEncodeRunsOnlyAfterASuccess) {
    // A 30 s countdown leaves time to check and cancel it; the session is rebuilt so it takes the
    // new delay.
    Options.AfterEncodeDelay = 30;
    Session = std::make_unique<TWizardSession>(Options);
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    // No command is set yet in the settings file.
    EXPECT_FALSE(Session->State()["afterEncode"]["available"]);
    try {
        Session->SetAfterEncode(true);
        ADD_FAILURE() << "taken without a command";
    } catch (const EWizardRequestError& error) {
        // The refusal points the user to the Options.
        EXPECT_NE(std::string(error.what()).find("Options"), std::string::npos) << error.what();
    }
    const std::string mark = Media + "/ran";
    // The command leaves a file behind, so the test can see whether it ran; idle priority is set
    // so the nice value can be checked.
    Session->SetOptions({{"afterEncodeCommand", "touch '" + mark + "'"}, {"idlePriority", true}});
    Session->SetAfterEncode(true);
    EXPECT_TRUE(Session->State()["afterEncode"]["enabled"]);

    // Stopped by the user: nothing runs.
    Encode(json::object(), "yes");
    Session->CancelEncode();
    TWizardEncodeStatus status = WaitForEncode();
    EXPECT_EQ(status.State, "stopped");
    // A stopped encode starts no countdown.
    EXPECT_EQ(status.After, "");

    // Finished: the countdown, on the encode's thread, at the lowest priority; cancelled in time.
    Encode(json::object(), "yes");
    status = WaitForEncode();
    ASSERT_EQ(status.State, "finished") << status.Message;
    EXPECT_EQ(status.After, "waiting");
    EXPECT_LE(status.AfterRemaining, 30);
    // Allows up to two seconds of the countdown to pass before the status is read.
    EXPECT_GE(status.AfterRemaining, 28);
    const std::vector<int> nice = ThreadNiceValues();
    // The encode thread lowered its own priority to 19, the countdown runs on that thread, and
    // some thread of the process still shows that value.
    EXPECT_NE(std::find(nice.begin(), nice.end(), 19), nice.end());
    // A new encode is refused while the command is waiting to run.
    EXPECT_THROW(Session->StartEncode({{"overwrite-file", "yes"}}), EWizardRequestError);
    Session->CancelAfterEncode();
    // Waits for the countdown's state to change after the cancel.
    while (status.After == "waiting")
        status = Session->WaitEncodeStatus(status.Version, 1000);
    EXPECT_EQ(status.After, "cancelled");
    EXPECT_FALSE(std::filesystem::exists(mark));
    // With nothing waiting any more, a second cancel is refused.
    EXPECT_THROW(Session->CancelAfterEncode(), EWizardRequestError);

    // Not cancelled: it runs once the delay is over.
    Options.AfterEncodeDelay = 1;
    // The new session uses the same settings file, so the command set above is still there.
    Session = std::make_unique<TWizardSession>(Options);
    Session->ChooseTemplate(kVCD);
    Session->AddTrack(Media + "/clip.mkv");
    // Whether the command runs is chosen per session, so it is turned on again for the new one.
    Session->SetAfterEncode(true);
    Encode(json::object(), "yes");
    status = WaitForEncode();
    while (status.After == "waiting")
        status = Session->WaitEncodeStatus(status.Version, 1000);
    // When it did not run, the last log line says why.
    EXPECT_EQ(status.After, "done") << status.Log.back();
    EXPECT_TRUE(std::filesystem::exists(mark));
}

} // namespace
} // namespace quillset

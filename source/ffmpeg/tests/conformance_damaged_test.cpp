// Damaged and vanishing movie files: truncated, cut inside their headers, overwritten with noise in
// the middle, random bytes with a movie extension, a file removed or cut short while it is open. The
// readers give a message that names the file and the problem, or read what is there: never a crash
// or a hang, and the pictures before the damage stay as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/picture_decoders.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::MovieSources;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// Reads every `step`-th picture (forward, then backward) and every sample; a read may fail with
// EMovieError naming the file, nothing else. Returns the reads that failed.
int ReadEverything(TMovieFile& movie, const std::string& path, int64_t step = 1) {
    int failures = 0;
    const auto attempt = [&](auto&& read) {
        try {
            read();
        } catch (const EMovieError& error) {
            ++failures;
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    };
    const TMovieVideoInfo& video = movie.GetVideoInfo();
    std::vector<uint8_t> picture(static_cast<size_t>(video.Width) * video.Height * 3);
    for (int64_t i = 0; video.Present && i < video.FrameCount; i += step)
        attempt([&] { movie.ReadPicture(i, picture.data(), video.Width * 3); });
    for (int64_t i = video.FrameCount - 1; video.Present && i >= 0; i -= 7 * step)
        attempt([&] { movie.ReadPicture(i, picture.data(), video.Width * 3); });
    const TMovieAudioInfo& audio = movie.GetAudioInfo();
    std::vector<int16_t> samples(static_cast<size_t>(4096) * std::max(audio.Channels, 1));
    for (int64_t first = 0; audio.Present && first < audio.SampleCount + 4096; first += 4096 * step)
        attempt([&] { movie.ReadSamples(first, 4096, samples.data()); });
    return failures;
}

enum class TDamage { Truncate, NoiseInside, RandomFile };

struct TDamageCase {
    const char* Name;
    const char* Source;   // file of the sources, or the extension for a random file
    TDamage Damage;
    double Keep;          // the part kept (Truncate) or where the noise goes (NoiseInside)
    bool MPEG;            // through the program's demultiplexer
    bool MustOpen;        // the file still holds pictures or sound to read
};

std::ostream& operator<<(std::ostream& out, const TDamageCase& damage) { return out << damage.Name; }

const TDamageCase kDamages[] = {
    {"MP4WithoutItsIndex", "h264.mp4", TDamage::Truncate, 0.6, false, false},
    {"MP4CutInsideItsHeader", "h264.mp4", TDamage::Truncate, 0.0005, false, false},
    {"TruncatedMatroska", "vfr.mkv", TDamage::Truncate, 0.5, false, true},
    {"TruncatedTransportStream", "mpeg2.ts", TDamage::Truncate, 0.55, false, true},
    {"TruncatedDVAVI", "dv.avi", TDamage::Truncate, 0.5, false, true},
    {"TruncatedProgramStream", "mpeg2.mpg", TDamage::Truncate, 0.5, false, true},
    {"TruncatedProgramStreamDemultiplexed", "mpeg2.mpg", TDamage::Truncate, 0.5, true, true},
    {"TruncatedMPEGAudioDemultiplexed", "sound.mp2", TDamage::Truncate, 0.5, true, true},
    {"NoiseInsideProgramStream", "mpeg2.mpg", TDamage::NoiseInside, 0.4, false, true},
    {"NoiseInsideProgramStreamDemultiplexed", "mpeg2.mpg", TDamage::NoiseInside, 0.4, true, true},
    {"NoiseInsideMP4", "h264.mp4", TDamage::NoiseInside, 0.3, false, true},
    {"NoiseInsideMPEG2ElementaryStream", "mpeg2.m2v", TDamage::NoiseInside, 0.5, true, true},
    {"RandomBytesAsMP4", "mp4", TDamage::RandomFile, 0, false, false},
    {"RandomBytesAsMPEG", "mpg", TDamage::RandomFile, 0, true, false},
    {"RandomBytesAsAVI", "avi", TDamage::RandomFile, 0, false, false},
    {"RandomBytesAsTransportStream", "ts", TDamage::RandomFile, 0, false, false},
};

class DamagedMovieTest : public ::testing::TestWithParam<TDamageCase> {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "flock");
        ASSERT_FALSE(MovieSources().empty());
    }
    TempDir Work;
};

TEST_P(DamagedMovieTest, GivesAClearMessageOrWhatIsThere) {
    const TDamageCase& damage = GetParam();
    std::string bytes;
    std::string path;
    if (damage.Damage == TDamage::RandomFile) {
        bytes = RandomBytes(300000, 11);
        path = Work.File(std::string("random.") + damage.Source);
    } else {
        bytes = ReadFileBytes(MovieSources() + "/" + damage.Source);
        ASSERT_FALSE(bytes.empty());
        path = Work.File(std::string("damaged-") + damage.Source);
        const size_t at = static_cast<size_t>(damage.Keep * static_cast<double>(bytes.size()));
        if (damage.Damage == TDamage::Truncate)
            bytes.resize(at);
        else
            bytes.replace(at, 65536, RandomBytes(65536, 12));
    }
    WriteFileBytes(path, bytes);

    std::unique_ptr<TMovieFile> movie;
    try {
        movie = damage.MPEG ? OpenMPEGFile(path) : OpenMovieFile(path);
    } catch (const EMovieError& error) {
        EXPECT_FALSE(damage.MustOpen) << error.what();
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        return;
    }
    ReadEverything(*movie, path);
    if (damage.Damage != TDamage::Truncate || !movie->GetVideoInfo().Present)
        return;
    // The pictures well before the cut are those ffmpeg decodes from the whole file.
    const std::string reference = testing::FfmpegPictures(MovieSources() + "/" + damage.Source, Work.Path());
    const TMovieVideoInfo& video = movie->GetVideoInfo();
    const size_t pictureBytes = static_cast<size_t>(video.Width) * video.Height * 3;
    ASSERT_LT(video.FrameCount, static_cast<int64_t>(reference.size() / pictureBytes));
    std::vector<uint8_t> picture(pictureBytes);
    for (int64_t number : {int64_t{0}, video.FrameCount / 3}) {
        movie->ReadPicture(number, picture.data(), video.Width * 3);
        EXPECT_EQ(0, std::memcmp(picture.data(), reference.data() + number * pictureBytes, pictureBytes))
            << "picture " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMovieTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<TDamageCase>& test) {
                             return std::string(test.param.Name);
                         });

TEST(DamagedMovieFiles, MissingFilesAndPicturesAreNamed) {
    const std::string missing = "/nonexistent/quillset/clip.mp4";
    for (int way = 0; way < 3; ++way) {
        try {
            if (way == 0)
                OpenMovieFile(missing);
            else if (way == 1)
                OpenMPEGFile(missing);
            else
                DecodePictureFile(missing);
            FAIL() << "opened a missing file";
        } catch (const EMovieError& error) {
            EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        }
    }
    TempDir work;
    const std::string noise = work.File("noise.png");
    WriteFileBytes(noise, RandomBytes(5000, 3));
    EXPECT_THROW(DecodePictureFile(noise), EMovieError);
    const std::string png = ReadFileBytes(MovieSources() + "/seq001.png");
    WriteFileBytes(noise, png.substr(0, png.size() / 3));
    try {
        DecodePictureFile(noise); // a cut picture may decode in part
    } catch (const EMovieError& error) {
        EXPECT_NE(std::string(error.what()).find(noise), std::string::npos) << error.what();
    }
}

TEST(DamagedMovieFiles, AFileThatVanishesWhileOpen) {
    QS_REQUIRE_TOOLS("ffmpeg", "flock");
    ASSERT_FALSE(MovieSources().empty());
    TempDir work;
    for (const char* file : {"h264.mp4", "mpeg2.ts"}) {
        SCOPED_TRACE(file);
        const std::string path = work.File(file);
        WriteFileBytes(path, ReadFileBytes(MovieSources() + "/" + file));
        const std::unique_ptr<TMovieFile> movie = OpenMovieFile(path);
        std::vector<uint8_t> picture(static_cast<size_t>(movie->GetVideoInfo().Width) * movie->GetVideoInfo().Height * 3);
        movie->ReadPicture(3, picture.data(), movie->GetVideoInfo().Width * 3);
        // Cut to nothing, then removed: what is still open may read on, the rest fails by name.
        std::filesystem::resize_file(path, 0);
        ReadEverything(*movie, path, 5);
        std::filesystem::remove(path);
        ReadEverything(*movie, path, 5);
    }
}

} // namespace
} // namespace quillset

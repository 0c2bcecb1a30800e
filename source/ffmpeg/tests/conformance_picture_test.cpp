// Single pictures decoded with libavcodec for the AVI and sequence readers: the chunks of AVI video
// streams of several codecs, given only the stream's BITMAPINFOHEADER and the chunks in file order,
// and picture files of every kind, equal ffmpeg's decode of the same file (-pix_fmt bgr24
// -sws_flags bicubic).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "source/ffmpeg/picture_decoders.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FfmpegPictures;
using testing::MovieSources;
using testing::TempDir;

// Little-endian 32-bit value from four bytes at `at`; the caller keeps at + 4 within the bytes.
uint32_t ReadLE32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The first video stream of an AVI file as the AVI reader hands it over: its format and its chunks
// in file order (a walk over the RIFF lists, enough for the files ffmpeg writes).
struct TAVIVideo {
    // The strf body of the first video stream; the fixture requires at least 40 bytes, the size of
    // a BITMAPINFOHEADER.
    std::string Format;
    std::vector<std::string> Chunks;
};

// Walks chunks between from and to; LIST and RIFF bodies are entered past their 4-byte form type.
// A strh of type vids arms inVideoList only while no format is taken, so only the first video
// stream's strf is kept. Chunks whose id starts with 00 and ends with dc or db are collected
// wherever they appear.
void WalkChunks(const std::string& bytes, size_t from, size_t to, TAVIVideo& video, bool& inVideoList) {
    while (from + 8 <= to) {
        const std::string id = bytes.substr(from, 4);
        const size_t size = ReadLE32(bytes, from + 4);
        const size_t body = from + 8;
        // A chunk claiming more bytes than the file holds ends the walk at this level.
        if (body + size > bytes.size())
            return;
        if (id == "LIST" || id == "RIFF") {
            WalkChunks(bytes, body + 4, body + size, video, inVideoList);
        } else if (id == "strh") {
            inVideoList = bytes.compare(body, 4, "vids") == 0 && video.Format.empty();
        } else if (id == "strf" && inVideoList) {
            video.Format = bytes.substr(body, size);
            inVideoList = false;
        } else if (id.compare(0, 2, "00") == 0 && (id.compare(2, 2, "dc") == 0 || id.compare(2, 2, "db") == 0)) {
            video.Chunks.push_back(bytes.substr(body, size));
        }
        // RIFF pads odd-sized bodies to an even length: size 5 with the body at 108 puts the next
        // chunk at 114.
        from = body + size + (size & 1);
    }
}

TAVIVideo ReadAVIVideo(const std::string& path) {
    const std::string bytes = testing::ReadFileBytes(path);
    TAVIVideo video;
    bool inVideoList = false;
    WalkChunks(bytes, 0, bytes.size(), video, inVideoList);
    return video;
}

class AVIChunkTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "flock");
        ASSERT_FALSE(MovieSources().empty());
        Path = MovieSources() + "/" + GetParam();
        Video = ReadAVIVideo(Path);
        ASSERT_GE(Video.Format.size(), 40u);
        ASSERT_FALSE(Video.Chunks.empty());
        Reference = FfmpegPictures(Path, Work.Path());
    }

    std::string Path;
    TAVIVideo Video;
    std::string Reference;
    TempDir Work;
};

TEST_P(AVIChunkTest, ChunksInFileOrderGiveFfmpegPicturesInOrder) {
    TAVIChunkDecoder decoder(reinterpret_cast<const uint8_t*>(Video.Format.data()), Video.Format.size());
    const size_t pictureBytes = static_cast<size_t>(decoder.GetWidth()) * decoder.GetHeight() * 3;
    std::vector<uint8_t> picture(pictureBytes);
    size_t received = 0;
    std::vector<int64_t> tags;
    const auto receiveAll = [&] {
        int64_t tag = -1;
        while (decoder.Receive(picture.data(), decoder.GetWidth() * 3, tag)) {
            // Checked before the comparison, so a surplus picture fails here instead of reading
            // past the reference.
            ASSERT_LE((received + 1) * pictureBytes, Reference.size()) << "more pictures than ffmpeg decodes";
            ASSERT_EQ(0, std::memcmp(picture.data(), Reference.data() + received * pictureBytes, pictureBytes))
                << decoder.GetCodec() << " picture " << received << " (chunk " << tag << ")";
            tags.push_back(tag);
            ++received;
        }
    };
    for (size_t i = 0; i < Video.Chunks.size(); ++i) {
        const std::string& chunk = Video.Chunks[i];
        // The chunk's index goes in as its tag, so each picture received names the chunk it came
        // from.
        decoder.Send(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), static_cast<int64_t>(i));
        receiveAll();
    }
    // Drain releases pictures the decoder still holds once no chunks are left to send.
    decoder.Drain();
    receiveAll();
    EXPECT_EQ(Reference.size(), received * pictureBytes);
    // Every chunk gave one picture; their tags name every chunk once.
    std::sort(tags.begin(), tags.end());
    for (size_t i = 0; i < tags.size(); ++i)
        ASSERT_EQ(static_cast<int64_t>(i), tags[i]);

    // After a reset, the first chunk again gives the first picture.
    decoder.Reset();
    decoder.Send(reinterpret_cast<const uint8_t*>(Video.Chunks[0].data()), Video.Chunks[0].size(), 0);
    decoder.Drain();
    int64_t tag = -1;
    ASSERT_TRUE(decoder.Receive(picture.data(), decoder.GetWidth() * 3, tag));
    EXPECT_EQ(0, tag);
    EXPECT_EQ(0, std::memcmp(picture.data(), Reference.data(), pictureBytes));
}

INSTANTIATE_TEST_SUITE_P(Codecs, AVIChunkTest,
                         ::testing::Values("dv.avi", "mjpeg.avi", "h264.avi", "mpeg4.avi", "cinepak.avi"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                             std::string name = test.param;
                             // The test is named by the file name up to its first dot:
                             // "cinepak.avi" gives "cinepak".
                             return name.substr(0, name.find('.'));
                         });

class PictureFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureFileTest, EqualsFfmpegDecode) {
    QS_REQUIRE_TOOLS("ffmpeg", "flock");
    ASSERT_FALSE(MovieSources().empty());
    TempDir work;
    const std::string path = MovieSources() + "/" + GetParam();
    const TBGRPicture picture = DecodePictureFile(path);
    const std::string reference = FfmpegPictures(path, work.Path());
    ASSERT_EQ(reference.size(), picture.Pixels.size());
    EXPECT_EQ(0, std::memcmp(reference.data(), picture.Pixels.data(), reference.size()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureFileTest,
                         ::testing::Values("seq001.png", "seq002.png", "seq003.png", "seq004.png", "alpha.png",
                                           "picture.jpg", "picture.tif", "picture.tga", "picture.bmp"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                             // Dots become underscores, since test names hold only letters, digits
                             // and underscores: "seq001.png" gives "seq001_png".
                             std::string name = test.param;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace quillset

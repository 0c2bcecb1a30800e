/*
 * Tests TBitmap's DIB form and how a project file handles a bad thumbnail. Saving gives a 40-byte
 * info header followed by bottom-up rows padded to four bytes. Loading also accepts top-down
 * 32-bit pictures, refuses other kinds and leaves the picture as it was. A thumbnail whose stored
 * header is damaged is dropped with a skipped-property line, while its track still loads.
 */
#include "config/job/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/job/encode_job.h"
#include "config/job/encode_job_file.h"
#include "config/tests/stream_bytes.h"

namespace quillset::testing {
namespace {

// A little-endian BITMAPINFOHEADER.
std::string InfoHeader(int32_t width, int32_t height, int bits, uint32_t compression = 0) {
    std::string header(40, '\0');
    // Writes value little-endian, low byte first, over the given number of bytes at offset at; the
    // header's other fields stay zero.
    const auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    put(0, 40, 4);
    put(4, static_cast<uint32_t>(width), 4);
    put(8, static_cast<uint32_t>(height), 4);
    // Offsets 4, 8, 12, 14 and 16 hold width, height, planes (1), bits per pixel and compression.
    put(12, 1, 2);
    put(14, static_cast<uint32_t>(bits), 2);
    put(16, compression, 4);
    return header;
}

TEST(Bitmap, StoredFormIsABottomUpDIBWithPaddedRows) {
    TBitmap picture;
    picture.SetSize(2, 2);
    // Two pixels of three bytes give 6 bytes per row, padded to 8 in the stored form.
    const uint8_t top[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t bottom[6] = {7, 8, 9, 10, 11, 12};
    std::memcpy(picture.Row(0), top, 6);
    std::memcpy(picture.Row(1), bottom, 6);
    const std::string dib = picture.SaveToDIB();
    std::string expected = InfoHeader(2, 2, 24);
    expected[20] = 16; // image size: two rows of 8 bytes
    // The bottom row is stored first, each followed by its two bytes of padding.
    expected += std::string("\x07\x08\x09\x0A\x0B\x0C\0\0", 8) + std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);
    EXPECT_EQ(dib, expected);

    TBitmap back;
    ASSERT_TRUE(back.LoadFromDIB(dib.data(), static_cast<int64_t>(dib.size())));
    EXPECT_TRUE(back.Equals(picture));
    // An empty bitmap saves to an empty string, with no header.
    EXPECT_EQ(TBitmap().SaveToDIB(), "");
}

TEST(Bitmap, ReadsTopDown32BitPicturesAndRefusesOthers) {
    // Top-down (negative height), 32 bits: the fourth byte of each pixel is dropped.
    const std::string topDown = InfoHeader(1, -2, 32) + std::string("\x01\x02\x03\xFF\x04\x05\x06\xFF", 8);
    TBitmap picture;
    ASSERT_TRUE(picture.LoadFromDIB(topDown.data(), static_cast<int64_t>(topDown.size())));
    EXPECT_EQ(picture.Width(), 1);
    EXPECT_EQ(picture.Height(), 2);
    // After a top-down load, Row(0) is the first row stored.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.Row(0)), 3), "\x01\x02\x03");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.Row(1)), 3), "\x04\x05\x06");

    const std::string refused[] = {
        InfoHeader(2, 2, 24),                                  // no pixels
        InfoHeader(2, 2, 8) + std::string(1024 + 8, '\0'),     // palette pictures
        InfoHeader(2, 2, 24, 1) + std::string(16, '\0'),       // compressed
        InfoHeader(0, 2, 24),                                  // no width
        InfoHeader(1, INT32_MIN, 24) + std::string(64, '\0'),  // a height with no positive counterpart
        InfoHeader(0x7FFFFFFF, 1, 24) + std::string(64, '\0'), // rows larger than the block
        std::string(39, '\0'),
    };
    for (const std::string& dib : refused) {
        EXPECT_FALSE(picture.LoadFromDIB(dib.data(), static_cast<int64_t>(dib.size())));
        // Width is still 1 from the top-down picture loaded above, so a refused load changed
        // nothing.
        EXPECT_EQ(picture.Width(), 1); // unchanged
    }
}

TEST(Bitmap, ADamagedThumbnailIsDroppedAndTheTrackStillLoads) {
    TMPEGEncodeJob job;
    TMPEGEncodeJob_Source& track = job.SourceList.Add();
    track.Caption = "Pictured";
    track.ThumbnailImage.SetSize(3, 1);
    TLargeMemoryStream saved;
    SaveMPEGEncodeJobToStream(saved, job);
    std::string bytes = BytesOf(saved);
    const size_t data = bytes.find("ThumbnailImage.Data");
    ASSERT_NE(data, std::string::npos);
    // Skips the 19-character name and the 1 + 4 bytes that follow it in the stream, then lands on
    // offset 14 of the DIB header, the bit count.
    bytes[data + 19 + 1 + 4 + 14] = 8; // 8 bits per pixel: not a picture this program reads

    auto stream = StreamOf(bytes);
    TMPEGEncodeJob loaded;
    std::vector<std::string> skipped;
    LoadMPEGEncodeJobFromStream(*stream, loaded, &skipped);
    ASSERT_EQ(loaded.SourceList.Count(), 1);
    EXPECT_EQ(loaded.SourceList[0].Caption, "Pictured");
    EXPECT_TRUE(loaded.SourceList[0].ThumbnailImage.IsEmpty());
    // Stream loading reports the skipped property without a file prefix, under its full dotted
    // path with the track index.
    EXPECT_EQ(skipped, std::vector<std::string>{
                           "property \"Job.SourceList[0].ThumbnailImage.Data\" skipped: Illegal property value"});
}

} // namespace
} // namespace quillset::testing

// Where decoding starts for a picture, and the presentation order from time stamps.
#include <gtest/gtest.h>

#include "source/ffmpeg/packet_index.h"

namespace quillset::ffmpeg {
namespace {

// Decoding order I P B B | I B B P: the second I opens its group with two B pictures shown before
// it that need the P before it.
TVideoIndex OpenGroups() {
    TVideoIndex index;
    const int64_t times[] = {0, 3, 1, 2, 6, 4, 5, 9};
    const bool keys[] = {true, false, false, false, true, false, false, false};
    for (int i = 0; i < 8; ++i) {
        TPacketEntry entry;
        entry.Pts = times[i];
        entry.Key = keys[i];
        index.Add(entry, true);
    }
    EXPECT_TRUE(index.OrderByTimes());
    return index;
}

TEST(PacketIndex, DecodingStartsAtAKeyPacketShownNoLaterThanThePicture) {
    const TVideoIndex index = OpenGroups();
    EXPECT_EQ((std::vector<int32_t>{0, 2, 3, 1, 5, 6, 4, 7}), index.Shown);
    const int32_t expected[] = {0, 0, 0, 0, 0, 0, 4, 4};
    for (int32_t picture = 0; picture < index.PictureCount(); ++picture)
        EXPECT_EQ(expected[picture], index.StartPacket(picture)) << "picture " << picture;
    EXPECT_EQ(0, index.PreviousKey(4));
    EXPECT_EQ(4, index.KeyAtOrBefore(6));
}

TEST(PacketIndex, TimesThatRepeatOrLackCannotOrder) {
    for (const int64_t second : {int64_t{0}, kNoTime}) {
        TVideoIndex index;
        TPacketEntry entry;
        entry.Pts = 0;
        index.Add(entry, true);
        entry.Pts = second;
        index.Add(entry, true);
        EXPECT_FALSE(index.OrderByTimes());
        EXPECT_EQ(0, index.PictureCount());
    }
}

TEST(PacketIndex, SamplePositionsFindTheirPacket) {
    TAudioIndex index;
    for (int32_t samples : {960, 1024, 1024})
        index.Add(TPacketEntry(), samples, true);
    EXPECT_EQ(3008, index.TotalSamples);
    EXPECT_EQ(0, index.PacketOfSample(0));
    EXPECT_EQ(0, index.PacketOfSample(959));
    EXPECT_EQ(1, index.PacketOfSample(960));
    EXPECT_EQ(2, index.PacketOfSample(5000));
}

} // namespace
} // namespace quillset::ffmpeg

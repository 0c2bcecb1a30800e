// Shared by the reader tests: the small sources made once per build folder by
// make_reader_sources.sh, ffmpeg's decode of them, and identifiers of native files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/job/bitmap.h"
#include "source/vfs/file_access_identifier.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {

constexpr int32_t kReaderSourceWidth = 64;
constexpr int32_t kReaderSourceHeight = 48;
constexpr int64_t kReaderSourceFrames = 45;

// The folder of the sources; empty when they cannot be made (a tool is missing).
inline const std::string& ReaderSources() {
    static const std::string folder = MakeOnce(QS_READER_SOURCES_DIR, QS_READER_SOURCES_SCRIPT);
    return folder;
}

// For a test body or SetUp: skips without ffmpeg, fails when the sources cannot be made.
#define QS_REQUIRE_READER_SOURCES()                                                                                    \
    do {                                                                                                               \
        QS_REQUIRE_TOOLS("ffmpeg", "flock");                                                                           \
        ASSERT_FALSE(::quillset::testing::ReaderSources().empty()) << "see make.log of " << QS_READER_SOURCES_DIR;     \
    } while (0)

inline std::string ReaderSource(const std::string& name) { return ReaderSources() + "/" + name; }

inline TVFS_FileAccessIdentifier NativeIdentifier(const std::string& path) {
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(path);
    return identifier;
}

// Picture n of a file of packed BGR pictures of the sources' size.
inline std::vector<uint8_t> PictureOf(const std::string& pictures, int64_t n) {
    const size_t size = size_t{kReaderSourceWidth} * kReaderSourceHeight * 3;
    if (n < 0 || (static_cast<size_t>(n) + 1) * size > pictures.size())
        return {};
    const auto* first = reinterpret_cast<const uint8_t*>(pictures.data()) + static_cast<size_t>(n) * size;
    return std::vector<uint8_t>(first, first + size);
}

inline std::vector<uint8_t> BitmapBytes(const TBitmap& bitmap) {
    if (bitmap.IsEmpty())
        return {};
    const uint8_t* first = bitmap.Row(0);
    return std::vector<uint8_t>(first, first + static_cast<size_t>(bitmap.Pitch()) * bitmap.Height());
}

// A bitmap of the sources' size holding the picture's bytes.
inline void SetBitmap(TBitmap& bitmap, const std::vector<uint8_t>& bytes) {
    bitmap.SetSize(kReaderSourceWidth, kReaderSourceHeight);
    if (bytes.size() == static_cast<size_t>(bitmap.Pitch()) * kReaderSourceHeight)
        std::memcpy(bitmap.Row(0), bytes.data(), bytes.size());
}

} // namespace quillset::testing

#include "source/vfs/file_access_identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "config/persist/writer.h"
#include "source/vfs/file_system.h"
#include "stream/large_stream.h"
#include "stream/memory_stream.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::TempDir;

std::string ReadAll(TLargeStream& stream) {
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    // Rewinds before the single read so the whole stream comes back whatever its position.
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

std::string OpenError(const TVFS_FileAccessIdentifier& identifier) {
    try {
        // The opened stream is discarded; only a failure's message is returned.
        identifier.OpenStream();
    } catch (const EFOpenError& e) {
        return e.what();
    }
    return "(opened)";
}

TEST(GUIDTest, StoredLayoutAndRegistryFormRoundTrip) {
    constexpr TGUID guid = TVFS_FileSystem_NativeFile::kGUID; // {E73FC3D0-435C-4BCB-B2DA-E68FA8036730}
    const uint8_t expected[16] = {0xD0, 0xC3, 0x3F, 0xE7, 0x5C, 0x43, 0xCB, 0x4B,
                                  0xB2, 0xDA, 0xE6, 0x8F, 0xA8, 0x03, 0x67, 0x30};
    EXPECT_TRUE(std::equal(guid.Bytes.begin(), guid.Bytes.end(), expected));
    EXPECT_EQ(guid.ToString(), "{E73FC3D0-435C-4BCB-B2DA-E68FA8036730}");
    EXPECT_TRUE(TGUID{}.IsNull());
    EXPECT_FALSE(guid.IsNull());
}

TEST(FileAccessIdentifierTest, NativePathFormAndClear) {
    TVFS_FileAccessIdentifier id;
    EXPECT_TRUE(id.IsEmpty());
    // Surrounding spaces, the tab and the newline are trimmed, while the inner space stays.
    id.SetNativePath("  \t/media/clips/take 1.avi \n");
    EXPECT_FALSE(id.IsEmpty());
    EXPECT_TRUE(id.IsNativeFile());
    EXPECT_EQ(id.FileName, "/media/clips/take 1.avi");
    ASSERT_EQ(id.InternalData.size(), 256u);
    // The path has 23 characters. Byte 0 holds 23, bytes 1 to 23 hold the path, and the remaining
    // 232 bytes are zero.
    EXPECT_EQ(id.InternalData[0], 23);
    EXPECT_EQ(std::string(id.InternalData.begin() + 1, id.InternalData.begin() + 24), id.FileName);
    EXPECT_TRUE(std::all_of(id.InternalData.begin() + 24, id.InternalData.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(id.GetNativePath(), "/media/clips/take 1.avi");

    id.Clear();
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_TRUE(id.FileName.empty());
    EXPECT_TRUE(id.InternalData.empty());
    EXPECT_EQ(id.GetNativePath(), "");
}

TEST(FileAccessIdentifierTest, LongPathIsCutInStoredFormButStillNamesTheWholeFile) {
    // 1 + 300 + 9 = 310 characters, more than one length byte can hold.
    const std::string path = "/" + std::string(300, 'd') + "/clip.avi";
    TVFS_FileAccessIdentifier id;
    id.SetNativePath(path);
    ASSERT_EQ(id.InternalData.size(), 256u);
    // The length byte stops at 255 and only that many characters are stored, yet GetNativePath
    // still gives all 310 from FileName.
    EXPECT_EQ(id.InternalData[0], 255);
    EXPECT_EQ(std::string(id.InternalData.begin() + 1, id.InternalData.end()), path.substr(0, 255));
    EXPECT_EQ(id.GetNativePath(), path);

    // A display name that does not continue the stored path does not replace it.
    id.FileName = "clip.avi";
    EXPECT_EQ(id.GetNativePath(), path.substr(0, 255));
}

TEST(FileAccessIdentifierTest, StoredPathIsReadFromAtMost256BytesOfData) {
    TVFS_FileAccessIdentifier id;
    id.SetNativePath("/a/b");
    // The length byte 4 remains but only "/a" follows it, so the two missing bytes read as zeros.
    id.InternalData.resize(3); // short data: the rest reads as zeros
    EXPECT_EQ(id.GetNativePath(), std::string("/a\0\0", 4));
    id.InternalData.assign(400, 'x');
    id.InternalData[0] = 200;
    // The length byte, 200, decides how much is read, even though 399 bytes follow it.
    EXPECT_EQ(id.GetNativePath(), std::string(200, 'x'));
    id.FileSystemGUID = TVFS_FileSystem_LargeStream::kGUID;
    // Under another file system's GUID there is no native path.
    EXPECT_EQ(id.GetNativePath(), "");
}

TEST(FileAccessIdentifierTest, EqualityComparesNameExactlyGuidAndData) {
    TVFS_FileAccessIdentifier base;
    base.SetNativePath("/clips/A.avi");
    struct Case {
        const char* what;
        void (*change)(TVFS_FileAccessIdentifier&);
        bool equal;
    };
    // FileName is compared case by case, and any change to a GUID bit, the data length or a data
    // byte makes the identifiers differ.
    const Case cases[] = {
        {"copy", [](TVFS_FileAccessIdentifier&) {}, true},
        {"name case", [](TVFS_FileAccessIdentifier& id) { id.FileName = "/clips/a.avi"; }, false},
        {"guid", [](TVFS_FileAccessIdentifier& id) { id.FileSystemGUID.Bytes[15] ^= 1; }, false},
        {"data length", [](TVFS_FileAccessIdentifier& id) { id.InternalData.push_back(0); }, false},
        {"data byte", [](TVFS_FileAccessIdentifier& id) { id.InternalData[200] = 1; }, false},
    };
    for (const auto& c : cases) {
        TVFS_FileAccessIdentifier other = base;
        c.change(other);
        EXPECT_EQ(base.Equals(other), c.equal) << c.what;
        // Both directions are checked so the result cannot depend on which side calls Equals.
        EXPECT_EQ(other.Equals(base), c.equal) << c.what;
    }
}

// The text form is what users paste and other programs store: check its bytes, not just that
// it reads back.
TEST(FileAccessIdentifierTest, TextFormHoldsTheComponentStream) {
    TVFS_FileAccessIdentifier id;
    id.FileSystemGUID = TVFS_FileSystem_LargeStream::kGUID;
    id.FileName = "in";
    id.InternalData = {7, 0, 0, 0};

    std::string stream = "TPF0";
    // Each short string is one length byte followed by its characters.
    auto shortString = [&](const std::string& s) { stream += static_cast<char>(s.size()) + s; };
    shortString("TVirtualFileSystemAccessIdentifierFile");
    shortString("");
    shortString("AccessIdentifier.FileName");
    stream += '\x06';
    shortString("in");
    shortString("AccessIdentifier.FileSystemGUID");
    stream += std::string("\x0A\x10\0\0\0", 5);
    // The GUID bytes go in exactly as stored.
    for (uint8_t b : id.FileSystemGUID.Bytes)
        stream += static_cast<char>(b);
    shortString("AccessIdentifier.InternalData");
    stream += std::string("\x0A\x04\0\0\0\x07\0\0\0\0\0", 11);

    // Each stream byte becomes two uppercase hex digits after the prefix.
    std::string expected = "VirtualFileSystem://";
    for (unsigned char c : stream) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        expected += hex;
    }
    EXPECT_EQ(id.ToText(), expected);

    TVFS_FileAccessIdentifier back;
    back.FromText(expected);
    EXPECT_TRUE(back.Equals(id));
}

TEST(FileAccessIdentifierTest, TextFormReadsLenientlyButRefusesDamage) {
    TVFS_FileAccessIdentifier id;
    id.SetNativePath("/clips/b.avi");
    const std::string text = id.ToText();

    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    TVFS_FileAccessIdentifier back;
    // Lowercase digits and whitespace around the text are accepted.
    back.FromText("  " + lower + "\n");
    EXPECT_TRUE(back.Equals(id));

    std::string wrongClass = TVFS_FileAccessIdentifier().ToText();
    wrongClass.replace(wrongClass.find("5456697274"), 10, "5456697275"); // "TVirt" -> "TViru"
    const std::string cases[] = {
        "",
        text.substr(20),                          // no prefix
        "File://" + text.substr(20),              // another prefix
        text.substr(0, text.size() - 1),          // odd number of digits
        text.substr(0, 40) + "G0" + text.substr(42), // not a digit
        text.substr(0, text.size() - 40),         // stream cut short
        "VirtualFileSystem://",                   // no stream
        wrongClass,
    };
    for (const auto& bad : cases) {
        TVFS_FileAccessIdentifier target;
        target.SetNativePath("/kept");
        // Each bad text throws EVFSIdentifierError and leaves the target's earlier path in place.
        EXPECT_THROW(target.FromText(bad), EVFSIdentifierError) << bad;
        EXPECT_EQ(target.GetNativePath(), "/kept") << bad;
    }
}

TEST(FileAccessIdentifierTest, GuidOfWrongSizeInStreamIsSkipped) {
    TVirtualFileSystemAccessIdentifierFile file;
    file.AccessIdentifier.SetNativePath("/x");
    TLargeMemoryStream stream;
    TWriter(stream).WriteRootObject(file);
    std::string bytes(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
    // Shorten the GUID property to 15 bytes.
    const size_t at = bytes.find("FileSystemGUID") + 14;
    ASSERT_EQ(bytes[at], '\x0A');
    bytes[at + 1] = 15;
    // One GUID byte is removed so the rest of the stream stays in step with the shorter value.
    bytes.erase(at + 5, 1);
    std::string text = "VirtualFileSystem://";
    for (unsigned char c : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        text += hex;
    }
    TVFS_FileAccessIdentifier id;
    id.FromText(text);
    // The wrong-sized GUID is skipped but reading goes on, so FileName and the data still load.
    // IsEmpty is true with the null GUID even though FileName is set.
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_EQ(id.FileName, "/x");
    EXPECT_EQ(id.InternalData.size(), 256u);
}

TEST(FileAccessIdentifierTest, OpensNativeFilesAndPublishedStreams) {
    TempDir dir;
    testing::WriteFileBytes(dir.File("clip.bin"), "native bytes");
    TVFS_FileAccessIdentifier native;
    native.SetNativePath(dir.File("clip.bin"));
    EXPECT_EQ(ReadAll(*native.OpenStream()), "native bytes");

    TLargeMemoryStream memory;
    memory.WriteBuffer("memory bytes", 12);
    TVFS_FileAccessIdentifier published;
    {
        TVFS_PublishedLargeStream publication(memory);
        // MakeIdentifier sets the given name plus a reference through which OpenStream reads the
        // memory stream.
        publication.MakeIdentifier(published, "pipe:0");
        EXPECT_EQ(published.FileName, "pipe:0");
        EXPECT_EQ(ReadAll(*published.OpenStream()), "memory bytes");
        TVFS_PublishedLargeStream second(memory);
        // Publishing the same memory twice gives two distinct references.
        EXPECT_NE(second.GetReference(), publication.GetReference());
    }
    // Withdrawn: the reference no longer opens, and a number from elsewhere never did.
    EXPECT_EQ(OpenError(published), "Can not open file 'pipe:0' .");
    published.InternalData = {0xFF, 0xFF, 0xFF, 0x7F};
    // An arbitrary reference fails with the same message, which names FileName.
    EXPECT_EQ(OpenError(published), "Can not open file 'pipe:0' .");
}

TEST(FileAccessIdentifierTest, UnopenableIdentifiersNameTheFile) {
    TempDir dir;
    TVFS_FileAccessIdentifier missing;
    missing.SetNativePath(dir.File("missing.avi"));
    EXPECT_EQ(OpenError(missing), "Can not open file '" + dir.File("missing.avi") + "' .");

    TVFS_FileAccessIdentifier empty;
    // Each failure quotes FileName, so an empty identifier gives empty quotes.
    EXPECT_EQ(OpenError(empty), "Can not open file '' .");

    TVFS_FileAccessIdentifier capsule; // no recording service on this platform
    // An unknown file-system GUID is accepted when set and fails only at open.
    capsule.FileSystemGUID = MakeGUID("{11111111-2222-3333-4444-555555555555}");
    capsule.FileName = "Capsule 1";
    EXPECT_EQ(OpenError(capsule), "Can not open file 'Capsule 1' .");

    TVFS_FileAccessIdentifier folder;
    folder.SetNativePath(dir.Path());
    EXPECT_EQ(OpenError(folder), "Can not open file '" + dir.Path() + "' .");
}

} // namespace
} // namespace quillset

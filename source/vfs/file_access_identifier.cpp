/*
 * Implements the persistent file access identifier. It builds one for a native path, recovers that
 * path, turns the whole identifier into hexadecimal text and back, and opens its bytes through the
 * file system its GUID names. ToText writes a TVirtualFileSystemAccessIdentifierFile holding a
 * copy of the identifier and hex-encodes the stream; FromText decodes the hex and reads that root
 * object back before copying it in. FileName is the one entry in the property table, while the
 * GUID and internal data travel as binary properties and are copied, reset and compared by the
 * unpublished hooks.
 */
#include "source/vfs/file_access_identifier.h"

#include <algorithm>

#include "config/persist/filer_errors.h"
#include "config/persist/property_info.h"
#include "config/persist/reader.h"
#include "config/persist/writer.h"
#include "source/vfs/file_system.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"

namespace quillset {

const char* const SVirtualFileSystemTextPrefix = "VirtualFileSystem://";
const char* const SIllegalAccessIdentifierText = "Illegal file access identifier text";

namespace {

// FileName is the only entry here; the GUID and internal data are written through
// DefineProperties.
constexpr TPropertyInfo kIdentifierProperties[] = {
    StringProperty<&TVFS_FileAccessIdentifier::FileName>("FileName"),
};

constexpr TPropertyInfo kIdentifierFileProperties[] = {
    ObjectProperty<&TVirtualFileSystemAccessIdentifierFile::AccessIdentifier>("AccessIdentifier"),
};

// Blanks and control characters, as a path is trimmed before it names a file.
std::string_view Trim(std::string_view text) {
    // Every byte up to and including the space (0x20) counts as blank; bytes above 0x7F are kept
    // because the comparison is unsigned.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// Value of one hex digit of either case, or -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameIdentifier(text.substr(0, prefix.size()), prefix);
}

// The path as the 256-byte stored form holds it: at most 255 bytes.
std::string StoredNativePath(const std::vector<uint8_t>& data) {
    // Short data is padded with zeros and long data is cut to the form's size, so the length byte
    // form[0] can never reach past the buffer.
    uint8_t form[TVFS_FileSystem_NativeFile::kDataSize] = {};
    std::copy_n(data.begin(), std::min(data.size(), sizeof form), form);
    // form[0] is the length; empty data, or a length byte of 0, gives an empty path.
    return std::string(reinterpret_cast<const char*>(form + 1), form[0]);
}

} // namespace

const TClassInfo& TVFS_FileAccessIdentifier::StaticClassInfo() {
    static const TClassInfo info{"TVFS_FileAccessIdentifier", &TPersistent::StaticClassInfo(), kIdentifierProperties};
    return info;
}

bool TVFS_FileAccessIdentifier::IsNativeFile() const {
    return FileSystemGUID == TVFS_FileSystem_NativeFile::kGUID;
}

void TVFS_FileAccessIdentifier::SetNativePath(std::string_view path) {
    path = Trim(path);
    FileSystemGUID = TVFS_FileSystem_NativeFile::kGUID;
    FileName = std::string(path);
    // A path longer than 255 bytes is stored cut, while FileName keeps it whole, which
    // GetNativePath relies on.
    const size_t stored = std::min<size_t>(path.size(), TVFS_FileSystem_NativeFile::kDataSize - 1);
    // The whole form is zeroed first, so bytes after the path are always 0 and equal paths give
    // equal data.
    InternalData.assign(TVFS_FileSystem_NativeFile::kDataSize, 0);
    InternalData[0] = static_cast<uint8_t>(stored);
    std::copy_n(path.begin(), stored, InternalData.begin() + 1);
}

std::string TVFS_FileAccessIdentifier::GetNativePath() const {
    if (!IsNativeFile())
        return {};
    std::string path = StoredNativePath(InternalData);
    // Only a stored path of exactly 255 bytes can be a cut one; if FileName is longer and starts
    // with it, FileName is the full path. For a 300-byte path, the first 255 bytes are stored and
    // the 300-byte FileName is returned.
    if (path.size() == TVFS_FileSystem_NativeFile::kDataSize - 1 && FileName.size() > path.size() &&
        FileName.compare(0, path.size(), path) == 0)
        return FileName;
    return path;
}

std::string TVFS_FileAccessIdentifier::ToText() const {
    TVirtualFileSystemAccessIdentifierFile file;
    file.AccessIdentifier.Assign(*this);
    TLargeMemoryStream stream;
    // The identifier is wrapped in a root component so the text holds a complete property stream
    // that FromText's reader can read back.
    TWriter(stream).WriteRootObject(file);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = SVirtualFileSystemTextPrefix;
    text.reserve(text.size() + 2 * static_cast<size_t>(stream.GetSize()));
    for (int64_t i = 0; i < stream.GetSize(); ++i) {
        const uint8_t b = stream.GetMemory()[i];
        // High nibble first, in upper-case digits: byte 0x3A becomes "3A".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

void TVFS_FileAccessIdentifier::FromText(std::string_view text) {
    text = Trim(text);
    const std::string_view prefix = SVirtualFileSystemTextPrefix;
    if (!StartsWithIgnoringCase(text, prefix))
        throw EVFSIdentifierError(SIllegalAccessIdentifierText);
    text.remove_prefix(prefix.size());
    // Each byte takes two digits, so an odd count cannot be decoded.
    if (text.size() % 2 != 0)
        throw EVFSIdentifierError(SIllegalAccessIdentifierText);
    TLargeMemoryStream stream;
    // The stream is sized before filling, so GetMemory is indexed within it.
    stream.SetSize(static_cast<int64_t>(text.size() / 2));
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            throw EVFSIdentifierError(SIllegalAccessIdentifierText);
        stream.GetMemory()[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    TVirtualFileSystemAccessIdentifierFile file;
    try {
        TReader reader(stream);
        // Unknown or ill-typed properties are marked handled and skipped instead of failing the
        // read.
        reader.OnError = [](const std::string&, bool& handled) { handled = true; };
        reader.ReadRootObject(file);
    } catch (const Exception&) {
        throw EVFSIdentifierError(SIllegalAccessIdentifierText);
    }
    Assign(file.AccessIdentifier);
}

std::unique_ptr<TLargeStream> TVFS_FileAccessIdentifier::OpenStream() const {
    std::unique_ptr<TLargeStream> stream;
    // An unregistered GUID and a file system that returns no stream both end in EFOpenError naming
    // FileName.
    if (auto fileSystem = CreateVFSFileSystem(FileSystemGUID))
        stream = fileSystem->Open(*this);
    if (!stream)
        throw EFOpenError(FormatText(SVFSCanNotOpenFile, FileName.c_str()));
    return stream;
}

void TVFS_FileAccessIdentifier::DefineProperties(TFiler& filer) {
    filer.DefineBinaryProperty(
        "FileSystemGUID",
        [this](TLargeStream& data) {
            // The value must have exactly the GUID's byte count; any other size is refused before
            // anything is read.
            if (data.GetSize() != static_cast<int64_t>(FileSystemGUID.Bytes.size()))
                throw EPropertyError(SInvalidPropertyValue);
            data.ReadBuffer(FileSystemGUID.Bytes.data(), static_cast<int32_t>(FileSystemGUID.Bytes.size()));
        },
        [this](TLargeStream& data) {
            data.WriteBuffer(FileSystemGUID.Bytes.data(), static_cast<int32_t>(FileSystemGUID.Bytes.size()));
        },
        true);
    filer.DefineBinaryProperty(
        "InternalData",
        [this](TLargeStream& data) {
            // The data takes the property's size; an empty value clears it and reads nothing.
            InternalData.resize(static_cast<size_t>(data.GetSize()));
            if (!InternalData.empty())
                data.ReadBuffer(InternalData.data(), static_cast<int32_t>(InternalData.size()));
        },
        [this](TLargeStream& data) {
            if (!InternalData.empty())
                data.WriteBuffer(InternalData.data(), static_cast<int32_t>(InternalData.size()));
        },
        true);
}

void TVFS_FileAccessIdentifier::AssignUnpublished(const TPersistent& source) {
    // Copies the GUID and internal data, the fields outside the property table.
    const auto& from = static_cast<const TVFS_FileAccessIdentifier&>(source);
    FileSystemGUID = from.FileSystemGUID;
    InternalData = from.InternalData;
}

void TVFS_FileAccessIdentifier::ResetUnpublished() {
    FileSystemGUID = TGUID{};
    InternalData.clear();
}

bool TVFS_FileAccessIdentifier::EqualsUnpublished(const TPersistent& other) const {
    const auto& that = static_cast<const TVFS_FileAccessIdentifier&>(other);
    return FileSystemGUID == that.FileSystemGUID && InternalData == that.InternalData;
}

const TClassInfo& TVirtualFileSystemAccessIdentifierFile::StaticClassInfo() {
    static const TClassInfo info{"TVirtualFileSystemAccessIdentifierFile", &TComponent::StaticClassInfo(),
                                 kIdentifierFileProperties};
    return info;
}

} // namespace quillset

// File access identifiers: the persistent name of a source, independent of how it is stored. A
// file-system GUID says which file system opens it, FileName is what the user sees (the path of
// a native file), and InternalData is the file system's own description of where the bytes are.
// Jobs store identifiers, never bare paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/persist/persistent.h"
#include "source/vfs/guid.h"
#include "stream/exceptions.h"

namespace quillset {

class TLargeStream;

// The prefix of an identifier's text form.
extern const char* const SVirtualFileSystemTextPrefix; // "VirtualFileSystem://"
// The text form does not hold an identifier.
extern const char* const SIllegalAccessIdentifierText; // "Illegal file access identifier text"

// A text that should hold an identifier does not.
class EVFSIdentifierError : public Exception {
public:
    using Exception::Exception;
};

class TVFS_FileAccessIdentifier : public TPersistent {
public:
    TVFS_FileAccessIdentifier() = default;
    TVFS_FileAccessIdentifier(const TVFS_FileAccessIdentifier& other) : TPersistent() { Assign(other); }
    TVFS_FileAccessIdentifier& operator=(const TVFS_FileAccessIdentifier& other) {
        Assign(other);
        return *this;
    }

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    // All-zero for an empty identifier.
    TGUID FileSystemGUID;
    // The display name; for a native file its path. A published property.
    std::string FileName;
    // Belongs to the file system of FileSystemGUID.
    std::vector<uint8_t> InternalData;

    // GUID all-zero, empty name, empty data.
    void Clear() { ResetDefaults(); }
    bool IsEmpty() const { return FileSystemGUID.IsNull(); }
    bool IsNativeFile() const;

    // A native-file identifier for path (trimmed of surrounding blanks and control characters).
    // InternalData holds the path in its length-prefixed 256-byte form, cut to 255 bytes.
    void SetNativePath(std::string_view path);
    // The path of a native-file identifier, empty for any other. When the stored form was cut
    // at 255 bytes and FileName continues it, the whole path is FileName, so that a long path
    // never opens the wrong file.
    std::string GetNativePath() const;

    // "VirtualFileSystem://" and the upper-case hexadecimal dump of a property stream holding
    // one TVirtualFileSystemAccessIdentifierFile whose AccessIdentifier is this identifier.
    std::string ToText() const;
    // Reads the text form (prefix compared ignoring case, surrounding blanks allowed, hex digits
    // of either case). Unknown or ill-typed properties inside are skipped; anything else that is
    // wrong raises EVFSIdentifierError and leaves this identifier unchanged.
    void FromText(std::string_view text);

    // Opens the bytes through the file system of FileSystemGUID; raises EFOpenError
    // "Can not open file '<FileName>' ." when no file system knows the GUID or it cannot open.
    std::unique_ptr<TLargeStream> OpenStream() const;

    // "FileSystemGUID" (exactly 16 bytes) and "InternalData", both binary.
    void DefineProperties(TFiler& filer) override;

protected:
    void AssignUnpublished(const TPersistent& source) override;
    void ResetUnpublished() override;
    bool EqualsUnpublished(const TPersistent& other) const override;
};

// The root object of an identifier's text form.
class TVirtualFileSystemAccessIdentifierFile : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    TVFS_FileAccessIdentifier AccessIdentifier;
};

} // namespace quillset

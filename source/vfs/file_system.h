// File systems: each turns the identifiers of its GUID into open byte streams. They are kept in
// one process-wide list, looked up by GUID (first match wins). At start-up the native file
// system is registered first, then the large-stream one. The capsule file system of an outside
// recording service has no counterpart on Linux; identifiers of its GUID do not open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "source/vfs/guid.h"

namespace quillset {

class TLargeStream;
class TVFS_FileAccessIdentifier;

extern const char* const SVFSCanNotOpenFile; // "Can not open file '%s' ."

class TVFS_FileSystem {
public:
    virtual ~TVFS_FileSystem() = default;
    // A new stream over the identifier's bytes, or nullptr when it cannot be opened.
    virtual std::unique_ptr<TLargeStream> Open(const TVFS_FileAccessIdentifier& identifier) = 0;
};

using TVFS_FileSystemFactory = std::unique_ptr<TVFS_FileSystem> (*)();

// Appends a file system to the process-wide list.
void RegisterVFSFileSystem(const TGUID& guid, TVFS_FileSystemFactory factory);
// A new instance of the first file system registered for guid, or nullptr.
std::unique_ptr<TVFS_FileSystem> CreateVFSFileSystem(const TGUID& guid);

// Native files. InternalData: 256 bytes, one length byte and up to 255 bytes of the path,
// zero-filled. Opens a file stream of the class the no-buffering setting chooses, for reading;
// "-" (standard input) and pipes open as pipe streams (pipe_stream.h), so that every reader
// that looks at them sees them from their start.
class TVFS_FileSystem_NativeFile : public TVFS_FileSystem {
public:
    static constexpr TGUID kGUID = MakeGUID("{E73FC3D0-435C-4BCB-B2DA-E68FA8036730}");
    static constexpr size_t kDataSize = 256;

    std::unique_ptr<TLargeStream> Open(const TVFS_FileAccessIdentifier& identifier) override;
};

// Streams already open in this process. InternalData: 4 bytes, the little-endian number under
// which the stream was published (TVFS_PublishedLargeStream). A number that is not published
// (an identifier saved by another process, or a stream withdrawn since) does not open; a
// number is never handed out twice in a process. Opens a window over the whole stream as it is
// when opened; the window shares the stream's position, so its readers take turns.
class TVFS_FileSystem_LargeStream : public TVFS_FileSystem {
public:
    static constexpr TGUID kGUID = MakeGUID("{4F4FE738-469F-4D6E-8EA9-83D0CC1ECDF8}");

    std::unique_ptr<TLargeStream> Open(const TVFS_FileAccessIdentifier& identifier) override;
};

// Publishes a stream to the large-stream file system for the lifetime of this object. The
// stream must outlive this object and every stream opened through it.
class TVFS_PublishedLargeStream {
public:
    explicit TVFS_PublishedLargeStream(TLargeStream& stream);
    ~TVFS_PublishedLargeStream();
    TVFS_PublishedLargeStream(const TVFS_PublishedLargeStream&) = delete;
    TVFS_PublishedLargeStream& operator=(const TVFS_PublishedLargeStream&) = delete;

    uint32_t GetReference() const { return Reference; }
    // An identifier of the large-stream file system for this stream, shown as displayName.
    void MakeIdentifier(TVFS_FileAccessIdentifier& identifier, const std::string& displayName) const;

private:
    uint32_t Reference;
};

} // namespace quillset

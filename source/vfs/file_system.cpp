/*
 * Keeps a process-wide registry of file-system factories keyed by GUID and opens identifiers
 * through it. Two file systems are built in. The native one opens a path as a pipe stream or a
 * read-only file. The large-stream one opens a stream published in memory under a 32-bit reference
 * number. TVFS_PublishedLargeStream keeps a stream in the published table for its lifetime and
 * writes identifiers carrying its reference, so such an identifier opens only while that object
 * exists. Both tables lock a mutex on every access.
 */
#include "source/vfs/file_system.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "source/vfs/file_access_identifier.h"
#include "source/vfs/pipe_stream.h"
#include "stream/file_stream.h"
#include "stream/range_stream.h"

namespace quillset {

const char* const SVFSCanNotOpenFile = "Can not open file '%s' .";

namespace {

struct TFileSystemEntry {
    TGUID GUID;
    TVFS_FileSystemFactory Factory;
};

template <class T>
std::unique_ptr<TVFS_FileSystem> Construct() {
    return std::make_unique<T>();
}

class TFileSystemList {
public:
    TFileSystemList() {
        // The two built-in file systems are present before any registration.
        Entries.push_back({TVFS_FileSystem_NativeFile::kGUID, &Construct<TVFS_FileSystem_NativeFile>});
        Entries.push_back({TVFS_FileSystem_LargeStream::kGUID, &Construct<TVFS_FileSystem_LargeStream>});
    }

    void Add(const TGUID& guid, TVFS_FileSystemFactory factory) {
        std::lock_guard lock(Mutex);
        // Entries are appended and searched in order, so for a GUID registered twice Find returns
        // the first, and a built-in GUID is never replaced.
        Entries.push_back({guid, factory});
    }

    TVFS_FileSystemFactory Find(const TGUID& guid) {
        std::lock_guard lock(Mutex);
        for (const auto& entry : Entries)
            if (entry.GUID == guid)
                return entry.Factory;
        return nullptr;
    }

private:
    std::mutex Mutex;
    std::vector<TFileSystemEntry> Entries;
};

TFileSystemList& FileSystems() {
    // Function-local static, built on the first call; the language makes that initialization
    // happen once even with several threads.
    static TFileSystemList list;
    return list;
}

// The streams published to the large-stream file system, by reference number.
class TPublishedStreams {
public:
    uint32_t Add(TLargeStream& stream) {
        std::lock_guard lock(Mutex);
        // Pre-increment makes the first reference 1, and each Add takes the next number.
        const uint32_t reference = ++LastReference;
        // Only a pointer is kept: the stream must outlive its entry, which the publishing object's
        // destructor removes.
        Streams[reference] = &stream;
        return reference;
    }

    void Remove(uint32_t reference) {
        std::lock_guard lock(Mutex);
        Streams.erase(reference);
    }

    TLargeStream* Find(uint32_t reference) {
        std::lock_guard lock(Mutex);
        const auto it = Streams.find(reference);
        return it == Streams.end() ? nullptr : it->second;
    }

private:
    std::mutex Mutex;
    uint32_t LastReference = 0;
    std::map<uint32_t, TLargeStream*> Streams;
};

TPublishedStreams& PublishedStreams() {
    static TPublishedStreams streams;
    return streams;
}

} // namespace

void RegisterVFSFileSystem(const TGUID& guid, TVFS_FileSystemFactory factory) {
    FileSystems().Add(guid, factory);
}

std::unique_ptr<TVFS_FileSystem> CreateVFSFileSystem(const TGUID& guid) {
    const TVFS_FileSystemFactory factory = FileSystems().Find(guid);
    return factory != nullptr ? factory() : nullptr;
}

std::unique_ptr<TLargeStream> TVFS_FileSystem_NativeFile::Open(const TVFS_FileAccessIdentifier& identifier) {
    const std::string path = identifier.GetNativePath();
    struct stat status;
    // An empty path or a directory opens nothing; if stat fails, the code goes on and lets the
    // pipe or file open decide.
    if (path.empty() || (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
        return nullptr; // a folder opens for reading on POSIX, but holds no source
    if (IsPipePath(path))
        return OpenPipeStream(path);
    try {
        return GetLargeFileStreamClass()(path, FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError&) {
        return nullptr;
    }
}

std::unique_ptr<TLargeStream> TVFS_FileSystem_LargeStream::Open(const TVFS_FileAccessIdentifier& identifier) {
    if (identifier.InternalData.size() != 4)
        return nullptr;
    const auto& d = identifier.InternalData;
    // The four bytes are the reference, low byte first, as MakeIdentifier writes them; the top
    // byte is widened to unsigned before being shifted 24 bits.
    const uint32_t reference = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    TLargeStream* stream = PublishedStreams().Find(reference);
    // Each open gets its own range stream over the whole published stream at its current size.
    return stream != nullptr ? std::make_unique<TLargeRangeStream>(*stream, 0, stream->GetSize()) : nullptr;
}

TVFS_PublishedLargeStream::TVFS_PublishedLargeStream(TLargeStream& stream)
    : Reference(PublishedStreams().Add(stream)) {}

TVFS_PublishedLargeStream::~TVFS_PublishedLargeStream() {
    PublishedStreams().Remove(Reference);
}

void TVFS_PublishedLargeStream::MakeIdentifier(TVFS_FileAccessIdentifier& identifier,
                                               const std::string& displayName) const {
    // Clear first so that no field from an earlier identifier survives besides those set below.
    identifier.Clear();
    identifier.FileSystemGUID = TVFS_FileSystem_LargeStream::kGUID;
    identifier.FileName = displayName;
    identifier.InternalData = {static_cast<uint8_t>(Reference), static_cast<uint8_t>(Reference >> 8),
                               static_cast<uint8_t>(Reference >> 16), static_cast<uint8_t>(Reference >> 24)};
}

} // namespace quillset

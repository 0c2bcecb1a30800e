// The reader plug-in list: the process-wide registry of source reader plug-ins, and the open
// source files (TVFFile) they serve. Opening a source chooses a plug-in that accepts its
// identifier and delivers the wanted stream kinds; open files are shared and reference-counted.
//
// One recursive lock guards the list and every open file, and every call into a plug-in is
// made under it, with the file pushed on a re-entrancy stack for the duration of the call: a
// plug-in that opens further sources while it is called (a sequence of pictures, a wrapper of
// another file) gets them attached as children of the calling file, and a file that would open
// itself again fails instead of recursing.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "source/plugin/plugin_interface.h"
#include "source/vfs/file_access_identifier.h"
#include "stream/exceptions.h"

namespace quillset {

class TVFPluginList;

extern const char* const SVFNotPlugin;         // "This is not Plexo plug-in."
extern const char* const SVFCanNotOpenFile;    // "File %s can not be opened."
extern const char* const SVFReflexiveTooLong;  // "The reflexive roop is too long."
extern const char* const SVFPluginInUse;       // "The reader plug-in %s still has open files."
extern const char* const SVFNoPluginForFile;   // "None of the reader plug-ins can read this file."

class EVFFileError : public Exception {
public:
    using Exception::Exception;
};

// One registered plug-in: its registration record, and its information and function table
// while it is loaded.
class TVFPluginListItem {
public:
    TVFPluginListItem(TVFPluginList& owner, const TVF_PluginClass& pluginClass, bool explicitOnly);

    const TVF_PluginClass& GetClass() const { return Class; }
    bool IsExplicitOnly() const { return ExplicitOnly; }
    bool IsBuiltIn() const { return true; } // plug-ins are compiled in; none are loaded from files
    bool IsEnabled() const { return Enabled; }
    int32_t GetPriority() const { return Priority; }

    // Loads and unloads once, the first time; an item that failed keeps its message.
    bool IsUsable();
    const std::string& GetFailureMessage() const { return FailureMessage; }
    // Raise EVFFileError with the failure message when the item is not usable.
    const TVF_PluginInfo& GetInfo();
    // The patterns of the file-type filter ("*.avi", "*.*").
    const std::vector<std::string>& GetPatterns();

    bool SupportsAny(uint32_t streamKinds);
    // The extension (".avi") is one of the item's patterns, ignoring case; ".*" never matches.
    bool HasExtension(const std::string& extension);
    bool HasWildcard();

private:
    friend class TVFFile;
    friend class TVFPluginList;

    void Load();
    void Unload();
    void ParseFileType();

    TVF_PluginClass Class;
    bool ExplicitOnly;
    bool Enabled;
    int32_t Priority;
    int LoadCount = 0;
    bool InfoLoaded = false;
    bool Tried = false;
    bool Usable = false;
    std::string FailureMessage;
    TVF_PluginInfo Info{};
    TVF_PluginFunc Func{};
    TVF_OpenByIdentifierFunc OpenByIdentifier = nullptr;
    std::vector<std::string> Patterns;
};

// One open source.
class TVFFile {
public:
    TVFFile(const TVFFile&) = delete;
    TVFFile& operator=(const TVFFile&) = delete;

    const TVFS_FileAccessIdentifier& GetIdentifier() const { return Identifier; }
    TVFPluginListItem& GetItem() const { return Item; }
    const TVF_FileInfo& GetFileInfo() const { return FileInfo; }
    const TVF_StreamInfo_Video& GetVideoInfo() const { return VideoInfo; }
    const TVF_StreamInfo_Audio& GetAudioInfo() const { return AudioInfo; }
    bool HasStream(uint32_t streamKind) const { return (FileInfo.dwHasStreams & streamKind) != 0; }
    int GetReferenceCount() const { return ReferenceCount; }

    // The plug-in's read (with options through extended function 7 when the plug-in has it and
    // options are given); 0 for success.
    int ReadData(uint32_t streamKind, void* data, const TVF_ReadOptions* options = nullptr);
    // Extended function 8; non-zero when the plug-in has none or does not answer.
    int Query(TVF_QueryRecord& query);
    // Query, then `use` of the answer while no other call reaches any plug-in (for answers that
    // point into the plug-in's own data); `use` runs only when the query succeeded.
    int QueryAndUse(TVF_QueryRecord& query, const std::function<void()>& use);

    void AddRef();
    // Drops one reference; the last one closes the file (the object is gone afterwards).
    void Release();

private:
    friend class TVFPluginList;

    TVFFile(TVFPluginList& owner, TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier);
    ~TVFFile();

    TVFPluginList& Owner;
    TVFS_FileAccessIdentifier Identifier;
    TVFPluginListItem& Item;
    TVF_PluginFunc Func{};
    TVF_GetPluginFuncExFunc GetFuncEx = nullptr;
    TVF_FileHandle Handle = nullptr;
    bool HandleOpen = false;
    TVF_FileInfo FileInfo{};
    TVF_StreamInfo_Video VideoInfo{};
    TVF_StreamInfo_Audio AudioInfo{};
    int ReferenceCount = 0;
    std::vector<TVFFile*> Children;
};

// A reference to an open file that is released when it goes.
class TVFFileRef {
public:
    TVFFileRef() = default;
    // Takes over one reference the caller holds.
    explicit TVFFileRef(TVFFile* file) : File(file) {}
    TVFFileRef(TVFFileRef&& other) noexcept : File(other.File) { other.File = nullptr; }
    TVFFileRef& operator=(TVFFileRef&& other) noexcept;
    ~TVFFileRef() { Reset(); }

    TVFFile* Get() const { return File; }
    TVFFile* operator->() const { return File; }
    TVFFile& operator*() const { return *File; }
    explicit operator bool() const { return File != nullptr; }
    void Reset();

private:
    TVFFile* File = nullptr;
};

class TVFPluginList {
public:
    // Files being opened or called may nest this deep.
    static constexpr size_t kMaxReentrancy = 256;

    TVFPluginList() = default;
    ~TVFPluginList();
    TVFPluginList(const TVFPluginList&) = delete;
    TVFPluginList& operator=(const TVFPluginList&) = delete;

    void RegisterPluginClass(const TVF_PluginClass& pluginClass, bool explicitOnly);
    // Removes every item whose GetPluginInfo and GetPluginFunc are the record's. Items with open
    // files stay and raise EVFFileError.
    void UnregisterPluginClass(const TVF_PluginClass& pluginClass);

    int GetPluginCount();
    TVFPluginListItem& GetPlugin(int index); // registration order
    int GetSortedPluginCount();
    TVFPluginListItem& GetSortedPlugin(int index); // normal items, in the order they are tried

    // Each returns a file with one reference for the caller (or raises EVFFileError).
    TVFFile* OpenFile(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds);
    TVFFile* OpenFileWithClass(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds,
                               const TGUID& classGUID);
    TVFFile* OpenNativeFile(const std::string& path, uint32_t streamKinds);
    void ReleaseFile(TVFFile* file);

    // An open-dialog filter: every pattern of the plug-ins that deliver one of the stream kinds,
    // put into allPatternsFormat's "%s", then each plug-in's own filter, then extraFilter.
    std::string BuildOpenFilter(uint32_t streamKinds, const std::string& allPatternsFormat,
                                const std::string& extraFilter = "");

    // Open files (for tests and diagnostics).
    int GetOpenFileCount();

private:
    friend class TVFFile;
    friend class TVFPluginListItem;

    // Pushes a file on the re-entrancy stack for its lifetime.
    class TCallFrame {
    public:
        TCallFrame(TVFPluginList& list, TVFFile* file, bool limited = true);
        ~TCallFrame() { List.Stack.pop_back(); }
        TCallFrame(const TCallFrame&) = delete;
        TCallFrame& operator=(const TCallFrame&) = delete;

    private:
        TVFPluginList& List;
    };

    void SortItems();
    TVFFile* FindShared(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds);
    // A new open file of the item, or nullptr with reason set when the attempt failed.
    TVFFile* TryCreateFile(TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier, std::string& reason);
    TVFFile* CreateFile(TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier);
    void DestroyFile(TVFFile* file);
    bool IsOpeningWith(const TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier) const;
    [[noreturn]] void RaiseCanNotOpen(const TVFS_FileAccessIdentifier& identifier, const std::string& reason);

    std::recursive_mutex Lock;
    std::vector<std::unique_ptr<TVFPluginListItem>> Items;
    std::vector<TVFPluginListItem*> SortedItems;
    std::vector<TVFPluginListItem*> ExplicitItems;
    std::vector<TVFFile*> TopLevelFiles;
    std::vector<TVFFile*> AllFiles; // owned
    std::vector<TVFFile*> Stack;
    bool NeedsSorting = false;
};

// The process-wide list, created on first use.
TVFPluginList& VFPluginList();

// The extension of a file name with its dot (".avi"), or "" when the last path component has
// none.
std::string VFFileExtension(const std::string& fileName);
// Whether the file name's extension is one of extensions (".avi"), ignoring case.
bool VFHasExtensionIn(const std::string& fileName, std::initializer_list<const char*> extensions);

} // namespace quillset

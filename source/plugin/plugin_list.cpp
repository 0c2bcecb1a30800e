/*
 * Keeps the registered reader plug-ins and the files opened through them. Each item wraps one
 * plug-in class: it fetches the information record once, fetches the function table under a load
 * count, and caches whether the plug-in works at all. The list sorts the items and OpenFile tries
 * them one priority group at a time, starting with those whose patterns claim the file's
 * extension. Each open TVFFile is reference-counted and calls its plug-in under the list's lock
 * with a call frame on the list's stack. A file opened during another file's call becomes that
 * file's child, so nested opens are shared only within their parent.
 */
#include "source/plugin/plugin_list.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace quillset {

const char* const SVFNotPlugin = "This is not Plexo plug-in.";
const char* const SVFCanNotOpenFile = "File %s can not be opened.";
// The text also works as a marker: TryCreateFile compares error messages against it so that a
// depth error escapes instead of counting as one plug-in's failure.
const char* const SVFReflexiveTooLong = "The reflexive roop is too long.";
const char* const SVFPluginInUse = "The reader plug-in %s still has open files.";
const char* const SVFNoPluginForFile = "None of the reader plug-ins can read this file.";

namespace {

// Strips every byte at or below space from both ends; bytes are compared unsigned, so bytes
// 128..255 stay. An all-blank text gives an empty string.
std::string TrimmedText(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

// Only ASCII A..Z are folded, which is enough for BuildOpenFilter to treat "*.AVI" and "*.avi" as
// one pattern.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

template <class T>
void Erase(std::vector<T*>& list, const T* value) {
    // Removes every occurrence of value, not only the first; a pointer that is not in the list
    // leaves the list unchanged.
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// A zero-terminated text of a fixed-size field, never reading past the field.
std::string FieldText(const char* field, size_t size) {
    // strnlen stops at size when the field holds no zero, so a full field yields all of its size
    // bytes.
    return std::string(field, strnlen(field, size));
}

// What the plug-in of an open file says about the stream kinds it does not deliver.
std::string MissingStreamText(TVFFile& file, uint32_t streamKinds) {
    // Video is asked before audio and the first answered query wins, so when both kinds are
    // missing only the video reason is shown.
    for (uint32_t kind : {VF_STREAM_VIDEO, VF_STREAM_AUDIO}) {
        if ((streamKinds & kind) == 0)
            continue;
        char text[256] = {};
        // dwIndex carries the stream kind, as VF_QUERY_MISSING_STREAM_TEXT defines.
        TVF_QueryRecord query{sizeof query, VF_QUERY_MISSING_STREAM_TEXT, kind, sizeof text, text};
        if (file.Query(query) == 0)
            return FieldText(text, sizeof text);
    }
    return {};
}

} // namespace

// Returns the text from the last dot, dot included: "/a.b/c.avi" gives ".avi", while "/a.b/c" and
// a name without a dot give empty. Only '/' counts as a separator.
std::string VFFileExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return fileName.substr(dot);
}

// Case-insensitive, so "X.AVI" matches ".avi"; an empty extension matches only an empty candidate.
bool VFHasExtensionIn(const std::string& fileName, std::initializer_list<const char*> extensions) {
    const std::string extension = VFFileExtension(fileName);
    for (const char* candidate : extensions)
        if (strcasecmp(extension.c_str(), candidate) == 0)
            return true;
    return false;
}

// Items.

TVFPluginListItem::TVFPluginListItem(TVFPluginList& /*owner*/, const TVF_PluginClass& pluginClass, bool explicitOnly)
    : Class(pluginClass), ExplicitOnly(explicitOnly), Enabled(!pluginClass.Disabled),
      Priority(pluginClass.Priority) {}

// Calls nest. Only the first call fetches the function table and the extended open function, and
// the information record is fetched once for the item's life. A successful Load needs one Unload.
// On a throw, the catch's Unload takes back this call's count.
void TVFPluginListItem::Load() {
    ++LoadCount;
    try {
        if (LoadCount == 1) {
            if (!InfoLoaded) {
                // dwSize is set before the call because the plug-in checks it to tell record
                // versions apart.
                Info = {};
                Info.dwSize = sizeof(TVF_PluginInfo);
                if (Class.GetPluginInfo == nullptr || Class.GetPluginInfo(&Info) != 0)
                    throw EVFFileError(SVFNotPlugin);
                InfoLoaded = true;
            }
            Func = {};
            Func.dwSize = sizeof(TVF_PluginFunc);
            if (Class.GetPluginFunc == nullptr || Class.GetPluginFunc(&Func) != 0)
                throw EVFFileError(SVFNotPlugin);
            OpenByIdentifier = nullptr;
            // The extended function comes back as TVF_AnyFunc and is cast by its number; a plug-in
            // without it leaves nullptr, which restricts it to native files.
            if (Class.GetPluginFuncEx != nullptr)
                OpenByIdentifier =
                    reinterpret_cast<TVF_OpenByIdentifierFunc>(Class.GetPluginFuncEx(VF_FUNC_OPEN_BY_IDENTIFIER));
        }
        // Patterns are parsed only while the list is empty, so a filter without pattern pieces is
        // parsed again on each load.
        if (Patterns.empty())
            ParseFileType();
    } catch (...) {
        Unload();
        throw;
    }
}

void TVFPluginListItem::Unload() {
    // Extra Unload calls at zero do nothing. At zero only the function table is cleared; the
    // information and patterns stay for sorting and filters.
    if (LoadCount > 0 && --LoadCount == 0) {
        Func = {};
        OpenByIdentifier = nullptr;
    }
}

// "description|*.a;*.b|description|*.c": every second piece is a pattern list.
void TVFPluginListItem::ParseFileType() {
    // Trace of "Video|*.avi;*.AVI |All|*.*": the first bar is at 5 and the list "*.avi;*.AVI "
    // yields "*.avi" and "*.AVI". at moves past the next bar, and the following bar gives "*.*"
    // with end at the size, which ends the loop. Text before the first bar is never a pattern.
    const std::string filter = FieldText(Info.cFileType, sizeof Info.cFileType);
    size_t at = 0;
    for (;;) {
        const size_t bar = filter.find('|', at);
        if (bar == std::string::npos)
            break;
        const size_t end = std::min(filter.find('|', bar + 1), filter.size());
        const std::string list = filter.substr(bar + 1, end - bar - 1);
        at = end + 1;
        size_t from = 0;
        // "<=" reaches the empty piece after a trailing semicolon, and the empty check drops it,
        // so "*.a;" gives only "*.a".
        while (from <= list.size()) {
            const size_t semicolon = std::min(list.find(';', from), list.size());
            const std::string pattern = TrimmedText(list.substr(from, semicolon - from));
            if (!pattern.empty())
                Patterns.push_back(pattern);
            from = semicolon + 1;
        }
        if (end >= filter.size())
            break;
    }
}

// The verdict is cached after the first try. A plug-in that fails once is not tried again here,
// and its message is kept for GetInfo. Load followed by Unload leaves the load count as it was but
// keeps the information. Only std::exception is caught.
bool TVFPluginListItem::IsUsable() {
    if (!Tried) {
        Tried = true;
        try {
            Load();
            Unload();
            Usable = true;
        } catch (const std::exception& error) {
            Usable = false;
            FailureMessage = error.what();
        }
    }
    return Usable;
}

const TVF_PluginInfo& TVFPluginListItem::GetInfo() {
    // Throws the kept failure message, so callers that need the information do not have to check
    // usability first.
    if (!IsUsable())
        throw EVFFileError(FailureMessage);
    return Info;
}

const std::vector<std::string>& TVFPluginListItem::GetPatterns() {
    GetInfo();
    return Patterns;
}

bool TVFPluginListItem::SupportsAny(uint32_t streamKinds) {
    // Unusable plug-ins never match; one shared VF_STREAM_* bit is enough.
    return IsUsable() && (Info.dwSupportStreamType & streamKinds) != 0;
}

bool TVFPluginListItem::HasExtension(const std::string& extension) {
    // Each pattern's own extension is compared, so "*.avi" matches the ".AVI" of "clip.AVI". The
    // wildcard ".*" is left to HasWildcard, and an empty extension never matches.
    if (extension.empty() || extension == ".*")
        return false;
    for (const std::string& pattern : GetPatterns())
        if (strcasecmp(VFFileExtension(pattern).c_str(), extension.c_str()) == 0)
            return true;
    return false;
}

bool TVFPluginListItem::HasWildcard() {
    // A "*.*" pattern marks a catch-all, which CompareItems places after the items of its priority
    // that have none.
    for (const std::string& pattern : GetPatterns())
        if (VFFileExtension(pattern) == ".*")
            return true;
    return false;
}

// Open files.

TVFFile::TVFFile(TVFPluginList& owner, TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier)
    : Owner(owner), Identifier(identifier), Item(item) {}

TVFFile::~TVFFile() = default;

int TVFFile::ReadData(uint32_t streamKind, void* data, const TVF_ReadOptions* options) {
    std::lock_guard lock(Owner.Lock);
    // While the frame is on the stack, files the plug-in opens through the list become this file's
    // children.
    TVFPluginList::TCallFrame frame(Owner, this);
    // The extended read runs only when options are given and the plug-in offers function 7.
    // Otherwise the options are dropped and plain ReadData runs; a missing ReadData returns 1, the
    // failure code.
    if (options != nullptr && GetFuncEx != nullptr)
        if (auto readEx = reinterpret_cast<TVF_ReadDataExFunc>(GetFuncEx(VF_FUNC_READ_DATA_EX)))
            return readEx(Handle, streamKind, data, options);
    return Func.ReadData != nullptr ? Func.ReadData(Handle, streamKind, data) : 1;
}

int TVFFile::Query(TVF_QueryRecord& query) {
    std::lock_guard lock(Owner.Lock);
    TVFPluginList::TCallFrame frame(Owner, this);
    // Without extended functions or a query function the answer is 1, meaning "unknown".
    if (GetFuncEx == nullptr)
        return 1;
    auto queryFunc = reinterpret_cast<TVF_QueryFunc>(GetFuncEx(VF_FUNC_QUERY));
    return queryFunc != nullptr ? queryFunc(Handle, &query) : 1;
}

// use runs while the lock is still held, so whatever the query left in the buffer (such as planes
// pointing into the plug-in's picture) is read before another call can change it.
int TVFFile::QueryAndUse(TVF_QueryRecord& query, const std::function<void()>& use) {
    std::lock_guard lock(Owner.Lock);
    const int result = Query(query);
    if (result == 0)
        use();
    return result;
}

void TVFFile::AddRef() {
    std::lock_guard lock(Owner.Lock);
    ++ReferenceCount;
}

void TVFFile::Release() {
    // Goes through the list, so the count drops under its lock and the last release destroys the
    // file.
    Owner.ReleaseFile(this);
}

TVFFileRef& TVFFileRef::operator=(TVFFileRef&& other) noexcept {
    // Releases the file held before taking over other's, and empties other, so only one reference
    // releases the file.
    if (this != &other) {
        Reset();
        File = other.File;
        other.File = nullptr;
    }
    return *this;
}

void TVFFileRef::Reset() {
    if (File != nullptr)
        File->Release();
    File = nullptr;
}

// The list.

TVFPluginList::TCallFrame::TCallFrame(TVFPluginList& list, TVFFile* file, bool limited) : List(list) {
    // A limited frame is refused once kMaxReentrancy frames are stacked, which bounds plug-ins
    // that open files which open files again.
    if (limited && List.Stack.size() >= kMaxReentrancy)
        throw EVFFileError(SVFReflexiveTooLong);
    List.Stack.push_back(file);
}

TVFPluginList::~TVFPluginList() {
    // Files still open at shutdown are closed innermost first.
    while (!AllFiles.empty()) {
        // The newest file in AllFiles goes first. Its count is zeroed so that references still
        // held elsewhere do not matter.
        TVFFile* file = AllFiles.back();
        file->ReferenceCount = 0;
        DestroyFile(file);
    }
}

void TVFPluginList::RegisterPluginClass(const TVF_PluginClass& pluginClass, bool explicitOnly) {
    std::lock_guard lock(Lock);
    // Explicit-only items never enter SortedItems, so OpenFile never offers them;
    // OpenFileWithClass reaches them by class GUID. The next use rebuilds the sorted order.
    Items.push_back(std::make_unique<TVFPluginListItem>(*this, pluginClass, explicitOnly));
    (explicitOnly ? ExplicitItems : SortedItems).push_back(Items.back().get());
    NeedsSorting = true;
}

void TVFPluginList::UnregisterPluginClass(const TVF_PluginClass& pluginClass) {
    std::lock_guard lock(Lock);
    // Items match by their two entry points, so every registration with the same functions is
    // removed.
    auto matches = [&](const TVFPluginListItem& item) {
        return item.Class.GetPluginInfo == pluginClass.GetPluginInfo &&
               item.Class.GetPluginFunc == pluginClass.GetPluginFunc;
    };
    // One open file of a matching plug-in refuses the whole removal before anything is erased.
    for (TVFFile* file : AllFiles)
        if (matches(file->Item))
            throw EVFFileError(FormatText(SVFPluginInUse, file->Item.Class.Name.c_str()));
    // Walking backwards keeps the unvisited indices valid while entries are erased.
    for (size_t i = Items.size(); i-- > 0;) {
        TVFPluginListItem* item = Items[i].get();
        if (!matches(*item))
            continue;
        Erase(SortedItems, item);
        Erase(ExplicitItems, item);
        Items.erase(Items.begin() + static_cast<ptrdiff_t>(i));
    }
}

int TVFPluginList::GetPluginCount() {
    std::lock_guard lock(Lock);
    return static_cast<int>(Items.size());
}

TVFPluginListItem& TVFPluginList::GetPlugin(int index) {
    std::lock_guard lock(Lock);
    return *Items.at(static_cast<size_t>(index));
}

int TVFPluginList::GetSortedPluginCount() {
    std::lock_guard lock(Lock);
    return static_cast<int>(SortedItems.size());
}

TVFPluginListItem& TVFPluginList::GetSortedPlugin(int index) {
    std::lock_guard lock(Lock);
    // Sorting first makes index 0 the plug-in that OpenFile tries first.
    SortItems();
    return *SortedItems.at(static_cast<size_t>(index));
}

namespace {

// Positive when a is tried after b.
int CompareItems(TVFPluginListItem& a, TVFPluginListItem& b) {
    // The keys in order are: usable first, higher priority, no ".*" pattern, built-in, higher
    // OrderPriority for the same OrderGUID, then case-insensitive name. Example: with a at
    // priority 3 and b at 5 the result is 1, so a moves after b. IsUsable may load plug-ins here.
    const bool aUsable = a.IsUsable();
    const bool bUsable = b.IsUsable();
    if (aUsable != bUsable)
        return aUsable ? -1 : 1; // an item without information goes after the other
    if (a.GetPriority() != b.GetPriority())
        return b.GetPriority() > a.GetPriority() ? 1 : -1;
    if (aUsable) {
        const bool aWild = a.HasWildcard();
        if (aWild != b.HasWildcard())
            return aWild ? 1 : -1;
    }
    if (a.IsBuiltIn() != b.IsBuiltIn())
        return a.IsBuiltIn() ? -1 : 1;
    if (a.GetClass().OrderGUID == b.GetClass().OrderGUID && a.GetClass().OrderPriority != b.GetClass().OrderPriority)
        return b.GetClass().OrderPriority > a.GetClass().OrderPriority ? 1 : -1;
    // Unusable items equal on every earlier key compare equal, since their names cannot be read.
    if (!aUsable)
        return 0;
    return strcasecmp(a.GetInfo().cPluginInfo, b.GetInfo().cPluginInfo);
}

} // namespace

void TVFPluginList::SortItems() {
    if (!NeedsSorting)
        return;
    NeedsSorting = false;
    // Bubble sort that swaps only on a strictly positive result, so equal items keep their
    // registration order. Passes repeat until one makes no swap.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 0; i + 1 < SortedItems.size(); ++i) {
            if (CompareItems(*SortedItems[i], *SortedItems[i + 1]) > 0) {
                std::swap(SortedItems[i], SortedItems[i + 1]);
                swapped = true;
            }
        }
    }
}

bool TVFPluginList::IsOpeningWith(const TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier) const {
    // When an item is already opening this identifier higher up the stack, OpenFile leaves it out,
    // so a plug-in that reopens its own file is handed to another plug-in instead of recursing.
    for (const TVFFile* file : Stack)
        if (&file->Item == &item && file->Identifier.Equals(identifier))
            return true;
    return false;
}

TVFFile* TVFPluginList::FindShared(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds) {
    // At top level only top-level files are searched; inside a plug-in call only the children of
    // the calling file are searched, newest first.
    const std::vector<TVFFile*>& candidates = Stack.empty() ? TopLevelFiles : Stack.back()->Children;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        TVFFile* file = *it;
        if (!file->Identifier.Equals(identifier))
            continue;
        // A match that is still on the stack, or that lacks the requested kinds, fails the open
        // instead of opening a second copy.
        if (std::find(Stack.begin(), Stack.end(), file) != Stack.end() || !file->HasStream(streamKinds))
            throw EVFFileError(FormatText(SVFCanNotOpenFile, identifier.FileName.c_str()));
        ++file->ReferenceCount;
        return file;
    }
    return nullptr;
}

TVFFile* TVFPluginList::CreateFile(TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier) {
    auto* file = new TVFFile(*this, item, identifier);
    // The file is entered in AllFiles before loading. A load failure is undone by hand because
    // DestroyFile would Unload an item that never loaded.
    AllFiles.push_back(file);
    try {
        item.Load();
    } catch (...) {
        Erase(AllFiles, file);
        delete file;
        throw;
    }
    try {
        file->Func = item.Func;
        file->GetFuncEx = item.Class.GetPluginFuncEx;
        const std::string cannotOpen = FormatText(SVFCanNotOpenFile, identifier.FileName.c_str());
        {
            TCallFrame frame(*this, file);
            int result = 1;
            // Native files go to OpenFile with their path and other identifiers to the extended
            // open function; with neither, result stays 1.
            if (identifier.IsNativeFile()) {
                if (file->Func.OpenFile != nullptr)
                    result = file->Func.OpenFile(identifier.GetNativePath().c_str(), &file->Handle);
            } else if (item.OpenByIdentifier != nullptr) {
                result = item.OpenByIdentifier(&file->Identifier, &file->Handle);
            }
            // A null handle counts as failure even when the result is 0, so DestroyFile never
            // closes it.
            file->HandleOpen = result == 0 && file->Handle != nullptr;
        }
        if (!file->HandleOpen)
            throw EVFFileError(cannotOpen);
        file->FileInfo.dwSize = sizeof(TVF_FileInfo);
        // This second frame covers the information calls; the first ended with the block above.
        TCallFrame frame(*this, file);
        if (file->Func.GetFileInfo(file->Handle, &file->FileInfo) != 0)
            throw EVFFileError(cannotOpen);
        // Stream information is read only for the kinds GetFileInfo reports.
        if (file->HasStream(VF_STREAM_VIDEO)) {
            file->VideoInfo.dwSize = sizeof(TVF_StreamInfo_Video);
            if (file->Func.GetStreamInfo(file->Handle, VF_STREAM_VIDEO, &file->VideoInfo) != 0)
                throw EVFFileError(cannotOpen);
        }
        if (file->HasStream(VF_STREAM_AUDIO)) {
            file->AudioInfo.dwSize = sizeof(TVF_StreamInfo_Audio);
            if (file->Func.GetStreamInfo(file->Handle, VF_STREAM_AUDIO, &file->AudioInfo) != 0)
                throw EVFFileError(cannotOpen);
        }
    } catch (...) {
        DestroyFile(file);
        throw;
    }
    (Stack.empty() ? TopLevelFiles : Stack.back()->Children).push_back(file);
    file->ReferenceCount = 1;
    return file;
}

TVFFile* TVFPluginList::TryCreateFile(TVFPluginListItem& item, const TVFS_FileAccessIdentifier& identifier,
                                      std::string& reason) {
    // Only the first failure message is kept in reason. The depth error is rethrown because every
    // other plug-in would hit it too.
    try {
        return CreateFile(item, identifier);
    } catch (const EVFFileError& error) {
        if (std::strcmp(error.what(), SVFReflexiveTooLong) == 0)
            throw; // the nesting is wrong, not this plug-in
        if (reason.empty())
            reason = error.what();
    } catch (const Exception& error) {
        if (reason.empty())
            reason = error.what();
    }
    return nullptr;
}

void TVFPluginList::DestroyFile(TVFFile* file) {
    // CloseFile exceptions are swallowed so the file is always removed.
    if (file->HandleOpen) {
        file->HandleOpen = false;
        try {
            TCallFrame frame(*this, file, false); // closing must not fail for the depth
            file->Func.CloseFile(file->Handle);
        } catch (...) {
        }
    }
    file->Item.Unload();
    Erase(AllFiles, file);
    Erase(TopLevelFiles, file);
    // The file is removed from every parent's Children list. Its own children stay in AllFiles.
    for (TVFFile* other : AllFiles)
        Erase(other->Children, file);
    delete file;
}

void TVFPluginList::RaiseCanNotOpen(const TVFS_FileAccessIdentifier& identifier, const std::string& reason) {
    // A reason equal to the bare message is not repeated; any other reason follows after two CR
    // characters.
    std::string message = FormatText(SVFCanNotOpenFile, identifier.FileName.c_str());
    // What the plug-in that knew the file type found wrong, when there is more to say.
    if (!reason.empty() && reason != message)
        message += "\r\r" + reason;
    throw EVFFileError(message);
}

// Plug-ins are tried one priority group at a time. Within a group, those whose patterns hold the
// extension go first, then the rest; the extension pass runs only for native files with an
// extension.
TVFFile* TVFPluginList::OpenFile(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds) {
    std::lock_guard lock(Lock);
    if (TVFFile* shared = FindShared(identifier, streamKinds))
        return shared;
    SortItems();
    const std::string extension = identifier.IsNativeFile() ? VFFileExtension(identifier.FileName) : std::string();
    const bool native = identifier.IsNativeFile();
    std::string extensionReason; // of a plug-in that claims the extension
    std::string otherReason;
    // Example: for "clip.xyz", which no pattern claims, the final message is SVFNoPluginForFile
    // even when other plug-ins failed with reasons.
    bool claimed = false; // some plug-in's patterns hold the extension
    for (size_t first = 0; first < SortedItems.size();) {
        size_t end = first;
        // Sorting keeps equal priorities next to each other, so a group is the run that lasts
        // until the priority changes.
        while (end < SortedItems.size() && SortedItems[end]->GetPriority() == SortedItems[first]->GetPriority())
            ++end;
        std::vector<TVFPluginListItem*> group;
        for (size_t i = first; i < end; ++i)
            if (!IsOpeningWith(*SortedItems[i], identifier))
                group.push_back(SortedItems[i]);
        first = end;

        auto offered = [&](TVFPluginListItem& item) {
            return item.IsEnabled() && item.SupportsAny(streamKinds) &&
                   (native || item.GetClass().AcceptsForeignFileSystems);
        };
        auto attempt = [&](TVFPluginListItem& item, std::string& reason) -> TVFFile* {
            TVFFile* file = TryCreateFile(item, identifier, reason);
            // A file that opens without any of the requested kinds is released, and the plug-in's
            // missing-stream text becomes the reason when none is kept yet.
            if (file != nullptr && !file->HasStream(streamKinds)) {
                if (reason.empty())
                    reason = MissingStreamText(*file, streamKinds);
                ReleaseFile(file);
                file = nullptr;
            }
            return file;
        };
        std::vector<TVFPluginListItem*> tried;
        if (!extension.empty()) {
            for (TVFPluginListItem* item : group) {
                if (!offered(*item) || !item->HasExtension(extension))
                    continue;
                tried.push_back(item);
                claimed = true;
                if (TVFFile* file = attempt(*item, extensionReason))
                    return file;
            }
        }
        for (TVFPluginListItem* item : group) {
            if (!offered(*item) || std::find(tried.begin(), tried.end(), item) != tried.end())
                continue;
            if (TVFFile* file = attempt(*item, otherReason))
                return file;
        }
    }
    // A plug-in made for this kind of file knows best what is wrong with it; when none claims the
    // kind, what the others found says little about it.
    RaiseCanNotOpen(identifier, !extensionReason.empty() ? extensionReason
                                : claimed || extension.empty() ? otherReason
                                                               : std::string(SVFNoPluginForFile));
}

TVFFile* TVFPluginList::OpenFileWithClass(const TVFS_FileAccessIdentifier& identifier, uint32_t streamKinds,
                                          const TGUID& classGUID) {
    std::lock_guard lock(Lock);
    if (TVFFile* shared = FindShared(identifier, streamKinds))
        return shared;
    std::string reason;
    // Normal items first, then the explicit-only ones, each in registration order.
    std::vector<TVFPluginListItem*> order;
    // Only the ClassGUID and the file-system check filter items here; the enabled flag, priority
    // and stream support are ignored.
    for (const auto& item : Items)
        if (!item->ExplicitOnly)
            order.push_back(item.get());
    for (const auto& item : Items)
        if (item->ExplicitOnly)
            order.push_back(item.get());
    for (TVFPluginListItem* item : order) {
        if (item->GetClass().ClassGUID != classGUID ||
            !(identifier.IsNativeFile() || item->GetClass().AcceptsForeignFileSystems))
            continue;
        TVFFile* file = TryCreateFile(*item, identifier, reason);
        if (file == nullptr)
            continue;
        if (!file->HasStream(streamKinds)) {
            ReleaseFile(file);
            // A matching plug-in that opens the file without the stream ends the search with the
            // reason gathered so far.
            break;
        }
        return file;
    }
    RaiseCanNotOpen(identifier, reason);
}

TVFFile* TVFPluginList::OpenNativeFile(const std::string& path, uint32_t streamKinds) {
    // A path always gives a native identifier, so OpenFile's extension pass applies.
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(path);
    return OpenFile(identifier, streamKinds);
}

void TVFPluginList::ReleaseFile(TVFFile* file) {
    if (file == nullptr)
        return;
    std::lock_guard lock(Lock);
    // A count that falls to zero or below destroys the file, closing its handle and unloading its
    // plug-in.
    if (--file->ReferenceCount <= 0)
        DestroyFile(file);
}

std::string TVFPluginList::BuildOpenFilter(uint32_t streamKinds, const std::string& allPatternsFormat,
                                           const std::string& extraFilter) {
    // Example: format "All|%s" with filters "A|*.avi" and "B|*.AVI;*.wav" gives
    // "All|*.avi;*.wav|A|*.avi|B|*.AVI;*.wav". Patterns are deduplicated case-insensitively,
    // keeping the first spelling, and each distinct filter text appears once in sorted order.
    std::lock_guard lock(Lock);
    SortItems();
    std::vector<std::string> patterns;
    std::vector<std::string> seenPatterns;
    std::vector<std::string> filters;
    for (TVFPluginListItem* item : SortedItems) {
        if (!item->SupportsAny(streamKinds))
            continue;
        const std::string filter = FieldText(item->Info.cFileType, sizeof item->Info.cFileType);
        if (std::find(filters.begin(), filters.end(), filter) == filters.end())
            filters.push_back(filter);
        for (const std::string& pattern : item->GetPatterns()) {
            if (std::find(seenPatterns.begin(), seenPatterns.end(), Lower(pattern)) != seenPatterns.end())
                continue;
            seenPatterns.push_back(Lower(pattern));
            patterns.push_back(pattern);
        }
    }
    std::string all;
    for (const std::string& pattern : patterns)
        all += (all.empty() ? "" : ";") + pattern;
    std::string first = allPatternsFormat;
    if (const size_t at = first.find("%s"); at != std::string::npos)
        first.replace(at, 2, all);
    std::string result = first;
    for (const std::string& filter : filters)
        result += "|" + filter;
    if (!extraFilter.empty())
        result += "|" + extraFilter;
    return result;
}

int TVFPluginList::GetOpenFileCount() {
    std::lock_guard lock(Lock);
    return static_cast<int>(AllFiles.size());
}

TVFPluginList& VFPluginList() {
    // A function-local static created on first use; its destructor closes any files still open
    // when the program ends.
    static TVFPluginList list;
    return list;
}

} // namespace quillset

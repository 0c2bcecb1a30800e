/*
 * Loads and saves the application settings as INI text. LoadSettings starts from the built-in
 * defaults, and ApplyFile lays the machine-wide file and then the user's file over them, each
 * through a TSettingsLayer that overwrites a setting only where its key is present and valid and
 * notes every rejected value. SaveSettings goes the other way: SettingsValues turns the settings
 * into INI values, values that cannot be stored are dropped, and MergeIniText rewrites the keys
 * IsSettingsKey claims inside the user's old text before the result replaces the file atomically.
 */
#include "app/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ini_file.h"
#include "config/persist/persistent.h"
#include "encoder/kernels/processor.h"
#include "stream/atomic_file.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// The empty section stands for the keys before any section header; Note and IsSettingsKey tell it
// apart by its emptiness.
const char* const kRoot = "";
const char* const kWizard = "Wizard";
// FormPlacement strips this prefix to get the window name, and SettingsValues puts it back in
// front when writing.
const char* const kFormPrefix = "Form\\";
const char* const kPlacement = "Placement";
const char* const kCategoryHistory = "CategoryHistory";
// The cache size is kept in bytes but stored in whole MiB: 4096 in the file gives 4096 << 20
// bytes, and saving divides, dropping any part of a MiB.
constexpr int64_t kMiB = 1 << 20;
// More template categories than anybody has; a larger count is a damaged file.
constexpr int64_t kMaxCategoryHistory = 1000;

// The wizard's recent projects: "RecentProject1" (the latest) to "RecentProject8".
std::string RecentProjectKey(int index) {
    // Index 0 gives "RecentProject1".
    return "RecentProject" + std::to_string(index + 1);
}
// Settings files are a few hundred bytes; anything this large is not one.
constexpr int64_t kMaxSettingsFileSize = 1 << 20;

// Keeps a lone "/" intact: "/home/me//" becomes "/home/me", "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A non-empty HOME wins, then the home folder of the account entry for the real user id, then "/"
// when that lookup fails.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return WithoutTrailingSlashes(home);
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return WithoutTrailingSlashes(found->pw_dir);
    return "/";
}

bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && SameIdentifier(std::string_view(text).substr(0, prefix.size()), prefix);
}

// The category history keys: "CategoryHistory<n>.Name" and ".Value" give n (from 1), else 0.
int64_t CategoryHistoryIndex(const std::string& key, bool& isName) {
    // Traced: "CategoryHistory12.Value" gives digits "12", field "Value", isName false and returns
    // 12; "CategoryHistory.Name" has no digits and gives 0. isName is only written when a positive
    // index is returned.
    if (!StartsWithIgnoringCase(key, kCategoryHistory))
        return 0;
    const size_t dot = key.find('.');
    // Taken before the dot is checked; a key without a dot is rejected by the test that follows.
    const std::string digits = key.substr(std::strlen(kCategoryHistory), dot - std::strlen(kCategoryHistory));
    // At most nine digits, so atoll never overflows.
    if (dot == std::string::npos || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const std::string field = key.substr(dot + 1);
    if (!SameIdentifier(field, "Name") && !SameIdentifier(field, "Value"))
        return 0;
    isName = SameIdentifier(field, "Name");
    return std::atoll(digits.c_str());
}

// Reads one file's values into the settings; each value that is present and valid wins.
class TSettingsLayer {
public:
    // Keeps references, so values and fileName must outlive the layer; ApplyFile uses it only
    // within its own call.
    TSettingsLayer(const TIniValues& values, const std::string& fileName, std::vector<std::string>* notes)
        : Values(values), FileName(fileName), Notes(notes) {}

    // A present key wins even when its value is empty.
    void String(const char* section, const char* key, std::string& target) const {
        if (const std::string* value = Values.Find(section, key))
            target = *value;
    }

    void Boolean(const char* section, const char* key, bool& target) const {
        const std::string* value = Values.Find(section, key);
        if (value == nullptr)
            return;
        static const char* const kTrue[] = {"1", "true", "yes", "on"};
        static const char* const kFalse[] = {"0", "false", "no", "off"};
        for (const char* word : kTrue)
            if (SameIdentifier(*value, word)) {
                target = true;
                return;
            }
        for (const char* word : kFalse)
            if (SameIdentifier(*value, word)) {
                target = false;
                return;
            }
        // An unrecognised word leaves target as the earlier files or defaults set it.
        Note(section, key, *value, "is not 0 or 1");
    }

    // A decimal integer from low to high; anything else keeps the target.
    bool Integer(const char* section, const char* key, int64_t low, int64_t high, int64_t& target) const {
        const std::string* value = Values.Find(section, key);
        if (value == nullptr)
            return false;
        // errno is cleared so that a range error from this strtoll call can be told apart; the
        // empty check is needed because strtoll on "" leaves end at the terminator.
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(value->c_str(), &end, 10);
        // Trailing text such as "12 " or "0x10" fails the end test; "5000000000" for a limit of
        // INT32_MAX fails the range test.
        if (value->empty() || *end != '\0' || errno != 0 || number < low || number > high) {
            Note(section, key, *value,
                 FormatText("is not a whole number from %lld to %lld", static_cast<long long>(low),
                            static_cast<long long>(high)));
            return false;
        }
        target = number;
        return true;
    }

    // count starts at the current size, so an absent or invalid count keeps the earlier list.
    // Resizing first makes the count bound the entries that follow: with count 2, CategoryHistory3
    // keys are skipped, and items kept from an earlier file change only where this file names
    // them.
    void CategoryHistory(std::vector<TSettingsCategoryHistoryItem>& history) const {
        int64_t count = static_cast<int64_t>(history.size());
        if (Integer(kWizard, "CategoryHistoryCount", 0, kMaxCategoryHistory, count))
            history.resize(static_cast<size_t>(count));
        for (const auto& entry : Values.Entries()) {
            bool isName = false;
            const int64_t n = SameIdentifier(entry.Section, kWizard) ? CategoryHistoryIndex(entry.Key, isName) : 0;
            if (n < 1 || n > static_cast<int64_t>(history.size()))
                continue;
            (isName ? history[static_cast<size_t>(n - 1)].Name : history[static_cast<size_t>(n - 1)].Value) =
                entry.Value;
        }
    }

    // Each "Form\<name>" section with a Placement key fills the map under <name>; a value that
    // does not parse keeps whatever placement the map already had.
    void FormPlacement(std::map<std::string, TSettingsWindowPlacement>& placements) const {
        for (const auto& entry : Values.Entries()) {
            if (!StartsWithIgnoringCase(entry.Section, kFormPrefix) || !SameIdentifier(entry.Key, kPlacement))
                continue;
            TSettingsWindowPlacement placement{};
            if (!ParseHex(entry.Value, placement)) {
                Note(entry.Section.c_str(), kPlacement, entry.Value, "is not 44 bytes in hexadecimal");
                continue;
            }
            placements[entry.Section.substr(std::strlen(kFormPrefix))] = placement;
        }
    }

private:
    // Needs exactly two hexadecimal digits per byte of the placement, in either case, then
    // converts pair by pair.
    static bool ParseHex(const std::string& text, TSettingsWindowPlacement& bytes) {
        if (text.size() != bytes.size() * 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
        return true;
    }

    void Note(const char* section, const char* key, const std::string& value, const std::string& problem) const {
        if (Notes == nullptr)
            return;
        // Root keys are shown bare, others as "[Wizard] IdlePriority", giving notes like:
        // settings.ini: [Wizard] IdlePriority = "maybe" is not 0 or 1; it is ignored.
        const std::string where = section[0] == '\0' ? key : std::string("[") + section + "] " + key;
        Notes->push_back(FileName + ": " + where + " = \"" + value + "\" " + problem + "; it is ignored");
    }

    const TIniValues& Values;
    const std::string& FileName;
    std::vector<std::string>* Notes;
};

void ApplyFile(const std::string& fileName, bool userFile, TApplicationSettings& settings,
               std::vector<std::string>* notes) {
    struct stat info{};
    // A missing file adds no note; a file that exists but is not read adds one below.
    if (fileName.empty() || ::stat(fileName.c_str(), &info) != 0)
        return; // no file: nothing to take from it
    // Only regular files: opening a pipe would wait for a writer.
    std::ifstream in;
    // Non-regular and oversized files are never opened, so is_open fails and the file is reported
    // and skipped as a whole.
    if (S_ISREG(info.st_mode) && info.st_size <= kMaxSettingsFileSize)
        in.open(fileName, std::ios::binary);
    if (!in.is_open()) {
        if (notes != nullptr)
            notes->push_back(fileName + ": cannot be read as a settings file; it is ignored");
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TIniValues values;
    // A positive result is a line number reported in one note; the values that were gathered are
    // still applied.
    if (const int line = ParseIniText(text, values); line > 0 && notes != nullptr)
        notes->push_back(fileName +
                         FormatText(": line %d is not \"[Section]\" or \"Key = Value\"; it is ignored", line));

    const TSettingsLayer layer(values, fileName, notes);
    layer.String(kWizard, "TemplateFileName", settings.TemplateFileName);
    layer.CategoryHistory(settings.CategoryHistory);
    layer.String(kWizard, "Browser", settings.Browser);
    layer.Boolean(kWizard, "IdlePriority", settings.IdlePriority);
    layer.String(kWizard, "AfterEncodeCommand", settings.AfterEncodeCommand);
    // A file that names any recent project gives the whole list.
    std::vector<std::string> recent(kMaxRecentProjects);
    for (int i = 0; i < kMaxRecentProjects; ++i)
        layer.String(kWizard, RecentProjectKey(i).c_str(), recent[static_cast<size_t>(i)]);
    if (std::any_of(recent.begin(), recent.end(), [](const std::string& name) { return !name.empty(); }))
        settings.RecentProjects = recent;
    // Gaps close up: a file with only RecentProject1 and RecentProject3 gives a list of two.
    std::erase(settings.RecentProjects, std::string());
    layer.Boolean(kRoot, "ShowAudio", settings.ShowAudio);
    layer.String(kRoot, "TempDir", settings.TempDir);
    layer.String(kRoot, "LastOutputFolderName", settings.LastOutputFolderName);
    layer.Boolean(kRoot, "EnableMultipassVBRCache", settings.EnableMultipassVBRCache);
    // Starts from the current value in MiB so a rejected entry leaves the size unchanged; at most
    // INT32_MAX MiB, which fits in int64_t once multiplied.
    int64_t cacheMiB = settings.MaxMultipassVBRCacheSize / kMiB;
    if (layer.Integer(kRoot, "MaxMultipassVBRCacheSize", 0, INT32_MAX, cacheMiB))
        settings.MaxMultipassVBRCacheSize = cacheMiB * kMiB;
    layer.Boolean(kRoot, "MultipassVBRCacheSizeAutomaticMode", settings.MultipassVBRCacheSizeAutomaticMode);
    layer.Boolean(kRoot, "EnableMultithread", settings.EnableMultithread);
    int64_t fetch = settings.FetchVideoSize;
    // At least 1.
    if (layer.Integer(kRoot, "FetchVideoSize", 1, INT32_MAX, fetch))
        settings.FetchVideoSize = static_cast<int32_t>(fetch);
    layer.Boolean(kRoot, "OutputEncodeLog", settings.OutputEncodeLog);
    if (userFile) // window places belong to the user's screen
        layer.FormPlacement(settings.FormPlacement);
}

// Written as "1" and "0", words that Boolean reads back.
const char* Flag(bool value) { return value ? "1" : "0"; }

// Upper-case pairs, two per byte; ParseHex accepts these, so a saved placement reads back the
// same.
std::string Hex(const TSettingsWindowPlacement& bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += FormatText("%02X", b);
    return text;
}

// The values SaveSettings writes, in file order.
TIniValues SettingsValues(const TApplicationSettings& s) {
    TIniValues v;
    v.Set(kRoot, "ShowAudio", Flag(s.ShowAudio));
    v.Set(kRoot, "TempDir", s.TempDir);
    v.Set(kRoot, "LastOutputFolderName", s.LastOutputFolderName);
    v.Set(kRoot, "EnableMultipassVBRCache", Flag(s.EnableMultipassVBRCache));
    v.Set(kRoot, "MaxMultipassVBRCacheSize", std::to_string(s.MaxMultipassVBRCacheSize / kMiB));
    v.Set(kRoot, "MultipassVBRCacheSizeAutomaticMode", Flag(s.MultipassVBRCacheSizeAutomaticMode));
    v.Set(kRoot, "EnableMultithread", Flag(s.EnableMultithread));
    v.Set(kWizard, "TemplateFileName", s.TemplateFileName);
    v.Set(kWizard, "CategoryHistoryCount", std::to_string(s.CategoryHistory.size()));
    for (size_t i = 0; i < s.CategoryHistory.size(); ++i) {
        const std::string key = kCategoryHistory + std::to_string(i + 1);
        v.Set(kWizard, key + ".Name", s.CategoryHistory[i].Name);
        v.Set(kWizard, key + ".Value", s.CategoryHistory[i].Value);
    }
    if (!s.Browser.empty())
        v.Set(kWizard, "Browser", s.Browser);
    v.Set(kWizard, "IdlePriority", Flag(s.IdlePriority));
    if (!s.AfterEncodeCommand.empty())
        v.Set(kWizard, "AfterEncodeCommand", s.AfterEncodeCommand);
    for (size_t i = 0; i < s.RecentProjects.size() && i < kMaxRecentProjects; ++i)
        v.Set(kWizard, RecentProjectKey(static_cast<int>(i)), s.RecentProjects[i]);
    for (const auto& [window, placement] : s.FormPlacement)
        v.Set(kFormPrefix + window, kPlacement, Hex(placement));
    return v;
}

// The keys SaveSettings writes (whose old lines go when they are not written any more).
bool IsSettingsKey(const std::string& section, const std::string& key) {
    static const char* const kRootKeys[] = {"ShowAudio",
                                            "TempDir",
                                            "LastOutputFolderName",
                                            "EnableMultipassVBRCache",
                                            "MaxMultipassVBRCacheSize",
                                            "MultipassVBRCacheSizeAutomaticMode",
                                            "EnableMultithread"};
    if (section.empty()) {
        for (const char* name : kRootKeys)
            if (SameIdentifier(key, name))
                return true;
        return false;
    }
    if (SameIdentifier(section, kWizard)) {
        bool isName = false;
        // Any CategoryHistory<n>.Name or .Value and any RecentProject key is claimed, so lines
        // left from a longer earlier list are claimed too even when not written again.
        return SameIdentifier(key, "TemplateFileName") || SameIdentifier(key, "CategoryHistoryCount") ||
               CategoryHistoryIndex(key, isName) > 0 || SameIdentifier(key, "Browser") ||
               SameIdentifier(key, "IdlePriority") || SameIdentifier(key, "AfterEncodeCommand") ||
               StartsWithIgnoringCase(key, "RecentProject");
    }
    return StartsWithIgnoringCase(section, kFormPrefix) && SameIdentifier(key, kPlacement);
}

// Creates the folders of path that are missing, as private folders.
bool MakeFolders(const std::string& folder) {
    // Parents are made first: "/a/b/c" creates /a, then /a/b, then /a/b/c. slash > 0 stops the
    // recursion at the root, and EEXIST counts as success when the folder appears meanwhile.
    if (folder.empty() || IsFolder(folder))
        return true;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The old text of the user's file, to keep what it holds besides the settings ("" when it is
// missing or no regular file).
std::string ReadOldText(const std::string& fileName) {
    struct stat info{};
    // The same regular-file and size limits as ApplyFile, so a file that would not be loaded is
    // not merged into either.
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSettingsFileSize)
        return std::string();
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TSettingsFiles DefaultSettingsFiles() {
    TSettingsFiles files;
    files.MachineFile = "/etc/quillset/settings.ini";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Relative paths are not valid there; they would depend on the current folder.
    const std::string base = config != nullptr && config[0] == '/' ? WithoutTrailingSlashes(config)
                                                                   : HomeFolder() + "/.config";
    files.UserFile = base + "/quillset/settings.ini";
    return files;
}

std::string GetDocumentsFolder() {
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    // A non-empty XDG_DOCUMENTS_DIR is taken without checking that it exists.
    if (documents != nullptr && documents[0] != '\0')
        return WithoutTrailingSlashes(documents);
    const std::string home = HomeFolder();
    return IsFolder(home + "/Documents") ? home + "/Documents" : home;
}

TApplicationSettings DefaultApplicationSettings() {
    TApplicationSettings settings;
    settings.LastOutputFolderName = GetDocumentsFolder() + "/Vidmaro";
    // On when the processor reports Hyper-Threading or there is more than one processor.
    settings.EnableMultithread = HyperThreading() || ProcessorCount() > 1;
    return settings;
}

TApplicationSettings LoadSettings(const TSettingsFiles& files, std::vector<std::string>* notes) {
    // The user's file is applied last, so its valid values win over the machine file's.
    TApplicationSettings settings = DefaultApplicationSettings();
    ApplyFile(files.MachineFile, false, settings, notes);
    ApplyFile(files.UserFile, true, settings, notes);
    // Empty or only spaces and tabs counts as blank.
    if (std::string_view(settings.LastOutputFolderName).find_first_not_of(" \t") == std::string_view::npos)
        settings.LastOutputFolderName = DefaultApplicationSettings().LastOutputFolderName;
    return settings;
}

bool SaveSettings(const TApplicationSettings& settings, const TSettingsFiles& files, std::string* error) {
    const TIniValues all = SettingsValues(settings);
    TIniValues storable;
    std::set<std::pair<std::string, std::string>> leftOut;
    // Values CanStoreIniValue rejects go into leftOut instead of storable; a Browser value with a
    // line break, say, leaves the file's old Browser line as it was.
    for (const auto& entry : all.Entries()) {
        if (CanStoreIniValue(entry.Value))
            storable.Set(entry.Section, entry.Key, entry.Value);
        else
            leftOut.insert({entry.Section, entry.Key});
    }
    // A value left out keeps the line the file had for it.
    const auto owned = [&](const std::string& section, const std::string& key) {
        // Linear search; leftOut holds only the few rejected values.
        for (const auto& [s, k] : leftOut)
            if (SameIdentifier(s, section) && SameIdentifier(k, key))
                return false;
        return IsSettingsKey(section, key);
    };
    const size_t slash = files.UserFile.find_last_of('/');
    // A user file path without a slash gives an empty folder, which MakeFolders accepts as
    // present.
    const std::string folder = slash == std::string::npos ? std::string() : files.UserFile.substr(0, slash);
    if (!MakeFolders(folder)) {
        if (error != nullptr)
            *error = FormatText("Folder \"%s\" could not be created: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    try {
        std::string oldText = ReadOldText(files.UserFile);
        // A new or empty file starts with a comment naming the machine file as the source of the
        // missing values.
        if (oldText.empty())
            oldText = "; Quillset settings. Values missing here come from " + files.MachineFile + ".\n";
        SaveFileAtomically(files.UserFile, MergeIniText(oldText, storable, owned));
    } catch (const Exception& failure) {
        if (error != nullptr)
            *error = failure.what();
        return false;
    }
    return true;
}

} // namespace quillset

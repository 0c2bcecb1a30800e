// The application settings: what the program remembers between runs (the last template, the
// temporary folder, the output folder, the multipass cache and thread choices, window places).
//
// They live in INI files: the machine-wide /etc/quillset/settings.ini, then the user's
// $XDG_CONFIG_HOME/quillset/settings.ini (~/.config/quillset/settings.ini without it). Every
// value is taken from the user's file when it has a valid one, else from the machine-wide file,
// else from the built-in default. Saving writes the user's file only. Booleans are "0" and "1",
// integers decimal. Layout:
//
//   ShowAudio = 0                        (no section: the program's own values)
//   TempDir =
//   LastOutputFolderName = /home/me/Documents/Vidmaro
//   EnableMultipassVBRCache = 1
//   MaxMultipassVBRCacheSize = 4096      (MiB)
//   MultipassVBRCacheSizeAutomaticMode = 1
//   EnableMultithread = 1
//   FetchVideoSize = 16777216            (bytes; read, never written)
//   OutputEncodeLog = 0                  (read, never written)
//
//   [Wizard]
//   TemplateFileName = DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf
//   CategoryHistoryCount = 1
//   CategoryHistory1.Name = DVD
//   CategoryHistory1.Value = DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf
//   Browser = firefox                    (the web wizard's browser command, empty: $BROWSER)
//   RecentProject1 = /home/me/film.qsp   (the web wizard's recent projects, latest first, up to 8)
//   IdlePriority = 0                     (the web wizard's encodes run at the lowest priority)
//   AfterEncodeCommand = systemctl poweroff (what the web wizard may run after a finished encode)
//
//   [Form\<window name>]
//   Placement = <88 hexadecimal digits>  (the user's file only)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillset {

// Per template category, the template last chosen in it.
struct TSettingsCategoryHistoryItem {
    std::string Name;  // the category
    std::string Value; // the template's file name
    bool operator==(const TSettingsCategoryHistoryItem&) const = default;
};

// A window's position, size and state as the window layer stores it.
using TSettingsWindowPlacement = std::array<uint8_t, 44>;

inline constexpr int kMaxRecentProjects = 8;

struct TApplicationSettings {
    std::string TemplateFileName;
    std::vector<TSettingsCategoryHistoryItem> CategoryHistory;
    bool ShowAudio = false;
    std::string TempDir; // empty: the system's temporary folder
    std::string LastOutputFolderName;
    bool EnableMultipassVBRCache = true;
    int64_t MaxMultipassVBRCacheSize = int64_t{4096} << 20; // bytes; stored in whole MiB
    bool MultipassVBRCacheSizeAutomaticMode = true;
    bool EnableMultithread = true;
    int32_t FetchVideoSize = 16777216;
    bool OutputEncodeLog = false;
    std::map<std::string, TSettingsWindowPlacement> FormPlacement; // by window name
    std::string Browser;                     // the command that opens the web wizard's address
    std::vector<std::string> RecentProjects; // latest first
    bool IdlePriority = false;               // the wizard's encodes run at the lowest priority
    std::string AfterEncodeCommand;          // empty: the wizard offers nothing after an encode

    bool operator==(const TApplicationSettings&) const = default;
};

struct TSettingsFiles {
    std::string MachineFile;
    std::string UserFile;
};

// /etc/quillset/settings.ini and the user's file ($XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config, else the home folder of the user's account).
TSettingsFiles DefaultSettingsFiles();

// The user's documents folder: $XDG_DOCUMENTS_DIR, else ~/Documents when it exists, else ~.
// No trailing "/".
std::string GetDocumentsFolder();

// The built-in defaults: LastOutputFolderName is the documents folder + "/Vidmaro";
// EnableMultithread holds with more than one processor or Hyper-Threading.
TApplicationSettings DefaultApplicationSettings();

// Reads the settings: the defaults, then the machine-wide file, then the user's; a missing file
// counts as empty. A value that cannot be read (not a number, out of range, a window placement
// of the wrong length) keeps what the files before gave; so does everything in a file that
// cannot be read. When given, notes receives one line per such problem, naming the file (and the
// line or key). An empty (after trimming) LastOutputFolderName becomes the default one.
TApplicationSettings LoadSettings(const TSettingsFiles& files = DefaultSettingsFiles(),
                                  std::vector<std::string>* notes = nullptr);

// Writes the settings into the user's file, replacing it atomically and keeping its comments and
// the keys this version does not write; its folder is created (mode 0700) when missing.
// FetchVideoSize and OutputEncodeLog are never written. A value with a line break cannot be
// stored and is left out. Returns false, with the reason in error, when the file could not be
// written; settings are not worth stopping for, so nothing is raised.
bool SaveSettings(const TApplicationSettings& settings, const TSettingsFiles& files = DefaultSettingsFiles(),
                  std::string* error = nullptr);

} // namespace quillset

// The wizard's options dialog (the settings a user of the wizard changes), the command it may run
// after a finished encode, and the wording of the shared checks' messages for its pages.
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/job_run.h"
#include "app/wizard/wizard_session.h"
#include "encoder/kernels/processor.h"

namespace quillset {

using nlohmann::json;

namespace {

// The settings store the cache size in bytes while the page uses whole MB, so GetOptions divides
// by this and SetOptions multiplies by it.
constexpr int64_t kMiB = 1048576;
// The largest maxCacheMB that SetOptions accepts; 100000 times kMiB is about 1.05e11 bytes, well
// within int64_t.
constexpr int64_t kMaxCacheMB = 100000;

// The reply of both GetOptions and SetOptions. Its keys are the names SetOptions accepts, plus
// "systemTempDir", "multithreadTitle" and "available", which SetOptions skips when the page posts
// the object back. "available" is false while encoding.
json OptionsJson(const TApplicationSettings& settings, bool encoding) {
    std::error_code error;
    // With an error_code, a system temporary folder that cannot be found gives an empty string
    // instead of an exception.
    const std::string systemTemp = std::filesystem::temp_directory_path(error).string();
    return {{"tempDir", settings.TempDir},
            {"systemTempDir", systemTemp},
            {"enableCache", settings.EnableMultipassVBRCache},
            {"maxCacheMB", settings.MaxMultipassVBRCacheSize / kMiB},
            {"cacheAutomatic", settings.MultipassVBRCacheSizeAutomaticMode},
            {"enableMultithread", settings.EnableMultithread},
            {"multithreadTitle", HyperThreading() ? "Hyper-Threading Technology (Multi-thread)" : "Multi-thread"},
            {"idlePriority", settings.IdlePriority},
            {"browser", settings.Browser},
            {"afterEncodeCommand", settings.AfterEncodeCommand},
            {"available", !encoding}};
}

// Only a real JSON boolean passes; 0, 1 and "true" are refused, with a message that names the
// field.
bool BooleanOption(const json& value, const std::string& name) {
    if (!value.is_boolean())
        throw EWizardRequestError("\"" + name + "\" must be true or false.");
    return value.get<bool>();
}

// A command line of the settings: one line, without the blanks around it.
std::string CommandOption(const json& value, const char* label) {
    if (!value.is_string())
        throw EWizardRequestError(std::string(label) + " must be a text.");
    std::string text = value.get<std::string>();
    // CR, LF and zero bytes are refused rather than stripped, so the stored command differs from
    // the typed one only by its outer blanks.
    if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos)
        throw EWizardRequestError(std::string(label) + " must fit on one line.");
    // Spaces and tabs are trimmed at both ends, so "  cmd %s\t" becomes "cmd %s". All blanks
    // becomes an empty string, which for the after-encode command means no command is set.
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// Reads the settings file on every call, so the dialog shows what is saved.
json TWizardSession::GetOptions() {
    return OptionsJson(LoadSettings(Options.Settings), Encoding());
}

// Only the keys present change; the others keep the values loaded from the file. Any bad key or
// value raises before SaveSettings, so the file is written only when every field passes.
json TWizardSession::SetOptions(const json& request) {
    if (Encoding())
        throw EWizardRequestError("The options cannot be changed while encoding.");
    TApplicationSettings settings = LoadSettings(Options.Settings);
    for (const auto& [name, value] : request.items()) {
        if (name == "tempDir") {
            if (!value.is_string())
                throw EWizardRequestError("The temporary folder must be a text.");
            const std::string folder = value.get<std::string>();
            // Kept as it is unless the user changed it (a folder set by hand in the settings file).
            if (folder == settings.TempDir)
                continue;
            // An empty text clears the setting without the path checks below.
            if (folder.empty()) {
                settings.TempDir.clear();
                continue;
            }
            // The encode makes a missing folder: it must be able to lie inside the allowed folders.
            const std::string real = Access.ResolveNew(folder);
            // With the error_code, exists and is_directory do not throw; on an error exists is
            // false, and the folder is taken as one still to be made.
            std::error_code error;
            if (std::filesystem::exists(real, error) && !std::filesystem::is_directory(real, error))
                throw EWizardRequestError("The temporary folder \"" + folder + "\" is a file, not a folder.");
            // The resolved path is stored, not the typed text, so the next GetOptions shows the
            // real location.
            settings.TempDir = real;
        } else if (name == "enableCache") {
            settings.EnableMultipassVBRCache = BooleanOption(value, name);
        } else if (name == "maxCacheMB") {
            // The integer check comes first, so get<int64_t> only ever reads an integer. Both 0
            // and 100000 are accepted.
            if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > kMaxCacheMB)
                throw EWizardRequestError("Max. cache size must be a whole number of MB from 0 to " +
                                          std::to_string(kMaxCacheMB) + ".");
            settings.MaxMultipassVBRCacheSize = value.get<int64_t>() * kMiB;
        } else if (name == "cacheAutomatic") {
            settings.MultipassVBRCacheSizeAutomaticMode = BooleanOption(value, name);
        } else if (name == "enableMultithread") {
            settings.EnableMultithread = BooleanOption(value, name);
        } else if (name == "idlePriority") {
            settings.IdlePriority = BooleanOption(value, name);
        } else if (name == "browser") {
            settings.Browser = CommandOption(value, "The browser command");
        } else if (name == "afterEncodeCommand") {
            settings.AfterEncodeCommand = CommandOption(value, "The command after a finished encode");
        } else if (name != "available" && name != "systemTempDir" && name != "multithreadTitle") {
            throw EWizardRequestError("There is no option \"" + name + "\".");
        }
    }
    std::string error;
    if (!SaveSettings(settings, Options.Settings, &error))
        throw EWizardRequestError("The options could not be saved: " + error);
    // Clearing the command also turns off a pending after-encode choice, matching SetAfterEncode,
    // which allows the switch only while a command is saved.
    if (settings.AfterEncodeCommand.empty())
        AfterEncodeEnabled = false;
    return OptionsJson(settings, false);
}

// Turning the switch on needs a saved command; turning it off always succeeds. The whole session
// state is returned.
json TWizardSession::SetAfterEncode(bool enabled) {
    if (enabled && LoadSettings(Options.Settings).AfterEncodeCommand.empty())
        throw EWizardRequestError("No command to run after the encode is set: set one in Options "
                                  "(\"Command after a finished encode\").");
    AfterEncodeEnabled = enabled;
    return State();
}

json TWizardSession::CancelAfterEncode() {
    if (!AfterEncodeWaiting())
        throw EWizardRequestError("No command is waiting to run.");
    // Only the flag is set here; RunAfterEncode sees it through its callback and records
    // "cancelled", so the reply says "cancelling".
    AfterEncodeCancelled = true;
    return {{"cancelling", true}};
}

bool TWizardSession::AfterEncodeWaiting() const {
    // StatusLock guards EncodeStatus; the cast lets this const method lock it.
    std::lock_guard guard(const_cast<std::mutex&>(StatusLock));
    return EncodeStatus.After == "waiting";
}

// Passes Options.AfterEncodeDelay, a callback that reads AfterEncodeCancelled, and one that writes
// each remaining count into AfterRemaining for the event stream. The outcome is then recorded in a
// single status update.
void TWizardSession::RunAfterEncode(const std::string& command) {
    const int code = RunCommandAfterEncode(command, Options.AfterEncodeDelay,
                                           [this] { return AfterEncodeCancelled.load(); }, [this](int left) {
                                               UpdateStatus([&](TWizardEncodeStatus& status) { status.AfterRemaining = left; });
                                           });
    UpdateStatus([&](TWizardEncodeStatus& status) {
        // -1 ends the countdown shown on the page.
        status.AfterRemaining = -1;
        // Cancellation is checked before the exit code, so a cancelled command is reported as
        // cancelled whatever code came back.
        if (AfterEncodeCancelled.load()) {
            status.After = "cancelled";
            status.Log.push_back("The command after the encode was cancelled.");
        } else if (code == 0) {
            status.After = "done";
            status.Log.push_back("Ran \"" + command + "\".");
        } else {
            status.After = "failed";
            // A code below zero means the command could not be started; a code above zero is its
            // exit status, so 2 gives "\"cmd\" failed (exit status 2).".
            status.Log.push_back(code < 0 ? "\"" + command + "\" could not be run."
                                          : FormatText("\"%s\" failed (exit status %d).", command.c_str(), code));
        }
    });
}

// Rewords messages from the checks shared with the command line for the page, after PageText. The
// order matters: "--fit needs a template" comes before "--fit ", or it would become "Fit to needs
// a template".
std::string PageMessage(const std::string& text) {
    // The shared checks speak of the command line; on the page the same things are fields.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords{{
        {" (change it with --set Video.RateControlMode=CBR or VBR_2PASS)",
         " (choose a template with constant or two-pass variable bit rate)"},
        {"Trim the sources (--trim), leave some out", "Shorten the tracks' ranges, leave some tracks out"},
        {"\"quillset job show PROJECT\" shows the tracks; \"quillset job set --help\" lists the names.",
         "The track page lists the settings by name."},
        {"--fit needs a template", "Fitting needs a template"},
        {"--fit ", "Fit to "},
        {"--trim ", "Range "},
    }};
    std::string result = PageText(text);
    // The search resumes after the inserted text, so a replacement is never scanned again for the
    // same pattern.
    for (const auto& [from, to] : kWords)
        for (size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size()))
            result.replace(at, from.size(), to);
    return result;
}

} // namespace quillset

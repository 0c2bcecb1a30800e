/*
 * Shared helpers for the commands: the repeatable --set option, loading a template or .mcf
 * configuration file with a command's adjustments and the user's settings laid on it, the two-pass
 * check and replacing a file in one step. A name is read from disk when it is a configuration file
 * and otherwise looked up in the template catalog. Then adjust runs, then each setting in turn. A
 * file or template that cannot be used raises an exception with a full message. Properties the
 * file could not read and settings marked read-only only print warnings on the given stream, and
 * the load goes on.
 */
#include "app/cli/cli_support.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cli/command_line.h"
#include "app/cli/config_override.h"
#include "app/cli/suggestions.h"
#include "app/cli/template_lookup.h"
#include "config/model/config_file.h"
#include "config/model/mpeg_config.h"
#include "config/persist/filer_errors.h"
#include "stream/file_stream.h"
#include "stream/temp_file.h"

namespace quillset {

namespace {

// "path: reason" of a property the configuration file holds but could not be read.
void WarnSkipped(const std::string& file, const std::string& skipped, std::ostream& err) {
    // Entries are "path: reason". Without the separator the whole entry is taken as the path and
    // the reason is empty.
    const size_t colon = skipped.find(": ");
    const std::string path = skipped.substr(0, colon);
    const std::string reason = colon == std::string::npos ? std::string() : skipped.substr(colon + 2);
    // An unknown name gets the nearest setting names. A refused value of a setting with a fixed
    // set of values gets that set in full.
    if (reason == SUnknownProperty)
        PrintWarning(err, file + ": \"" + path + "\" is not a setting; it is left out." +
                              DidYouMean(NearestNames(path, ConfigSettingNames())));
    else if (const std::vector<std::string> values = AllowedSettingValues(path, true); !values.empty())
        PrintWarning(err, file + ": " + path + ": " + reason + "; it is left out. It takes " +
                              JoinedAlternatives(values) + ".");
    else
        PrintWarning(err, file + ": " + path + ": " + reason + "; it is left out.");
}

// The loader's refusal of a .mcf file, with the file's name and what the bare message means.
std::string ConfigurationFileRefusal(const std::string& fileName, const std::string& reason) {
    std::string text = "The configuration file \"" + fileName + "\" cannot be used: " + reason;
    // The two bare loader reasons get a plain explanation appended; any other reason is shown as
    // it is.
    if (reason == SInvalidImage)
        text += ": it is not a configuration file, or it is damaged";
    else if (reason == SStreamReadError)
        text += ": the file ends before its last setting (cut short?)";
    return text;
}

} // namespace

void AddSettingOption(CLI::App& command, std::vector<std::string>& settings) {
    command.add_option("--set", settings,
                       "change a setting of the template, e.g. --set Video.CBR_BitRate=6000000 or "
                       "--set Video.RateControlMode=CQ (\"quillset templates --show NAME\" lists them)")
        ->type_name("PATH=VALUE")
        ->allow_extra_args(false);
}

std::string TemplateNameHelp() {
    return "A template is named by its number in \"quillset templates\", its short name (dvd-ntsc-4:3-mpa), "
           "its file name or a beginning of it that fits one template (\"VideoCD (PAL)\"), or the path of a "
           ".mcf configuration file.";
}

std::string LoadTemplateWithSettings(const std::string& name, const std::vector<std::string>& settings,
                                     TMPEGConfig& config, std::ostream& err,
                                     const std::function<void(TMPEGConfig&)>& adjust) {
    std::string shown = name;
    if (IsConfigurationFile(name)) {
        std::vector<std::string> skipped;
        try {
            // Properties the file holds but cannot read are gathered in skipped instead of failing
            // the load; they become warnings below.
            LoadMPEGConfigFromFile(name, config, &skipped);
        } catch (const EParserError& error) {
            // The parser error is handled first so that its line number and its detail, made
            // printable, stay in the message.
            throw Exception(ConfigurationFileRefusal(name, error.what()) +
                            FormatText(" (line %d: %s)", error.Line, PrintableText(error.Detail).c_str()));
        } catch (const Exception& error) {
            throw Exception(ConfigurationFileRefusal(name, error.what()));
        }
        for (const std::string& entry : skipped)
            WarnSkipped(name, entry, err);
    } else {
        const TTemplateCatalog catalog;
        try {
            const TTemplateEntry& entry = catalog.Find(name);
            config.Assign(catalog.Item(entry).MPEGConfig);
            shown = entry.ShortName;
        } catch (const ETemplateNotFound& error) {
            // A name ending in .mcf that is neither a file nor a template gets both failures in
            // one message; other names keep the catalog's own error.
            if (!name.ends_with(".mcf"))
                throw;
            throw ETemplateNotFound(std::string(error.what()) + " There is no configuration file \"" + name +
                                    "\" either.");
        }
    }
    // adjust runs before the user's settings so that a --set can still override a command's
    // default.
    if (adjust)
        adjust(config);
    for (const std::string& setting : settings) {
        // A refused setting raises and ends the load; the settings before it stay applied, and the
        // refused one leaves the configuration as it was.
        const TAppliedSetting applied = ApplyConfigSetting(config, setting);
        if (applied.MarkedReadOnly)
            PrintWarning(err, applied.Path + " is read-only in " + shown +
                                  " (the disc format wants it as it is); it is changed as asked.");
    }
    return shown;
}

bool ReadsPicturesTwice(const TMPEGConfig& config) {
    return OutputHasVideo(config.OutputStreamType) &&
           config.GetVideoEncodeConfig().RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS;
}

void WriteFileAtomically(const std::string& fileName, const std::string& bytes) {
    const size_t slash = fileName.find_last_of('/');
    // The temporary file lives in the target's folder so that rename stays within one file system:
    // "dir/out.mcf" uses "dir/", a bare "out.mcf" uses "./".
    const std::string folder = slash == std::string::npos ? "./" : fileName.substr(0, slash + 1);
    const std::string temporary = MakeTempFileName(folder, ".quillset-save", "tmp");
    if (temporary.empty())
        throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    try {
        TLargeFileStream file(temporary, 0, fmCreate);
        file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        // The temporary name was claimed private; the file gets the permissions of a new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // umask can only be read by setting it, so it is set to 0 and put back at once; with a
        // mask of 022 the file gets 0644. fsync puts the bytes on disk before the name switches.
        if (::fchmod(file.GetHandle(), 0666 & ~mask) != 0 || ::fsync(file.GetHandle()) != 0)
            RaiseOSError(errno);
    } catch (...) {
        // Any failure while writing removes the temporary file and passes the error on; fileName
        // is not touched.
        std::remove(temporary.c_str());
        throw;
    }
    // rename swaps the new file in under fileName in one step. If it fails, the temporary file is
    // removed and the old file stays.
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    }
}

} // namespace quillset

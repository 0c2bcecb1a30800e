// "quillset templates": the built-in templates, one template with all its settings, and a
// template written out as a configuration file.
#include <CLI/CLI.hpp>

#include <ostream>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/cli/setting_meanings.h"
#include "app/cli/template_lookup.h"
#include "config/model/config_file.h"
#include "config/persist/text_to_binary.h"
#include "stream/memory_stream.h"

namespace quillset {

namespace {

// "VBR   MPEG-1 Layer II Audio (MP2)" with single spaces.
std::string Squeezed(const std::string& text) {
    std::string result;
    // A space is kept only after a non-space, so leading spaces and runs collapse; a single
    // trailing space stays.
    for (const char c : text)
        if (c != ' ' || (!result.empty() && result.back() != ' '))
            result += c;
    return result;
}

// The settings of one configuration in the text form of configuration files.
std::string SettingsText(const TMPEGConfig& config) {
    TLargeMemoryStream binary;
    // The binary form is written first and read back from its start to convert it to text.
    SaveMPEGConfigToStream(binary, config);
    binary.SetPosition(0);
    TLargeMemoryStream text;
    ObjectBinaryToText(binary, text);
    // The text is copied out of the stream's memory with the stream's size, so no terminating zero
    // is needed.
    return std::string(reinterpret_cast<const char*>(text.GetMemory()), static_cast<size_t>(text.GetSize()));
}

void PrintSummary(const TMPEGConfigListItem& item, std::ostream& out) {
    const TMPEGConfig& config = item.MPEGConfig;
    const std::string category = config.GetWizardCategoryPath(item.FileName);
    // An empty category means the template has no wizard category and is shown as "(hidden)".
    out << "  Category:   " << (category.empty() ? "(hidden)" : category) << "\n";
    out << "  Caption:    " << MessageForTerminal(config.GetWizardCaptionText(item.FileName)) << "\n";
    out << "  Sub-format: " << MessageForTerminal(config.GetWizardSubFormatText()) << "\n";
}

class TTemplatesCommand : public TCommand {
public:
    const char* Name() const override { return "templates"; }
    const char* Summary() const override { return "list the built-in templates, show one, or save one as a .mcf file"; }
    std::string Usage() const override {
        return "quillset templates [--long] | --show NAME | --save NAME FILE.mcf [--set PATH=VALUE]...";
    }

    void Define(CLI::App& command) override {
        command.add_flag("-l,--long", Long, "every template with its category, caption and sub-format");
        command.add_option("--show", Show, "one template: its texts and all its settings, with the meaning of coded values")
            ->type_name("NAME");
        command.add_option("--save", Save, "write a template (with the --set changes) as an editable .mcf file")
            ->type_name("NAME FILE.mcf")
            ->expected(2);
        AddSettingOption(command, Settings);
        command.footer(TemplateNameHelp() +
                       "\n\nExamples:\n"
                       "  quillset templates\n"
                       "  quillset templates --show dvd-pal-4:3-mpa\n"
                       "  quillset templates --save 12 mine.mcf --set Video.CBR_BitRate=6000000\n"
                       "  quillset encode -t mine.mcf movie.y4m movie.wav");
    }

    int Run(TCommandContext& context) override {
        // --show and --save exclude each other, and --set needs one of them. Only after these
        // checks does the plain list run.
        if (!Show.empty() && !Save.empty())
            throw EUsageError("give --show or --save, not both");
        if (!Settings.empty() && Show.empty() && Save.empty())
            throw EUsageError("--set changes the template of --show or --save");
        if (!Save.empty())
            return SaveTemplate(context);
        if (!Show.empty())
            return ShowTemplate(context);
        return Long ? ListLong(context.Out) : ListCompact(context.Out);
    }

private:
    int ListCompact(std::ostream& out) const {
        // Each listing builds its own catalog, which loads the templates and probes the AC-3
        // library.
        const TTemplateCatalog catalog;
        out << catalog.Entries().size()
            << " templates; -t takes a template's number, its short name or the beginning of its file name\n";
        std::string group;
        for (const TTemplateEntry& entry : catalog.Entries()) {
            const TMPEGConfig& config = catalog.Item(entry).MPEGConfig;
            // Entries come in catalog order, so a heading is printed whenever the group differs
            // from the previous entry's.
            if (entry.Group != group) {
                group = entry.Group;
                out << "\n" << group << "\n";
            }
            // The number is right-aligned in four columns and the short name padded to 26.
            out << FormatText("%4d  %-26s %dx%d  %s%s\n", entry.Number, entry.ShortName.c_str(), config.Video.Width,
                              config.Video.Height, Squeezed(MessageForTerminal(config.GetWizardSubFormatText())).c_str(),
                              ReadsPicturesTwice(config) ? "  (two passes)" : "");
        }
        // Without the AC-3 library, the list ends with the reason its AC-3 templates are missing.
        if (!catalog.OffersAC3())
            out << "\n" << MissingAC3Text() << "\n";
        out << "\n\"quillset templates --long\" shows their file names and captions, "
               "\"quillset templates --show NAME\" one template with its settings.\n";
        return ExitSuccess;
    }

    int ListLong(std::ostream& out) const {
        const TTemplateCatalog catalog;
        out << catalog.Entries().size() << " templates\n";
        for (const TTemplateEntry& entry : catalog.Entries()) {
            out << "\n" << entry.Number << "  " << entry.ShortName << "  " << catalog.Item(entry).FileName << "\n";
            PrintSummary(catalog.Item(entry), out);
        }
        return ExitSuccess;
    }

    int ShowTemplate(TCommandContext& context) const {
        TMPEGConfig config;
        // The template is loaded with the --set changes before anything is printed.
        LoadTemplateWithSettings(Show, Settings, config, context.Err);
        std::ostream& out = context.Out;
        // An existing .mcf file prints only its path. Any other name is looked up in a fresh
        // catalog to print its number, names and texts.
        if (IsConfigurationFile(Show)) {
            out << Show << "\n";
        } else {
            const TTemplateCatalog catalog;
            const TTemplateEntry& entry = catalog.Find(Show);
            out << entry.Number << "  " << entry.ShortName << "  " << catalog.Item(entry).FileName << "\n";
            PrintSummary(catalog.Item(entry), out);
        }
        out << "\nDescription:\n" << MessageForTerminal(config.GetWizardDescriptionText()) << "\n";
        out << "\nSettings (\"_ReadOnly = True\": the template fixes the setting for its disc format):\n"
            << AnnotateSettingsText(SettingsText(config), config);
        return ExitSuccess;
    }

    int SaveTemplate(TCommandContext& context) const {
        TMPEGConfig config;
        LoadTemplateWithSettings(Save[0], Settings, config, context.Err);
        const std::string& file = Save[1];
        // A file without ".mcf" is only warned about; it is still written.
        if (!file.ends_with(".mcf"))
            PrintWarning(context.Err, "\"" + file + "\" does not end in .mcf: encode -t takes it only by that ending");
        // The file gets the text form, so it can be edited and passed to encode -t.
        WriteFileAtomically(file, SettingsText(config));
        context.Out << "Saved \"" << Save[0] << "\" to " << file << " (the text form: edit it, then encode -t "
                    << file << ")\n";
        return ExitSuccess;
    }

    bool Long = false;
    std::string Show;
    std::vector<std::string> Save;
    std::vector<std::string> Settings;
};

} // namespace

// Each call returns a new command with its options at their defaults.
std::unique_ptr<TCommand> MakeTemplatesCommand() {
    return std::make_unique<TTemplatesCommand>();
}

} // namespace quillset

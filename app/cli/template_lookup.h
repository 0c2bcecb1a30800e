// Finding a template as users name it: by its number in "quillset templates", by its short name
// ("dvd-ntsc-4:3-mpa"), by its file name or a unique beginning of it, or as a configuration file
// (".mcf"). Every command reports a name it cannot resolve with the same message.
#pragma once

#include <string>
#include <vector>

#include "config/model/config_list.h"
#include "stream/exceptions.h"

namespace quillset {

// A template name that fits no template, or several; the message says which and what to do.
class ETemplateNotFound : public Exception {
public:
    using Exception::Exception;
};

// One template of the offered list, as the command line shows it.
struct TTemplateEntry {
    int Number = 0;        // 1, 2, ... in the order of the list the command line shows
    int Index = 0;         // the item in TTemplateCatalog::List()
    std::string ShortName; // "dvd-ntsc-4:3-mpa", "svcd-pal-vbr", "vcd-ntsc-film"
    std::string Group;     // "DVD / NTSC (16:9)": disc and TV system, from the template's category
};

// The offered templates (with the AC-3 ones while the AC-3 library loads), numbered and grouped
// by disc and TV system.
class TTemplateCatalog {
public:
    TTemplateCatalog();

    const TMPEGConfigList& List() const { return Templates; }
    // False when the AC-3 library could not be loaded: the AC-3 templates are not offered.
    bool OffersAC3() const { return AC3; }
    const std::vector<TTemplateEntry>& Entries() const { return Numbered; }
    const TMPEGConfigListItem& Item(const TTemplateEntry& entry) const { return Templates[entry.Index]; }

    // The template a name means: a number, a short name or file name (ignoring case, ".mcf" and
    // "_" for ":"), the words of a short name in any order, or a beginning of a short name or file
    // name that fits one template only. Raises ETemplateNotFound with suggestions.
    const TTemplateEntry& Find(const std::string& name) const;

private:
    const TTemplateEntry* FindExactly(const std::string& name) const;
    std::vector<const TTemplateEntry*> FindByWords(const std::string& name) const;
    std::vector<const TTemplateEntry*> FindByBeginning(const std::string& name) const;

    TMPEGConfigList Templates;
    std::vector<TTemplateEntry> Numbered;
    bool AC3 = false;
};

// The list the program offers: with AC-3 templates only when an AC-3 encoder can be loaded.
// Returns whether it could.
bool LoadOfferedTemplates(TMPEGConfigList& list);

// Why the AC-3 templates are missing, for messages about them.
std::string MissingAC3Text();

// The short name of a built-in template's file name: disc, TV system, "film", aspect, "vbr" for
// variable bit rate and the sound ("dvd-ntsc-film-16:9-vbr-ac3"); CBR and the one sound a format
// offers go without a word. A name of another form is lower-cased with '-' between its words.
std::string ShortTemplateName(const std::string& fileName);

// True when a template name is a configuration file: it ends in ".mcf" and names a file.
bool IsConfigurationFile(const std::string& name);

} // namespace quillset

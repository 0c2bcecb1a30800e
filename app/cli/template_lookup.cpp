/*
 * Builds the numbered catalog of offered templates and resolves a name the user typed to one entry
 * of it. The constructor loads the templates and sorts them by the parts parsed from their file
 * names. It then gives each one a number, a short name and a group. Find tries a number, an exact
 * normalized name, the words of a short name, and a name beginning, in that order. It throws
 * ETemplateNotFound with near names when none or several fit. Normalized and Words bring user
 * input and template names into the same form before they are compared.
 */
#include "app/cli/template_lookup.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <unistd.h>

#include "app/cli/suggestions.h"
#include "config/model/mpeg_config.h"
#include "config/templates/wizard_templates.h"
#include "encoder/audio/ac3/ac3_library.h"

namespace quillset {

namespace {

// How many names a "fits several templates" message lists before ", ...".
constexpr size_t kListedCandidates = 8;

std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWithMcf(const std::string& name) {
    // A name that is only ".mcf" does not count.
    return name.size() > 4 && Lowered(name.substr(name.size() - 4)) == ".mcf";
}

// Names as they are compared: lower case, without ".mcf", "4_3" read as "4:3".
std::string Normalized(const std::string& name) {
    std::string text = Lowered(name);
    if (EndsWithMcf(text))
        text.resize(text.size() - 4);
    // "_" and ":" compare alike: "dvd-ntsc-4_3" becomes "dvd-ntsc-4:3".
    std::replace(text.begin(), text.end(), '_', ':');
    return text;
}

std::vector<std::string> Words(const std::string& name) {
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word. '-' and whitespace both split, and runs of them
    // give no empty words.
    for (const char c : Normalized(name) + " ") {
        if (c == '-' || std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// What a built-in template's file name says: "DVD Film (NTSC 16_9) - MPEG2 720x480 VBR 4Mbps AC3".
struct TNameParts {
    // Set only once every part below has been read; other fields may be partly filled when it
    // stays false.
    bool Parsed = false;
    // 0 for both "DVD" and "DVD Film", 1 for SuperVideoCD, 2 for VideoCD; it indexes the discs of
    // ShortTemplateName.
    int Disc = 0; // DVD, Super Video-CD, Video-CD
    bool Film = false;
    int TV = 0; // NTSC, PAL
    std::string Aspect;
    bool VBR = false;
    std::string Audio;
};

TNameParts ParseTemplateName(const std::string& fileName) {
    TNameParts parts;
    std::string base = fileName;
    if (EndsWithMcf(base))
        base.resize(base.size() - 4);
    // For "DVD Film (NTSC 16_9) - MPEG2 720x480 VBR 4Mbps AC3": disc is "DVD Film", tv is ["ntsc",
    // "16:9"], and rest ends with "vbr", "4mbps", "ac3".
    const size_t open = base.find(" (");
    const size_t close = base.find(") - ", open);
    if (open == std::string::npos || close == std::string::npos)
        return parts;
    const std::string disc = base.substr(0, open);
    const std::vector<std::string> tv = Words(base.substr(open + 2, close - open - 2));
    const std::vector<std::string> rest = Words(base.substr(close + 4));
    static const char* const discs[] = {"DVD", "DVD Film", "SuperVideoCD", "VideoCD"};
    const auto found = std::find(std::begin(discs), std::end(discs), disc);
    if (found == std::end(discs) || tv.empty() || tv.size() > 2 || rest.empty())
        return parts;
    const auto index = static_cast<int>(found - std::begin(discs));
    // The disc text is compared as written, case included, since only the words go through
    // Normalized.
    parts.Disc = index <= 1 ? 0 : index - 1;
    // A film template is named either by the disc ("DVD Film") or by the TV word "ntscfilm".
    parts.Film = disc == "DVD Film" || tv[0] == "ntscfilm";
    // Any other TV word leaves Parsed false, so the name sorts last and gets a word-built short
    // name.
    if (tv[0] != "ntsc" && tv[0] != "ntscfilm" && tv[0] != "pal")
        return parts;
    parts.TV = tv[0] == "pal" ? 1 : 0;
    parts.Aspect = tv.size() > 1 ? tv[1] : std::string();
    parts.VBR = std::find(rest.begin(), rest.end(), "vbr") != rest.end();
    // Audio is read only from the last word of the name.
    if (rest.back() == "ac3" || rest.back() == "lpcm" || rest.back() == "mpa")
        parts.Audio = rest.back();
    parts.Parsed = true;
    return parts;
}

// The order of the list: disc, the film DVDs after the others, TV system, aspect, CBR before VBR,
// MPEG audio before AC-3 before Linear PCM.
auto SortKey(const TNameParts& p, const std::string& fileName) {
    const int audio = p.Audio == "mpa" ? 0 : p.Audio == "ac3" ? 1 : 2;
    // Tuples compare left to right. Unparsed names come last. Film DVDs follow the other DVDs
    // before the TV system is compared, while film SVCD/VCDs follow within their TV system. "4:3"
    // precedes any other aspect, and the file name breaks ties.
    return std::make_tuple(p.Parsed ? 0 : 1, p.Disc, p.Disc == 0 && p.Film, p.TV, p.Disc != 0 && p.Film,
                           p.Aspect != "4:3", p.VBR, audio, fileName);
}

std::string GroupOf(const TMPEGConfigListItem& item) {
    std::string category = item.MPEGConfig.GetWizardCategoryPath(item.FileName);
    if (category.empty())
        return "Other";
    // Each replacement turns one character into three, so the search resumes three past it:
    // "DVD\NTSC" becomes "DVD / NTSC".
    for (size_t slash = category.find('\\'); slash != std::string::npos; slash = category.find('\\', slash + 3))
        category.replace(slash, 1, " / ");
    return category;
}

std::string ListOfNames(const std::vector<const TTemplateEntry*>& entries) {
    std::string text;
    // At most kListedCandidates names, then ", ..." if more fit.
    for (size_t i = 0; i < entries.size() && i < kListedCandidates; ++i)
        text += (i > 0 ? ", " : "") + entries[i]->ShortName;
    if (entries.size() > kListedCandidates)
        text += ", ...";
    return text;
}

} // namespace

bool LoadOfferedTemplates(TMPEGConfigList& list) {
    // The AC-3 templates are offered while the AC-3 library loads (a failed probe clears the
    // library name, so later calls answer at once).
    const bool ac3 = ProbeAC3Library();
    LoadWizardTemplates(list, ac3);
    return ac3;
}

std::string MissingAC3Text() {
    return std::string("The AC-3 templates are not offered: ") + AC3DefaultLibraryFileName +
           " was not found beside the program or in ../lib/quillset (install with \"cmake --install\" or the "
           "Debian package, which put it there).";
}

std::string ShortTemplateName(const std::string& fileName) {
    // An unparsed name keeps its words joined by '-': "My Own.mcf" becomes "my-own".
    const TNameParts p = ParseTemplateName(fileName);
    if (!p.Parsed) {
        std::string name;
        for (const std::string& word : Words(fileName))
            name += (name.empty() ? "" : "-") + word;
        return name;
    }
    static const char* const discs[] = {"dvd", "svcd", "vcd"};
    std::string name = std::string(discs[p.Disc]) + (p.TV == 0 ? "-ntsc" : "-pal");
    if (p.Film)
        name += "-film";
    if (!p.Aspect.empty())
        name += "-" + p.Aspect;
    if (p.VBR)
        name += "-vbr";
    // Only DVD names carry the audio word; SVCD and VCD names leave it out.
    if (!p.Audio.empty() && p.Disc == 0)
        name += "-" + p.Audio;
    return name;
}

TTemplateCatalog::TTemplateCatalog() {
    AC3 = LoadOfferedTemplates(Templates);
    // Indices are sorted rather than items, so each entry's Index still points into Templates in
    // load order.
    std::vector<int> order(static_cast<size_t>(Templates.Count()));
    for (int i = 0; i < Templates.Count(); ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const std::string& x = Templates[a].FileName;
        const std::string& y = Templates[b].FileName;
        // Each comparison parses both file names again.
        return SortKey(ParseTemplateName(x), x) < SortKey(ParseTemplateName(y), y);
    });
    for (const int index : order) {
        TTemplateEntry entry;
        // Numbers run from 1 in sorted order, the order the list shows.
        entry.Number = static_cast<int>(Numbered.size()) + 1;
        entry.Index = index;
        entry.ShortName = ShortTemplateName(Templates[index].FileName);
        entry.Group = GroupOf(Templates[index]);
        Numbered.push_back(entry);
    }
}

const TTemplateEntry* TTemplateCatalog::FindExactly(const std::string& name) const {
    // Both names of an entry are normalized too, so "DVD-NTSC-4_3-MPA" or a file name with or
    // without ".mcf" matches. The first entry in list order wins.
    const std::string wanted = Normalized(name);
    for (const TTemplateEntry& entry : Numbered)
        if (Normalized(entry.ShortName) == wanted || Normalized(Item(entry).FileName) == wanted)
            return &entry;
    return nullptr;
}

std::vector<const TTemplateEntry*> TTemplateCatalog::FindByWords(const std::string& name) const {
    std::vector<std::string> wanted = Words(name);
    // std::includes needs both ranges sorted, and a word given twice must occur twice in the
    // entry.
    std::sort(wanted.begin(), wanted.end());
    std::vector<const TTemplateEntry*> fits, exact;
    for (const TTemplateEntry& entry : Numbered) {
        std::vector<std::string> own = Words(entry.ShortName);
        std::sort(own.begin(), own.end());
        std::vector<std::string> words = own;
        // Lets "dvd pal cbr" fit the CBR templates, whose short names have no such word.
        if (std::find(words.begin(), words.end(), "vbr") == words.end())
            words.push_back("cbr"); // the word the short name leaves out
        std::sort(words.begin(), words.end());
        if (!std::includes(words.begin(), words.end(), wanted.begin(), wanted.end()))
            continue;
        fits.push_back(&entry);
        // "dvd ntsc 4:3 mpa" fits both the CBR and the VBR entry, but it is exact only for the CBR
        // one.
        if (own == wanted || words == wanted)
            exact.push_back(&entry);
    }
    // A single exact entry wins over partial fits. Several exact ones are returned with every fit
    // and so reported as ambiguous.
    return exact.size() == 1 ? exact : fits;
}

std::vector<const TTemplateEntry*> TTemplateCatalog::FindByBeginning(const std::string& name) const {
    const std::string wanted = Normalized(name);
    std::vector<const TTemplateEntry*> fits;
    for (const TTemplateEntry& entry : Numbered)
        if (Normalized(entry.ShortName).starts_with(wanted) || Normalized(Item(entry).FileName).starts_with(wanted))
            fits.push_back(&entry);
    return fits;
}

const TTemplateEntry& TTemplateCatalog::Find(const std::string& name) const {
    // A name of digits only is always read as a number, never as a short or file name.
    const bool number = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (number) {
        // More than four digits are read as 0, which keeps stol from overflowing and fails the
        // range check.
        const long value = name.size() <= 4 ? std::stol(name) : 0;
        if (value < 1 || value > static_cast<long>(Numbered.size()))
            throw ETemplateNotFound(FormatText("There is no template number %s: \"quillset templates\" lists 1 to %zu.",
                                               name.c_str(), Numbered.size()));
        // Number n is entry n - 1.
        return Numbered[static_cast<size_t>(value - 1)];
    }
    if (const TTemplateEntry* entry = FindExactly(name))
        return *entry;
    std::vector<const TTemplateEntry*> fits = FindByWords(name);
    // Beginnings are tried only when no entry holds all the words.
    if (fits.empty())
        fits = FindByBeginning(name);
    if (fits.size() == 1)
        return *fits.front();
    if (fits.size() > 1)
        throw ETemplateNotFound(FormatText("Template \"%s\" fits %zu templates: %s. Give more of its name, or its "
                                           "number from \"quillset templates\".",
                                           name.c_str(), fits.size(), ListOfNames(fits).c_str()));
    std::vector<std::string> shortNames, fileNames;
    for (const TTemplateEntry& entry : Numbered) {
        shortNames.push_back(entry.ShortName);
        // The file names lose their last four characters, the ".mcf" ending.
        fileNames.push_back(Item(entry).FileName.substr(0, Item(entry).FileName.size() - 4));
    }
    // Short names are compared with the normalized input. File names are compared with the input
    // as typed, and only when no short name is near.
    std::vector<std::string> near = NearestNames(Normalized(name), shortNames);
    if (near.empty())
        near = NearestNames(name, fileNames);
    std::string message = "Unknown template \"" + name + "\"." + DidYouMean(near) +
                          " \"quillset templates\" lists the templates with their numbers and short names.";
    // The AC-3 note is added only when AC-3 templates are missing and the name contains "ac3" in
    // any case.
    if (!AC3 && Lowered(name).find("ac3") != std::string::npos)
        message.append(1, ' ').append(MissingAC3Text());
    throw ETemplateNotFound(message);
}

bool IsConfigurationFile(const std::string& name) {
    // F_OK checks only that the path exists, not that it can be read.
    return EndsWithMcf(name) && access(name.c_str(), F_OK) == 0;
}

} // namespace quillset

#include "app/ini_file.h"

#include <algorithm>
#include <cctype>
#include <ini.h>

#include "config/persist/persistent.h"

namespace quillset {

namespace {

// Lines this long are settings nobody writes by hand; the limit only guards memory.
constexpr int kMaxLineLength = 1 << 16;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsQuoted(std::string_view value) { return value.size() >= 2 && value.front() == '"' && value.back() == '"'; }

// The value as a line holds it: quoted when blanks at its ends would be trimmed away, or when it
// looks quoted itself.
std::string ValueText(const std::string& value) {
    if (Trim(value).size() != value.size() || IsQuoted(value))
        return "\"" + value + "\"";
    return value;
}

std::string KeyLine(const TIniEntry& entry) {
    return entry.Value.empty() ? entry.Key + " =" : entry.Key + " = " + ValueText(entry.Value);
}

int OnIniValue(void* user, const char* section, const char* key, const char* value) {
    std::string_view text(value);
    if (IsQuoted(text))
        text = text.substr(1, text.size() - 2);
    static_cast<TIniValues*>(user)->Set(section, key, std::string(text));
    return 1;
}

// One line of an old text: what it is and, for keys, where it belongs.
struct TIniLine {
    enum TKind { Other, Header, Entry } Kind = Other;
    std::string Text; // as it was, without the line end
    std::string Section;
    std::string Key;
};

std::vector<TIniLine> ScanLines(const std::string& text) {
    std::vector<TIniLine> lines;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        TIniLine line;
        line.Text = text.substr(start, end - start);
        start = end + 1;
        const std::string_view body = Trim(line.Text);
        if (!body.empty() && body.front() == '[') {
            const size_t close = body.find(']');
            if (close != std::string_view::npos) {
                section = std::string(body.substr(1, close - 1));
                line.Kind = TIniLine::Header;
            }
        } else if (!body.empty() && body.front() != ';' && body.front() != '#') {
            const size_t separator = body.find_first_of("=:");
            if (separator != std::string_view::npos) {
                line.Kind = TIniLine::Entry;
                line.Key = std::string(Trim(body.substr(0, separator)));
            }
        }
        line.Section = section;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The lines of one section as the old text has them: from its header (none for the section "")
// to the next header.
struct TIniBlock {
    std::string Section;
    std::vector<const TIniLine*> Lines;
};

} // namespace

const std::string* TIniValues::Find(const std::string& section, const std::string& key) const {
    for (const auto& entry : List)
        if (SameIdentifier(entry.Section, section) && SameIdentifier(entry.Key, key))
            return &entry.Value;
    return nullptr;
}

void TIniValues::Set(const std::string& section, const std::string& key, const std::string& value) {
    for (auto& entry : List)
        if (SameIdentifier(entry.Section, section) && SameIdentifier(entry.Key, key)) {
            entry.Value = value;
            return;
        }
    List.push_back({section, key, value});
}

int ParseIniText(const std::string& text, TIniValues& values) {
    // Debian's inih takes its options at run time: lines of any sensible length, ";" inside
    // values (paths hold them), and no continuation lines (an indented key is just a key).
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = kMaxLineLength;
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;
    const std::string withoutNul(text.c_str()); // inih reads a C string
    const int result = ini_parse_string(withoutNul.c_str(), OnIniValue, &values);
    return result > 0 ? result : 0;
}

bool CanStoreIniValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string MergeIniText(const std::string& oldText, const TIniValues& values, const TIniOwnedKey& isOwned) {
    const std::vector<TIniLine> lines = ScanLines(oldText);
    std::vector<TIniBlock> blocks(1);
    for (const auto& line : lines) {
        if (line.Kind == TIniLine::Header)
            blocks.push_back({line.Section, {}});
        blocks.back().Lines.push_back(&line);
    }
    std::vector<bool> written(values.Entries().size(), false);
    const auto indexOf = [&](const std::string& section, const std::string& key) -> int {
        const auto& entries = values.Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (SameIdentifier(entries[i].Section, section) && SameIdentifier(entries[i].Key, key))
                return static_cast<int>(i);
        return -1;
    };
    const auto lastBlockOf = [&](const std::string& section) {
        int last = -1;
        for (size_t b = 0; b < blocks.size(); ++b)
            if (SameIdentifier(blocks[b].Section, section))
                last = static_cast<int>(b);
        return last;
    };
    // The values of a section not written yet, as lines.
    const auto remainingLines = [&](const std::string& section) {
        std::string out;
        const auto& entries = values.Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (!written[i] && SameIdentifier(entries[i].Section, section)) {
                out += KeyLine(entries[i]) + "\n";
                written[i] = true;
            }
        return out;
    };

    std::string out;
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<std::string> kept;
        for (const TIniLine* line : blocks[b].Lines) {
            if (line->Kind != TIniLine::Entry) {
                kept.push_back(line->Text);
                continue;
            }
            const int index = indexOf(line->Section, line->Key);
            if (index >= 0 && !written[static_cast<size_t>(index)]) {
                kept.push_back(KeyLine(values.Entries()[static_cast<size_t>(index)]));
                written[static_cast<size_t>(index)] = true;
            } else if (index < 0 && !isOwned(line->Section, line->Key)) {
                kept.push_back(line->Text);
            }
        }
        // New keys go after the section's last line that is not blank.
        size_t insertAt = kept.size();
        while (insertAt > 0 && Trim(kept[insertAt - 1]).empty())
            --insertAt;
        std::string added;
        if (lastBlockOf(blocks[b].Section) == static_cast<int>(b))
            added = remainingLines(blocks[b].Section);
        if (b == 0 && !added.empty() && insertAt == kept.size() && blocks.size() > 1)
            added += "\n"; // keys before the first header stay apart from it
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i == insertAt)
                out += added;
            out += kept[i] + "\n";
        }
        if (insertAt == kept.size())
            out += added;
    }
    for (const auto& entry : values.Entries()) {
        const std::string section = remainingLines(entry.Section);
        if (section.empty())
            continue;
        if (!out.empty() && out.substr(out.size() - std::min<size_t>(out.size(), 2)) != "\n\n")
            out += "\n";
        out += "[" + entry.Section + "]\n" + section;
    }
    return out;
}

} // namespace quillset

// INI files as the application settings keep them: "[Section]" headers, "Key = Value" lines
// (keys before the first header belong to the section ""), comments on lines of their own
// starting with ";" or "#". Sections and keys are compared ignoring ASCII case. Values are
// trimmed; a value written in double quotes loses them, so that blanks at its ends can be kept.
//
// Reading is inih's; writing merges new values into the file's old text, so that comments and
// keys of other versions survive a save.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillset {

struct TIniEntry {
    std::string Section;
    std::string Key;
    std::string Value;
};

// The entries of one file, in file order; a key given twice keeps the last value.
class TIniValues {
public:
    // nullptr when absent.
    const std::string* Find(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    const std::vector<TIniEntry>& Entries() const { return List; }

private:
    std::vector<TIniEntry> List;
};

// Parses INI text into values. Returns 0, or the number of the first line that is neither a
// section, a key line, a comment nor blank (the rest is still read).
int ParseIniText(const std::string& text, TIniValues& values);

// False for values that no INI line can hold (line breaks, NUL).
bool CanStoreIniValue(const std::string& value);

// True for the keys a writer owns: their lines that are not in the new values are dropped.
using TIniOwnedKey = std::function<bool(const std::string& section, const std::string& key)>;

// The old text with values written in: a key present in the old text is replaced where it
// stands (later repeats of it are dropped), a new key goes to the end of its section, a new
// section to the end of the text (the section "" before the first header). Lines of owned keys
// that values do not hold are dropped; every other line is kept as it was. Values must pass
// CanStoreIniValue.
std::string MergeIniText(const std::string& oldText, const TIniValues& values, const TIniOwnedKey& isOwned);

} // namespace quillset

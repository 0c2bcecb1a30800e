/*
 * Splits a member path into a prefix, a run of up to eight digits just before the last extension,
 * and a suffix. It rebuilds member names from numbers with zero padding and gives a printf-style
 * pattern for messages. It also lists the numbers found in the folder. The listing keeps only
 * names that MemberName would produce, so listing and reading agree on which files are members.
 */
#include "source/seq/sequence_name.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace quillset {

namespace {

constexpr int kMaxDigits = 8;

// A literal percent sign survives later printf-style formatting: "50%.bmp" becomes "50%%.bmp".
std::string DoublePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

} // namespace

TSequenceName ParseSequenceName(const std::string& memberName) {
    TSequenceName name;
    const size_t slash = memberName.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = memberName.find_last_of('.');
    // A dot inside the folder part is not an extension. With no extension, the digits are sought
    // at the end of the name.
    if (dot == std::string::npos || dot < nameStart)
        dot = memberName.size();
    size_t begin = dot;
    // For "dir/shot0012.bmp" the walk stops before 's', giving Prefix "dir/shot", Suffix ".bmp",
    // Digits 4 and First 12. "a123456789.bmp" takes only the last eight digits, so Prefix is "a1".
    while (begin > nameStart && dot - begin < kMaxDigits && memberName[begin - 1] >= '0' &&
           memberName[begin - 1] <= '9')
        --begin;
    name.Prefix = memberName.substr(0, begin);
    name.Suffix = memberName.substr(dot);
    name.Digits = static_cast<int>(dot - begin);
    if (name.Digits == 0)
        name.Prefix = memberName.substr(0, dot);
    else
        name.First = std::stoll(memberName.substr(begin, dot - begin));
    return name;
}

std::string TSequenceName::MemberName(int64_t number) const {
    if (Digits == 0)
        return Prefix + Suffix;
    std::string digits = std::to_string(number);
    // Numbers longer than Digits are not cut: with Digits 4, 12345 gives "12345".
    if (static_cast<int>(digits.size()) < Digits)
        digits.insert(0, static_cast<size_t>(Digits) - digits.size(), '0');
    return Prefix + digits + Suffix;
}

std::string TSequenceName::Pattern() const {
    if (Digits == 0)
        return DoublePercent(Prefix + Suffix);
    // "dir/shot0012.bmp" gives "dir/shot%.4d.bmp".
    return DoublePercent(Prefix) + "%." + std::to_string(Digits) + "d" + DoublePercent(Suffix);
}

std::vector<int64_t> ListSequenceMembers(const TSequenceName& name) {
    std::vector<int64_t> numbers;
    if (name.Digits == 0)
        return numbers;
    const size_t slash = name.Prefix.find_last_of('/');
    // The folder keeps its trailing slash. A bare name is looked up in the current directory.
    const std::string folder = slash == std::string::npos ? "." : name.Prefix.substr(0, slash + 1);
    const std::string head = slash == std::string::npos ? name.Prefix : name.Prefix.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir)
        return numbers;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string file = entry->d_name;
        // The name must be strictly longer than head plus suffix, so at least one digit lies
        // between them.
        if (file.size() <= head.size() + name.Suffix.size() || file.compare(0, head.size(), head) != 0 ||
            file.compare(file.size() - name.Suffix.size(), name.Suffix.size(), name.Suffix) != 0)
            continue;
        const std::string digits = file.substr(head.size(), file.size() - head.size() - name.Suffix.size());
        // More than 18 digits are skipped, which keeps std::stoll within int64_t.
        if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int64_t number = std::stoll(digits);
        // Round-trip check with Digits 4: "shot012.bmp" rebuilds as "shot0012.bmp" and is skipped,
        // while "shot12345.bmp" is kept.
        if (name.MemberName(number) == name.Prefix + digits + name.Suffix)
            numbers.push_back(number);
    }
    // Sorted because FindMembers runs lower_bound over the result.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace quillset

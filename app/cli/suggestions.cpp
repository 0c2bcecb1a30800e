/*
 * Ranks candidate names by a case-insensitive edit distance to a mistyped word and turns the
 * nearest ones into a "Did you mean" sentence. NearestNames runs NameDistance against each
 * candidate. It keeps those within reach, or those that contain the word, and returns only the
 * ones tied at the smallest distance. DidYouMean quotes them and joins them through
 * JoinedAlternatives.
 */
#include "app/cli/suggestions.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace quillset {

namespace {

// Casting through unsigned char keeps std::tolower defined for bytes above 127, which are negative
// as a signed char.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    // An empty part counts as not contained, although std::search would report a match at the
    // start.
    return !part.empty() && std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
                                return Lower(a) == Lower(b);
                            }) != text.end();
}

} // namespace

size_t NameDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment distance over three rows.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row 0: building the first j letters of b from nothing costs j insertions.
    std::iota(previous.begin(), previous.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            // The three choices are deletion, insertion and replacement (free when the letters
            // match).
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // before holds row i-2, so a swap of two neighbours costs one. For "ab" against "ba",
            // row 2 column 2 becomes before[0] + 1 = 1 instead of 2.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // After both swaps, previous is the row just filled and before the one above it. current's
        // stale values are overwritten from index 0 on the next pass.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // For an empty a, the loop never runs and the iota row gives b.size().
    return previous[b.size()];
}

std::vector<std::string> NearestNames(std::string_view word, const std::vector<std::string>& candidates,
                                      size_t limit) {
    // A word of 9 letters may be 3 edits away; one of up to 8 letters may be 2.
    const size_t reach = std::max<size_t>(2, word.size() / 3);
    std::vector<std::pair<size_t, size_t>> near; // distance, candidate index
    for (size_t i = 0; i < candidates.size(); ++i) {
        size_t distance = NameDistance(word, candidates[i]);
        // A mistake in the beginning of a long name counts as much as in all of it.
        if (word.size() >= 8 && candidates[i].size() > word.size())
            distance = std::min(distance, NameDistance(word, std::string_view(candidates[i]).substr(0, word.size())));
        // A candidate that only contains the word gets reach + 1, so it sorts after every
        // candidate within reach.
        if (distance <= reach)
            near.emplace_back(distance, i);
        else if (word.size() >= 3 && ContainsIgnoringCase(candidates[i], word))
            near.emplace_back(reach + 1, i);
    }
    // The stable sort keeps candidates of equal distance in their given order.
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> names;
    for (const auto& [distance, index] : near) {
        // Only the nearest: "Widht" suggests "Width", not "Height" as well.
        if (names.size() == limit || distance > near.front().first)
            break;
        // A name listed twice among the candidates is suggested once.
        if (std::find(names.begin(), names.end(), candidates[index]) == names.end())
            names.push_back(candidates[index]);
    }
    return names;
}

std::string JoinedAlternatives(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // The last value gets " or " and the others ", ": three values give "a, b or c".
        if (i > 0)
            text += i + 1 == values.size() ? " or " : ", ";
        text += values[i];
    }
    return text;
}

std::string DidYouMean(const std::vector<std::string>& names) {
    if (names.empty())
        return std::string();
    std::vector<std::string> quoted;
    for (const std::string& name : names)
        quoted.push_back("\"" + name + "\"");
    // The leading space lets the text follow a sentence directly.
    return " Did you mean " + JoinedAlternatives(quoted) + "?";
}

} // namespace quillset

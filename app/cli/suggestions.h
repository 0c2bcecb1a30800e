// "Did you mean ...?": the names nearest to a mistyped one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillset {

// The edit distance of two names ignoring ASCII case: insertions, deletions, replacements and
// swaps of two neighbouring letters count one each.
size_t NameDistance(std::string_view a, std::string_view b);

// Up to `limit` of the candidates nearest to `word` (ties in the candidates' order): those within
// a third of the word's length (at least 2 edits; for a long word, of the candidate's beginning),
// else those that contain the word whole.
std::vector<std::string> NearestNames(std::string_view word, const std::vector<std::string>& candidates,
                                      size_t limit = 3);

// "a", "a or b", "a, b or c".
std::string JoinedAlternatives(const std::vector<std::string>& values);

// " Did you mean "a"?", " Did you mean "a" or "b"?", " Did you mean "a", "b" or "c"?", or empty.
std::string DidYouMean(const std::vector<std::string>& names);

} // namespace quillset

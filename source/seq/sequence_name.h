// Numbered picture files named by one member: "shot0012.bmp" stands for shot0012.bmp,
// shot0013.bmp, ... The number is the run of up to eight decimal digits that ends right before
// the extension; its length is the least number of digits of every member ("%.4d"). A name
// without such digits is a sequence of that one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillset {

struct TSequenceName {
    std::string Prefix; // the path up to the number
    std::string Suffix; // from the extension on
    int Digits = 0;     // 0: a single file
    int64_t First = 0;

    // The name of the member with this number.
    std::string MemberName(int64_t number) const;
    // The printf form of the names: "%" doubled, the number as "%.<Digits>d".
    std::string Pattern() const;
};

TSequenceName ParseSequenceName(const std::string& memberName);

// The numbers of the members present in the folder, in ascending order (one directory listing).
std::vector<int64_t> ListSequenceMembers(const TSequenceName& name);

} // namespace quillset

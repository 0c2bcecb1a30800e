// 16-byte GUIDs as they are stored in files: the first three groups little-endian, the last
// eight bytes in order (the memory layout of the Windows GUID record).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillset {

struct TGUID {
    std::array<uint8_t, 16> Bytes{};

    bool IsNull() const {
        for (uint8_t b : Bytes)
            if (b != 0)
                return false;
        return true;
    }
    friend bool operator==(const TGUID&, const TGUID&) = default;

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
    std::string ToString() const;
};

namespace guid_detail {

constexpr uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    throw "not a hexadecimal digit"; // only reached in constant evaluation of a bad literal
}

constexpr uint8_t HexByte(std::string_view text, size_t at) {
    return static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
}

} // namespace guid_detail

// A GUID from its registry form "{E73FC3D0-435C-4BCB-B2DA-E68FA8036730}"; meant for constants.
consteval TGUID MakeGUID(std::string_view text) {
    if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-' || text[37] != '}')
        throw "not a GUID in registry form";
    // Text offsets of the sixteen bytes in stored order.
    constexpr size_t kAt[16] = {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};
    TGUID guid;
    for (size_t i = 0; i < 16; ++i)
        guid.Bytes[i] = guid_detail::HexByte(text, kAt[i]);
    return guid;
}

} // namespace quillset

// SHA-256 (FIPS 180-4) of byte strings and files: the checksums a segment plan keeps of its
// project and of every encoded segment, so that the join notices a damaged or foreign file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillset {

class TSha256 {
public:
    TSha256();
    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> State;
    std::array<uint8_t, 64> Pending{};
    size_t PendingSize = 0;
    uint64_t TotalBytes = 0;
};

std::string Sha256Hex(std::string_view bytes);
// The digest of a whole file; raises EFOpenError when it cannot be read.
std::string Sha256OfFile(const std::string& fileName);

} // namespace quillset

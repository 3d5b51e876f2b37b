// SHA-256 (FIPS 180-4), for the manifests of backup sets: a set's files are
// named there with their sizes and digests, and a restore compares them
// before it replaces anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class TSha256 {
public:
    TSha256();
    void Add(const void* data, size_t length);
    // The digest as 64 lower-case hexadecimal digits; ends the use.
    std::string HexDigest();

private:
    void Block(const uint8_t* block);
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t length_ = 0;  // bytes added
};

}  // namespace platform

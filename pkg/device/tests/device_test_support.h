#pragma once

// Helpers of the card-side package tests: packages built by the host classes,
// edited on the way, and answers read back as envelopes.

#include <functional>

#include "tirm/pkg/device/request.h"
#include "tirm/pkg/host/request.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {

// The package a host request encodes, as bytes.
inline bytes encode(host::request& r, std::uint64_t seq_num = 1) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(0, seq_num), len);
    EXPECT_NE(pkg, nullptr);
    return pkg != nullptr ? bytes(pkg, pkg + len) : bytes{};
}

// The package with its request envelope changed by edit.
inline bytes edited(const bytes& pkg, const std::function<void(tirm::request::Payload&)>& edit) {
    tirm::request::Payload envelope;
    EXPECT_TRUE(envelope.ParseFromArray(pkg.data() + k_head_size,
                                        static_cast<int>(pkg.size() - k_head_size)));
    edit(envelope);
    bytes out(pkg.begin(), pkg.begin() + k_head_size);
    const std::string body = envelope.SerializeAsString();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The answer envelope a card-side request encodes.
inline tirm::response::Payload answer_of(device::request& r, std::uint64_t seq_num = 1) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(0, seq_num), len);
    EXPECT_NE(pkg, nullptr);
    tirm::response::Payload envelope;
    if (pkg != nullptr) {
        EXPECT_TRUE(
            envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    }
    return envelope;
}

// The bytes of a card-side answer.
inline bytes encode(device::request& r, std::uint64_t seq_num = 1) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(0, seq_num), len);
    EXPECT_NE(pkg, nullptr);
    return pkg != nullptr ? bytes(pkg, pkg + len) : bytes{};
}

inline std::uint32_t size_of(const bytes& pkg) {
    return static_cast<std::uint32_t>(pkg.size());
}

}  // namespace tirm::pkg::test

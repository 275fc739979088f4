/*
 * Builds the byte strings of packages for tests: a fixed-size head followed by a serialised
 * protobuf envelope. runtime_answer makes an envelope that a test can fill further before package
 * puts the head in front of it.
 */
#include "tirm/test/packages.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "tirm/runtime/response.pb.h"

namespace tirm::pkg::test {

bytes hex(const std::string& text) {
    std::istringstream in(text);
    bytes out;
    std::string byte;
    // Splits at white space, so "0a ff" gives the bytes 10 and 255; a word that does not start as
    // a hex number makes std::stoul throw.
    while (in >> byte) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

bytes to_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

tirm::response::Payload runtime_answer(int module) {
    tirm::response::Payload envelope;
    envelope.mutable_head()->set_module(tirm::RUNTIME);
    // Calling the mutable accessor is enough to make the empty tail present in the message; the
    // runtime body below is made present the same way.
    envelope.mutable_tail();
    auto* runtime = envelope.mutable_body()->mutable_runtime_payload();
    runtime->mutable_head()->set_module(static_cast<tirm::runtime::MODULE>(module));
    runtime->mutable_body();
    return envelope;
}

bytes package(const tirm::response::Payload& envelope, std::uint64_t seq_num) {
    const head hd = make_head(0, seq_num);
    const std::string body = envelope.SerializeAsString();
    bytes out(k_head_size + body.size());
    std::memcpy(out.data(), &hd, k_head_size);
    std::memcpy(out.data() + k_head_size, body.data(), body.size());
    return out;
}

head make_head(std::uint32_t type, std::uint64_t seq_num) {
    // Value initialisation zeroes the fields that are not set here, so no stray stack bytes reach
    // a package.
    head hd{};
    hd.type = type;
    hd.seq_num = seq_num;
    hd.device = 1;
    hd.context = 2;
    hd.stream = 3;
    return hd;
}

std::uint64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tirm::pkg::test

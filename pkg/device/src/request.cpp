/*
 * Owns the answer message through an envelope writer and turns it into bytes, either as one block
 * or as runs. Derived classes call select to get the part they fill, and encoding comes last, with
 * the head given at that time.
 */
#include "tirm/pkg/device/request.h"

#include "tirm/pkg/envelope.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::device {

// Keeps the writer and its protobuf type out of the class's header.
struct request::impl {
    envelope_level::writer<tirm::response::Payload> writer;
};

request::request() : m_impl(new impl) {}

request::~request() {
    delete m_impl;
}

// Lends the writer m_inline as room for the bytes. The result may point into it, so do not use it
// after this request is gone.
const std::uint8_t* request::encode(const head& hd, std::uint32_t& len) {
    return m_impl->writer.encode(hd, len, m_inline, sizeof(m_inline));
}

byte_runs request::encode_runs(const head& hd) {
    // One block makes one run; the second run stays empty.
    std::uint32_t len = 0;
    const std::uint8_t* front = encode(hd, len);
    return {front, len, nullptr, 0};
}

byte_runs request::encode_runs_with_trailing(const head& hd,
                                             const envelope_level::trailing_bytes& trailing) {
    return m_impl->writer.encode_runs(hd, m_inline, sizeof(m_inline), trailing);
}

const std::uint8_t* request::encode_with_trailing(const head& hd, std::uint32_t& len,
                                                  const envelope_level::trailing_bytes& trailing) {
    return m_impl->writer.encode(hd, len, m_inline, sizeof(m_inline), trailing);
}

google::protobuf::MessageLite* request::select(std::uint8_t module) {
    return m_impl->writer.select(module);
}

std::uint64_t request::get_seq_num() const {
    return m_impl->writer.payload().head().seq_num();
}

std::uint64_t request::get_timestamp() const {
    return m_impl->writer.payload().head().timestamp();
}

version request::get_version() const {
    return envelope_level::version_of(m_impl->writer.payload().head());
}

environment request::get_env() const {
    return envelope_level::env_of(m_impl->writer.payload().head());
}

void request::set_env(const environment& env) {
    m_impl->writer.set_env(env);
}

void request::set_timestamp(std::uint64_t seconds) {
    m_impl->writer.set_timestamp(seconds);
}

}  // namespace tirm::pkg::device

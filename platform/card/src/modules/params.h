#pragma once

// The parameters of a native module call as every card module reads and
// answers them. A call's parameters are read exactly as the host writes them:
// each value and structure at its own size, a byte run (pkg::array) whole and
// without a copy (it points into the decoded call), and nothing after the last
// one the handler asks for. An answer is packed the same way: the return code
// first (or the value itself, for the functions that return one), then the
// outputs in the order the host reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/head.h"
#include "tirm/pkg/packer.h"

namespace tirm::sim::card_detail {

// Return codes of the calls the card refuses, as the card's C library reports them.
inline constexpr std::int32_t k_call_invalid = -22;        // the call or its parameters do not read
inline constexpr std::int32_t k_call_not_supported = -95;  // the module has no handler for it
// The modules' refusals of calls that read: what an object's state or the
// card's memory does not allow.
inline constexpr std::int32_t k_call_ok = 0;
inline constexpr std::int32_t k_call_not_permitted = -1;  // not in the object's present state
inline constexpr std::int32_t k_call_no_entry = -2;       // no such link, pool, block or mapping
inline constexpr std::int32_t k_call_bad_channel = -9;    // a channel that is not open
inline constexpr std::int32_t k_call_no_data = -11;       // nothing came within the time-out
inline constexpr std::int32_t k_call_no_memory = -12;     // the card memory has no room for it
inline constexpr std::int32_t k_call_bad_address = -14;   // not inside one live block or mapping
inline constexpr std::int32_t k_call_busy = -16;          // in use by something else
inline constexpr std::int32_t k_call_exists = -17;        // there already
inline constexpr std::int32_t k_call_no_space = -28;      // a table of the module is full

// The command and parameters of one decoded call (a card-side module response class).
template <typename Call>
class call_params {
  public:
    explicit call_params(const Call& call) : call_(call) {}

    std::int32_t api() const { return call_.get_api(); }
    // The host process and thread that made the call.
    pkg::environment caller() const { return call_.get_env(); }

    // True when the call carries exactly these parameters: one per output, in
    // order, each of its output's size (an array takes its parameter whole),
    // and none after them. Outputs read before a failure keep what they read.
    template <typename... Outputs>
    bool read(Outputs*... outputs) const {
        std::uint32_t index = 0;
        pkg::array beyond;
        return pkg::output_reader<Call>(call_, index).read(outputs...) &&
               !call_.get_array(static_cast<std::int32_t>(index), beyond);
    }

  private:
    const Call& call_;
};

// The answer to one call (a card-side module request class), with the call's command.
template <typename Answer>
class call_answer {
  public:
    call_answer(Answer& answer, std::int32_t api) : answer_(answer), api_(api) {}

    // The return code (or the value) first, then the outputs. A later pack
    // replaces an earlier one; false when a value cannot be a parameter (a
    // null structure, a run without its bytes).
    template <typename... Values>
    bool pack(const Values&... values) {
        packed_ = answer_.pack(api_, values...);
        return packed_;
    }
    bool packed() const { return packed_; }

  private:
    Answer& answer_;
    const std::int32_t api_;
    bool packed_ = false;
};

// A string's or a byte vector's bytes as one byte-run parameter.
inline pkg::array bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint32_t>(s.size())};
}
inline pkg::array bytes_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), static_cast<std::uint32_t>(bytes.size())};
}

}  // namespace tirm::sim::card_detail

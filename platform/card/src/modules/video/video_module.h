#pragma once

// The frame of the card's video modules: a module frame that owns the module's
// state (the encoder or the decoder) and serves a call of the common shape
// straight from one state operation. Such an operation takes the call's
// parameters in order (values, structures by reference, byte runs as
// pkg::array) and then pointers to its outputs, and returns a card status; the
// handler `served<&State::operation>` reads the parameters, runs it when they
// read, and answers the status and the outputs (zero when nothing ran) in
// order: a structure whole, a byte vector as one run, a value at its width.
// A structure that goes both ways is served by `served_in_out`.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/module.h"
#include "modules/modules.h"

namespace tirm::sim::card_detail {

namespace video_detail {

// A parameter of a state operation: a non-const pointer is an output, anything
// else an input read from the call.
template <typename T>
struct arg {
    using value = std::decay_t<T>;
    static constexpr bool output = false;
};
template <typename T>
struct arg<T*> {
    using value = T;
    static constexpr bool output = !std::is_const_v<T>;
};

template <typename Op>
struct op_traits;
template <typename State, typename... Args>
struct op_traits<std::int32_t (State::*)(Args...)> {
    using args = std::tuple<arg<Args>...>;
    using values = std::tuple<typename arg<Args>::value...>;
};
template <typename State, typename... Args>
struct op_traits<std::int32_t (State::*)(Args...) const>
    : op_traits<std::int32_t (State::*)(Args...)> {};

// An output as the answer carries it.
template <typename T>
auto answered(const T& value) {
    if constexpr (std::is_class_v<T>) {
        return &value;
    } else {
        return value;
    }
}
inline pkg::array answered(const std::vector<std::uint8_t>& bytes) {
    return bytes_of(bytes);
}

// Whether parameter I of an operation is an output.
template <typename Traits, std::size_t I>
inline constexpr bool output_at = std::tuple_element_t<I, typename Traits::args>::output;

// The addresses of the inputs (or the answered outputs) of a parameter list.
template <bool Outputs, typename Traits, typename Values, std::size_t... I>
auto select(Values& values, std::index_sequence<I...>) {
    return std::tuple_cat([&]() {
        if constexpr (output_at<Traits, I> == Outputs) {
            if constexpr (Outputs) {
                return std::make_tuple(answered(std::get<I>(values)));
            } else {
                return std::make_tuple(&std::get<I>(values));
            }
        } else {
            return std::tuple<>();
        }
    }()...);
}

}  // namespace video_detail

template <typename Derived, std::uint8_t Module, typename State,
          typename Call = pkg::device::module_response<Module>,
          typename Answer = pkg::device::module_request<Module>>
class video_frame : public module_frame<Derived, Module, Call, Answer> {
    using frame = module_frame<Derived, Module, Call, Answer>;

  public:
    using typename frame::answer;
    using typename frame::params;
    using typename frame::table;

  protected:
    // The state is made of the card memory and the resources it takes besides.
    template <typename... StateResources>
    video_frame(const module_resources& resources, table handlers, StateResources&... more)
        : frame(resources.card, std::move(handlers)), state_(resources.memory, more...) {}

    // A call of the common shape, served by one state operation.
    template <auto Op>
    void served(const params& in, answer& out) {
        served_with<Op>(
            in, out,
            std::make_index_sequence<
                std::tuple_size_v<typename video_detail::op_traits<decltype(Op)>::values>>{});
    }

    // A call whose one parameter is a structure that the operation reads and
    // rewrites, answered whole.
    template <typename T, std::int32_t (State::*Op)(T*)>
    void served_in_out(const params& in, answer& out) {
        T value{};
        const std::int32_t rc = in.read(&value) ? (state_.*Op)(&value) : k_call_invalid;
        this->finish(in, out, rc, &value);
    }

    State state_;

  private:
    template <auto Op, std::size_t... I>
    void served_with(const params& in, answer& out, std::index_sequence<I...> seq) {
        using traits = video_detail::op_traits<decltype(Op)>;
        typename traits::values values{};
        const bool read = std::apply([&](auto*... inputs) { return in.read(inputs...); },
                                     video_detail::select<false, traits>(values, seq));
        const std::int32_t rc =
            read ? (state_.*Op)(pass<video_detail::output_at<traits, I>>(std::get<I>(values))...)
                 : k_call_invalid;
        std::apply([&](const auto&... outputs) { this->finish(in, out, rc, outputs...); },
                   video_detail::select<true, traits>(values, seq));
    }

    template <bool Output, typename T>
    static auto pass(T& value) {
        if constexpr (Output) {
            return &value;
        } else {
            return std::cref(value);
        }
    }
};

}  // namespace tirm::sim::card_detail

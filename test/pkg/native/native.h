#pragma once

// The fixture of the native module suites: the module's host and card-side
// package classes, packages of the native kind. Every test runs the native
// pattern: pack the function's arguments, encode, decode, unpack and compare;
// then pack the status and the function's outputs as the card's answer,
// encode, decode, unpack and compare.

#include "package_test.h"
#include "tirm/pkg/device/native.h"
#include "tirm/pkg/host/native.h"

template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
using NativeTest = PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>;

// The header type word of a native module's packages.
constexpr std::uint32_t native_head_type(tirm::pkg::native::MODULE module) {
    return tirm::pkg::make_type(tirm::pkg::KIND_NATIVE, static_cast<std::uint8_t>(module), 0);
}

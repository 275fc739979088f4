#pragma once

// What the cases of the engine validation program share: the opening of a
// pass under one virtual-NPU kind, and the model's way onto the card and off
// it again. The helpers check with googletest; after one of them the caller
// ends its case when it has a fatal failure, and nothing obtained before is
// released then.

#include <gtest/gtest.h>

#include <cstdint>

#include "embedded_data.h"
#include "tirm/validation/startup.h"
#include "tirm_rt.h"

// The virtual-NPU kinds that the kind passes go through, 0 to 3.
inline constexpr int k_vnpu_kinds = 4;

// Initialises the engine with kind i and reads the kind back.
void open_pass(int i);
// Allocates card memory for the model image and copies the image there.
void copy_model(void*& devMem);
// Loads the model from the image in card memory.
void load_model(void* devMem, std::uint64_t& id);
// Unloads the model, frees the image and finalises the engine.
void release_model(std::uint64_t id, void* devMem);

// Runs one pass per kind: open_pass, then pass(i). Stops at the first fatal
// failure.
template <typename Pass>
void for_each_kind(Pass pass) {
    for (int i = 0; i < k_vnpu_kinds; ++i) {
        open_pass(i);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        pass(i);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// With the model copied to card memory and loaded: query(id), then the
// model's release (and the engine's finalisation).
template <typename Query>
void with_model(Query query) {
    void* devMem = nullptr;
    std::uint64_t id = 0;
    copy_model(devMem);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    load_model(devMem, id);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    query(id);
    release_model(id, devMem);
}

// Runs one pass per kind with the model loaded.
template <typename Query>
void for_each_kind_with_model(Query query) {
    for_each_kind([&](int) { with_model(query); });
}

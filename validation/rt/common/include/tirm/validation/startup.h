#pragma once

// The start-up that the card validation programs share: their `main` takes
// googletest's flags, then the option "--device"/"-d" (the index of the card
// in the runtime's device list, 0 by default), starts the runtime with its
// default configuration, activates the chosen card for the main thread, runs
// every registered case, prints the result banner, resets the card and
// finalises the runtime. It ends with 0 when every case that ran passed and 1
// otherwise, or with 1 (0 for "--help") before any case when the start fails.

#include <gtest/gtest.h>

#include <cstdint>

// The id of the selected card as the device list gives it; written by `main`
// before any case runs, read-only afterwards (also from worker threads).
extern std::int32_t g_device_id;

// The fixture of the cases that run on the selected card: no members, no
// set-up of its own.
class tirmrtDeviceTest : public ::testing::Test {};

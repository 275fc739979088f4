#pragma once

// Marks a symbol as part of a shared library's interface; everything else is
// hidden (the project builds with hidden visibility).
#define TIRM_EXPORT __attribute__((visibility("default")))

#pragma once

// TIRM_TEST_THREAD_SANITIZER is defined in a build under the thread
// sanitizer, whose runtime changes what some tests can see: it holds signals
// back and delivers those that wait together once, defines the allocation
// operators itself, and cannot start threads in a child of a fork of a process
// that has threads.
#if defined(__SANITIZE_THREAD__)
#define TIRM_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TIRM_TEST_THREAD_SANITIZER 1
#endif
#endif

// TIRM_TEST_ADDRESS_SANITIZER is defined in a build under the address
// sanitizer, whose allocator takes no part in a fork: a child forked while
// another thread fills its cache from the allocator can wait on the
// allocator's lock for ever.
#if defined(__SANITIZE_ADDRESS__)
#define TIRM_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIRM_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// Which sanitizer the build runs under, as 0 or 1: OVCORE_ASAN
// (AddressSanitizer) and OVCORE_TSAN (ThreadSanitizer). g++ says so with a
// macro, clang 14 only through __has_feature; a site that asked g++'s macro
// alone would silently be off in a clang build. Platform's own sites read it
// here; above platform, ovcore/base/internal/Sanitizers.h passes it on.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define OVCORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVCORE_ASAN 1
#endif
#endif
#ifndef OVCORE_ASAN
#define OVCORE_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define OVCORE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVCORE_TSAN 1
#endif
#endif
#ifndef OVCORE_TSAN
#define OVCORE_TSAN 0
#endif

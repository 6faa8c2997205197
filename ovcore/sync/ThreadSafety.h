// Clang's thread-safety attributes for the lock types, under short names.
// They change no code: clang checks the locking they describe when
// -Wthread-safety is on; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define OV_TSA(x) __attribute__((x))
#else
#define OV_TSA(x)
#endif

/// A type whose objects are locks ("mutex").
#define OV_CAPABILITY(kind) OV_TSA(capability(kind))
/// An object that holds a lock for its lifetime.
#define OV_SCOPED_CAPABILITY OV_TSA(scoped_lockable)
/// Data read or written only with the lock held.
#define OV_GUARDED_BY(lock) OV_TSA(guarded_by(lock))
#define OV_PT_GUARDED_BY(lock) OV_TSA(pt_guarded_by(lock))
/// The function takes the lock (or, with no argument, this object).
#define OV_ACQUIRE(...) OV_TSA(acquire_capability(__VA_ARGS__))
/// The function gives the lock back.
#define OV_RELEASE(...) OV_TSA(release_capability(__VA_ARGS__))
/// The function takes the lock when it answers `success`.
#define OV_TRY_ACQUIRE(...) OV_TSA(try_acquire_capability(__VA_ARGS__))
/// The caller must hold / must not hold the lock.
#define OV_REQUIRES(...) OV_TSA(requires_capability(__VA_ARGS__))
#define OV_EXCLUDES(...) OV_TSA(locks_excluded(__VA_ARGS__))
/// The function's body is not checked (it locks through calls the analysis
/// cannot follow, such as the platform layer's).
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_TSA(no_thread_safety_analysis)

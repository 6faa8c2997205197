// Lock annotations for clang's thread-safety analysis (-Wthread-safety, on in
// the clang build): which lock guards which data, and which functions take,
// give up or need which lock. They expand to nothing elsewhere (g++), so they
// cost nothing. Below every component (it includes nothing), so the
// operating-system layer's locks can use it as well as the public headers.
//
// The analysis follows a lock taken and given up in one function or by an
// OV_SCOPED_CAPABILITY object; a function that locks conditionally or through
// callbacks it cannot follow says so with OV_NO_THREAD_SAFETY_ANALYSIS and a
// comment giving the reason.
#pragma once

#if defined(__clang__)
#define OV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OV_THREAD_ANNOTATION(x)
#endif

// A lock type (`kind` names it in the messages: "mutex").
#define OV_CAPABILITY(kind) OV_THREAD_ANNOTATION(capability(kind))
// An object that holds a lock for its lifetime (a guard).
#define OV_SCOPED_CAPABILITY OV_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only with the lock held; through the pointer: the data pointed to.
#define OV_GUARDED_BY(lock) OV_THREAD_ANNOTATION(guarded_by(lock))
#define OV_PT_GUARDED_BY(lock) OV_THREAD_ANNOTATION(pt_guarded_by(lock))
// Functions that take or give up the lock (none named: the object itself).
#define OV_ACQUIRE(...) OV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OV_RELEASE(...) OV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it answers `success` (its first argument).
#define OV_TRY_ACQUIRE(...) OV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// Functions called only with the lock held, or only without it.
#define OV_REQUIRES(...) OV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OV_EXCLUDES(...) OV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function answering the lock it names (an accessor of a global lock).
#define OV_RETURN_CAPABILITY(lock) OV_THREAD_ANNOTATION(lock_returned(lock))
// The escape: the function's body is not checked (say why beside it).
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_THREAD_ANNOTATION(no_thread_safety_analysis)

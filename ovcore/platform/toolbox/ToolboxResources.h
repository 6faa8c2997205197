// The toolbox runtime's resources: typed blocks of bytes found by type and
// name or by type and id. Here the host (or a test) fills a process-wide
// store; where nobody added anything, every lookup simply finds nothing.
//
// A lookup answers a handle: the address of a master pointer that points at
// the resource's bytes. The first lookup loads a private copy of the bytes;
// later lookups answer the same handle until it is released, so a caller may
// edit the loaded copy in place and others see the edit, while the bytes the
// host added stay as they were. Releasing drops the copy; the next lookup
// loads a fresh one.
//
// The store is guarded by a mutex. The last resource result is kept per
// thread, so that a lookup and the result read right after it on one thread
// are not mixed with calls on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovcore::platform::toolbox {

/// A four-character code; the first character is the most significant byte.
using ResType = int32_t;
/// The 16-bit result of a toolbox call; 0 means no error.
using ResultCode = int16_t;

inline constexpr ResultCode kNoError = 0;
inline constexpr ResultCode kParamError = -50;
inline constexpr ResultCode kMemoryFull = -108;
inline constexpr ResultCode kResourceNotFound = -192;
inline constexpr ResultCode kAddResourceFailed = -194;

/// Id of the runtime's table of system error texts ('TEXT').
inline constexpr int16_t kSystemErrorTableId = -15392;

/// Longest resource name: names travel as length-prefixed strings.
inline constexpr size_t kMaxResourceName = 255;

/// Makes a four-character code from its text, e.g. MakeResType("STR ").
constexpr ResType MakeResType(const char (&text)[5]) {
    return static_cast<ResType>((uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
                                (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3])));
}

/// The text of a length-prefixed string (empty for null).
std::string_view PascalView(const unsigned char* pascal);

/// Host side: adds a resource of `type` and `id`, named `name` (may be empty:
/// an unnamed resource), holding a copy of `bytes`. Answers kNoError;
/// kParamError for a name longer than kMaxResourceName or bytes beyond 2 GB;
/// kAddResourceFailed when the type already has that id or that (non-empty)
/// name; kMemoryFull when the copy cannot be made. Does not touch the last
/// resource result.
[[nodiscard]] ResultCode AddResource(ResType type, int16_t id, std::string_view name, std::string_view bytes);

/// Host side: adds a named resource as AddResource does, with the first id
/// from 128 up that `type` does not use yet (ids below 128 belong to the
/// system). Answers as AddResource; kAddResourceFailed when the name is empty,
/// already used, or no id is left.
[[nodiscard]] ResultCode AddNamedResource(ResType type, std::string_view name, std::string_view bytes);

/// Host side: removes every resource. Handles still out become invalid.
void RemoveAllResources();

/// Named lookup: the resource of `type` whose name is the length-prefixed
/// string `pname` (compared exactly), or null. Sets the last resource result
/// (kResourceNotFound on a miss, also for a null or empty name; kMemoryFull
/// when the bytes cannot be loaded).
char** GetNamedResource(ResType type, const unsigned char* pname);

/// Lookup by type and id: the resource's handle, or null. Sets the last
/// resource result (kResourceNotFound on a miss, kMemoryFull as above).
char** GetIndexedResource(ResType type, int16_t id);

/// Result of the last resource call on this thread: kNoError or an error.
ResultCode ResError();

/// Resource release: drops the loaded copy behind `h`, after which `h` is no
/// longer valid. Sets the last resource result (kResourceNotFound when `h` is
/// null or not a loaded resource, which is then left alone).
void ReleaseResource(char** h);

/// Size in bytes of the data behind a resource handle; 0 for null or a
/// handle that is not a loaded resource. Not a resource call: the last
/// resource result is left as it was.
int32_t ResourceSize(char** h);

}  // namespace ovcore::platform::toolbox

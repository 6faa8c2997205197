// The shared body of an XError: up to 20 levels of error codes, each with
// named, typed parameters packed into one 512-byte area. Fixed size, one
// allocation, bounded printing: raising works when memory is short.
//
// Layout of the area: per parameter, its name and a zero, one type byte
// (MBTypeID), zeros up to 8-byte alignment, then the value (MBSizeOf bytes);
// each level's parameters follow the previous level's.
//
// Threads: a stack is changed by one thread and only while unshared (XError
// copies before it writes); the reference count is atomic. The allocator is
// a plain process-wide pointer: set it while no other thread raises.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/base/RefCountObject.h"
#include "ovcore/runtime/CustomAllocator.h"
#include "ovcore/runtime/MBTable.h"

OVCORE_API_BEGIN

/// Levels and parameters of an error; shared by the XError values that
/// copy one another.
class ErrorStackObj : public RefCountObject {
public:
    /// Most levels; pushes beyond are dropped.
    static constexpr int32_t kMaxLevels = 20;
    /// Bytes for all levels' parameters; one that does not fit is dropped.
    static constexpr int32_t kAreaSize = 512;

    /// One level: its code and where its parameters end.
    struct Level {
        const char* code;  ///< held by pointer, never copied
        int32_t parmEnd;   ///< offset in the area where this level's parameters end
    };

    /// Blocks of the pool allocator for stacks: the original 700 bytes, or
    /// larger where a 64-bit stack and its allocator word need more.
    class InterruptAllocator;

    /// No levels.
    ErrorStackObj() = default;
    /// Copies levels, area and top; the copy starts unshared (count 0, shareable).
    ErrorStackObj(const ErrorStackObj& other) = default;
    /// Copies levels, area and top; the target keeps its count and flag.
    ErrorStackObj& operator=(const ErrorStackObj& other) = default;
    ~ErrorStackObj() override = default;

    /// Allocates through the current allocator, recording it in the block's
    /// header. Answers null (never throws) when there is none or it fails.
    static void* operator new(size_t size) noexcept;
    /// Returns the block to the allocator recorded in it.
    static void operator delete(void* p) noexcept;
    /// Installs the current allocator; answers the previous one.
    /// Null makes every new stack fail (errors without a stack).
    static CustomAllocator* SetAllocator(CustomAllocator* allocator);
    /// The current allocator; the global heap's at load.
    static CustomAllocator* GetAllocator();
    /// Bytes each block of the error-stack pool must hold.
    static constexpr size_t BlockBytes();

    /// Levels held (0..20); whether none.
    int32_t GetTopLevel() const { return mTop; }
    bool IsStackEmpty() const { return mTop == 0; }
    /// Null below 1; fatal assertion "level <= mTop" above the top.
    const char* GetLevelCode(int32_t level) const;
    /// The top level's code; null when empty.
    const char* GetCode() const { return mTop ? levels[mTop - 1].code : nullptr; }
    /// The highest level whose code is the same pointer or the same text; 0 when none.
    int32_t FindLevel(const char* code) const;
    /// Whether FindLevel finds code.
    bool FindCode(const char* code) const { return FindLevel(code) > 0; }
    /// Copies the named parameter's value (MBSizeOf bytes) into dest.
    /// False (nothing written) when level or name is absent.
    bool GetParm(void* dest, int32_t level, const char* name) const;
    /// Prints one parameter into dest (at most size bytes, terminated);
    /// "<name>" when the level lacks it (answers false). Fatal assertion
    /// "count < dim(buf)" for a printed value of 512 characters or more.
    bool GetParmAsString(char* dest, int32_t size, int32_t level, const char* name, const char* format) const;
    /// Expands a template against a level (null: the default expansion);
    /// always terminated within size. A value printed wider than the work
    /// area (a tag "<n:%600d>") is cut, never fatal.
    void ExpandString(char* buf, int32_t size, const char* templ, int32_t level) const;
    /// The same against the top level.
    void ExpandString(char* buf, int32_t size, const char* templ) const {
        ExpandString(buf, size, templ, mTop);
    }
    /// "Exception: <code>" then ", name:value" per parameter, cut at size - 1.
    void DefaultExpand(char* buf, int32_t size, int32_t level) const;
    /// "(Empty)\n", or each level from the top down as "%s\n" (cut to 255).
    void Dump(PrintfRtn printf) const;

    /// Pushes a level (unless it repeats the top code) and its parameters.
    void PushLevelAndParmList(const char* code, va_list* args);
    /// Appends parameters to the top level; `args` holds the values after
    /// `descriptor` and the further descriptors, ended by a null.
    void AppendParmList(const char* descriptor, va_list* args);
    /// Adds all of other's levels on top, bottom first, without the duplicate test.
    void PushStack(const ErrorStackObj& other);

private:
    bool PushLevel(const char* code);
    bool PushParm(const char* name, size_t nameLength, MBTypeID type, const void* value);
    // Walks a level's records; a cursor of -1 starts at the level's first.
    bool GetNextParm(int32_t level, int32_t* cursor, const char** name, MBTypeID* type,
                     const unsigned char** value) const;
    bool FindParmByName(int32_t level, const char* name, const unsigned char** value, MBTypeID* type) const;
    // GetParmAsString; a printed value of 512 characters or more is the
    // fatal assertion only when assertFits (else it is cut like the rest).
    bool PrintParm(char* dest, int32_t size, int32_t level, const char* name, const char* format,
                   bool assertFits) const;
    const unsigned char* GetAlignedInfoStack() const { return area; }
    int32_t LevelStart(int32_t level) const { return level > 1 ? levels[level - 2].parmEnd : 0; }

    Level levels[kMaxLevels] = {};
    alignas(8) unsigned char area[kAreaSize] = {};
    int32_t mTop = 0;

    static CustomAllocator* gAllocatorP;
};

/// The header in front of every stack block holds its allocator; 16 bytes keep
/// the block maximally aligned.
constexpr size_t kErrorStackHeader = 16;
/// The larger of 700 and the object plus its header.
constexpr size_t ErrorStackObj::BlockBytes() {
    return sizeof(ErrorStackObj) + kErrorStackHeader > 700 ? sizeof(ErrorStackObj) + kErrorStackHeader : 700;
}

/// 20 blocks of BlockBytes(): enough stacks to raise without the heap.
class ErrorStackObj::InterruptAllocator : public PoolAllocator {
public:
    /// Raises as PoolAllocator.
    InterruptAllocator() : PoolAllocator(20, static_cast<uint32_t>(ErrorStackObj::BlockBytes())) {}
};

OVCORE_API_END

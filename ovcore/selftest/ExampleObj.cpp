// The example class of the object-system self-test.
#include "ovcore/selftest/ExampleObj.h"

#include <utility>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/internal/SelfTestCheck.h"
#include "ovcore/stream/AStream.h"

namespace {

constexpr char kDigits[] = "1234";
// The four digits without their terminating zero. WriteBytes and ReadBytes take this count, while
// reading the same text as a string needs kStringBuffer, 4 + 1 = 5; both fit the 8 scratch bytes.
constexpr int32_t kDigitCount = 4;
constexpr int32_t kScratchBytes = 8;
constexpr int32_t kStringBuffer = 5;
constexpr int32_t kConstant = 10;
constexpr char kLetter = 'A';
constexpr unsigned char kHighByte = 0x81;

// A reference read into left or right must be an ExampleObj (or none): the
// tree's walks call into it.
ExampleObj* NodeOf(APortable* object, const char* field) {
    // Null passes through as an absent child. The type is tested first because the static_cast
    // below checks nothing itself.
    if (object && !object->IsInstanceOf("ExampleObj"))
        +XError("EXAMPLEOBJ_STREAM_CORRUPT", "str field", field, 0);
    return static_cast<ExampleObj*>(object);
}

// Items 10 to 16 of the format, or 21 to 25 and 18 to 20 of the tagged group.
void WriteConstants(AStream* s, const char* label) {
    s->WriteULong(label, kConstant);
    s->WriteUShort(label, kConstant);
    s->WriteChar(label, kLetter);
    s->WriteUChar(label, kHighByte);
    s->WriteBoolean(label, 1);
}

// Reads back what WriteConstants wrote, in the same order and widths. The values are dropped; the
// reads serve to move the stream on to the next item, so a change in one function needs the same
// change in the other.
void ReadConstants(AStream* s, const char* label) {
    (void)s->ReadULong(label);
    (void)s->ReadUShort(label);
    (void)s->ReadChar(label);
    (void)s->ReadUChar(label);
    (void)s->ReadBoolean(label);
}

// Clears an owned link, then disposes of what it held.
template <class T>
void DisposeField(T*& field) {
    if (T* const object = std::exchange(field, nullptr)) object->Dispose();
}

}  // namespace

OV_DEFINE_PERSISTENT(ExampleObj)

void ExampleObj::IExampleObj() { IUndoable(1); }

ExampleObj::~ExampleObj() noexcept(false) {
    // Comes before the fields are cleared, so that the state is saved while depth and links still
    // have their values.
    SaveUndoStateInDestructor();
    myDepth = 0;
    DisposeField(left);
    DisposeField(right);
    // Disposing of next disposes of that node's own next in turn, so the calls nest as deep as the
    // chain is long.
    DisposeField(next);
}

// Meant for a node without children, as the old left and right pointers are overwritten and not
// disposed of. MakeTree(2) on a fresh node gives 1 + 2 + 4 = 7 nodes; the three inner ones end
// with foo 1 and bar -1, the four leaves keep 0 and 0.
void ExampleObj::MakeTree(int32_t depth) {
    SaveUndoState();
    myDepth = depth;
    if (depth <= 0) return;
    for (ExampleObj** child : {&left, &right}) {
        auto* node = new ExampleObj;
        node->IExampleObj();
        *child = node;
        // The node is linked to its parent before it grows, so when a deeper allocation raises,
        // the root still owns everything made so far.
        node->MakeTree(depth - 1);
    }
    foo += 1;
    bar = static_cast<int16_t>(bar - 1);
}

void ExampleObj::CheckTree(int32_t depth) {
    OV_SELFTEST_CHECK(myDepth == depth, "myDepth == depth");
    if (depth == 0) {
        OV_SELFTEST_CHECK(left == nullptr, "left == NULL");
        OV_SELFTEST_CHECK(right == nullptr, "right == NULL");
        return;
    }
    // A missing child fails its own check rather than crashing the walk.
    OV_SELFTEST_CHECK(left != nullptr, "left != NULL");
    if (left) left->CheckTree(depth - 1);
    OV_SELFTEST_CHECK(right != nullptr, "right != NULL");
    if (right) right->CheckTree(depth - 1);
}

void ExampleObj::Increment() {
    SaveUndoState();
    foo += 1;
    // The sum is done in int and narrowed to 16 bits, while foo has 32. The two stay opposite only
    // while -foo fits: from 0, the 32769th step gives foo 32769 but bar wraps to 32767.
    bar = static_cast<int16_t>(bar - 1);
}

// The order of the calls is the format: Get repeats it item by item, so an item added, moved or
// resized here must change there too.
void ExampleObj::Put(AStream* stream, AIODesc* descriptor) {
    OV_SELFTEST_CHECK(GetVersionWritten() == 1, "ExampleObj::VersionWritten == 1");
    AUndoable::Put(stream, descriptor);
    WriteClassMark(stream);
    stream->WriteLong("myDepth", myDepth);
    stream->WriteLong("foo", foo);
    stream->WriteShort("bar", bar);
    stream->WriteObjPtr("list", list);
    stream->WriteObjPtr("next", next);
    stream->WriteObjPtr("left", left);
    stream->WriteObjPtr("right", right);
    WriteConstants(stream, "u");
    stream->WriteBytes("bin", kDigits, kDigitCount);
    stream->WriteString("string", kDigits);
    stream->WriteBeginTagMark(1);
    stream->WriteLong("t long", kConstant);
    stream->WriteString("t string", kDigits);
    stream->WriteBytes("t bin", kDigits, kDigitCount);
    WriteConstants(stream, "t");
}

void ExampleObj::Get(AStream* stream, AIODesc* descriptor) {
    OV_SELFTEST_CHECK(GetMinVersionRead() == 1, "ExampleObj::MinVersionRead == 1");
    OV_SELFTEST_CHECK(GetMaxVersionRead() == 1, "ExampleObj::MaxVersionRead == 1");
    AUndoable::Get(stream, descriptor);
    (void)CheckClassMark(stream);
    const int32_t depth = stream->ReadLong("depth");
    const int32_t count = stream->ReadLong("foo");
    const int16_t opposite = stream->ReadShort("bar");
    APortable* const reference = stream->ReadObjPtr("list");
    APortable* const chain = stream->ReadObjPtr("next");
    ExampleObj* const leftNode = NodeOf(stream->ReadObjPtr("left"), "left");
    ExampleObj* const rightNode = NodeOf(stream->ReadObjPtr("right"), "right");
    // Both child links have passed NodeOf by now, so the fields are stored together. An error
    // raised by the reads further down leaves the new values in place.
    myDepth = depth;
    foo = count;
    bar = opposite;
    list = reference;
    next = chain;
    left = leftNode;
    right = rightNode;
    char scratch[kScratchBytes] = {};
    ReadConstants(stream, "u");
    stream->ReadBytes("bin", scratch, kDigitCount);
    (void)stream->ReadString("string", scratch, kStringBuffer);
    // Put marks the group with 1, so its own streams go on to the tagged items; an answer of 0
    // ends the read here with the fields already complete.
    if (stream->ReadBeginTagMark() < 1) return;
    (void)stream->ReadLong("t long");
    (void)stream->ReadString("t string", scratch, kStringBuffer);
    stream->ReadBytes("t bin", scratch, kDigitCount);
    ReadConstants(stream, "t");
}

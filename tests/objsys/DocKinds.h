// What the tests of the IFF and sequential documents and of the object
// printer share: the bring-up of every document kind (once per process,
// alongside the other tests of the program), a tree node without class marks
// for IFF documents, and hostile-input loops.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AStream.h"

#include "Node.h"
#include "TestSupport.h"

namespace doctest {

inline constexpr uint32_t kINOD = 0x494E4F44;  // 'INOD'
inline constexpr uint32_t kSNOD = 0x534E4F44;  // 'SNOD'

/// A tree node that owns its children, without class marks.
using IffNode = ovtest::TreeNode<kINOD, true>;

/// The graph node of the sequential documents (with a class mark).
using SeqNode = ovtest::GraphNode<kSNOD>;

/// A random-access stream over a byte vector whose n-th write can be made
/// to fail ("DISK_FULL", nothing written), as a disk stream's would. Writes
/// overwrite or append at the position; reads past the end raise "STRM_EOF".
class FaultyStream : public AStream {
public:
    static FaultyStream* New(std::vector<uint8_t> initial = {});
    void SetPosition(int32_t p) override;
    int32_t GetLength() override { return static_cast<int32_t>(bytes.size()); }
    void SetLength(int32_t n) override { bytes.resize(static_cast<size_t>(n)); }
    /// Fails the n-th write from now (0: none); writes counts them.
    void FailWrite(int32_t n) {
        failAt = n;
        writes = 0;
    }

    std::vector<uint8_t> bytes;
    int32_t writes = 0;
    int32_t failAt = 0;

private:
    static void Get(AStream* stream, void* buffer, int32_t count);
    static void Put(AStream* stream, void* buffer, int32_t count);
};

/// Two nodes, the root pointing at the child; FreePair disposes of both.
inline SeqNode* Pair(int32_t value) {
    SeqNode* root = SeqNode::New(value);
    root->a = SeqNode::New(value + 1);
    return root;
}

inline void FreePair(APortable* root) {
    if (!root) return;
    auto* node = static_cast<SeqNode*>(root);
    FreePair(node->a);
    node->Dispose();
}

/// The value of a pair read back, checking its child.
inline int32_t PairValue(APortable* root) {
    auto* node = static_cast<SeqNode*>(root);
    EXPECT_EQ(node->Left()->value, node->value + 1);
    return node->value;
}

/// Memory, the kinds 'OBJD', 'IFFD', 'SEQD', 'SOBJ', the placeholder class
/// and both nodes, into registries that start empty in each test (the test
/// listener); a kind registered already is kept. A default file creator is set.
inline void BringUpDocKinds() {
    ovtest::BringUpMemory();
    if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
    if (!ADomain::IsRegistered(AIFFDoc::kDomainKey)) AIFFDoc::InitClass();
    if (!ADomain::IsRegistered(ASeqDomain::kDomainKey)) ASeqDomain::InitClass();
    if (!ADomain::IsRegistered(ASeqObjDoc::kSeqDomainKey)) ASeqObjDoc::InitClass();
    if (FindPCID("AUnknown") == 0) AUnknown::PCRegister();
    PClassAdd(static_cast<int32_t>(kINOD), "IffNode", IffNode::RegNew);
    PClassAdd(static_cast<int32_t>(kSNOD), "SeqNode", SeqNode::RegNew);
    AUnknown::InstallPlaceholderRtns();
    SetDefaultFileCreator(0x4F565452);  // 'OVTR'
}

/// The stream a test reads bytes from: a memory stream of exactly the bytes,
/// or a dynamic memory stream over a handle of them (whose GetLength answers
/// 2147483647 whatever it holds).
enum class Over { kMemory, kDynamic };

/// Reads bytes as a document of any kind and disposes of what it read;
/// answers the raised code ("" after a clean read). count gets the number of
/// roots read (a sequential kind reads every section).
std::string ReadWhole(const std::vector<uint8_t>& bytes, int* count = nullptr, Over over = Over::kMemory);
/// As ReadWhole, answering the error raised (without a code after a clean read).
XError ReadWholeError(const std::vector<uint8_t>& bytes, int* count = nullptr, Over over = Over::kMemory);

/// e holds "CORE_INTEGER_TOO_BIG" with "intName" "depth", "intVal" depth and
/// "maxIntVal" maxDepth.
inline void ExpectDepthRefused(const XError& e, int32_t depth, int32_t maxDepth) {
    const int32_t level = e.FindLevel("CORE_INTEGER_TOO_BIG");
    ASSERT_GT(level, 0) << (e.GetCode() ? e.GetCode() : "no error");
    char name[32] = {};
    int32_t got = 0;
    int32_t max = 0;
    EXPECT_TRUE(e.GetParm(name, level, "intName"));
    EXPECT_STREQ(name, "depth");
    EXPECT_TRUE(e.GetParm(&got, level, "intVal"));
    EXPECT_EQ(got, depth);
    EXPECT_TRUE(e.GetParm(&max, level, "maxIntVal"));
    EXPECT_EQ(max, maxDepth);
}

/// Truncates bytes at every length short of the whole and flips every bit
/// of it: each read raises an XError or reads cleanly (never a crash), and
/// leaves the memory layer's counters where they were. Every truncation
/// must raise when mustFailTruncated.
void ExpectHostileInputHandled(const std::vector<uint8_t>& bytes, bool mustFailTruncated);

}  // namespace doctest

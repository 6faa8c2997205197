// One table for the documents: every public operation that changes a
// document or its stream fails at its 1st, 2nd, ... allocation until it
// completes. After each failure the stream holds what the kind promises
// (the previous bytes, for a sequential kind's append; a document that a
// later save makes whole again), the graph saved reads back, no object the
// read made is left, and the memory layer's counters are where they were.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/platform/AllocFault.h"

#include "../lists/OutOfMemoryWalk.h"
#include "DocKinds.h"
#include "LiveObjects.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::FaultyStream;
using doctest::IffNode;
using ovtest::live::gLive;

// A tree of owning nodes, values 1 .. 2^depth - 1 in pre-order.
IffNode* Tree(int depth, int32_t& next) {
    if (depth == 0) return nullptr;
    IffNode* node = IffNode::New(next++);
    node->a = Tree(depth - 1, next);
    node->b = Tree(depth - 1, next);
    return node;
}
IffNode* Tree() {
    int32_t next = 1;
    return Tree(4, next);
}

// The values in pre-order, "." for none.
std::string Shape(const APortable* root) {
    if (!root) return ".";
    const auto* n = static_cast<const IffNode*>(root);
    return std::to_string(n->value) + "(" + Shape(n->a) + Shape(n->b) + ")";
}

void Free(APortable* root) {
    if (root) root->Dispose();  // the nodes own their children
}

std::string TreeShape() {
    APortable* tree = Tree();
    std::string shape = Shape(tree);
    Free(tree);
    return shape;
}

// The document kinds, each made new on a stream.
struct Kind {
    const char* name;
    std::function<ADomain*(AStream*)> make;
    bool sequential;
};
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"AObjDoc", [](AStream* s) -> ADomain* { return AObjDoc::New(s, 0, 0); }, false},
        {"AIFFDoc", [](AStream* s) -> ADomain* { return AIFFDoc::New(s, 0); }, false},
        {"ASeqObjDoc", [](AStream* s) -> ADomain* { return ASeqObjDoc::New(s, 0); }, true},
        {"ASeqDomain",
         [](AStream* s) -> ADomain* { return ASeqDomain::New(s, 0, AObjDoc::New(nullptr, 0, 0)); }, true},
    };
    return kinds;
}

// The state every case works on: a stream, a document on it (once made) and
// the tree. The stream's bytes are outside the memory layer, so a failed
// allocation is always the document's.
struct State {
    FaultyStream* stream = nullptr;
    ADomain* doc = nullptr;
    APortable* tree = nullptr;
    APortable* read = nullptr;
    std::vector<uint8_t> before;
};

// Reads every section (or the one graph) of bytes and answers their shapes.
std::vector<std::string> ReadBack(const std::vector<uint8_t>& bytes, bool sequential) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
    std::vector<std::string> shapes;
    if (!sequential) {
        APortable* root = d->CopyOut();
        shapes.push_back(Shape(root));
        Free(root);
        return shapes;
    }
    for (;;) {
        APortable* root = nullptr;
        if (!ovtest::RaisedCode([&] { root = d->CopyOut(); }).empty()) break;
        shapes.push_back(Shape(root));
        Free(root);
    }
    return shapes;
}

int PrintNothing(const char*, ...) { return 0; }

// Which allocations fail: the memory layer's, or the global operator new's.
enum class Failing { MemoryLayer, OperatorNew };

class DocumentsOutOfMemoryTest : public ::testing::TestWithParam<Failing> {
protected:
    void SetUp() override {
        doctest::BringUpDocKinds();
        ovtest::live::StartTracking();
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        ovtest::live::StopTracking();
    }

    // Walks op over a document of kind made by make, failing the allocations
    // the parameter names; verify sees the state after each run. Everything is released after each run. An
    // object document's save that runs out of memory goes on with the lean writer (mayRecover): a run whose
    // allocation failed may then complete.
    void Walk(const Kind& kind, const std::function<void(State&)>& make,
              const std::function<void(State&)>& op, const std::function<void(State&, bool)>& verify,
              bool mayRecover = false) {
        SCOPED_TRACE(kind.name);
        State st;
        const auto start = [&] {
            st = State{};
            st.stream = FaultyStream::New();
            st.tree = Tree();
            make(st);
            st.before = st.stream->bytes;
        };
        const auto release = [&] {
            Free(st.read);
            if (st.doc) st.doc->Dispose();
            Free(st.tree);
            st.stream->Dispose();
            EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left";
        };
        // Once whole first, so that first-use registrations are not counted.
        start();
        op(st);
        release();
        if (GetParam() == Failing::OperatorNew) {
            // The standard containers and texts the documents use raise
            // std::bad_alloc, which the objects' guards pass on as
            // "std::exception".
            ovtest::WalkNewFaults({start, [&] { op(st); },
                                   [&](bool failed) {
                                       if (failed) {
                                           EXPECT_EQ(st.read, nullptr);
                                       }
                                       verify(st, failed);
                                   },
                                   release, nullptr, true});
            return;
        }
        int failures = 0;
        for (int32_t n = 1; n < 100000; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const ovtest::MemCounts before = ovtest::MemNow();
            start();
            ovcore::platform::SetAllocFailAfterForTesting(n);
            const XError e = ovtest::Caught([&] { op(st); });
            const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
            ovcore::platform::SetAllocFailAfterForTesting(0);
            const bool failed = e.GetCode() != nullptr;
            if (failed) {
                ++failures;
                EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
                EXPECT_EQ(st.read, nullptr);
            } else if (reached && !mayRecover) {
                ADD_FAILURE() << "an allocation failed and the operation answered success";
            }
            verify(st, failed);
            release();
            EXPECT_EQ(ovtest::MemNow(), before);
            if (!reached || HasFatalFailure()) break;
        }
        if (!mayRecover) {
            EXPECT_GT(failures, 0);
        }
    }
};

TEST_P(DocumentsOutOfMemoryTest, MakingADocument) {
    for (const Kind& kind : Kinds()) {
        Walk(
            kind, [](State&) {}, [&](State& st) { st.doc = kind.make(st.stream); },
            [&](State& st, bool failed) {
                if (failed) return;
                // Made whole: a save reads back.
                ASSERT_NE(st.doc, nullptr);
                st.doc->CopyIn(st.tree);
                EXPECT_EQ(ReadBack(st.stream->bytes, kind.sequential).front(), Shape(st.tree));
            },
            true);
    }
}

// A save over an earlier one (a sequential kind appends a section): a
// failed append leaves the previous stream byte for byte; a failed save of
// the others is made whole by the next save.
TEST_P(DocumentsOutOfMemoryTest, SavingAGraph) {
    const std::string tree = TreeShape();
    for (const Kind& kind : Kinds()) {
        Walk(
            kind,
            [&](State& st) {
                st.doc = kind.make(st.stream);
                IffNode* first = IffNode::New(100);
                st.doc->CopyIn(first);
                Free(first);
            },
            [](State& st) { st.doc->CopyIn(st.tree); },
            [&](State& st, bool failed) {
                EXPECT_EQ(Shape(st.tree), tree);
                if (failed && kind.sequential) {
                    EXPECT_EQ(st.stream->bytes, st.before);
                    EXPECT_EQ(ReadBack(st.stream->bytes, true), (std::vector<std::string>{"100(..)"}));
                    return;
                }
                if (failed) st.doc->CopyIn(st.tree);
                const std::vector<std::string> shapes = ReadBack(st.stream->bytes, kind.sequential);
                EXPECT_EQ(shapes.back(), tree);
                if (kind.sequential) {
                    EXPECT_EQ(shapes.size(), 2u);
                }
            },
            true);
    }
}

// Saved documents of every kind, read through a document opened on them.
TEST_P(DocumentsOutOfMemoryTest, OpeningAndReadingADocument) {
    const std::string tree = TreeShape();
    for (const Kind& kind : Kinds()) {
        const auto save = [&](State& st) {
            ovcore::ObjectOwner<ADomain> writer(kind.make(st.stream));
            writer->CopyIn(st.tree);
            st.stream->SetPosition(0);
        };
        Walk(
            kind, save, [](State& st) { st.doc = ADomain::OpenFromStream(st.stream, 0); },
            [&](State& st, bool failed) {
                EXPECT_EQ(st.stream->bytes, st.before);
                if (failed) return;
                st.read = st.doc->CopyOut();
                EXPECT_EQ(Shape(st.read), tree);
            });
        Walk(
            kind,
            [&](State& st) {
                save(st);
                st.doc = ADomain::OpenFromStream(st.stream, 0);
            },
            [](State& st) { st.read = st.doc->CopyOut(); },
            [&](State& st, bool failed) {
                EXPECT_EQ(st.stream->bytes, st.before);
                // The tree's 15 nodes, and as many read when the read completed.
                EXPECT_EQ(gLive.size(), failed ? 15u : 30u);
                if (!failed) {
                    EXPECT_EQ(Shape(st.read), tree);
                }
            });
    }
}

TEST_P(DocumentsOutOfMemoryTest, PrintingAGraph) {
    const std::string tree = TreeShape();
    Walk(
        Kinds().front(), [](State&) {},
        [](State& st) { AObjPrinter::DefaultObjDump(st.tree, PrintNothing, 0); },
        [&](State& st, bool) { EXPECT_EQ(Shape(st.tree), tree); });
}

INSTANTIATE_TEST_SUITE_P(Failing, DocumentsOutOfMemoryTest,
                         ::testing::Values(Failing::MemoryLayer, Failing::OperatorNew),
                         [](const ::testing::TestParamInfo<Failing>& info) {
                             return info.param == Failing::MemoryLayer ? "MemoryLayer" : "OperatorNew";
                         });

}  // namespace OVTEST_FILE
}  // namespace

/*
 * Tests how a domain writes its header to a stream, and how OpenFromStream reads one back, works
 * out the byte order and finds the factory by key. TDomain is the kind used throughout: New writes
 * a header and Open, the registered factory, reads one, both through IDomain, which calls the
 * kind's own hook for its extra Long. Other tests cover who disposes of the stream and descriptor,
 * refused arguments, and damaged or short input. Tests that open a stream register the factory
 * first, except the one that wants no registry.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

constexpr int32_t kTestKey = 0x54535444;  // 'TSTD'
// Four different bytes, so a value read in the wrong order cannot pass for the right one.
constexpr int32_t kKindMark = 0x11223344;

// A kind with a one-Long header of its own.
int gDomainsAlive = 0;
class TDomain : public ADomain {
public:
    static TDomain* New(AStream* s, unsigned char deleteDev) {
        auto* d = new TDomain;
        // The last argument 1 asks for a new header. If writing it raises, the half-made domain is
        // disposed of before the error passes on.
        OvCatchGuard([&] { d->IDomain(s, deleteDev, 1); }, [&] { d->Dispose(); });
        return d;
    }
    // Returns ADomain* so that it can be registered as a factory; the last argument 0 makes
    // IDomain read the header instead of writing it.
    static ADomain* Open(AStream* s, unsigned char deleteDev) {
        auto* d = new TDomain;
        OvCatchGuard([&] { d->IDomain(s, deleteDev, 0); }, [&] { d->Dispose(); });
        return d;
    }
    TDomain() { ++gDomainsAlive; }
    ~TDomain() noexcept(false) override { --gDomainsAlive; }
    int32_t ContentStart() { return GetContentStartPos(); }
    AIODesc* Desc() { return GetIODesc(); }
    void UseDesc(AIODesc* d) { SetIODesc(d); }
    int32_t markRead = 0;

protected:
    int32_t GetDomainKey() override { return kTestKey; }
    // Written straight after the key, at bytes 12 to 15, which moves the content start from 12 to
    // 16.
    void InitDomainNew() override { stream->WriteLong("mark", kKindMark); }
    void InitDomainOld() override {
        markRead = stream->ReadLong("mark");
        // The raise leaves through IDomain, so the guard in Open disposes of the domain.
        if (markRead != kKindMark) +XError("TEST_BAD_KIND_HEADER", 0);
    }
};

using ovtest::StreamOver;

// Two bytes of length, six letters, four of key and four of mark make 16. Between the two orders
// only the numbers are reversed; the letters stay as they are.
const std::vector<uint8_t> kHeaderLE = {0x06, 0x00, 'D',  'o',  'm',  'a',  'i',  'n',
                                        0x44, 0x54, 0x53, 0x54, 0x44, 0x33, 0x22, 0x11};
const std::vector<uint8_t> kHeaderBE = {0x00, 0x06, 'D',  'o',  'm',  'a',  'i',  'n',
                                        0x54, 0x53, 0x54, 0x44, 0x11, 0x22, 0x33, 0x44};

class ADomainTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(ADomainTest, NewDomainWritesHeaderInTheStreamsOrder) {
    for (unsigned char swap : {0, 1}) {
        SCOPED_TRACE(swap);
        Handle h = OvNewHandle(0);
        AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
        s->SetSwapBytes(swap);
        TDomain* d = TDomain::New(s, 0);
        EXPECT_EQ(d->ContentStart(), 16);
        EXPECT_EQ(ovtest::HandleBytes(h, s->GetPosition()), swap ? kHeaderBE : kHeaderLE);
        // With deleteDev 0 the stream outlives the domain, so the test disposes of it and then of
        // the handle under it.
        d->Close();
        s->Dispose();
        OvDisposeHandle(h);
    }
}

TEST_F(ADomainTest, OpenFromStreamDetectsOrderFromRawBytes) {
    ADomain::Register(kTestKey, TDomain::Open);
    // Whatever the stream was set to before, the bytes decide.
    struct Case {
        const std::vector<uint8_t>* bytes;
        unsigned char presetSwap;
        unsigned char expectSwap;
    };
    const Case cases[] = {{&kHeaderLE, 0, 0}, {&kHeaderLE, 1, 0}, {&kHeaderBE, 0, 1}, {&kHeaderBE, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presetSwap << c.expectSwap);
        AMemStream* s = StreamOver(*c.bytes);
        s->SetSwapBytes(c.presetSwap);
        ADomain* d = ADomain::OpenFromStream(s, 1);
        EXPECT_EQ(s->IsSwapBytesOn(), c.expectSwap);
        // The cast holds because the factory registered for this key makes a TDomain.
        EXPECT_EQ(static_cast<TDomain*>(d)->markRead, kKindMark);
        EXPECT_EQ(static_cast<TDomain*>(d)->ContentStart(), 16);
        d->Close();  // deleteDev: takes the stream with it
    }
    // SetUp does not reset this count, so a domain left over from an earlier test in the same run
    // would show here too.
    EXPECT_EQ(gDomainsAlive, 0);
}

TEST_F(ADomainTest, BadMagicRaises) {
    ADomain::Register(kTestKey, TDomain::Open);
    std::vector<std::vector<uint8_t>> bad;
    for (size_t i = 2; i < 8; ++i) {  // any one magic byte wrong
        bad.push_back(kHeaderLE);
        // Flips the case of one letter, for example 'D' 0x44 to 'd' 0x64, so a comparison that
        // ignored case would wrongly accept it.
        bad.back()[i] ^= 0x20;
    }
    bad.push_back(kHeaderLE);
    bad.back()[0] = 0x07;  // right text, wrong length
    bad.push_back(kHeaderLE);
    // 06 06 reads as 0x0606 in either order, so it is a length of 6 in neither, though its first
    // byte alone looks right.
    bad.back()[1] = 0x06;  // 06 06
    for (const auto& bytes : bad) {
        AMemStream* s = StreamOver(bytes);
        EXPECT_EQ(RaisedCode([&] { ADomain::OpenFromStream(s, 0); }), "DOMAIN_BAD_MAGIC");
        s->Dispose();
    }
    // A wrong text with a wrong length: the text is checked first, before the length.
    std::vector<uint8_t> both = kHeaderLE;
    both[0] = 0x07;
    both[2] = 'X';
    AMemStream* s = StreamOver(both);
    EXPECT_EQ(RaisedCode([&] { ADomain::OpenFromStream(s, 0); }), "DOMAIN_BAD_MAGIC");
    // The two length bytes and six letters have been read, and the key has not been touched.
    EXPECT_EQ(s->GetPosition(), 8);
    s->Dispose();
}

TEST_F(ADomainTest, UnknownKeyRaisesWithTheKeyAsRead) {
    ADomain::Register(kTestKey, TDomain::Open);
    for (const auto* header : {&kHeaderLE, &kHeaderBE}) {
        std::vector<uint8_t> bytes = *header;
        // 'ZZZY' in the header's order.
        const bool be = header == &kHeaderBE;
        const uint8_t key[4] = {'Z', 'Z', 'Z', 'Y'};
        // The key sits at bytes 8 to 11: Z Z Z Y in big-endian order and Y Z Z Z in little-endian,
        // so both headers must report the same number.
        for (int i = 0; i < 4; ++i) bytes[8 + i] = be ? key[i] : key[3 - i];
        AMemStream* s = StreamOver(bytes);
        int32_t keyParam = 0;
        std::string code;
        try {
            ADomain::OpenFromStream(s, 0);
        } catch (XError& e) {
            // A std::string must not be built from a null pointer, so a missing code becomes an
            // empty one and fails the check below.
            code = e.GetCode() ? e.GetCode() : "";
            e.GetParm(&keyParam, e.GetTopLevel(), "key");
        }
        EXPECT_EQ(code, "DOMAIN_KEY_UNKNOWN");
        EXPECT_EQ(keyParam, 0x5A5A5A59);
        s->Dispose();
    }
}

TEST_F(ADomainTest, NoRegistryRaisesKeyUnknown) {
    AMemStream* s = StreamOver(kHeaderLE);
    EXPECT_EQ(RaisedCode([&] { ADomain::OpenFromStream(s, 0); }), "DOMAIN_KEY_UNKNOWN");
    s->Dispose();
}

TEST_F(ADomainTest, ShortStreamRaisesTheStreamsError) {
    ADomain::Register(kTestKey, TDomain::Open);
    // The cuts fall before and inside the length, inside the text, inside the key, and at 12 just
    // before the mark. The last one gets as far as InitDomainOld, so a TDomain already exists and
    // has to be disposed of.
    for (size_t n : {0, 1, 5, 9, 12}) {
        std::vector<uint8_t> bytes(kHeaderLE.begin(), kHeaderLE.begin() + static_cast<long>(n));
        AMemStream* s = StreamOver(bytes);
        const std::string code = RaisedCode([&] { ADomain::OpenFromStream(s, 0); });
        // A find from the back limited to position 0 is a prefix test: any stream error will do,
        // but not a domain error.
        EXPECT_EQ(code.rfind("STRM_", 0), 0u) << n << " " << code;
        s->Dispose();
    }
    EXPECT_EQ(gDomainsAlive, 0);
}

TEST_F(ADomainTest, DuplicateKeyRaisesAndFirstStays) {
    ADomain::Register(kTestKey, TDomain::Open);
    // Returns null, so if it had replaced the first factory, the open below could not give a
    // domain.
    const ADomain::Factory other = [](AStream*, unsigned char) -> ADomain* { return nullptr; };
    EXPECT_EQ(RaisedCode([&] { ADomain::Register(kTestKey, other); }), "DOMAIN_DUPLICATE_KEY");
    EXPECT_TRUE(ADomain::IsRegistered(kTestKey));
    AMemStream* s = StreamOver(kHeaderLE);
    ADomain* d = ADomain::OpenFromStream(s, 1);
    ASSERT_NE(d, nullptr);
    d->Close();
}

// A null factory would be called for the first document of its key, and a
// null stream read from: both are refused before anything happens.
TEST_F(ADomainTest, ANullFactoryOrStreamIsRefused) {
    const XError e = ovtest::Caught([] { ADomain::Register(kTestKey, nullptr); });
    EXPECT_STREQ(e.GetCode(), "CORE_PTR_IS_NULL");
    char text[32] = {};
    EXPECT_TRUE(e.GetParm(text, e.GetTopLevel(), "methodName"));
    EXPECT_STREQ(text, "Register");
    EXPECT_FALSE(ADomain::IsRegistered(kTestKey));
    // Refused with either deleteDev value, as there is no stream to read or to dispose of.
    EXPECT_EQ(RaisedCode([] { ADomain::OpenFromStream(nullptr, 1); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(RaisedCode([] { ADomain::OpenFromStream(nullptr, 0); }), "CORE_PTR_IS_NULL");
}

TEST_F(ADomainTest, NoStreamWritesNothingAndStartsAtZero) {
    // Asks for the stream to be deleted although there is none, so Close has to cope with that
    // too.
    TDomain* d = TDomain::New(nullptr, 1);
    EXPECT_EQ(d->ContentStart(), 0);
    EXPECT_EQ(d->GetStream(), nullptr);
    d->Close();
}

TEST_F(ADomainTest, DeleteDevZeroLeavesStreamUsable) {
    Handle h = OvNewHandle(0);
    AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
    TDomain* d = TDomain::New(s, 0);
    d->Close();
    s->WriteLong("after", 7);
    // 16 bytes of header and the 4 of this Long: the stream goes on where the domain stopped.
    EXPECT_EQ(s->GetPosition(), 20);
    s->Dispose();
    OvDisposeHandle(h);
}

TEST_F(ADomainTest, SetStreamStartsANewDomainAndKeepsTheDescriptor) {
    Handle h1 = OvNewHandle(0);
    Handle h2 = OvNewHandle(0);
    AVariMemStream* s1 = AVariMemStream::NewWithEOF(h1, 0);
    // The stream now takes h1 with it when it is disposed of, which is why the test frees h2 but
    // not h1.
    s1->SetDisposeMem(1);
    AVariMemStream* s2 = AVariMemStream::NewWithEOF(h2, 0);
    TDomain* d = TDomain::New(s1, 1);
    AStoreDesc* desc = AStoreDesc::New();
    d->UseDesc(desc);
    d->SetStream(s2, 0);  // s1 disposed of (deleteDev was set)
    EXPECT_EQ(d->GetStream(), s2);
    EXPECT_EQ(d->Desc(), desc);
    // Changing the stream writes a complete new header, the kind's mark included, at the start of
    // s2.
    EXPECT_EQ(ovtest::HandleBytes(h2, s2->GetPosition()), kHeaderLE);
    d->Close();  // disposes of the descriptor, not s2
    s2->Dispose();
    OvDisposeHandle(h2);
}

TEST_F(ADomainTest, SetStreamWithItsOwnStreamDoesNotDisposeIt) {
    Handle h = OvNewHandle(0);
    AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
    s->SetDisposeMem(1);
    TDomain* d = TDomain::New(s, 1);
    d->SetStream(s, 1);  // ASan would catch a write into a freed stream
    // The second header follows the first instead of replacing it: 16 + 16 = 32, and the content
    // starts behind both.
    EXPECT_EQ(s->GetPosition(), 32);
    EXPECT_EQ(d->ContentStart(), 32);
    d->Close();
}

TEST_F(ADomainTest, InitClassRegistersSubsystemsOnce) {
    ADomain::InitClass();
    const int a = ADomain::DomainDbgID;
    const int b = ADomain::DomainStrmDbgID;
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_EQ(dbgGetSubSystemID("Domain"), a);
    EXPECT_EQ(dbgGetSubSystemID("DomainData"), b);
    const int n = dbgNumSubSystems();
    ADomain::InitClass();
    // The second call finds both subsystems registered and must not add them again.
    EXPECT_EQ(dbgNumSubSystems(), n);
}

TEST_F(ADomainTest, PutAndGetAreFatal) {
    ovtest::RecordingFatal fatal(false);
    TDomain* d = TDomain::New(nullptr, 0);
    AStoreDesc* desc = AStoreDesc::New();
    // The recorded fatal call returns here, so the descriptor and the domain are still the test's
    // to release.
    d->Put(nullptr, desc);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("Domain portability not implemented."), std::string::npos);
    desc->Dispose();
    d->Close();
}

}  // namespace OVTEST_FILE
}  // namespace

// libFuzzer entry for the media-time parsers and formats: the first byte
// picks the formats and flags, the rest is the text (also used as an ECPrintf
// format and a perforation text). A failed assertion is an accepted outcome;
// a sanitizer report, a crash or a hang is a fault. Every text is given in a
// heap block that ends exactly at its terminator (or, for TCTextToTC, with
// no terminator at all), so a read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "ovcore/media/EdgeCodeText.h"
#include "ovcore/media/Timecode.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/ThreadContext.h"

namespace {

unsigned char IgnoreFatal(char*, char*, int32_t) {
    FtlClearFatalError();
    return 0;
}

void BringUp() {
    static const bool done = [] {
        ThreadContext::Initialize(ThreadContext::MultiThreaded);
        FtlInstall(&IgnoreFatal);
        return true;
    }();
    (void)done;
}

std::unique_ptr<char[]> Copy(const uint8_t* data, size_t size, size_t room) {
    std::unique_ptr<char[]> text(new char[room]);
    std::memcpy(text.get(), data, size);
    if (room > size) text[size] = '\0';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BringUp();
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    static const uint16_t kRates[8] = {30, 25, 24, 60, 50, 1, 120, 0};
    const timecodeDesc_t tcDesc = TCCreateDesc(pick & 1, kRates[(pick >> 1) & 7]);
    const int16_t flags = int16_t(pick & 0x7F);

    // Timecode: the parser with and without a terminator, then the printer.
    const std::unique_ptr<char[]> bare = Copy(data, size, size ? size : 1);
    const std::unique_ptr<char[]> text = Copy(data, size, size + 1);
    timecode_t tc{};
    TCTextToTC(&tc, bare.get(), size, flags, &tcDesc);
    TCStrToTC(&tc, text.get(), flags, &tcDesc);
    char out[kECPrintfSize];
    TCToStr(tc, out, sizeof out, flags);
    unsigned char phase = 0;
    TCStrToPhase(&phase, text.get(), 0xD8000000u);
    TCPrintPhase(phase, 0xD8000000u, out, 4);
    {
        const std::unique_ptr<char[]> inPlace = Copy(data, size, size + 1);
        TCcvtTo24(int16_t(pick % 6), inPlace.get(), pick & 0x80);
        TCcvtFrom24(int16_t((pick >> 3) % 6), inPlace.get(), 0);
        TCAdjustStrN(inPlace.get(), int32_t(size + 1), ':', (pick & 2) ? '-' : 0);
    }

    // Edge code: the three parsers, the free format, and the printers of
    // what was read.
    const edgecodeDesc_t ecDesc =
        ECCreateDesc("KJ231234", filmType_t((pick >> 4) % 12), edgeType_t((pick >> 2) & 3));
    edgecode_t ec{};
    unsigned char positive = 0;
    ECStrToEC(&ec, text.get(), &positive, &ecDesc);
    ECFootageStrToEC(&ec, text.get(), &positive, &ecDesc);
    ECStrToEC3Perf(&ec, text.get(), text.get(), &positive, &ecDesc);
    ECPrintfN(out, sizeof out, text.get(), &ec);
    ECToStr(ec, out, 20, 0);
    ECToStrSansHeader(ec, out, 12, flags);
    ECToFootageStr(ec, out, 12, flags);
    ECToMetersStr(ec, out, 8);
    {
        const std::unique_ptr<char[]> inPlace = Copy(data, size, size + 1);
        ECAdjustStrN(inPlace.get(), int32_t(size + 1), (pick & 4) ? '+' : ':', (pick & 8) ? '+' : 0);
    }
    return 0;
}

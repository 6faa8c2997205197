#include "ovcore/stream/ACrcStream.h"

#include <zlib.h>

#include <cstring>

#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

uint32_t crcTable[256];

void crcInit() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcTable[i] = c;
    }
}

uint32_t crcUpdate(uint32_t crc, const void* buffer, int32_t count) {
    if (count <= 0) return crc;
    // zlib complements on entry and exit; the running register is between.
    return ~static_cast<uint32_t>(
        crc32_z(~crc & 0xFFFFFFFFul, static_cast<const Bytef*>(buffer), static_cast<z_size_t>(count)));
}

uint32_t crcGenerate(const void* buffer, int32_t count) { return ~crcUpdate(0xFFFFFFFFu, buffer, count); }

ACrcStream* ACrcStream::New() {
    ACrcStream* stream = new ACrcStream;
    OvCatchGuard([&] { stream->ICrcStream(); }, [&] { stream->Dispose(); });
    return stream;
}

void ACrcStream::ICrcStream() {
    IStream();
    SetCoreWriteFunc(ACrcStream::CoreWrite);
    currentCrc = 0xFFFFFFFF;
}

void ACrcStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ACrcStream*>(stream);
    const int32_t end = ovcore::detail::TransferEnd(self->position, count);
    self->currentCrc = crcUpdate(self->currentCrc, buffer, count);
    self->position = end;
}

void ACrcStream::ResetCrc() { currentCrc = 0xFFFFFFFF; }
uint32_t ACrcStream::GetResultCrc() { return ~currentCrc; }
uint32_t ACrcStream::GetCurrentCrc() { return currentCrc; }
void ACrcStream::SetCurrentCrc(uint32_t crc) { currentCrc = crc; }

// The console host. Until the command language arrives it brings the
// library up, shows that errors and the object system work, and says so.
#include <cstdio>

#include <ovcore/ovcore.h>

namespace {

// Saves a text object as a document in memory and reads it back.
void DocumentRoundTrip() {
    OvText::PCRegister();
    SetDefaultFileCreator(OvFourCC("OVCN"));
    OvText original("a text saved as an object document and read back");
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 0, OvFourCC("TEXT"));
    doc->CopyIn(&original);
    const int32_t length = mem->GetLength();
    doc->Close();
    mem->SetPosition(0);
    ADomain* read = ADomain::OpenFromStream(mem, 1);
    auto* copy = static_cast<OvText*>(read->CopyOut());
    read->Close();
    std::printf("object document of %d bytes read back: \"%s\"\n", static_cast<int>(length),
                static_cast<char*>(*copy));
    copy->Dispose();
}

}  // namespace

int main() {
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    xSetLogFunc(nullptr);
    try {
        +XError("OVCONSOLE_SELF_CHECK", "str what", "raise and catch", "long val", 42, 0);
    } catch (const XError& e) {
        char text[256];
        e.ExpandString(text, sizeof text, nullptr);
        std::printf("ovcore foundation is up: %s\n", text);
    }
    try {
        ObjectSystemClassInit();
        DocumentRoundTrip();
    } catch (const XError& e) {
        char text[256];
        e.ExpandString(text, sizeof text, nullptr);
        std::printf("object system failed: %s\n", text);
        return 1;
    }
    std::printf("The console command language arrives with a later release; nothing more to run yet.\n");
    return 0;
}

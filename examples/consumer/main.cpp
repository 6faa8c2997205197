// A host of the installed library: brings it up, saves a text as an object
// document in memory, reads it back and checks that it is the same text; then
// gives an error code a message of its own and reads it as a user would.
#include <cstdio>
#include <string_view>

#include <ovcore/Version.h>
#include <ovcore/ovcore.h>

int main() {
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    ObjectSystemClassInit();
    OvText::PCRegister();
    SetDefaultFileCreator(OvFourCC("HOST"));

    OvText original("saved as an object document and read back");
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 0, OvFourCC("TEXT"));
    doc->CopyIn(&original);
    doc->Close();
    mem->SetPosition(0);
    ADomain* read = ADomain::OpenFromStream(mem, 1);  // the domain now owns mem
    auto* copy = static_cast<OvText*>(read->CopyOut());
    read->Close();
    const bool same = *copy == original;
    copy->Dispose();

    EMAddMessage("HOST_DISK_FULL", "The disk <disk> is full");
    char message[128] = "";
    {
        XError e("HOST_DISK_FULL", "str disk", "Media 1", 0);
        StSetCurrentException current(&e);
        EMGetErrorMsg(message, sizeof message);
    }
    const bool worded = std::string_view(message) == "The disk Media 1 is full";
    std::printf("ovcore %s: document round trip %s, error message %s\n", OVCORE_VERSION_STRING,
                same ? "ok" : "FAILED", worded ? "ok" : "FAILED");
    return same && worded ? 0 : 1;
}

/*
 * Packs a host's message texts into toolbox resources and reports bad arguments as result codes.
 */
#include "ovcore/debug/MessageResources.h"

#include <new>
#include <string>
#include <string_view>

#include "ovcore/platform/toolbox/ToolboxResources.h"

namespace tb = ovcore::platform::toolbox;

namespace {}  // namespace

int16_t EMAddMessage(const char* code, const char* templ) {
    if (!code || !templ) return tb::kParamError;
    const std::string_view text(templ);
    if (text.size() > tb::kMaxResourceName) return tb::kParamError;
    try {
        // The limit above keeps the length within this one byte: "abc" is stored as 3, a, b, c.
        std::string bytes(1, static_cast<char>(text.size()));
        bytes += text;
        return tb::AddNamedResource(tb::MakeResType("STR "), code, bytes);
    } catch (const std::bad_alloc&) {
        return tb::kMemoryFull;
    }
}

int16_t EMAddSystemErrorTable(const char* table) {
    if (!table) return tb::kParamError;
    // Stored without a length byte, so EMGetSysErrorMsg takes the table's end from the resource's
    // size.
    return tb::AddResource(tb::MakeResType("TEXT"), tb::kSystemErrorTableId, "", table);
}

void EMRemoveMessages() { tb::RemoveAllResources(); }

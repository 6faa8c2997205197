// Helpers the membuf tests share: an error compared whole, code and
// parameters, against one line.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"

namespace membuftest {

/// The named parameter of e's top level as text; empty when it has none.
inline std::string Parm(const XError& e, const char* name) {
    char text[128] = "";
    e.GetParmAsString(text, sizeof text, e.GetTopLevel(), name, nullptr);
    return text;
}

/// e as "CODE|name=value|...", with the parameters that `want` names, in
/// its order; `want` has the same form, so a test compares the whole error
/// in one line.
inline std::string Described(const XError& e, const std::string& want) {
    std::string got = e.GetCode() ? e.GetCode() : "(none)";
    for (size_t at = want.find('|'); at != std::string::npos;) {
        const size_t next = want.find('|', at + 1);
        const std::string item = want.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        const std::string name = item.substr(0, item.find('='));
        got += "|" + name + "=" + Parm(e, name.c_str());
        at = next;
    }
    return got;
}

}  // namespace membuftest

// Fixture: the other file of the component, with names of its own.
#include "ovcore/low/Low.h"

namespace pf = ovcore::platform;  // an alias may repeat

namespace {

constexpr const char* kOtherText = "[;]";
int Thrice(int v) { return 3 * v; }
struct Cell {
    int v = 0;
};

}  // namespace

static int gOtherCount = 0;

namespace ovcore {

constexpr int kOtherBits = 5;

int Other() {
    int local = 0;  // the same local name as Low.cpp's: not counted
    local += Thrice(kOtherBits) + gOtherCount + Cell{}.v;
    return kOtherText[0] + local;
}

}  // namespace ovcore

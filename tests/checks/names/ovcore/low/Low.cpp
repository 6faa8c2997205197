// Fixture: file-local names of every kind the check counts.
#include "ovcore/low/Low.h"

namespace {

constexpr int kLimit = 4;
struct Row {
    int value = 0;
    int Helper() const { return value; }  // a member: not counted
};
int Twice(int v) { return 2 * v; }
int Twice(const Row& r) { return 2 * r.value; }  // an overload: one name

}  // namespace

static int gCount = 0;

namespace ovcore {

constexpr int kLowBits = 3;

int Low() {
    const int local = kLimit;  // a local: not counted
    return Twice(local) + Twice(Row{}) + gCount + kLowBits;
}

}  // namespace ovcore

// Fixture: a system header outside platform, beside allowed standard ones.
#include <csignal>
#include <cstdint>
#include <unistd.h>

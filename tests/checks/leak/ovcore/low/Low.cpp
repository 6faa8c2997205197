// Fixture: a system header outside platform, beside allowed standard ones.
#include <unistd.h>

#include <csignal>
#include <cstdint>

// Fixture: the platform layer may include system headers.
#pragma once
#include <unistd.h>

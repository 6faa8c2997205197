// Fixture: the platform layer may include system headers and call the host.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

inline bool OsHasHome() { return getenv("HOME") != nullptr && time(nullptr) > 0; }
inline FILE* OsOpen(const char* path) { return fopen(path, "r"); }

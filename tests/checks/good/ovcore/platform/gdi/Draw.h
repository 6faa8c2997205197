// Fixture: a folder below platform is platform too (system headers allowed).
#pragma once
#include <sys/mman.h>

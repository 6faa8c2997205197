# The files whose catch (...) may end in throw; (cmake/CheckCatch.cmake), each
# with its reason: "file|reason" (no semicolon). Keep it short: clean-up
# belongs to owners.
set(ALLOWED_RETHROWS
    "ovcore/lists/CDictionary.h|the guard pushes a level, and an error without a code passes on as it came")

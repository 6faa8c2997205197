# Fixture: the list.
set(KILL_FREE_CATCHES
    "ovcore/low/Listed.cpp|1|the fixture's noexcept catch")

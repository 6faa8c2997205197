# Fixture: the allow-list.
set(ALLOWED_RETHROWS
    "ovcore/low/Fault.cpp|the fixture's allowed hand clean-up")

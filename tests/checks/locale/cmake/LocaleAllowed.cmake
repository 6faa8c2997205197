set(ALLOWED_LOCALE
    "ovcore/low/Report.cpp|float format|a report for people")

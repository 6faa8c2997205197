// The folder for error reports (event log, dumps, exception reports), given
// by the host at bring-up. The locator stays the host's.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class ADirLocator;

/// Stores the folder (null clears it); the caller keeps ownership and keeps
/// it alive while reports can be written. Raises nothing, writes nothing.
void SetErrorReportDirectory(ADirLocator* directory);

/// The folder given to SetErrorReportDirectory. While none was given: the
/// fatal assertion "sErrorDir != NULL", then null when the fatal routine lets
/// the process go on.
ADirLocator* GetErrorReportDirectory();

OVCORE_API_END

// The names of the logged-on user, of the computer and of the host
// application, into the caller's buffer.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Writes the user's login name (at most 254 characters and a NUL) into
/// buffer; an empty string when the system does not tell. Answers buffer.
/// Raises nothing.
char* OVGetUserName(char* buffer);
/// Writes the computer's name (at most 254 characters and a NUL) into
/// buffer; leaves buffer untouched when the system does not tell. Answers
/// buffer. Raises nothing.
char* OVGetSystemName(char* buffer);
/// Writes the host application's name as the toolbox runtime reports it
/// (its length byte, read unsigned, gives the count of characters) and a NUL
/// into buffer (256 bytes). Answers buffer. Raises nothing.
char* OVGetApplName(char* buffer);

OVCORE_API_END

// Fixture: the hosts' header includes every part.
#pragma once

#include "ovcore/lang/High.h"
#include "ovcore/lang/Low.h"

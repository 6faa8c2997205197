// Fixture: the hosts' header includes every part.
#pragma once

#include "ovcore/lang/Low.h"
#include "ovcore/lang/High.h"

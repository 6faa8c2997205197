// Fixture: a file of a folder part uses the parts below.
#include "ovcore/lang/High.h"

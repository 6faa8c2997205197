/*
 * Declares a ForTesting function in a header directly under platform.
 */
#pragma once

void PlatformForTesting();

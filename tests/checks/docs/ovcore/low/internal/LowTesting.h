/*
 * Declares a ForTesting function in a header under internal.
 */
#pragma once

void ResetLowForTesting();

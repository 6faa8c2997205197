// The boolean words of the original interfaces, for the library's own source
// files only (assertion texts use them); never included by a public header.
#pragma once

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

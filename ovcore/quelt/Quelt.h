// Quelt, the library's console command and script language, for hosts: this
// header includes the headers of all its parts, lowest first. No file of the
// language includes it; each includes the parts it uses.
//
//   QueltValue.h     values, argument records and their conversions
//   QueltLexer.h     tokens and the operator table
//   QueltState.h     variables, constants, the host's resources and flags
//                    (CallDef.h, CommandTable.h: the registry and typed call)
//   QueltExpr.h      the expression evaluator
//   QueltSyntax.h    syntax templates and the matcher
//   QueltCommand.h   command entry (DoCommand, LookupCommand)
//   QueltScript.h    script files, the script stack, on-handlers, statements
//   QueltBuiltins.h  the set-up (OvtInit) and the base commands
//
// Every failure is an XError whose code is one of the language's ids
// ("OVT_..."); the ids are the only texts, the library holds no message for
// them. Texts from outside (command lines, expressions, templates) never
// write past a buffer: the language keeps its texts in growing strings and
// its fixed records (argument names, 16 argument records, parameter blocks)
// refuse what does not fit.
#pragma once

#include "ovcore/quelt/QueltBuiltins.h"
#include "ovcore/quelt/QueltCommand.h"
#include "ovcore/quelt/QueltExpr.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltSyntax.h"
#include "ovcore/quelt/QueltValue.h"

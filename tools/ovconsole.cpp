// The console host: brings the library up and runs command lines of the
// command language, typed (with line editing and history), piped in, given
// with -c, or from a script file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <vector>

#include "ovcore/Version.h"
#include "ovcore/runtime/XError.h"

#include "console/ConsoleHost.h"

namespace {

void Usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: ovconsole                 read command lines (line editing on a terminal)\n"
        "       ovconsole SCRIPT          run a script file (a path, or a name on the search path)\n"
        "       ovconsole -c 'LINE' ...   run command lines\n"
        "Exits with 1 when a script or line fails or the output cannot be written, 2 for a bad argument.\n");
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
    std::vector<const char*> lines;
    const char* script = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            lines.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        } else if (argv[i][0] != '-' && !script && lines.empty()) {
            script = argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    ovconsole::SetInteractive(terminal && isatty(STDOUT_FILENO) != 0);
    ovconsole::BringUp();
    if (script) return ovconsole::RunScript(script) ? 0 : 1;
    if (!lines.empty()) {
        for (const char* line : lines)
            if (!ovconsole::RunLine(line)) return 1;
        return 0;
    }
    if (!terminal) return ovconsole::PlainSession();
    std::printf(
        "ovcore %s console. Type help for help, help commands for the commands,\n"
        "Run sample.qlt for the sample script, quit (or Ctrl-D) to leave.\n",
        OVCORE_VERSION_STRING);
    return ovconsole::EditingSession();
}

}  // namespace

int main(int argc, char** argv) {
    // An error no line catches (bringing the library up where memory or
    // descriptors are short) is printed and fails the run, never aborts it.
    int status = 1;
    try {
        status = Main(argc, argv);
    } catch (const XError& e) {
        // Printing may need what failed to come up: then the code alone.
        if (!ovcore::detail::RunSuppressed([&] { ovconsole::PrintError(e); }, nullptr))
            std::fprintf(stderr, "ovconsole: %s\n", e.GetCode() ? e.GetCode() : "error");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovconsole: %s\n", e.what());
    }
    // Output the host refused (a full disk) fails the run too, said on stderr.
    if (!ovconsole::FinishOutput() && status == 0) status = 1;
    return status;
}

// The console binary on a terminal of its own (a pseudo-terminal): what is
// typed at the prompt goes through the line editor.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Runs the console on a new terminal in the environment env, typing each
// line once the prompt asks for it (then "quit"); answers all the terminal
// showed. The child's end of the terminal closes when it exits, which ends
// the reading.
std::string OnATerminal(const std::vector<std::string>& lines, std::vector<std::string> env) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return "forkpty failed: " + std::string(std::strerror(errno));
    if (child == 0) {
        execle(OVTEST_CONSOLE, OVTEST_CONSOLE, static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    std::string shown;
    size_t typed = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO: the child's end is closed
        shown.append(buffer, static_cast<size_t>(got));
        size_t prompts = 0;
        for (size_t at = shown.find("quelt> "); at != std::string::npos; at = shown.find("quelt> ", at + 1))
            ++prompts;
        for (; typed < prompts && typed <= lines.size(); ++typed) {
            const std::string line = (typed < lines.size() ? lines[typed] : "quit") + "\r";
            if (write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    }
    close(terminal);
    int status = -1;
    (void)ovtest::WaitForChild(child, &status);
    return shown;
}

// Letters beyond ASCII typed at the prompt reach the command: the line
// editor reads them by the environment's character type, where it used to
// drop them.
TEST(ConsoleTerminal, LettersBeyondAsciiTypedAtThePromptAreKept) {
    if (const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)))
        freelocale(utf8);
    else
        GTEST_SKIP() << "the host has no C.UTF-8 locale";
    const std::string shown = OnATerminal(
        {"put \"a\xC3\xA9\xE2\x82\xAC\""},
        {"LC_ALL=C.UTF-8", "TERM=dumb", "OVCONSOLE_HISTORY=" + ovtest::TestDir() + "/terminal-history"});
    EXPECT_NE(shown.find("\r\na\xC3\xA9\xE2\x82\xAC\r\n"), std::string::npos) << shown;
}

}  // namespace OVTEST_FILE
}  // namespace

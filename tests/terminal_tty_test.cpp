// The terminal front end's own modes: a child process on a pseudo-terminal
// enters them, prints a message on standard error, and ends in one of the
// ways a run can end; the terminal must be back as it was, and the message
// come after it.

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontends/terminal/tty.h"

namespace {

// Each test forks a child onto the slave side of a pseudo-terminal, lets it take the terminal over
// and end in the chosen way, then inspects what is left. Control runs from the test through
// RunChild to Child, which never returns; an Outcome brings back the output, the wait status and
// the final terminal attributes. Child makes no call to restore the terminal, so the restoring
// that the parent sees must come from the code under test. The break flag is set from a signal,
// hence its volatile sig_atomic_t type.
volatile sig_atomic_t breakCame = 0;
void OnBreak() { breakCame = 1; }

enum class Ending { kExit, kSegfault, kAbort, kTerm, kHangUp, kReadTypeAhead };

[[noreturn]] void Child(Ending ending) {
    std::string error;
    term::Codes codes;
    // The exit codes 10, 11 and 12 tell which step failed. _exit skips the exit handlers, while
    // the orderly endings below use std::exit, which runs them.
    if (!term::CodesFor("xterm-256color", nullptr, &codes, &error)) _exit(12);
    if (!term::TerminalEnter(codes, OnBreak, &error)) _exit(10);
    term::TerminalWrite("picture");
    std::fprintf(stderr, "message\n");  // held back until the terminal is restored
    switch (ending) {
        case Ending::kReadTypeAhead: {
            // What was typed before the terminal was taken over is there to read.
            uint8_t typed[16] = {};
            long n = term::TerminalRead(typed, sizeof typed - 1, 2000000000);
            term::TerminalWrite("read:" + std::string(reinterpret_cast<const char*>(typed), n > 0 ? n : 0) +
                                ".");
            std::exit(0);
        }
        case Ending::kExit: std::exit(0);
        case Ending::kSegfault: raise(SIGSEGV); break;
        case Ending::kAbort: std::abort();
        // raise returns only after the handler has run, so breakCame is already up to date when it
        // is tested below.
        case Ending::kTerm: raise(SIGTERM); break;
        case Ending::kHangUp: raise(SIGHUP); break;
    }
    // A break signal: the run carries on to its orderly end.
    if (!breakCame) _exit(11);
    std::exit(0);
}

struct Outcome {
    std::string output;
    int status = 0;
    struct termios after;
};

Outcome RunChild(Ending ending, const std::string& typedBefore = "") {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    tcgetattr(slave, &before);
    EXPECT_TRUE(before.c_lflag & ICANON);
    // Typed before the fork, so the bytes already wait in the terminal's input queue when the
    // child changes its modes.
    if (!typedBefore.empty()) {
        EXPECT_EQ(write(master, typedBefore.data(), typedBefore.size()), ssize_t(typedBefore.size()));
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid has to come
        // before TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        Child(ending);
    }
    Outcome outcome;
    waitpid(pid, &outcome.status, 0);
    // Read after the child is gone but while the slave is still open, so these are the attributes
    // the child left behind.
    tcgetattr(slave, &outcome.after);
    // With the last slave descriptor closed, the loop below drains the buffered output and then
    // gets an error or end of file instead of blocking.
    close(slave);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    return outcome;
}

TEST(TerminalModes, RestoredOnEveryEnding) {
    struct Case {
        const char* name;
        Ending ending;
        int signal;  // 0: exits with 0
    } cases[] = {
        {"normal end", Ending::kExit, 0},   {"SIGTERM", Ending::kTerm, 0},
        {"SIGHUP", Ending::kHangUp, 0},     {"crash", Ending::kSegfault, SIGSEGV},
        {"abort", Ending::kAbort, SIGABRT},
    };
    term::Codes codes;
    std::string error;
    ASSERT_TRUE(term::CodesFor("xterm-256color", nullptr, &codes, &error)) << error;
    std::string restore = term::TerminalRestoreSequence(codes);
    for (const Case& c : cases) {
        Outcome outcome = RunChild(c.ending);
        // A crash must still be seen as death by its own signal; a handler that restored the
        // terminal and then exited normally would fail here.
        if (c.signal) {
            EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == c.signal) << c.name;
        } else {
            EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << c.name;
        }
        EXPECT_TRUE(outcome.after.c_lflag & ICANON) << c.name;
        EXPECT_TRUE(outcome.after.c_lflag & ECHO) << c.name;
        EXPECT_TRUE(outcome.after.c_lflag & ISIG) << c.name;
        EXPECT_TRUE(outcome.after.c_iflag & ICRNL) << c.name;
        size_t entered = outcome.output.find("\x1b[?1049h");
        size_t picture = outcome.output.find("picture");
        size_t restored = outcome.output.find(restore);
        ASSERT_NE(entered, std::string::npos) << c.name;
        ASSERT_NE(restored, std::string::npos) << c.name;
        EXPECT_LT(entered, picture) << c.name;
        EXPECT_LT(picture, restored) << c.name;
        // This finds the first occurrence, so a message that leaked out before the restore fails
        // even if it is printed again later.
        size_t message = outcome.output.find("message");
        EXPECT_NE(message, std::string::npos) << c.name;
        EXPECT_GT(message, restored) << c.name;
        EXPECT_EQ(outcome.output.find(restore, restored + 1), std::string::npos)
            << c.name << ": restored once";
    }
}

TEST(TerminalModes, KeysTypedBeforeTheRunAreKept) {
    // There is no newline in these keys, so a terminal still in line mode would not hand them
    // over. The "read:" prefix and the final dot tell the child's answer from the terminal's own
    // echo.
    Outcome outcome = RunChild(Ending::kReadTypeAhead, "x\033[B");
    EXPECT_NE(outcome.output.find("read:x\033[B."), std::string::npos) << outcome.output;
}

}  // namespace

// The whole program in the terminal, in a terminal multiplexer (tmux) that
// stands for the applicant's terminal: keys go in as the terminal sends
// them, the pane's text is compared with the cell dumps of a headless run
// for the same keys, and the application file with the headless one.
// Skipped where tmux is not installed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontends/terminal/charset.h"
#include "frontends/terminal/codes.h"
#include "frontends/terminal/picture.h"
#include "platform/pc/cp437.h"
#include "tests/host_support.h"

namespace fs = std::filesystem;

namespace {

using hosttest::AppendUtf8;
using hosttest::HaveTmux;
using hosttest::Ignores;
using hosttest::Names;
using hosttest::Quote;
using hosttest::ReadFile;
using hosttest::Shell;
using hosttest::WriteFile;

std::string RightTrimmed(const std::string& line) {
    size_t end = line.find_last_not_of(' ');
    return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The text of a screen dump as a terminal shows it: the 25 rows from the
// start address (and the row steps of the preset row scan), each character
// through the code page 437 table, trailing blanks dropped.
struct Dump {
    std::string text;
    int cursorRow = -1, cursorColumn = -1;  // on screen; -1: no cursor
};

Dump ReadDump(const fs::path& dir, int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", number);
    std::string cells = ReadFile(dir / (std::string(name) + ".bin"));
    std::string state = ReadFile(dir / (std::string(name) + ".txt"));
    unsigned start = 0, preset = 0, row = 0, column = 0, from = 0, to = 0;
    EXPECT_EQ(std::sscanf(state.c_str(), "start=%u preset=%u cursor=%u,%u shape=%u,%u", &start, &preset, &row,
                          &column, &from, &to),
              6)
        << state;
    EXPECT_EQ(cells.size(), 8000u);
    int top = static_cast<int>(start / 80) + term::RowShift(static_cast<uint8_t>(preset), 16);
    Dump dump;
    for (int r = 0; r < term::kRows; ++r) {
        std::string line;
        for (int c = 0; c < term::kColumns; ++c) {
            size_t at = static_cast<size_t>(((top + r) * 80 + c) * 2);
            uint8_t ch = at < cells.size() ? static_cast<uint8_t>(cells[at]) : 0;
            AppendUtf8(line, ch == 0 ? ' ' : pc::Cp437ToUnicode(ch));
        }
        dump.text += RightTrimmed(line) + "\n";
    }
    if (from <= to && static_cast<int>(row) >= top && static_cast<int>(row) < top + term::kRows) {
        dump.cursorRow = static_cast<int>(row) - top;
        dump.cursorColumn = static_cast<int>(column);
    }
    return dump;
}

// One application's keys: what DOS delivers (for the headless run) and the
// same as tmux key names, in segments that the test waits between.
struct Key {
    std::string dos;   // bytes as DOS delivers them
    std::string tmux;  // send-keys arguments
};

Key Text(const std::string& text) { return Key{text, "-l " + Quote(text)}; }
Key Named(const std::string& dos, const std::string& name) { return Key{dos, name}; }
const Key kEnter = Named("\r", "Enter");
const Key kDown = Named(std::string("\0\x50", 2), "Down");
const Key kBackspace = Named("\x08", "BSpace");

// Keys typed together; the pane is checked against the dump before them.
struct Segment {
    std::vector<Key> keys;
    int dumps;  // keyboard service calls it takes: one per key read, one per line
};

class TerminalRun : public ::testing::Test {
 protected:
    void SetUp() override {
        if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        dir = fs::temp_directory_path() / ("vrkapp-term-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "term");
        fs::create_directories(dir / "headless");
        tmux = "tmux -S " + Quote((dir / "tmux.sock").string()) + " -f /dev/null ";
    }
    void TearDown() override {
        if (!tmux.empty()) Shell(tmux + "kill-server >/dev/null 2>&1");
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Starts the program in a new pane of the given size; afterwards the pane
    // keeps the program's exit status, the terminal's modes and the screen.
    // setup: shell commands run before the program, for it alone (limits,
    // signals ignored).
    // wrapper: a command the program runs under (luit).
    void Start(int columns, int rows, const std::string& args, const std::string& setup = "",
               const std::string& wrapper = "") {
        fs::path work = dir / "term";
        std::string script = "cd " + Quote(work.string()) +
                             "\n"
                             "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER COLORTERM\n"
                             "export SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8\n"
                             "(\n" +
                             setup + wrapper + " sh -c 'echo $$ >pid; exec \"$0\" \"$@\"' " +
                             Quote(VRK_BINARY_DIR "/vrkapp") + " " + args +
                             "\n"
                             ")\n"
                             "echo $? >status.tmp; stty -a >stty.txt; mv status.tmp status\n"
                             "exec sleep 600\n";
        WriteFile(dir / "run.sh", script);
        Shell(tmux + "new-session -d -s app -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
              " " + Quote("sh " + (dir / "run.sh").string()));
    }

    std::string Capture() { return Shell(tmux + "capture-pane -p -t app"); }

    // The pane's text, each line right-trimmed, for rows lines.
    std::string Screen(int rows = term::kRows) {
        std::string captured = Capture(), text;
        size_t at = 0;
        for (int r = 0; r < rows; ++r) {
            size_t end = captured.find('\n', at);
            std::string line = end == std::string::npos ? captured.substr(at) : captured.substr(at, end - at);
            text += RightTrimmed(line) + "\n";
            at = end == std::string::npos ? captured.size() : end + 1;
        }
        return text;
    }

    // Waits until the pane shows what the condition wants; false after 20 s.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        for (int i = 0; i < 400; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until the pane shows the dump (text and cursor). In a pane of 24
    // rows the view follows the cursor, as viewTop keeps it; the cursor must
    // be in view. shown: how the pane shows each line of the dump.
    void ExpectShowsDump(int number, int rows = term::kRows,
                         std::string (*shown)(const std::string&) = nullptr) {
        Dump dump = ReadDump(dir / "headless" / "shots", number);
        if (rows < term::kRows) {
            if (dump.cursorRow >= 0 && dump.cursorRow < viewTop) viewTop = dump.cursorRow;
            if (dump.cursorRow >= viewTop + rows) viewTop = dump.cursorRow - rows + 1;
            std::string text;
            size_t at = 0;
            for (int r = 0; r < term::kRows; ++r) {
                size_t end = dump.text.find('\n', at);
                if (r >= viewTop && r < viewTop + rows) text += dump.text.substr(at, end + 1 - at);
                at = end + 1;
            }
            dump.text = text;
            if (dump.cursorRow >= 0) dump.cursorRow -= viewTop;
        }
        if (shown) dump.text = shown(dump.text);
        std::string expected =
            dump.text + (dump.cursorRow < 0 ? "cursor off"
                                            : "cursor " + std::to_string(dump.cursorColumn) + "," +
                                                  std::to_string(dump.cursorRow));
        std::string pane;
        bool same = WaitFor([&] {
            pane = Screen(rows) + Shell(tmux +
                                        "display -p -t app "
                                        "'#{?cursor_flag,cursor #{cursor_x}#,#{cursor_y},cursor off}'");
            if (!pane.empty() && pane.back() == '\n') pane.pop_back();
            return pane == expected;
        });
        EXPECT_TRUE(same) << "screen " << number << ": expected\n" << expected << "\nshown\n" << pane;
    }

    void Send(const Key& key) { Shell(tmux + "send-keys -t app " + key.tmux); }

    // Sends the keys one keystroke (one character of a text) every 100 ms,
    // whatever the program does meanwhile.
    void TypeAtTenKeysASecond(const std::vector<Key>& keys) {
        auto next = std::chrono::steady_clock::now();
        for (const Key& key : keys) {
            std::vector<Key> strokes;
            if (key.tmux.rfind("-l ", 0) == 0) {
                for (char c : key.dos) strokes.push_back(Text(std::string(1, c)));
            } else {
                strokes.push_back(key);
            }
            for (const Key& stroke : strokes) {
                std::this_thread::sleep_until(next);
                Send(stroke);
                next += std::chrono::milliseconds(100);
            }
        }
    }

    // Pastes text into the pane as a terminal pastes (bracketed, the line
    // ends as they are).
    void Paste(const std::string& text) {
        WriteFile(dir / "paste.txt", text);
        Shell(tmux + "load-buffer -b paste " + Quote((dir / "paste.txt").string()) + " && " + tmux +
              "paste-buffer -p -r -d -b paste -t app");
    }

    void HeadlessRun(const std::vector<Key>& keys) {
        std::string bytes;
        for (const Key& k : keys) bytes += k.dos;
        WriteFile(dir / "headless" / "keys", bytes);
        int status = 0;
        Shell("cd " + Quote((dir / "headless").string()) + " && " + Quote(VRK_BINARY_DIR "/vrkapp") +
                  " --headless --keys keys --screens shots >stdout.txt 2>&1",
              &status);
        ASSERT_EQ(status, 0) << ReadFile(dir / "headless" / "stdout.txt");
    }

    bool Ended() { return fs::exists(dir / "term" / "status"); }

    void TypeApplication(const std::vector<Segment>& segments, const std::string& setup = "",
                         int rows = term::kRows, const std::string& wrapper = "",
                         std::string (*shown)(const std::string&) = nullptr);

    fs::path dir;
    std::string tmux;
    int viewTop = 0;
};

// The keys of a whole application for the position that is `downs` steps
// below the first on the menu with `fields` fields in all, in segments:
// the pane is checked against the dump that comes before each segment.
std::vector<Segment> Application(int downs, int fields) {
    std::vector<Segment> segments;
    segments.push_back({{Text("x")}, 1});
    for (int i = 0; i < downs; ++i) segments.push_back({{kDown}, 2});  // 00h, then the scan code
    segments.push_back({{kEnter}, 1});
    for (int i = 1; i <= fields; ++i) {
        // One field holds a typing error taken back.
        if (i == 2) segments.push_back({{Text("nickx"), kBackspace, Text("name"), kEnter}, 1});
        else segments.push_back({{Text("answer" + std::to_string(i)), kEnter}, 1});
    }
    return segments;
}

// Runs the keys headless for the dumps, then types them into a terminal
// run (started after the shell commands setup), checking the pane against
// the dump before each segment.
void TerminalRun::TypeApplication(const std::vector<Segment>& segments, const std::string& setup, int rows,
                                  const std::string& wrapper, std::string (*shown)(const std::string&)) {
    std::vector<Key> all;
    for (const Segment& s : segments) all.insert(all.end(), s.keys.begin(), s.keys.end());
    HeadlessRun(all);
    Start(80, rows, "--terminal", setup, wrapper);
    int dump = 0;
    for (const Segment& segment : segments) {
        ExpectShowsDump(dump, rows, shown);
        if (HasFailure()) return;
        for (const Key& k : segment.keys) Send(k);
        dump += segment.dumps;
    }
}

struct PositionCase {
    const char* name;
    int downs;
    int fields;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.downs << " down the menu, " << c.fields << " fields";
}

class TerminalApplication : public TerminalRun, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(TerminalApplication, ScreensAndFileAsHeadless) {
    TypeApplication(Application(GetParam().downs, GetParam().fields));
    if (HasFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_FALSE(file.empty());
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
    // The terminal restored, the signature line on it as on the headless run's console.
    std::string signature = ReadFile(dir / "headless" / "stdout.txt");
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r')) signature.pop_back();
    EXPECT_FALSE(signature.empty());
    std::string shown = Capture();
    size_t signatureAt = shown.find(RightTrimmed(signature));
    EXPECT_NE(signatureAt, std::string::npos) << shown;
    // The file report after it, from standard error.
    size_t reportAt = shown.find("vrkapp: vRK-new.app written: ");
    EXPECT_NE(reportAt, std::string::npos) << shown;
    EXPECT_GT(reportAt, signatureAt) << shown;
    EXPECT_EQ(Shell(tmux + "display -p -t app '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

// The whole application typed at ten keys a second without waiting for the
// program: the keys typed while the page glides up (more than the BIOS
// type-ahead buffer holds) wait for it.
std::vector<Key> TypedApplication() {
    std::vector<Key> keys = {Text("x"), kDown, kEnter};
    for (int i = 1; i <= 18; ++i) keys.insert(keys.end(), {Text("a" + std::to_string(i)), kEnter});
    for (int i = 1; i <= 7; ++i) keys.insert(keys.end(), {Text("coder answer " + std::to_string(i)), kEnter});
    return keys;
}

// A paste of 300 characters into the first field: line breaks end fields
// (LF here, as a clipboard holds them), a Tab and a character without a
// code page 437 form give nothing in a field, é is 82h; the Age field gets
// one character too many, which is refused. As DOS receives it.
struct PasteCase {
    std::string text;
    std::string dos;
};

PasteCase ThreeHundredCharacterPaste() {
    const int limits[12] = {31, 31, 31, 17, 4, 3, 31, 31, 31, 31, 31, 31};
    PasteCase paste;
    for (int field = 0; field < 12; ++field) {
        int length = limits[field] - 1;
        if (field == 0) length -= 5;  // 300 in all
        if (field == 5) length += 1;  // refused
        std::string line;
        for (int i = 0; static_cast<int>(line.size()) < length; ++i)
            line += static_cast<char>('A' + (field * 7 + i) % 26 + (i % 3 == 0 ? 32 : 0));
        std::string dos = line;
        if (field == 0) {
            line += "\xc3\xa9";  // one character, é
            dos += "\x82";
        }
        if (field == 1) line[3] = dos[3] = '\t';
        if (field == 2) {
            line.replace(5, 1, "\xe2\x82\xac");  // €: no key
            dos.erase(5, 1);
        }
        paste.text += line + "\n";
        paste.dos += dos + "\r";
    }
    return paste;
}

size_t Characters(const std::string& utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST_F(TerminalRun, AnApplicationTypedAtTenKeysASecondThroughTheGlide) {
    std::vector<Key> keys = TypedApplication();
    HeadlessRun(keys);
    Start(80, 25, "--terminal");
    ExpectShowsDump(0);
    if (HasFailure()) return;
    TypeAtTenKeysASecond(keys);
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_EQ(file.size(), 1198u);
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
}

TEST_F(TerminalRun, APasteOfThreeHundredCharactersIntoAField) {
    const PasteCase paste = ThreeHundredCharacterPaste();
    ASSERT_EQ(Characters(paste.text), 300u);
    std::vector<Key> before = {Text("x"), kDown, kEnter};
    std::vector<Key> after;
    for (int i = 13; i <= 18; ++i) after.insert(after.end(), {Text("a" + std::to_string(i)), kEnter});
    for (int i = 1; i <= 7; ++i) after.insert(after.end(), {Text(std::to_string(i)), kEnter});
    std::vector<Key> all = before;
    all.push_back(Key{paste.dos, ""});
    all.insert(all.end(), after.begin(), after.end());
    HeadlessRun(all);
    Start(80, 25, "--terminal");
    ExpectShowsDump(0);
    for (const Key& k : before) Send(k);
    ExpectShowsDump(4);  // the first field waits
    if (HasFailure()) return;
    Paste(paste.text);
    for (const Key& k : after) Send(k);
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_EQ(file.size(), 1198u);
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
}

INSTANTIATE_TEST_SUITE_P(Positions, TerminalApplication,
                         ::testing::Values(PositionCase{"Coder", 1, 18 + 7},
                                           PositionCase{"Distro", 4, 18 + 13}),
                         [](const auto& p) { return std::string(p.param.name); });

// A break in the form: the connection drops (SIGHUP), the process is told
// to end (SIGTERM), or the applicant presses Ctrl-C.
struct BreakCase {
    const char* name;
    int signal;  // 0: Ctrl-C from the keyboard
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    if (c.signal) *os << "signal " << c.signal << ", " << strsignal(c.signal);
    else *os << "Ctrl-C from the keyboard";
}

class TerminalBreak : public TerminalRun, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(TerminalBreak, InTheFormLeavesNoFileAndASaneTerminal) {
    std::vector<Key> keys = {Text("x"), kEnter, Text("Jo"), kEnter};
    HeadlessRun(keys);
    Start(80, 25, "--terminal");
    ExpectShowsDump(0);
    for (const Key& k : keys) Send(k);
    ExpectShowsDump(3);  // the second field waits
    if (HasFailure()) return;
    if (GetParam().signal) {
        std::string pid = ReadFile(dir / "term" / "pid");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(std::stoi(pid), GetParam().signal), 0);
    } else {
        Send(Named("", "C-c"));
    }
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n") << "the orderly end of a break";
    EXPECT_FALSE(fs::exists(dir / "term" / "vRK-new.app"));
    EXPECT_NE(Capture().find("vrkapp: vRK-new.app not written: the run was broken off"), std::string::npos)
        << Capture();
    std::string modes = " " + ReadFile(dir / "term" / "stty.txt") + " ";
    for (char& c : modes)
        if (c == '\n' || c == ';') c = ' ';
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "ixon", "opost", "iexten"})
        EXPECT_NE(modes.find(std::string(" ") + mode + " "), std::string::npos) << mode << " in\n" << modes;
    // Autowrap and the keypad as they were, the normal screen and its cursor.
    EXPECT_EQ(Shell(tmux + "display -p -t app '#{alternate_on} #{cursor_flag} #{wrap_flag} #{keypad_flag}'"),
              "0 1 1 0\n");
}

// Every stop signal ends the run as SIGTERM does.
INSTANTIATE_TEST_SUITE_P(Endings, TerminalBreak,
                         ::testing::Values(BreakCase{"HangUp", SIGHUP}, BreakCase{"Terminate", SIGTERM},
                                           BreakCase{"CtrlC", 0}, BreakCase{"Interrupt", SIGINT},
                                           BreakCase{"Quit", SIGQUIT}, BreakCase{"User1", SIGUSR1},
                                           BreakCase{"User2", SIGUSR2}, BreakCase{"Alarm", SIGALRM},
                                           BreakCase{"VirtualAlarm", SIGVTALRM},
                                           BreakCase{"Profile", SIGPROF}, BreakCase{"CpuLimit", SIGXCPU}),
                         [](const auto& p) { return std::string(p.param.name); });

// Started with the hangup ignored (nohup), the terminal run keeps it
// ignored once it takes the signals over; SIGTERM still ends it.
TEST_F(TerminalRun, AHangupIgnoredAtTheStartStaysIgnored) {
    HeadlessRun({Text("x")});
    Start(80, 25, "--terminal", "trap '' HUP\n");
    ExpectShowsDump(0);
    if (HasFailure()) return;
    const std::string pid = ReadFile(dir / "term" / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(Ignores(std::stoi(pid), SIGHUP)) << "SIGHUP is not ignored";
    ASSERT_EQ(kill(std::stoi(pid), SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Ended()) << "the hangup ended the run";
    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    EXPECT_NE(Capture().find("vrkapp: vRK-new.app not written: the run was broken off"), std::string::npos)
        << Capture();
}

TEST_F(TerminalRun, AFileSizeLimitBelowTheFilesSizeEndsTheRunTheOrderlyWay) {
    // 1024 bytes (two of the shell's blocks); the Coder's file is 1198.
    TypeApplication(Application(1, 18 + 7), "ulimit -f 2\n");
    if (HasFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    EXPECT_EQ(Names(dir / "term"), (std::vector<std::string>{"pid", "status", "stty.txt"}))
        << "nothing of the file is left";
    const std::string shown = Capture();
    EXPECT_NE(shown.find("vrkapp: vRK-new.app not written: the disk is full (File too large); nothing of i"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("-Quillmark"), std::string::npos) << shown;
    EXPECT_EQ(Shell(tmux + "display -p -t app '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

TEST_F(TerminalRun, ASmallTerminalShowsTheMessageUntilItIsLargeEnough) {
    // No display and no --terminal: the terminal is used by itself.
    HeadlessRun({Text("x")});
    Start(60, 20, "");
    std::string shown;
    EXPECT_TRUE(WaitFor([&] {
        shown = Capture();
        return shown.find("This terminal is 60x20; the vRK application needs") != std::string::npos;
    })) << shown;
    Shell(tmux + "resize-window -t app -x 80 -y 25");
    ExpectShowsDump(0);
}

// The Enter of one field from the keypad: in keypad mode the terminal sends
// it as a key of its own (Esc O M), which is Enter.
TEST_F(TerminalRun, AWholeApplicationIn80x24FollowsTheTypedField) {
    std::vector<Segment> segments = Application(1, 18 + 7);
    segments[3].keys.back() = Named("\r", "KPEnter");
    TypeApplication(segments, "", term::kLeastRows);
    if (HasFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_FALSE(file.empty());
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
    EXPECT_EQ(Shell(tmux + "display -p -t app '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

// How a line of a dump shows where the program's terminal has the codeset:
// each character as the character set sends it, the line-drawing ones as
// their letters in the line-drawing set (tmux keeps those as they came);
// through luit, which passes that set's letters on as letters and says so
// (NCURSES_NO_UTF8_ACS), the box and block characters come as plain ASCII.
std::string ShownIn(const std::string& utf8, const char* codeset, bool throughLuit) {
    term::Codes codes;
    std::string error;
    term::CodesFor("screen", nullptr, &codes, &error);  // tmux's TERM
    if (throughLuit) {
        for (char& c : codes.lineDrawing) c = 0;
    }
    term::Charset set = term::Charset::ForCodeset(codeset, codes);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        uint32_t u = extra ? b & (0x3Fu >> extra) : b;
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) u = u << 6 | (utf8[i + k] & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (u == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\n';
            continue;
        }
        int code = u == ' ' ? ' ' : pc::UnicodeToCp437(u);
        const term::Glyph& glyph = set.For(static_cast<uint8_t>(code < 0 ? '?' : code));
        unsigned char c = static_cast<unsigned char>(glyph.bytes[0]);
        AppendUtf8(out, c);  // ASCII, or ISO 8859-1 where a byte is its own code point
    }
    return out;
}

std::string ShownInAscii(const std::string& text) { return ShownIn(text, "ANSI_X3.4-1968", false); }
std::string ShownInLatin1(const std::string& text) { return ShownIn(text, "ISO-8859-1", true); }

struct CharsetCase {
    const char* name;
    bool latin1;  // a Latin-1 terminal (luit) in a Latin-1 locale; else the C locale
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class TerminalCharset : public TerminalRun, public ::testing::WithParamInterface<CharsetCase> {};

// The box and block characters come as the line-drawing set or plain
// ASCII, never as UTF-8 bytes read as something else; é typed on the
// terminal is 82h in the application as in the headless run.
TEST_P(TerminalCharset, ShowsTheScreensAndTakesAccentedLetters) {
    std::string setup = "export LC_ALL=C\n", wrapper;
    if (GetParam().latin1) {
        if (std::system("command -v luit >/dev/null 2>&1") != 0) GTEST_SKIP() << "luit is not installed";
        fs::path locales = dir / "locales";
        fs::create_directories(locales);
        int status = 0;
        Shell("localedef -i en_US -f ISO-8859-1 " + Quote((locales / "en_US.ISO-8859-1").string()) +
                  " >/dev/null 2>&1",
              &status);
        if (status != 0 || !fs::exists(locales / "en_US.ISO-8859-1"))
            GTEST_SKIP() << "a Latin-1 locale cannot be made here (localedef, the locales package)";
        setup = "export LOCPATH=" + Quote(locales.string()) + " LC_ALL=en_US.ISO-8859-1\n";
        wrapper = "luit -encoding ISO8859-1 --";
    }
    std::vector<Segment> segments = Application(1, 18 + 7);
    segments[3].keys = {Key{"Jos\x82", "-l " + Quote("Jos\xc3\xa9")}, kEnter};
    TypeApplication(segments, setup, term::kRows, wrapper, GetParam().latin1 ? ShownInLatin1 : ShownInAscii);
    if (HasFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "0\n");
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_NE(file.find("Jos\x82"), std::string::npos);
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
    EXPECT_EQ(Capture().find("\xc3\xa2"), std::string::npos) << Capture();
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalCharset,
                         ::testing::Values(CharsetCase{"CLocale", false}, CharsetCase{"Latin1", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TerminalRun, ATerminalThatCannotPlaceItsCursorGetsOneLineAndStatusOne) {
    Start(160, 25, "--terminal", "export TERM=dumb\n");
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    EXPECT_EQ(ReadFile(dir / "term" / "status"), "1\n");
    std::string shown = Capture();
    EXPECT_NE(shown.find("vrkapp: this terminal (TERM=dumb) cannot place its cursor"), std::string::npos)
        << shown;
    // One line of the program's, the rest of the pane empty.
    std::string text = RightTrimmed(shown);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0) << shown;
}

// A job-control shell: the run is stopped (SIGTSTP) in the middle of the
// form, the shell has the terminal as it was, and `fg` takes the run up
// again with its picture; the application ends as without the stop.
TEST_F(TerminalRun, AStoppedRunGoesOnAfterFg) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
    std::vector<Segment> segments = Application(1, 18 + 7);
    std::vector<Key> all;
    for (const Segment& s : segments) all.insert(all.end(), s.keys.begin(), s.keys.end());
    HeadlessRun(all);
    fs::path work = dir / "term";
    WriteFile(dir / "run.sh", "cd " + Quote(work.string()) +
                                  "\n"
                                  "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER COLORTERM\n"
                                  "export SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 PS1='$ '\n"
                                  "exec bash --norc --noprofile -i\n");
    Shell(tmux + "new-session -d -s app -x 80 -y 25 " + Quote("sh " + (dir / "run.sh").string()));
    Send(Text("sh -c 'echo $$ >pid; exec \"$0\"' " + std::string(VRK_BINARY_DIR "/vrkapp") + " --terminal"));
    Send(kEnter);
    int dump = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        ExpectShowsDump(dump);
        if (HasFailure()) return;
        if (i == 6) {
            std::string pid = ReadFile(work / "pid");
            ASSERT_FALSE(pid.empty());
            ASSERT_EQ(kill(std::stoi(pid), SIGTSTP), 0);
            EXPECT_TRUE(WaitFor([&] { return Capture().find("Stopped") != std::string::npos; })) << Capture();
            EXPECT_EQ(Shell(tmux + "display -p -t app '#{alternate_on} #{cursor_flag} #{wrap_flag}'"),
                      "0 1 1\n");
            // fg gives the run's status once it ends.
            Send(Text("stty -a >stty.txt; fg; echo $? >status"));
            Send(kEnter);
            ExpectShowsDump(dump);
            if (HasFailure()) return;
            std::string modes = " " + ReadFile(work / "stty.txt") + " ";
            for (char& c : modes)
                if (c == '\n' || c == ';') c = ' ';
            for (const char* mode : {"icanon", "echo", "isig", "icrnl"})
                EXPECT_NE(modes.find(std::string(" ") + mode + " "), std::string::npos) << mode << " in\n"
                                                                                        << modes;
        }
        for (const Key& k : segments[i].keys) Send(k);
        dump += segments[i].dumps;
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(work / "status"); })) << Screen();
    EXPECT_EQ(ReadFile(work / "status"), "0\n");
    std::string file = ReadFile(work / "vRK-new.app");
    EXPECT_FALSE(file.empty());
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
}

// With the audio device as the machine has it (none, on most test
// machines): the sound libraries' own messages never reach the terminal,
// before the picture, under it or after it.
TEST_F(TerminalRun, TheSoundLibrariesSayNothing) {
    HeadlessRun({Text("x")});
    Start(80, 25, "--terminal", "unset SDL_AUDIODRIVER\n");
    ExpectShowsDump(0);
    if (HasFailure()) return;
    Send(Named("", "C-c"));
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Screen();
    std::string shown = Capture();
    EXPECT_EQ(shown.find("ALSA"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("jack"), std::string::npos) << shown;
    EXPECT_NE(shown.find("vrkapp: vRK-new.app not written: the run was broken off"), std::string::npos)
        << shown;
}

}  // namespace

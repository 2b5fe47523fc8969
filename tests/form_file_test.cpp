// The application file: byte-exact contents for every position, the
// replacement of an earlier file, and the places where no file may be made.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "form/form.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "shell/program_reset.h"
#include "shell/shell.h"
#include "tests/host_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- The file layout as the application file defines it ----------------------

struct Piece {
    // Counted from the start of the file.
    size_t offset;
    std::string text;
};

// The common section's labels, with their offsets.
const std::vector<Piece> kCommonLabels = {
    {0, "Name: "},
    {37, "\r\nHandle: "},
    {78, "\r\nE-mail: "},
    {119, "\r\nCountry: "},
    {147, "\r\nArea Code: "},
    {164, "\r\nAge: "},
    {174, "\r\n\r\nPast Affiliates\r\n1. "},
    {229, "\r\n2. "},
    {265, "\r\n3. "},
    {301, "\r\n\r\nPresent Affiliates\r\n1. "},
    {359, "\r\n2. "},
    {395, "\r\n3. "},
    {431, "\r\n\r\nReferences              e-mail\r\n1. "},
    {512, "\r\n2. "},
    {559, "\r\n3. "},
};

// A slot has a fixed width and the text fills it from the left. The first one covers bytes 6 to
// 36, so the next label starts at 37 however short the answer is.
struct SlotPlace {
    size_t offset;
    size_t limit;  // also the slot's width
};

// The 18 common fields in reading order: slot offset and limit.
// clang-format off
const std::vector<SlotPlace> kCommonSlots = {
    {6, 31},   {47, 31},  {88, 31},  {130, 17}, {160, 4},  {171, 3},
    {198, 31}, {234, 31}, {270, 31}, {328, 31}, {364, 31}, {400, 31},
    {470, 21}, {491, 21}, {517, 21}, {538, 21}, {564, 21}, {585, 21},
};
// clang-format on

struct PositionLayout {
    // The value that goes into Position to choose this form.
    uint8_t position;
    const char* name;
    size_t size;
    std::vector<Piece> questionLabels;  // each followed by its slot
    // Where the line break before "Anything else?" starts, which is also the end of the last
    // question's slot.
    size_t anythingElseOffset;
    // The first limits belong to questionLabels, one each, and the rest are the free lines under
    // "Anything else?". Supplier has 3 questions and 6 lines, so 9 limits. A question's limit
    // bounds only its text: the slot takes 73 bytes in the file, as from 624 to 697 for Coder's
    // first question.
    std::vector<size_t> limits;  // of every field, in reading order
};

// clang-format off
const std::vector<PositionLayout> kLayouts = {
    {1, "Supplier", 1362,
     {{606, "\r\n\r\nNet Connection: "},
      {699, "\r\nCan supply how often? "},
      {796, "\r\nCan supply what type? "}},
     893, {26, 26, 26, 73, 73, 73, 73, 73, 73}},
    {2, "Coder", 1198,
     {{606, "\r\n\r\nYears Coding: "},
      {697, "\r\nExperience Cracking? "},
      {793, "\r\nLanguages: "}},
     879, {3, 2, 62, 73, 73, 73, 73}},
    {3, "Artist", 1263,
     {{606, "\r\n\r\nVGA? "},
      {688, "\r\nANSI? "},
      {769, "\r\nAscii? "},
      {851, "\r\nYears Experience: "}},
     944, {2, 2, 2, 3, 73, 73, 73, 73}},
    {4, "Tracker", 1190,
     {{606, "\r\n\r\nRAD? "},
      {688, "\r\nOther formats: "},
      {778, "\r\nYears Experience: "}},
     871, {2, 16, 3, 73, 73, 73, 73}},
    {5, "Distro", 1677,
     {{606, "\r\n\r\nBoard Name: "},
      {695, "\r\nPhone #: "},
      {779, "\r\nSysop: "},
      {861, "\r\nNodes: "},
      {943, "\r\nHD Space: "},
      {1028, "\r\nSpeeds: "},
      {1111, "\r\nUsers: "},
      {1193, "\r\nSoftware: "},
      {1278, "\r\nNUP: "}},
     1358, {21, 16, 21, 4, 8, 9, 6, 16, 16, 73, 73, 73, 73}},
    {6, "FTP Site Op", 1623,
     {{606, "\r\n\r\nIP: "},
      {687, "\r\nPrivate? "},
      {771, "\r\nCreate Accounts? "},
      {863, "\r\nIP Checking? "},
      {951, "\r\nHD Space: "},
      {1036, "\r\nConnection Speed: "},
      {1129, "\r\nSystem type: "},
      {1217, "\r\n# of Users: "}},
     1304, {21, 2, 2, 2, 6, 6, 11, 6, 73, 73, 73, 73}},
};
// clang-format on

// --- Answers -------------------------------------------------------------------

enum class Answers { kEmpty, kFull, kPastLimit, kShortAfterLong };

// The result becomes part of a test name, so it may hold only letters, digits and underscores.
const char* AnswersName(Answers answers) {
    switch (answers) {
        case Answers::kEmpty: return "Empty";
        case Answers::kFull: return "Full";
        case Answers::kPastLimit: return "PastLimit";
        case Answers::kShortAfterLong: return "ShortAfterLong";
    }
    return "";
}

// What the applicant types into field number n (0-based over the whole
// form) of the given limit.
std::string Typed(Answers answers, size_t n, size_t limit) {
    size_t length = 0;
    switch (answers) {
        case Answers::kEmpty: length = 0; break;
        // One less than the limit, as the last byte of a slot stays zero: a limit of 31 takes 30
        // characters.
        case Answers::kFull: length = limit - 1; break;
        // Five characters more than the field can keep, so the surplus has to be dropped without
        // running into the next slot or the next field.
        case Answers::kPastLimit: length = limit + 4; break;
        // Even fields are filled and odd ones get a single character, so a short answer follows a
        // long one and would show anything left over from it.
        case Answers::kShortAfterLong: length = n % 2 == 0 ? limit - 1 : 1; break;
    }
    std::string text;
    for (size_t j = 0; j < length; ++j) {
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-@";
        // Each field starts 7 characters further into the 65 of the alphabet, so text that lands
        // in a wrong slot is noticed: field 0 starts with a, field 1 with h. Field 9 starts at 63
        // and wraps after two characters. The 1 taken off leaves out the closing zero of the
        // array.
        text += kAlphabet[(n * 7 + j) % (sizeof(kAlphabet) - 1)];
    }
    return text;
}

// What the field keeps of it: at most limit - 1 characters.
std::string Kept(Answers answers, size_t n, size_t limit) {
    // Text shorter than that comes back whole, since substr stops at the end of the string.
    return Typed(answers, n, limit).substr(0, limit - 1);
}

// The index in this list is the field number n that Typed and Kept use, so the order must be the
// one in which the form asks: common fields first, then the position's own.
std::vector<size_t> AllLimits(const PositionLayout& layout) {
    std::vector<size_t> limits;
    for (const SlotPlace& slot : kCommonSlots) limits.push_back(slot.limit);
    limits.insert(limits.end(), layout.limits.begin(), layout.limits.end());
    return limits;
}

Bytes KeyScript(const PositionLayout& layout, Answers answers) {
    Bytes script;
    std::vector<size_t> limits = AllLimits(layout);
    for (size_t n = 0; n < limits.size(); ++n) {
        std::string text = Typed(answers, n, limits[n]);
        script.insert(script.end(), text.begin(), text.end());
        // Enter ends each field, an empty one included, so the script holds exactly one Enter per
        // field. One too few or too many would shift all later answers.
        script.push_back('\r');
    }
    return script;
}

void Put(Bytes& file, size_t offset, const std::string& text) {
    // Keeps the copy inside the buffer when a table entry is wrong. The assertion leaves only this
    // function; the caller goes on, but the test is marked as failed.
    ASSERT_LE(offset + text.size(), file.size());
    std::memcpy(file.data() + offset, text.data(), text.size());
}

// The file byte for byte as the layout tables give it.
Bytes ExpectedFile(const PositionLayout& layout, Answers answers) {
    // Starts as all zeros, so whatever an answer does not fill in its slot is expected to be zero
    // in the file.
    Bytes file(layout.size, 0);
    for (const Piece& label : kCommonLabels) Put(file, label.offset, label.text);
    // Numbers the fields over the whole form and runs on through all three loops, in step with the
    // typed text, while k counts only the position's own limits.
    size_t n = 0;
    for (const SlotPlace& slot : kCommonSlots) {
        Put(file, slot.offset, Kept(answers, n, slot.limit));
        ++n;
    }
    size_t k = 0;
    for (const Piece& label : layout.questionLabels) {
        Put(file, label.offset, label.text);
        // The slot begins right after its label: Coder's first label at 606 is 18 bytes long, so
        // the answer goes to 624.
        Put(file, label.offset + label.text.size(), Kept(answers, n++, layout.limits[k++]));
    }
    Put(file, layout.anythingElseOffset, "\r\nAnything else? \r\n");
    // 19 is the length of the label just written, both line breaks included.
    size_t at = layout.anythingElseOffset + 19;
    for (; k < layout.limits.size(); ++k) {
        // A line break stands between two free lines but not before the first, which follows the
        // label directly.
        if (at != layout.anythingElseOffset + 19) {
            Put(file, at, "\r\n");
            at += 2;
        }
        Put(file, at, Kept(answers, n++, layout.limits[k]));
        // A line takes 73 bytes whatever its text. Coder's four lines start at 898, 973, 1048 and
        // 1123 and end at 1196, and the closing line break brings the file to 1198.
        at += 73;
    }
    Put(file, at, "\r\n");
    // Checks the tables against themselves: the size given for the position must be what the
    // offsets and widths lead to.
    EXPECT_EQ(at + 2, layout.size) << layout.name << ": the tables do not add up";
    return file;
}

// --- Fixture ---------------------------------------------------------------------

// A fresh directory as the current one for the length of a test.
class ScopedWorkDirectory {
 public:
    ScopedWorkDirectory() {
        std::string pattern = (fs::temp_directory_path() / "vrk-form-XXXXXX").string();
        // mkdtemp writes the name it chose over the X characters, so it needs a writable buffer
        // with a closing zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        EXPECT_NE(mkdtemp(name.data()), nullptr);
        root_ = name.data();
        // The work directory lies one level below the root, so a test can put files outside the
        // current directory and still have them removed at the end.
        fs::create_directory(root_ / "work");
        previous_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    ~ScopedWorkDirectory() {
        // Leaves the directory before it is deleted, so that later tests start from one that
        // exists.
        fs::current_path(previous_);
        std::error_code ignored;
        // A test may have taken away the write permission, and without it the entries inside could
        // not be deleted. Failures of this and the next call go into the error code instead of
        // being thrown.
        fs::permissions(root_ / "work", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path Root() const { return root_; }
    fs::path Work() const { return root_ / "work"; }

 private:
    fs::path root_;
    fs::path previous_;
};

// A file that cannot be opened reads as empty, so a caller that must tell the two apart has to
// check the size or the directory's names.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteText(const fs::path& path, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// Types a whole form and leaves the answers in the program's data, ready for WriteApplicationFile.
// The resets come first so that nothing from an earlier form remains, and both the keys and
// Position must be in place before ReadAnswers, which takes its input from them.
void FillAnswers(const PositionLayout& layout, Answers answers) {
    pc::MachineReset();
    ResetProgramState();
    Bytes script = KeyScript(layout, answers);
    pc::KeyboardLoadScript(script.data(), script.size());
    Position = layout.position;
    ReadAnswers();
}

// --- Contents --------------------------------------------------------------------

struct FileCase {
    // Points into kLayouts, which lives as long as the program.
    const PositionLayout* layout;
    Answers answers;
};

// GoogleTest finds this overload by the type of its argument and uses it to name the case in its
// messages.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.layout->name << ", " << AnswersName(c.answers); }

// Six positions with four kinds of answers give 24 cases.
std::vector<FileCase> AllFileCases() {
    std::vector<FileCase> cases;
    for (const PositionLayout& layout : kLayouts)
        for (Answers a : {Answers::kEmpty, Answers::kFull, Answers::kPastLimit, Answers::kShortAfterLong})
            cases.push_back({&layout, a});
    return cases;
}

class ApplicationFileContents : public ::testing::TestWithParam<FileCase> {};

TEST_P(ApplicationFileContents, MatchesTheLayoutByteForByte) {
    const FileCase& c = GetParam();
    ScopedWorkDirectory dir;
    FillAnswers(*c.layout, c.answers);
    WriteApplicationFile();

    Bytes actual = ReadFile(dir.Work() / "vRK-new.app");
    Bytes expected = ExpectedFile(*c.layout, c.answers);
    // Has to stop the test when the sizes differ, because the loop below indexes both buffers up
    // to the expected size.
    ASSERT_EQ(actual.size(), c.layout->size);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "first difference at offset " << i;
    }
    EXPECT_EQ(fs::directory_entry(dir.Work() / "vRK-new.app").file_size(), c.layout->size);
}

INSTANTIATE_TEST_SUITE_P(AllPositions, ApplicationFileContents, ::testing::ValuesIn(AllFileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                             // Test names may not contain spaces, so the position's name is
                             // changed below: "FTP Site Op" with full answers becomes
                             // FTP_Site_Op_Full.
                             std::string name =
                                 std::string(p.param.layout->name) + "_" + AnswersName(p.param.answers);
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST(ApplicationFile, LeavesTheAnswersAsTheyWere) {
    ScopedWorkDirectory dir;
    FillAnswers(kLayouts[4], Answers::kFull);
    Bytes common(CommonSection, CommonSection + kCommonSectionSize);
    // sizeof takes the whole two-dimensional array, so the slots of all rows are compared as one
    // run of bytes.
    Bytes slots(&PositionSlots[0][0], &PositionSlots[0][0] + sizeof PositionSlots);
    WriteApplicationFile();
    EXPECT_EQ(Bytes(CommonSection, CommonSection + kCommonSectionSize), common);
    EXPECT_EQ(Bytes(&PositionSlots[0][0], &PositionSlots[0][0] + sizeof PositionSlots), slots);
}

TEST(ApplicationFile, ReplacesALongerEarlierFileCompletely) {
    ScopedWorkDirectory dir;
    FillAnswers(kLayouts[4], Answers::kFull);  // Distro, 1677 bytes
    WriteApplicationFile();
    ASSERT_EQ(ReadFile(dir.Work() / "vRK-new.app").size(), 1677u);

    // The second file is 479 bytes shorter, so writing over the first without cutting it would
    // leave the old end behind.
    FillAnswers(kLayouts[1], Answers::kShortAfterLong);  // Coder, 1198 bytes
    WriteApplicationFile();
    EXPECT_EQ(ReadFile(dir.Work() / "vRK-new.app"), ExpectedFile(kLayouts[1], Answers::kShortAfterLong));
}

// Runs write under a file size limit of limit bytes, which stands in for a
// disk that fills up.
template <typename Write>
void WithFileSizeLimit(rlim_t limit, Write write) {
    struct sigaction ignore = {};
    // Writing beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the code under test can handle.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction = {};
    sigaction(SIGXFSZ, &ignore, &previousAction);
    struct rlimit previousLimit = {};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    struct rlimit small = previousLimit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    write();
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);
}

using hosttest::Names;

TEST(ApplicationFile, AFullDiskLeavesNoFileOrTheEarlierOne) {
    for (bool earlier : {false, true}) {
        ScopedWorkDirectory dir;
        FillAnswers(kLayouts[4], Answers::kFull);
        if (earlier) WriteText(dir.Work() / "vRK-new.app", "an earlier application\n");
        // 1000 bytes are fewer than the 1677 of a full Distro form, so the file cannot be
        // completed.
        WithFileSizeLimit(1000, [] { WriteApplicationFile(); });
        if (earlier) {
            EXPECT_EQ(ReadFile(dir.Work() / "vRK-new.app"), AsBytes("an earlier application\n"));
            EXPECT_EQ(Names(dir.Work()), std::vector<std::string>{"vRK-new.app"})
                << "nothing else is left behind";
        } else {
            EXPECT_EQ(Names(dir.Work()), std::vector<std::string>{}) << "no file, not even a part of one";
        }
        const pc::FileReport& report = pc::LastFileReport();
        EXPECT_EQ(report.outcome, pc::FileOutcome::kDiskFull);
        EXPECT_EQ(report.path, (dir.Work() / "vRK-new.app").string());
    }
}

TEST(ApplicationFile, NoOtherNameOfAnEarlierFileChanges) {
    ScopedWorkDirectory dir;
    WriteText(dir.Root() / "elsewhere.txt", "keep\n");
    // Both names now stand for one file, so writing into it in place would change elsewhere.txt as
    // well. Permissions belong to the file too, so setting them through one name sets them for
    // both.
    fs::create_hard_link(dir.Root() / "elsewhere.txt", dir.Work() / "vRK-new.app");
    fs::permissions(dir.Root() / "elsewhere.txt", fs::perms(0640));
    FillAnswers(kLayouts[1], Answers::kFull);
    WriteApplicationFile();
    EXPECT_EQ(ReadFile(dir.Root() / "elsewhere.txt"), AsBytes("keep\n"));
    EXPECT_EQ(ReadFile(dir.Work() / "vRK-new.app"), ExpectedFile(kLayouts[1], Answers::kFull));
    // A count of 1 shows that the name now stands for a file of its own and elsewhere.txt kept the
    // old one.
    EXPECT_EQ(fs::hard_link_count(dir.Work() / "vRK-new.app"), 1u);
    EXPECT_EQ(fs::status(dir.Work() / "vRK-new.app").permissions(), fs::perms(0640))
        << "the new file keeps the permissions of the one it replaces";
    EXPECT_EQ(Names(dir.Work()), std::vector<std::string>{"vRK-new.app"});
}

TEST(ApplicationFile, TheReportSaysWhereTheFileWentAndItsSize) {
    ScopedWorkDirectory dir;
    FillAnswers(kLayouts[1], Answers::kEmpty);
    // The reset in FillAnswers has cleared the report, so the outcome checked further down can
    // only come from this write.
    EXPECT_EQ(pc::LastFileReport().outcome, pc::FileOutcome::kNone);
    WriteApplicationFile();
    const pc::FileReport& report = pc::LastFileReport();
    EXPECT_EQ(report.outcome, pc::FileOutcome::kWritten);
    EXPECT_EQ(report.path, (dir.Work() / "vRK-new.app").string());
    // The full size even with no answer typed, as every slot is written at its fixed width.
    EXPECT_EQ(report.size, 1198u);
}

// --- Places where no file is made -----------------------------------------------

enum class Obstacle { kSymbolicLink, kDirectory, kFifo, kUnwritableDirectory, kReadOnlyFile };

struct ObstacleCase {
    Obstacle obstacle;
    // Also used as the end of the test's name, so it holds letters only.
    const char* name;
    pc::FileOutcome reported;
};

void PrintTo(const ObstacleCase& c, std::ostream* os) { *os << c.name; }

class NoApplicationFile : public ::testing::TestWithParam<ObstacleCase> {
 protected:
    // Builds the obstacle in the work directory, with other files around it
    // that must stay as they are.
    void SetUp() override {
        // Clears the file report of the test before, which CreateIsRefused would otherwise be able
        // to mistake for its own.
        pc::MachineReset();
        WriteText(dir_.Root() / "target.txt", "the link's target\n");
        WriteText(dir_.Work() / "neighbour.txt", "a neighbour\n");
        switch (GetParam().obstacle) {
            case Obstacle::kSymbolicLink:
                // The target exists, so a write that follows the link would change target.txt and
                // show up in the snapshot.
                fs::create_symlink(dir_.Root() / "target.txt", dir_.Work() / "vRK-new.app");
                break;
            case Obstacle::kDirectory:
                fs::create_directory(dir_.Work() / "vRK-new.app");
                WriteText(dir_.Work() / "vRK-new.app" / "inside.txt", "inside\n");
                break;
            // Opening a FIFO for writing waits until someone reads from it, so code that simply
            // opens the name would hang here.
            case Obstacle::kFifo: ASSERT_EQ(mkfifo((dir_.Work() / "vRK-new.app").c_str(), 0600), 0); break;
            case Obstacle::kUnwritableDirectory:
                // Permissions do not hold the superuser back; a directory of
                // the process file system takes no new files from anyone.
                if (geteuid() == 0) {
                    // The snapshot still covers the temporary directory, although the program now
                    // runs outside it.
                    fs::current_path("/proc/self");
                } else {
                    // Read and execute stay, as Snapshot has to list the directory and look at its
                    // entries. Only making new names in it is refused.
                    fs::permissions(dir_.Work(), fs::perms::owner_read | fs::perms::owner_exec);
                }
                break;
            case Obstacle::kReadOnlyFile:
                // Refused for the superuser too, as DOS refuses it.
                WriteText(dir_.Work() / "vRK-new.app", "an earlier application\n");
                fs::permissions(dir_.Work() / "vRK-new.app", fs::perms(0444));
                break;
        }
        // Taken last, so the obstacle itself is part of the state that must not change.
        before_ = Snapshot();
    }

    // Brings the superuser's case back from /proc/self before the fixture's directory is taken
    // down.
    void TearDown() override { fs::current_path(dir_.Work()); }

    // Describes everything under the root, one line per entry with path, type, permissions and,
    // for regular files, the contents. Two equal snapshots mean that nothing was added, removed or
    // altered in these respects.
    std::vector<std::string> Snapshot() const {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Root())) {
            std::string line = entry.path().string() + " " +
                               std::to_string(static_cast<int>(entry.symlink_status().type())) + " " +
                               std::to_string(static_cast<int>(entry.symlink_status().permissions()));
            // is_regular_file follows links, hence the second condition. A FIFO is left out as
            // well, since reading it would wait for a writer.
            if (entry.is_regular_file() && !entry.is_symlink()) {
                Bytes bytes = ReadFile(entry.path());
                line.append(" ").append(bytes.begin(), bytes.end());
            }
            entries.push_back(line);
        }
        // A directory is listed in no particular order, so the lines are sorted to make two
        // snapshots comparable.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    ScopedWorkDirectory dir_;
    std::vector<std::string> before_;
};

TEST_P(NoApplicationFile, CreateIsRefused) {
    // A value that stands out, so that any write to the handle is noticed.
    uint16_t handle = 0x1234;
    EXPECT_EQ(DosCreateFile("vRK-new.app", 0, &handle), 0);
    EXPECT_EQ(handle, 0x1234) << "the handle is left as it was";
    EXPECT_EQ(Snapshot(), before_);
    EXPECT_EQ(pc::LastFileReport().outcome, GetParam().reported);
}

TEST_P(NoApplicationFile, TheWriterSkipsEverythingAndReturns) {
    // A file already open must not receive what was meant for the
    // application file.
    fs::path open = dir_.Root() / "open.txt";
    int fd = ::open(open.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    uint16_t handle = 0;
    fs::path here = fs::current_path();
    // DosCreateFile takes no path, so the current directory is changed for the call. The root can
    // be written to even when the work directory cannot.
    fs::current_path(dir_.Root());
    ASSERT_EQ(DosCreateFile("open.txt", 0, &handle), 1);
    fs::current_path(here);
    // Taken anew because open.txt has been added since SetUp.
    before_ = Snapshot();

    Position = kPositionFtpSiteOp;
    WriteApplicationFile();  // returns; nothing to report

    EXPECT_EQ(Snapshot(), before_);
    DosCloseFile(handle);
    // Checked after the close, when the file is complete: none of the application's bytes went to
    // the handle that was open.
    EXPECT_EQ(fs::file_size(open), 0u);
}

// Title key, Enter on the menu (Supplier), then every field left empty.
std::string WholeRunKeys() { return "x\r" + std::string(kCommonFieldCount + 9, '\r'); }

// The whole run from the program's start state with keys, to its end.
pc::ProgramEnd RunWholeProgram(const std::string& keys) {
    pc::MachineReset();
    ResetProgramState();  // the data as at program start
    // The keys are loaded after the reset and before the run, since the program reads them while
    // it runs and nobody else types.
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    const pc::ProgramEnd end = pc::Run(RunProgram);
    ResetProgramState();  // for the tests after this one
    return end;
}

TEST(ApplicationFile, TheWholeRunWritesTheFileAndEndsWithCodeZero) {
    ScopedWorkDirectory dir;
    pc::ProgramEnd end = RunWholeProgram(WholeRunKeys());
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.fault, nullptr);
    // Enter on the menu takes the first position, which is kLayouts[0]. Its 9 own fields are the 9
    // that WholeRunKeys adds to the common ones.
    EXPECT_EQ(ReadFile(dir.Work() / "vRK-new.app"), ExpectedFile(kLayouts[0], Answers::kEmpty))
        << "the keys reach the end of the form";
}

TEST_P(NoApplicationFile, TheWholeRunStillEndsWithCodeZero) {
    // The run resets the machine again, but the obstacle is in the host's file system and stays in
    // place.
    pc::ProgramEnd end = RunWholeProgram(WholeRunKeys());
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(Snapshot(), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, NoApplicationFile,
    ::testing::Values(ObstacleCase{Obstacle::kSymbolicLink, "SymbolicLink", pc::FileOutcome::kNotRegular},
                      ObstacleCase{Obstacle::kDirectory, "Directory", pc::FileOutcome::kNotRegular},
                      ObstacleCase{Obstacle::kFifo, "Fifo", pc::FileOutcome::kNotRegular},
                      ObstacleCase{Obstacle::kUnwritableDirectory, "UnwritableDirectory",
                                   pc::FileOutcome::kNoPermission},
                      ObstacleCase{Obstacle::kReadOnlyFile, "ReadOnlyFile", pc::FileOutcome::kReadOnly}),
    [](const ::testing::TestParamInfo<ObstacleCase>& p) { return std::string(p.param.name); });

TEST(DosFiles, NamesWithAPathAreRefused) {
    ScopedWorkDirectory dir;
    fs::create_directory(dir.Work() / "sub");
    uint16_t handle = 0;
    // Covers both kinds of slash, the empty name and the two names that stand for directories. The
    // directory sub exists, so the first name fails for its slash and not for a missing directory.
    for (const char* name : {"sub/vRK-new.app", "..\\vRK-new.app", "", ".", ".."}) {
        EXPECT_EQ(DosCreateFile(name, 0, &handle), 0) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir.Work() / "sub"));
}

TEST(DosFiles, WritesGoOnlyToTheirOwnHandle) {
    ScopedWorkDirectory dir;
    uint16_t first = 0;
    uint16_t second = 0;
    ASSERT_EQ(DosCreateFile("a.txt", 0, &first), 1);
    ASSERT_EQ(DosCreateFile("b.txt", 0, &second), 1);
    EXPECT_NE(first, second);
    const uint8_t a[] = {'a', 'a'};
    const uint8_t b[] = {'b'};
    DosWriteFile(first, a, 2);
    DosWriteFile(second, b, 1);
    DosWriteFile(0x7777, b, 1);  // a handle nobody got: ignored
    DosCloseFile(first);
    DosWriteFile(first, b, 1);  // closed: ignored
    // Closing a second time must do nothing, and in particular leave the other open file alone,
    // which is closed only after it.
    DosCloseFile(first);
    DosCloseFile(second);
    EXPECT_EQ(ReadFile(dir.Work() / "a.txt"), Bytes({'a', 'a'}));
    EXPECT_EQ(ReadFile(dir.Work() / "b.txt"), Bytes({'b'}));
}

// A reset is a fresh PC: files the old one had open are dropped unfinished,
// and their handles mean nothing to the new one.
TEST(DosFiles, AResetForgetsTheOpenFiles) {
    ScopedWorkDirectory dir;
    pc::MachineReset();
    uint16_t before = 0;
    ASSERT_EQ(DosCreateFile("before.txt", 0, &before), 1);
    const uint8_t a[] = {'a'};
    DosWriteFile(before, a, 1);
    pc::MachineReset();
    const uint8_t b[] = {'b'};
    // Written before the new file is created, because that one gets the same handle number and the
    // byte would then rightly go to it.
    DosWriteFile(before, b, 1);  // the old PC's handle: ignored
    uint16_t after = 0;
    ASSERT_EQ(DosCreateFile("after.txt", 0, &after), 1);
    EXPECT_EQ(after, before) << "the new PC hands out its first handle again";
    DosWriteFile(after, b, 1);
    DosCloseFile(after);
    EXPECT_FALSE(fs::exists(dir.Work() / "before.txt")) << "a file never closed is never complete";
    EXPECT_EQ(ReadFile(dir.Work() / "after.txt"), Bytes({'b'}));
    EXPECT_EQ(Names(dir.Work()), std::vector<std::string>{"after.txt"});
}

// Whether the current directory's file system makes files without a name.
bool MakesUnnamedFiles() {
    // O_TMPFILE makes a file in the directory without an entry for it. File systems that cannot do
    // this refuse the call, and any failure counts as no.
    int fd = open(".", O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST(DosFiles, ANewFileHasNoNameUntilItIsComplete) {
    ScopedWorkDirectory dir;
    if (!MakesUnnamedFiles()) GTEST_SKIP() << "this file system makes no file without a name";
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        // On the second pass a.txt is already there from the first, and its contents are replaced
        // so that old and new can be told apart.
        if (earlier) WriteText(dir.Work() / "a.txt", "earlier\n");
        std::vector<std::string> before = Names(dir.Work());
        uint16_t handle = 0;
        ASSERT_EQ(DosCreateFile("a.txt", 0, &handle), 1);
        const uint8_t bytes[] = {'n', 'e', 'w'};
        DosWriteFile(handle, bytes, 3);
        // Between create and close the directory must look as it did before, with the earlier file
        // still under its name on the second pass.
        EXPECT_EQ(Names(dir.Work()), before) << "a run killed now leaves nothing";
        DosCloseFile(handle);
        EXPECT_EQ(Names(dir.Work()), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(ReadFile(dir.Work() / "a.txt"), Bytes({'n', 'e', 'w'}));
    }
}

// The process id of a process that has ended.
pid_t DeadProcess() {
    pid_t pid = fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the test program.
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child still holds its process id and would look alive to a
    // check of that id.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(DosFiles, PowerOnRemovesWhatKilledRunsLeftAndNothingElse) {
    ScopedWorkDirectory dir;
    const std::string dead = std::to_string(DeadProcess());
    enum class Kind { kFile, kLockedFile, kDirectory, kLink, kOtherOwner };
    struct Case {
        // The names to be removed share one form: a dot, a file name, a dot, a process id, a dash,
        // a number and ".new". Neither number may start with a needless zero, and the ending must
        // match in case.
        std::string name;
        Kind kind;
        // Whether the reset is expected to delete the entry.
        bool removed;
    } cases[] = {
        {".vRK-new.app." + dead + "-0.new", Kind::kFile, true},
        {".vRK-new.app." + dead + "-17.new", Kind::kFile, true},
        {".A.TXT." + dead + "-3.new", Kind::kFile, true},
        // A live process's (the system's first), one a live process holds
        // locked, one of another user, and what is no file.
        {".vRK-new.app.1-0.new", Kind::kFile, false},
        {".vRK-new.app." + dead + "-1.new", Kind::kLockedFile, false},
        {".vRK-new.app." + dead + "-2.new", Kind::kOtherOwner, false},
        {".vRK-new.app." + dead + "-4.new", Kind::kDirectory, false},
        {".vRK-new.app." + dead + "-5.new", Kind::kLink, false},
        // Names of another pattern.
        {"vRK-new.app." + dead + "-0.new", Kind::kFile, false},
        {".vRK-new.app." + dead + "-0.new~", Kind::kFile, false},
        {".vRK-new.app." + dead + "-0.New", Kind::kFile, false},
        {".vRK-new.app." + dead + "-00.new", Kind::kFile, false},
        {".vRK-new.app.0" + dead + "-0.new", Kind::kFile, false},
        {".vRK-new.app." + dead + ".new", Kind::kFile, false},
        {".vRK-new.app.-" + dead + "-0.new", Kind::kFile, false},
        {".vRK-new.app." + dead + "-0x.new", Kind::kFile, false},
        {"." + dead + "-0.new", Kind::kFile, false},
        {".a:b." + dead + "-0.new", Kind::kFile, false},
    };
    int lock = -1;
    for (const Case& c : cases) {
        const fs::path path = dir.Work() / c.name;
        switch (c.kind) {
            case Kind::kFile: WriteText(path, "answers\n"); break;
            case Kind::kLockedFile:
                WriteText(path, "answers\n");
                lock = open(path.c_str(), O_RDONLY);
                // The lock belongs to this open descriptor, so it also holds against another open
                // of the same file within this process. It must stay open until after the reset.
                ASSERT_EQ(flock(lock, LOCK_EX), 0);
                break;
            case Kind::kOtherOwner:
                WriteText(path, "answers\n");
                if (geteuid() == 0) {
                    ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
                } else {
                    fs::remove(path);  // only the superuser gives a file away
                }
                break;
            case Kind::kDirectory: fs::create_directory(path); break;
            // The target is made only after the loop, which does not matter to the link. It lies
            // outside the work directory, so its contents tell whether the link was followed.
            case Kind::kLink: fs::create_symlink(dir.Root() / "elsewhere", path); break;
        }
    }
    WriteText(dir.Root() / "elsewhere", "elsewhere\n");
    // The reset acts as power-on and cleans the current directory, so all entries must be in place
    // by now.
    pc::MachineReset();
    for (const Case& c : cases) {
        const fs::path path = dir.Work() / c.name;
        // Without superuser rights this entry was deleted again above, so there is nothing to
        // check.
        if (c.kind == Kind::kOtherOwner && geteuid() != 0) continue;
        // symlink_status looks at the link itself, so the link counts as present whatever it
        // points to.
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed) << c.name;
    }
    EXPECT_EQ(ReadFile(dir.Root() / "elsewhere"), AsBytes("elsewhere\n"));
    close(lock);
}

}  // namespace

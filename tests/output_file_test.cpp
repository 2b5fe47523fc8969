// The tools' complete-or-absent output files: a new file appears whole, an
// earlier one is replaced whole or stays as it was, and no temporary file
// is ever left beside it.
#include "frontends/output_file.h"
#include "tests/host_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using frontend::OutputFile;

using hosttest::ReadFile;
using hosttest::WriteFile;

// A fresh directory for each test, removed with what is in it.
class OutputFileTest : public ::testing::Test {
 protected:
    // mkdtemp fills in the X's inside the string it is given, so the pattern must be a writable
    // local. dir_ is set only once the directory exists.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "output_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Names() returns a finished set, so the directory is no longer being read while its
        // entries are removed. rmdir succeeds only on an empty directory, hence this order.
        for (const std::string& name : Names()) std::remove((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Every name in the directory, hidden ones too.
    std::set<std::string> Names() const {
        // A directory that cannot be opened gives an empty set, which fails the tests' comparisons
        // with the names they expect.
        std::set<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.insert(n);
            }
            closedir(d);
        }
        return names;
    }
    std::string dir_;
};

// Both ways of keeping the file nameless until it is complete.
class OutputFileTempTest : public OutputFileTest, public ::testing::WithParamInterface<bool> {
 protected:
    // The test parameter alone picks the way: true asks for a file with no name at all, false for
    // one under a hidden name.
    OutputFile::Options Options() const {
        OutputFile::Options o;
        o.unnamedTemp = GetParam();
        return o;
    }
};

// Bool() yields false and true, so each TEST_P of this fixture runs twice, and the suffix tells in
// the test's name which way failed.
INSTANTIATE_TEST_SUITE_P(Temp, OutputFileTempTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Unnamed" : "HiddenName"; });

TEST_P(OutputFileTempTest, ANewFileAppearsOnlyWhenCommitted) {
    const std::string path = Path("new.bin");
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(path, Options(), &error)) << error;
    ASSERT_TRUE(out.Write("hello, ", 7));
    // More than the buffer holds, in one piece and in small ones.
    const std::string big(200000, 'x');
    ASSERT_TRUE(out.Write(big.data(), big.size()));
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(out.Write("0123456789", 10));
    // Size counts everything written so far, 7 + 200000 + 10000 = 210007 bytes, whether or not it
    // has left the buffer yet.
    EXPECT_EQ(out.Size(), 7u + big.size() + 10000u);
    EXPECT_TRUE(out.Seekable());
    // Only the final name is looked for here. With the hidden-name way the directory may hold the
    // temporary file at this point, so the whole set is compared only after the commit.
    EXPECT_EQ(Names().count("new.bin"), 0u) << "no name until it is complete";
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(Names(), std::set<std::string>{"new.bin"});
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.size(), 7u + big.size() + 10000u);
    // Seven bytes of the first write and one of the second: the pieces must join with nothing lost
    // or swapped where they meet.
    EXPECT_EQ(text.substr(0, 8), "hello, x");
    EXPECT_EQ(text.substr(text.size() - 10), "0123456789");

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the new file must have mode 0644, as if it had been created in the ordinary way.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_P(OutputFileTempTest, AnEarlierFileIsReplacedWholeAndKeepsItsPermissions) {
    const std::string path = Path("song.wav"), link = Path("other-name");
    WriteFile(path, "the earlier file");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // A second hard link to the same file tells replacing from overwriting: writing in place would
    // change the text under both names. The :: is needed because the local string named link hides
    // the function.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(path, Options(), &error)) << error;
    ASSERT_TRUE(out.Write("new", 3));
    EXPECT_EQ(ReadFile(path), "the earlier file") << "untouched while the new one is written";
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(link), "the earlier file") << "another name of the earlier file keeps it";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mode comes from the replaced file, not from 0666 and the umask as for a new one.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), (std::set<std::string>{"song.wav", "other-name"}));
}

// The way the tools meet a full disk in the tests: a file-size limit, with
// SIGXFSZ ignored so that the write fails with EFBIG.
class FileSizeLimit {
 public:
    // The limit holds for the whole process, so an object of this class should live only around
    // the writes that are meant to fail. The signal is ignored before the limit drops, since
    // SIGXFSZ would otherwise end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous_;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, which the destructor relies on.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        // Undone in reverse: the limit goes back first, so no write can meet the small limit with
        // the signal's earlier handling restored.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

 private:
    rlimit previous_;
    void (*previousHandler_)(int);
};

TEST_P(OutputFileTempTest, AFullDiskLeavesTheEarlierFileAndNoTemporaryFile) {
    const std::string path = Path("render.wav");
    WriteFile(path, "the earlier render");
    for (bool whileWriting : {true, false}) {
        SCOPED_TRACE(whileWriting ? "a write fails" : "the last bytes fail at the commit");
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(path, Options(), &error)) << error;
        // Both sizes pass the limit of 20000 bytes, but at different moments. 300000 bytes
        // overflow the buffer, so the write itself fails; 30000 stay buffered, and the failure
        // shows only when the commit writes them out.
        const std::string chunk(whileWriting ? 300000 : 30000, 'y');
        {
            FileSizeLimit limit(20000);
            out.Write(chunk.data(), chunk.size());
            // The result of Write is not checked because Failed() remembers it. Commit must then
            // refuse in both cases.
            EXPECT_EQ(out.Failed(), whileWriting);
            EXPECT_FALSE(out.Commit(&error));
        }
        EXPECT_EQ(error, path + ": File too large");
        EXPECT_EQ(ReadFile(path), "the earlier render");
        EXPECT_EQ(Names(), std::set<std::string>{"render.wav"});
    }
}

TEST_P(OutputFileTempTest, AnOutputNotCommittedIsDiscarded) {
    const std::string path = Path("kept.txt"), fresh = Path("fresh.txt");
    WriteFile(path, "kept");
    {
        // Two ways of giving up: one output is dropped by its destructor alone, the other by
        // Discard first and its destructor after. Neither may touch the earlier file or leave a
        // new one.
        OutputFile replacing, creating;
        std::string error;
        ASSERT_TRUE(replacing.Open(path, Options(), &error)) << error;
        ASSERT_TRUE(creating.Open(fresh, Options(), &error)) << error;
        replacing.Write("lost", 4);
        creating.Write("lost", 4);
        creating.Discard();
    }
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(Names(), std::set<std::string>{"kept.txt"});
}

TEST_F(OutputFileTest, WriteAtRewritesAHeaderAfterTheData) {
    const std::string path = Path("header.bin");
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(path, &error)) << error;
    ASSERT_TRUE(out.Write("HDR0", 4));
    const std::string data(100000, 'd');
    ASSERT_TRUE(out.Write(data.data(), data.size()));
    // Rewriting at 0 must not move the place where Write appends: "end" still has to follow the
    // data.
    ASSERT_TRUE(out.WriteAt(0, "HDR1", 4));
    ASSERT_TRUE(out.Write("end", 3));
    // This starts on the last byte and runs one past it. At size 100007 it writes at 100006,
    // turning "end" into "enD!" and growing the file to 100008 bytes.
    ASSERT_TRUE(out.WriteAt(out.Size() - 1, "D!", 2));
    EXPECT_EQ(out.Size(), 4u + data.size() + 4u);
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(path), "HDR1" + data + "enD!");
}

TEST_F(OutputFileTest, ALinkIsFollowedAndStaysALink) {
    const std::string file = Path("real.wav"), link = Path("link.wav");
    WriteFile(file, "old");
    // The target is relative, so it has to be resolved from the link's own directory and not from
    // the current one.
    ASSERT_EQ(symlink("real.wav", link.c_str()), 0);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(link, &error)) << error;
    out.Write("new", 3);
    ASSERT_TRUE(out.Commit(&error)) << error;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(Names(), (std::set<std::string>{"real.wav", "link.wav"}));
}

TEST_F(OutputFileTest, WhatCannotBeAFileIsRefusedAndNothingIsMade) {
    ASSERT_EQ(mkdir(Path("a-directory").c_str(), 0777), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"", "an empty file name"},
        {Path("a-directory"), Path("a-directory") + ": Is a directory"},
        {Path("no-such-dir/x.wav"), Path("no-such-dir/x.wav") + ": No such file or directory"},
        {Path("dangling"), Path("dangling") + ": a link to nothing"},
    };
    for (const Case& c : cases) {
        OutputFile out;
        std::string error;
        EXPECT_FALSE(out.Open(c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error);
        // After a failed Open the object stays usable but refuses data, so a caller that goes on
        // writing gets false.
        EXPECT_FALSE(out.Write("x", 1));
    }
    // The name "nowhere" is absent too, so the dangling link was not followed to create its
    // target.
    EXPECT_EQ(Names(), (std::set<std::string>{"a-directory", "dangling"}));
    rmdir(Path("a-directory").c_str());
}

// Root may write any file: the check then runs as nobody, in a child.
TEST_F(OutputFileTest, AFileThatMayNotBeWrittenIsKept) {
    const std::string path = Path("read-only.wav");
    WriteFile(path, "mine");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Anyone may now create and rename files in the directory. The refusal must therefore come
    // from the file's own mode, although replacing it would need only the directory's permission.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    auto check = [&] {
        OutputFile out;
        std::string error;
        return !out.Open(path, &error) && error == path + ": Permission denied";
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The group is dropped first, because after setuid the process may no longer change it.
        // The result travels as the exit status, and _exit keeps the child from flushing stdio
        // buffers copied from the parent.
        if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(ReadFile(path), "mine");
    EXPECT_EQ(Names(), std::set<std::string>{"read-only.wav"});
}

// Standard output and devices are written straight through, in order.
TEST_F(OutputFileTest, StreamsAreWrittenStraightThrough) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedStdout = dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    // Text still buffered for the real standard output must leave before the descriptor is
    // redirected, or it would end up in the pipe.
    fflush(stdout);
    dup2(pipeEnds[1], STDOUT_FILENO);
    std::string error, rewriteError;
    // Results are kept and checked later: a failed assertion here would print into the pipe or
    // return with standard output still redirected.
    bool committed, rewritten;
    OutputFile::Options options;
    options.allowStdout = true;
    {
        OutputFile out, rewrite;
        committed = out.Open("-", options, &error) && !out.Seekable() && out.Name() == "standard output" &&
                    out.Write("to the pipe", 11) && out.Commit(&error);
        rewritten = rewrite.Open("-", options, &rewriteError) && rewrite.WriteAt(0, "X", 1);
        // Commit stands first so that it runs whatever WriteAt gave. The value stays false only if
        // both refuse.
        rewritten = rewrite.Commit(&rewriteError) || rewritten;
    }
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    // This closes the last writing end, so the read below ends even if nothing was written. The 11
    // bytes fit in the pipe, which is why no reader is needed earlier.
    close(pipeEnds[1]);
    char text[32] = {};
    const ssize_t n = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    EXPECT_TRUE(committed) << error;
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "to the pipe");
    EXPECT_FALSE(rewritten) << "a stream cannot be rewritten";
    EXPECT_EQ(rewriteError, "standard output: Illegal seek");

    OutputFile full;
    ASSERT_TRUE(full.Open("/dev/full", &error)) << error;
    // The result is ignored, as the device's refusal has to be reported by Commit at the latest.
    full.Write("x", 1);
    EXPECT_FALSE(full.Commit(&error));
    EXPECT_EQ(error, "/dev/full: No space left on device");
}

TEST_F(OutputFileTest, ADashIsAFileWhereStandardOutputIsNotAllowed) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    OutputFile out;
    std::string error;
    const bool opened = out.Open("-", &error);
    out.Write("dash", 4);
    const bool committed = out.Commit(&error);
    // The current directory is restored before the checks that can leave the test, so a failure
    // does not move the tests that follow.
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(opened && committed) << error;
    EXPECT_EQ(ReadFile(Path("-")), "dash");
}

}  // namespace

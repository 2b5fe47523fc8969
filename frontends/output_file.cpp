// See output_file.h.
#include "frontends/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace frontend {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// The distance between two starts of write-back, 4,194,304 bytes or 64 full buffers.
constexpr uint64_t kWriteBackEvery = 4 * 1024 * 1024;

// Gives "out" for "out/song.wav", "." for "song.wav" and "/" for "/song.wav"; without the last two
// cases the directory would be an empty string, which open refuses.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The umask can only be read by setting it, so it is set to 0 and put back at once. With a umask
// of 022 the result is 0644.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A hidden name beside the target that nothing has yet, opened (or, with
// fd null, only made up for a link).
std::string HiddenName(const std::string& directory, const std::string& base) {
    // The name lies in the target's own directory because rename cannot cross file systems.
    // mkostemp fills in the six X's; for an unnamed file Commit does it.
    return directory + "/." + base + ".XXXXXX";
}

// Bits for a name nobody guesses twice: the process, the clock and a count.
uint64_t RandomBits() {
    // The state is seeded on the first call and then only stepped, so each retry in Commit gets a
    // different name.
    static uint64_t state = 0;
    if (state == 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        state = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(now.tv_nsec) ^
                static_cast<uint64_t>(now.tv_sec) << 20;
    }
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so they are dropped. The 48
    // left are more than the six base-36 characters need (36^6 is about 2^31).
    return state >> 16;
}

// A rename is an entry in the directory, so it is sure to survive a crash only once the directory
// itself has been synced.
bool SyncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do result = fsync(fd);
    while (result != 0 && errno == EINTR);
    // Some file systems cannot sync a directory; the rename stands.
    const bool ok = result == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

// Only the first error is kept, as later ones tend to follow from it. It returns false so that
// callers can write "return Fail(...)".
bool OutputFile::Fail(int error) {
    if (!failed_) error_ = error ? error : EIO;
    failed_ = true;
    return false;
}

bool OutputFile::Open(const std::string& path, const Options& options, std::string* error) {
    // An output still open from an earlier Open is given up first, so one object can serve for
    // several files in turn.
    Discard();
    stream_ = false;
    ownsFd_ = true;
    failed_ = false;
    error_ = 0;
    target_.clear();
    directory_.clear();
    unnamed_ = false;
    size_ = flushed_ = writeBackFrom_ = 0;
    auto refuse = [&](int number, const char* what = nullptr) {
        *error = name_ + ": " + (what ? what : std::strerror(number));
        return false;
    };
    name_ = path == "-" && options.allowStdout ? "standard output" : path;
    if (path.empty()) {
        *error = "an empty file name";
        return false;
    }
    if (path == "-" && options.allowStdout) {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        stream_ = true;
        return true;
    }

    target_ = path;
    struct stat st;
    mode_t mode = NewFileMode();
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link to a file names the file to replace; a link to a pipe
        // (/dev/stdout, /proc/self/fd/N) is opened as it is, below.
        if (stat(path.c_str(), &st) != 0) {
            return errno == ENOENT ? refuse(0, "a link to nothing") : refuse(errno);
        }
        char resolved[PATH_MAX];
        // Only a regular file is resolved. For a pipe, realpath would yield a name such as
        // "pipe:[123]" that cannot be opened, so target_ stays the link.
        if (S_ISREG(st.st_mode)) {
            if (!realpath(path.c_str(), resolved)) return refuse(errno);
            target_ = resolved;
        }
    }
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A FIFO, a device, a terminal: nothing to replace.
            do fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) return refuse(errno);
            stream_ = true;
            return true;
        }
        // As writing in place would, a file that may not be written is kept.
        if (access(target_.c_str(), W_OK) != 0) return refuse(errno);
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return refuse(errno);
    }

    directory_ = DirectoryOf(target_);
    // Commit names the unnamed file through /proc/self/fd, so without that directory the file
    // could never be given a name.
    if (options.unnamedTemp && access("/proc/self/fd", X_OK) == 0) {
        fd_ = open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Such a file vanishes when its descriptor is closed, so Discard has nothing to
            // unlink, and even a killed process leaves nothing behind.
            unnamed_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // The three errors excepted above are how a file system or kernel without O_TMPFILE
            // answers; they lead on to the hidden name.
            return refuse(errno);
        }
    }
    if (fd_ < 0) {
        std::string name = HiddenName(directory_, BaseOf(target_));
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return refuse(errno);
        // The name is noted only once the file exists, so Discard never unlinks a file this object
        // did not create.
        tempName_ = name;
    }
    // Both kinds of temporary file start out as 0600. fchmod ignores the umask, so the mode is set
    // exactly; errno is saved because Discard may change it.
    if (fchmod(fd_, mode) != 0) {
        const int number = errno;
        Discard();
        return refuse(number);
    }
    buffer_.reserve(kBufferSize);
    return true;
}

// Goes on after short writes until all bytes are out. A stream takes them at its current position
// and ignores offset.
bool OutputFile::WriteOut(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n =
            stream_ ? write(fd_, data, size) : pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) return Fail(EIO);
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool OutputFile::Flush() {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    const bool ok = WriteOut(flushed_, buffer_.data(), buffer_.size());
    // Between calls, flushed_ plus the buffered bytes equals size_ as long as nothing has failed;
    // after a failure nothing more is written, so the count no longer matters.
    flushed_ += buffer_.size();
    buffer_.clear();
    StartWriteBack();
    return ok;
}

// A long file goes to the disk while it is written, not all at the sync
// of Commit: every few megabytes the write-back of what came is started
// (without waiting for it).
void OutputFile::StartWriteBack() {
#ifdef SYNC_FILE_RANGE_WRITE
    if (stream_ || flushed_ - writeBackFrom_ < kWriteBackEvery) return;
    // The result is ignored because this is only a hint to the kernel; durability rests on the
    // fsync in Commit.
    sync_file_range(fd_, static_cast<off_t>(writeBackFrom_), static_cast<off_t>(flushed_ - writeBackFrom_),
                    SYNC_FILE_RANGE_WRITE);
    writeBackFrom_ = flushed_;
#endif
}

bool OutputFile::Write(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_ += size;
    // With 60,000 bytes buffered, 10,000 more would exceed 65,536, so the buffer is flushed and
    // then holds just the new ones. A block of 65,536 bytes or more skips the buffer.
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }
    if (!Flush()) return false;
    if (size >= kBufferSize) {
        const bool ok = WriteOut(flushed_, bytes, size);
        flushed_ += size;
        return ok;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    if (stream_) return Fail(ESPIPE);
    if (offset == size_) return Write(data, size);
    // Buffered bytes go out first; otherwise a later flush could write old bytes over the ones
    // placed here.
    if (!Flush()) return false;
    if (!WriteOut(offset, static_cast<const uint8_t*>(data), size)) return false;
    // With 1000 bytes written, 20 bytes at offset 990 move the end to 1010, while 20 at offset 0
    // leave it at 1000.
    size_ = std::max<uint64_t>(size_, offset + size);
    flushed_ = size_;
    // Moved back so that the next write-back also covers the rewritten bytes.
    writeBackFrom_ = std::min(writeBackFrom_, offset);
    return true;
}

void OutputFile::Close() {
    if (fd_ >= 0 && ownsFd_) close(fd_);
    fd_ = -1;
}

bool OutputFile::Commit(std::string* error) {
    auto fail = [&](int number) {
        Fail(number);
        *error = name_ + ": " + std::strerror(error_);
        Discard();
        return false;
    };
    if (fd_ < 0) {
        *error = name_ + ": " + std::strerror(failed_ ? error_ : EBADF);
        return false;
    }
    // Flush also fails for an earlier failed Write, even with an empty buffer, so an unchecked
    // Write is still reported here.
    if (!Flush()) return fail(error_);
    if (stream_) {
        if (ownsFd_ && close(fd_) != 0 && errno != EINTR) {
            // The descriptor is gone even when close reports an error, so it is forgotten before
            // fail calls Discard, which would close it a second time.
            fd_ = -1;
            return fail(errno);
        }
        fd_ = -1;
        return true;
    }
    int result;
    // The data must be on the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    do result = fsync(fd_);
    while (result != 0 && errno == EINTR);
    if (result != 0) return fail(errno);
    if (unnamed_) {
        // The file gets a hidden name of its own for the moment of the rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // linkat does not replace an existing file, hence the detour by a free hidden name and a
        // rename. A name already taken is tried again with new bits, up to a limit.
        for (int attempt = 0; tempName_.empty(); ++attempt) {
            std::string name = HiddenName(directory_, BaseOf(target_));
            uint64_t bits = RandomBits();
            // The X's become base-36 digits, lowest first: bits of 37 would give "bbaaaa".
            for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= 36) {
                name[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[bits % 36];
            }
            // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW links the open file
            // behind it.
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = name;
            } else if (errno != EEXIST || attempt > 100) {
                return fail(errno);
            }
        }
    }
    if (close(fd_) != 0 && errno != EINTR) {
        fd_ = -1;
        return fail(errno);
    }
    fd_ = -1;
    if (rename(tempName_.c_str(), target_.c_str()) != 0) return fail(errno);
    // The hidden name no longer exists after the rename, so Discard must not try to remove it.
    tempName_.clear();
    if (!SyncDirectory(directory_)) {
        // The file is in place; only its durability is in doubt.
        *error = name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Calling it again, or after a successful Commit, does nothing: the descriptor is -1 and the name
// empty by then. The failure state is kept for Commit to report.
void OutputFile::Discard() {
    Close();
    if (!tempName_.empty()) unlink(tempName_.c_str());
    tempName_.clear();
    buffer_.clear();
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size,
                    const OutputFile::Options& options, std::string* error) {
    OutputFile out;
    if (!out.Open(path, options, error)) return false;
    out.Write(data, size);  // a failure is Commit's to report
    return out.Commit(error);
}

}  // namespace frontend

// DOS functions 3Ch, 40h and 3Eh (create, write, close) on the emulated PC.
//
// A name is created only as a regular file in the host's current directory:
// names with a path separator are refused, a symbolic link of that name is
// never followed, and a directory, device or FIFO of that name is never
// opened for writing or truncated. A file of that name without any write
// permission is read-only, and DOS refuses to create over a read-only file,
// whoever runs the program.
//
// The file under the name is complete or not there at all: the writes go to
// a new file beside it, which takes the name only when everything was
// written, synced and closed; the directory is synced after. Until then an
// earlier file of that name, and every other name of that earlier file (a
// hard link), stay as they were; a write that fails (a full disk) drops the
// new file, and the program is told nothing, as DOS tells it nothing of a
// short write it ignores.
//
// The new file has no name while it is written (O_TMPFILE), so a run killed
// at any moment of the writing leaves nothing behind. Where no earlier file
// stands it is linked under the name itself, which nothing else can take
// meanwhile. A link cannot replace a name, though: over an earlier file it
// is linked under a hidden name of its own, ".NAME.PID-N.new", and renamed
// over the name. A run killed between the two leaves a complete file under
// that hidden name, and so does one on a file system that cannot make a
// file without a name, where the hidden name is used from the start. The
// next power-on removes them: every file of that pattern in the current
// directory that belongs to this user, whose process is gone and that no
// process holds locked (each run locks its own while it writes).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace {

using pc::OpenDosFile;
constexpr uint16_t kFirstHandle = pc::kFirstFileHandle;
constexpr int kHandleCount = pc::kFileHandleCount;

OpenDosFile* const openFiles = pc::machine.dos.files.open;
pc::FileReport& report = pc::machine.dos.files.report;

OpenDosFile* SlotOf(uint16_t handle) {
    if (handle < kFirstHandle || handle >= kFirstHandle + kHandleCount) return nullptr;
    OpenDosFile* slot = &openFiles[handle - kFirstHandle];
    return slot->fd >= 0 ? slot : nullptr;
}

bool AcceptableName(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= pc::kDosNameSize) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strchr(name, ':') == nullptr;
}

pc::FileOutcome OutcomeOfError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return pc::FileOutcome::kDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOENT:  // a directory that takes no new names (or is gone)
            return pc::FileOutcome::kNoPermission;
        case EISDIR:
        case ELOOP:
        case ENOTDIR: return pc::FileOutcome::kNotRegular;
        default: return pc::FileOutcome::kFailed;
    }
}

void Report(pc::FileOutcome outcome, int error) {
    report.outcome = outcome;
    report.error = error;
}

// Starts the report of a new create: where the file is to go.
void BeginReport(const char* name) {
    report = pc::FileReport();
    char directory[sizeof report.path];
    if (getcwd(directory, sizeof directory) == nullptr) std::strcpy(directory, ".");
    size_t length = std::strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    if (static_cast<size_t>(std::snprintf(report.path, sizeof report.path, "%s%s%s", directory, separator,
                                          name ? name : "")) >= sizeof report.path)
        std::snprintf(report.path, sizeof report.path, "%s", name ? name : "");
}

// The current directory, to create in and to sync; a directory that cannot
// be read is still one to create in.
int OpenDirectory() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The hidden name of a new file: ".NAME.PID-N.new".
void HiddenName(const char* name, unsigned counter, char* temp, size_t size) {
    std::snprintf(temp, size, ".%s.%ld-%u.new", name, static_cast<long>(getpid()), counter);
}

// Links the open file under a hidden name of its own in its directory.
bool LinkHidden(OpenDosFile* file) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file->fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        HiddenName(file->name, pc::machine.dos.files.tempCounter++, file->temp, sizeof file->temp);
        if (linkat(AT_FDCWD, path, file->directory, file->temp, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    file->temp[0] = '\0';
    return false;
}

// The new file beside file->name, never an existing one: one without a name
// where the file system makes one and it can be linked later (through
// /proc), else one under a hidden name. Locked for as long as it is open.
int CreateBeside(OpenDosFile* file) {
    int fd = openat(file->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        char path[32];
        struct stat info;
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (stat(path, &info) == 0) {
            flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        close(fd);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        HiddenName(file->name, pc::machine.dos.files.tempCounter++, file->temp, sizeof file->temp);
        fd = openat(file->directory, file->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    file->temp[0] = '\0';
    return -1;
}

// Gives the complete new file the name: linked under it where nothing
// stands there, else renamed over the regular file that does. False with
// errno set when it could not be done.
bool GiveName(OpenDosFile* file) {
    if (file->temp[0] == '\0') {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", file->fd);
        if (linkat(AT_FDCWD, path, file->directory, file->name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST || !LinkHidden(file)) return false;
    }
    struct stat existing;
    if (fstatat(file->directory, file->name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(existing.st_mode)) {
        errno = EISDIR;  // something else took the name meanwhile
        return false;
    }
    if (renameat(file->directory, file->temp, file->directory, file->name) != 0) return false;
    file->temp[0] = '\0';
    return true;
}

// Closes the new file and its directory; a new file that did not get the
// name goes.
void Release(OpenDosFile* file) {
    if (file->fd >= 0) close(file->fd);
    if (file->temp[0] != '\0') unlinkat(file->directory, file->temp, 0);
    if (file->directory >= 0) close(file->directory);
    *file = OpenDosFile();
}

void Fail(OpenDosFile* file, int error) {
    if (file->failed) return;
    file->failed = true;
    if (file->reported) Report(OutcomeOfError(error), error);
}

// Whether name is the hidden name of a new file (".NAME.PID-N.new", the
// numbers as written, NAME one DOS accepts); its process id.
bool IsHiddenName(const char* name, long* pid) {
    const size_t length = std::strlen(name);
    const char kSuffix[] = ".new";
    const size_t suffix = sizeof kSuffix - 1;
    if (name[0] != '.' || length < suffix + 6 || std::strcmp(name + length - suffix, kSuffix) != 0)
        return false;
    // Backwards from the suffix: N, '-', PID, '.'.
    size_t end = length - suffix, at = end;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    if (at == end || (end - at > 1 && name[at] == '0') || at == 0 || name[at - 1] != '-') return false;
    end = --at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    if (at == end || end - at > 9 || name[at] == '0' || at < 3 || name[at - 1] != '.') return false;
    *pid = std::strtol(name + at, nullptr, 10);
    const size_t dosLength = at - 2;  // between the leading dot and the one before PID
    if (dosLength >= pc::kDosNameSize) return false;
    char dosName[pc::kDosNameSize];
    std::memcpy(dosName, name + 1, dosLength);
    dosName[dosLength] = '\0';
    return AcceptableName(dosName);
}

}  // namespace

namespace pc {

void RemoveStaleNewFiles() {
    DIR* directory = opendir(".");
    if (directory == nullptr) return;
    const int at = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        long pid = 0;
        if (!IsHiddenName(entry->d_name, &pid) || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // the process is there
        int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) fd = openat(at, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        // A process of another pid namespace that writes it holds its lock.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(at, entry->d_name, 0);
        close(fd);
    }
    closedir(directory);
}

const FileReport& LastFileReport() { return machine.dos.files.report; }

DosFiles::~DosFiles() {
    for (OpenDosFile& file : open)
        if (file.fd >= 0) Release(&file);
}

}  // namespace pc

uint8_t DosCreateFile(const char* name, uint16_t attributes, uint16_t* handle) {
    (void)attributes;  // 0, a normal file: the host's default mode
    pc::Spend(pc::kServiceCost);
    BeginReport(name);
    if (!AcceptableName(name)) {
        Report(pc::FileOutcome::kFailed, EINVAL);
        return 0;
    }
    int freeSlot = 0;
    while (freeSlot < kHandleCount && openFiles[freeSlot].fd >= 0) ++freeSlot;
    if (freeSlot == kHandleCount) {  // too many open files
        Report(pc::FileOutcome::kFailed, EMFILE);
        return 0;
    }

    // Whatever stands under that name and is not a regular file is left
    // alone, and so is a read-only file.
    struct stat existing;
    bool exists = lstat(name, &existing) == 0;
    if (!exists && errno != ENOENT) {
        Report(OutcomeOfError(errno), errno);
        return 0;
    }
    report.earlier = exists;
    if (exists && !S_ISREG(existing.st_mode)) {
        Report(pc::FileOutcome::kNotRegular, 0);
        return 0;
    }
    if (exists && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        Report(pc::FileOutcome::kReadOnly, 0);
        return 0;
    }
    if (exists && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) {
        Report(OutcomeOfError(errno), errno);
        return 0;
    }

    OpenDosFile& file = openFiles[freeSlot];
    file = OpenDosFile();
    std::strcpy(file.name, name);
    file.directory = OpenDirectory();
    file.fd = file.directory >= 0 ? CreateBeside(&file) : -1;
    if (file.fd < 0) {
        int error = errno;
        Release(&file);
        Report(OutcomeOfError(error), error);
        return 0;
    }
    if (exists) {
        // The new file takes the place of the old one with its owner and
        // permissions.
        if (fchown(file.fd, existing.st_uid, existing.st_gid) != 0) {
            // Only the superuser may give a file away; the file stays ours.
        }
        if (fchmod(file.fd, existing.st_mode & 07777) != 0) {
            int error = errno;
            Release(&file);
            Report(OutcomeOfError(error), error);
            return 0;
        }
    }
    for (int i = 0; i < kHandleCount; ++i) openFiles[i].reported = false;
    file.reported = true;
    Report(pc::FileOutcome::kOpen, 0);
    *handle = static_cast<uint16_t>(kFirstHandle + freeSlot);
    return 1;
}

void DosWriteFile(uint16_t handle, const uint8_t* data, uint16_t count) {
    pc::Spend(pc::kServiceCost);
    OpenDosFile* file = SlotOf(handle);
    if (file == nullptr || file->failed) return;
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(file->fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(file, errno);
        if (n == 0) return Fail(file, ENOSPC);
        done += static_cast<size_t>(n);
        file->written += static_cast<size_t>(n);
        if (file->reported) report.size = file->written;
    }
}

void DosCloseFile(uint16_t handle) {
    pc::Spend(pc::kServiceCost);
    OpenDosFile* file = SlotOf(handle);
    if (file == nullptr) return;
    // A full disk may show only when the data reach it.
    if (!file->failed && fsync(file->fd) != 0 && errno != EINVAL) Fail(file, errno);
    if (!file->failed) {
        if (!GiveName(file)) {
            Fail(file, errno);
        } else {
            fsync(file->directory);  // the name lasts too (where the directory could be opened)
            if (file->reported) Report(pc::FileOutcome::kWritten, 0);
        }
    }
    // The data went out with the sync; what close could report of them was
    // reported there.
    Release(file);
}

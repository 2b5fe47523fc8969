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
// a new file beside it, which replaces the name only when everything was
// written and the close succeeded. Until then an earlier file of that name,
// and every other name of that earlier file (a hard link), stay as they
// were; a write that fails (a full disk) drops the new file, and the program
// is told nothing, as DOS tells it nothing of a short write it ignores.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// The new file beside name: created here, never an existing one.
int CreateBeside(const char* name, char* temp, size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(temp, size, ".%s.%ld-%u.new", name, static_cast<long>(getpid()),
                      pc::machine.dos.files.tempCounter++);
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void Drop(OpenDosFile* file) {
    close(file->fd);
    unlink(file->temp);
    file->fd = -1;
}

void Fail(OpenDosFile* file, int error) {
    if (file->failed) return;
    file->failed = true;
    if (file->reported) Report(OutcomeOfError(error), error);
}

}  // namespace

namespace pc {

const FileReport& LastFileReport() { return machine.dos.files.report; }

DosFiles::~DosFiles() {
    for (OpenDosFile& file : open) {
        if (file.fd < 0) continue;
        close(file.fd);
        unlink(file.temp);
    }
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
    file.fd = CreateBeside(name, file.temp, sizeof file.temp);
    if (file.fd < 0) {
        Report(OutcomeOfError(errno), errno);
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
            Drop(&file);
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
    if (close(file->fd) != 0 && !file->failed && errno != EINTR) Fail(file, errno);
    file->fd = -1;
    if (!file->failed) {
        struct stat existing;
        if (lstat(file->name, &existing) == 0 && !S_ISREG(existing.st_mode)) {
            Fail(file, EISDIR);  // something else took the name meanwhile
        } else if (rename(file->temp, file->name) != 0) {
            Fail(file, errno);
        } else if (file->reported) {
            Report(pc::FileOutcome::kWritten, 0);
        }
    }
    if (file->failed) unlink(file->temp);
    *file = OpenDosFile();
}

// DOS functions 3Ch, 40h and 3Eh (create, write, close) on the emulated PC.
//
// A name is created only as a regular file in the host's current directory:
// names with a path separator are refused, a symbolic link of that name is
// never followed, and a directory, device or FIFO of that name is never
// opened for writing or truncated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace host {

DosFiles::DosFiles() {
    for (int& fd : descriptors) fd = -1;
}

DosFiles::~DosFiles() {
    for (int fd : descriptors)
        if (fd >= 0) close(fd);
}

}  // namespace host

namespace {

int* const openFiles = host::pc.dos.files.descriptors;
constexpr uint16_t kFirstHandle = host::kFirstFileHandle;
constexpr int kHandleCount = host::kFileHandleCount;

int* SlotOf(uint16_t handle) {
    if (handle < kFirstHandle || handle >= kFirstHandle + kHandleCount) return nullptr;
    int* slot = &openFiles[handle - kFirstHandle];
    return *slot >= 0 ? slot : nullptr;
}

bool AcceptableName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strchr(name, ':') == nullptr;
}

}  // namespace

uint8_t DosCreateFile(const char* name, uint16_t attributes, uint16_t* handle) {
    (void)attributes;  // 0, a normal file: the host's default mode
    host::Spend(host::kServiceCost);
    if (!AcceptableName(name)) return 0;
    int freeSlot = 0;
    while (freeSlot < kHandleCount && openFiles[freeSlot] >= 0) ++freeSlot;
    if (freeSlot == kHandleCount) return 0;  // too many open files

    // Whatever stands under that name and is not a regular file is not
    // opened at all; should one appear between this look and the open,
    // O_NONBLOCK keeps the open of a FIFO or device from waiting, and nothing
    // is truncated before the open file is known to be a regular one.
    struct stat existing;
    if (lstat(name, &existing) == 0 && !S_ISREG(existing.st_mode)) return 0;
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return 0;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    openFiles[freeSlot] = fd;
    *handle = static_cast<uint16_t>(kFirstHandle + freeSlot);
    return 1;
}

void DosWriteFile(uint16_t handle, const uint8_t* data, uint16_t count) {
    host::Spend(host::kServiceCost);
    int* slot = SlotOf(handle);
    if (slot == nullptr) return;
    // A write that falls short (a full disk) ends here, unreported; the file
    // keeps what was written.
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(*slot, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void DosCloseFile(uint16_t handle) {
    host::Spend(host::kServiceCost);
    int* slot = SlotOf(handle);
    if (slot == nullptr) return;
    close(*slot);
    *slot = -1;
}

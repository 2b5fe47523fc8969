// A file the tools write whole or not at all. The bytes go into a new file
// in the target's directory that has no name while it is written (or, where
// the file system cannot make such a file, a hidden name of its own:
// ".NAME.XXXXXX"); Commit makes it durable and gives it the target's name in
// one rename, so a reader never sees half a file, and any failure before
// that (a full disk, a file-size limit, an interrupted run) leaves an
// earlier file of that name exactly as it was and no temporary file behind.
//
// What cannot be replaced is written straight through: standard output
// ("-", where the caller allows it), a FIFO, a device, a terminal. Such an
// output is a stream: bytes go out in order and cannot be rewritten.
//
// A symbolic link to a file is followed: the file it leads to is replaced
// and the link stays. A new file gets the permissions an ordinary create
// would give it (0666 less the umask); a replaced file keeps its own.
//
//   frontend::OutputFile out;
//   std::string error;
//   if (!out.Open(path, {.allowStdout = true}, &error)) ...;
//   out.Write(bytes, n);          // as often as needed; false once it failed
//   if (!out.Commit(&error)) ...; // or let it go out of scope: discarded
//
// error strings read "PATH: reason", for example
// "song.wav: No space left on device" or "-: Broken pipe" (standard output
// is named "standard output").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

class OutputFile {
 public:
    struct Options {
        bool allowStdout = false;  // "-" names standard output
        bool unnamedTemp = true;   // false: always the hidden name (tests)
    };

    OutputFile() = default;
    ~OutputFile();  // discards an output that was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts the output to path. False with error for an empty path, a
    // directory, a missing directory, no permission, a link to nothing.
    bool Open(const std::string& path, const Options& options, std::string* error);
    bool Open(const std::string& path, std::string* error) { return Open(path, Options(), error); }

    // Appends size bytes. False once any write failed (the first failure is
    // what Commit reports).
    bool Write(const void* data, size_t size);
    // Writes size bytes at offset, before or at the end; only where
    // Seekable(). The end moves past them where they reach beyond it.
    bool WriteAt(uint64_t offset, const void* data, size_t size);

    // A file that can be rewritten (not a stream).
    bool Seekable() const { return !stream_; }
    // Bytes written so far: the end of the file.
    uint64_t Size() const { return size_; }
    bool Failed() const { return failed_; }
    // Marks the output failed with error (an errno value), for a failure
    // found outside it; the output then takes nothing more.
    void FailWith(int error) { Fail(error); }
    bool IsOpen() const { return fd_ >= 0; }
    // The name error strings use for it.
    const std::string& Name() const { return name_; }

    // Writes out what is buffered, makes it durable and puts it under its
    // name. After a false return nothing of it is left and the earlier file
    // is untouched.
    bool Commit(std::string* error);
    // Gives up: the temporary file goes, the earlier file stays.
    void Discard();

 private:
    bool Fail(int error);
    bool Flush();
    void StartWriteBack();
    bool WriteOut(uint64_t offset, const uint8_t* data, size_t size);
    void Close();

    int fd_ = -1;
    bool stream_ = false;
    bool ownsFd_ = true;  // standard output is not closed
    bool failed_ = false;
    int error_ = 0;
    std::string name_;       // as the user gave it
    std::string target_;     // the file to replace (a link followed)
    std::string directory_;  // where it is
    std::string tempName_;   // the hidden name, where there is one
    bool unnamed_ = false;   // the temporary file has no name yet
    uint64_t size_ = 0;
    uint64_t flushed_ = 0;        // bytes of the file up to the buffer
    uint64_t writeBackFrom_ = 0;  // where the disk's write-back was last started
    std::vector<uint8_t> buffer_;
};

// A whole file in one go: size bytes as the file path, complete or not
// there (an earlier file of that name as it was). False with error.
bool WriteWholeFile(const std::string& path, const void* data, size_t size,
                    const OutputFile::Options& options, std::string* error);
inline bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
    return WriteWholeFile(path, data, size, OutputFile::Options(), error);
}

}  // namespace frontend

/*
 * Builds the closing line about the application file from a report's outcome, path, size and error
 * number, and turns the program's end into an exit status or an abort. FileReportLine only returns
 * its text, so printing is left to the caller.
 */
#include "frontends/file_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frontend {

std::string FileReportLine(const pc::FileReport& report) {
    std::string path = report.path;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // No slash gives ".", a slash only at index 0 gives "/", and /home/ann/x.app gives /home/ann.
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // An empty path, or one that ends in a slash, leaves no name to show.
    if (name.empty()) name = "vRK-new.app";
    std::string because = report.error ? std::string(" (") + std::strerror(report.error) + ")" : "";
    std::string line = "vrkapp: " + name;
    switch (report.outcome) {
        case pc::FileOutcome::kWritten:
            return line + " written: " + path + " (" + std::to_string(report.size) + " bytes)";
        case pc::FileOutcome::kNone: return line + " not written: the run was broken off";
        case pc::FileOutcome::kOpen: return line + " not written: the run ended while it was being written";
        case pc::FileOutcome::kNotRegular:
            return line + " not written: a directory, link or device of that name is in " + directory;
        case pc::FileOutcome::kReadOnly:
            return line + " not written: a read-only file of that name is in " + directory;
        case pc::FileOutcome::kNoPermission:
            return line + " not written: no permission to write it in " + directory + because;
        case pc::FileOutcome::kDiskFull:
            return line + " not written: the disk is full" + because +
                   (report.earlier ? "; the earlier file of that name in " + directory + " is as it was"
                                   : "; nothing of it was left in " + directory);
        // Leaves the switch for the general line below, which also serves a value not listed here.
        case pc::FileOutcome::kFailed: break;
    }
    return line + " not written to " + directory + because;
}

int EndOfRun(const pc::ProgramEnd& end) {
    // This comes before the abort, which need not write out what stdio still buffers.
    std::fflush(stdout);
    if (end.fault) {
        std::fprintf(stderr, "vrkapp: %s\n", end.fault);
        std::abort();
    }
    return end.code;
}

}  // namespace frontend

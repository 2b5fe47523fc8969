// What the asset converters share for reading their text sources: a
// mistake stops the conversion with file:line: what is wrong.
#pragma once

#include <sstream>
#include <string>

namespace source_text {

struct Failure {
    std::string message;
};

[[noreturn]] inline void Fail(const std::string& file, int line, const std::string& what) {
    std::ostringstream s;
    s << file << ":" << line << ": " << what;
    throw Failure{s.str()};
}

// The line without trailing blanks, tabs and a CR.
inline std::string StripEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace source_text

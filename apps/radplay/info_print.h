// What radplay --info prints for a checked module: readable text, or one
// JSON document (--info --json; the keys are listed in the README). Notes,
// instruments and command parameters are written as the tune notation
// writes them (a command's hexadecimal digit, its parameter in decimal:
// C50); channels are counted 1-9 as everywhere in radplay (the notation's
// ch0-ch8).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "apps/radplay/module_check.h"
#include "apps/radplay/song.h"

namespace radplay {

struct InfoInput {
    std::string path;
    uint64_t size = 0;  // of the file, in bytes
    const radcheck::ModuleInfo* info = nullptr;
    const uint8_t* module = nullptr;      // the 65,536-byte copy
    const radsong::Song* song = nullptr;  // walked from the start
};

void PrintInfo(std::FILE* out, const InfoInput& input);
// One JSON object (no line end after it).
void PrintInfoJson(std::FILE* out, const InfoInput& input);

// "C#4" for note value 1 in octave 4, "C-5" for value 12 in octave 4 (it
// sounds an octave above the C below value 1), "off" for 15, "---" for none.
std::string NoteName(uint8_t noteByte);
// "C50" for command C with parameter 50 (the digit in hexadecimal, the
// parameter in decimal, at least two digits), "---" for command 0.
std::string CommandText(uint8_t command, uint8_t parameter);
// What command does: "volume", "break", ...
const char* CommandName(uint8_t command);
// A string as JSON writes it, in quotes: the description's bytes as code
// page 437 characters.
std::string JsonString(const std::string& bytes);

}  // namespace radplay

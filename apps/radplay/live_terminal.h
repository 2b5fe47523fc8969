// The terminal of radplay's live play: keys read one at a time from
// standard input, where it is a terminal (no echo, no line editing; Ctrl-C
// and Ctrl-Z keep their meaning), and the one-line status on standard
// error, where that is a terminal.
//
// The terminal's modes are put back whatever way the run ends: at Leave,
// at exit, before a crash signal takes its default course, and around a
// stop (Ctrl-Z puts them back and stops; on continuing keys are raw again
// and the status is drawn anew).
#pragma once

#include <cstdint>
#include <string>

namespace radplay {

enum class LiveKey : uint8_t {
    kNone,
    kPause,     // Space
    kPrevious,  // Left
    kNext,      // Right
    kQuit,      // q, Esc
    kHelp,      // ?
    kChannel,   // 1-9: channel toggles its mute
};

struct KeyPress {
    LiveKey key = LiveKey::kNone;
    uint8_t channel = 0;  // 0-8 for kChannel
};

class LiveTerminal {
 public:
    LiveTerminal() = default;
    ~LiveTerminal() { Leave(); }
    LiveTerminal(const LiveTerminal&) = delete;
    LiveTerminal& operator=(const LiveTerminal&) = delete;

    // Keys on where standard input is a terminal; status where standard
    // error is one and status is wanted.
    void Enter(bool status);
    void Leave();
    bool Keys() const { return keys_; }
    bool Status() const { return status_; }

    // The next key, waiting up to timeoutMs for one (0: only what is
    // there). kNone when none came.
    KeyPress Next(int timeoutMs);

    // Shows the status line: line, cut to the terminal's width.
    void ShowStatus(const std::string& line);
    // Clears the status line (before other text, and at the end).
    void ClearStatus();
    // Text on standard error above the status line.
    void Say(const std::string& text);
    // The terminal's width in columns (80 where it cannot be had).
    int Width() const;
    // True once after the run was stopped and continued (the status is to
    // be drawn again).
    bool TakeContinued();

 private:
    bool keys_ = false;
    bool status_ = false;
    bool statusShown_ = false;
};

}  // namespace radplay

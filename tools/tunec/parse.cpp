// Reading the tune notation into a Tune.
#include <cctype>
#include <optional>
#include <set>

#include "tools/tunec/tune.h"

namespace tunec {
namespace {

// ---- text helpers ------------------------------------------------------

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Drops a ';' comment that is not inside double quotes.
std::string_view StripComment(std::string_view s) {
    // A quote that is never closed keeps the rest of the line, semicolons included. In description
    // "a;b" ; note, only the second semicolon starts a comment.
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        if (s[i] == ';' && !quoted) return s.substr(0, i);
    }
    return s;
}

// The words are views into the caller's text, so they are usable only while that text lives. Runs
// of blanks yield no empty words.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Rejecting the empty string matters to Number, since std::stoi throws on one. Signs are rejected
// too, so a negative number never gets through.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A decimal number in [low, high]; `what` names it in the message.
int Number(std::string_view word, int low, int high, const std::string& what, int line) {
    // The five-digit cap keeps std::stoi from overflowing, as 99999 is the largest value it can
    // meet. Leading zeros count toward the cap.
    if (!AllDigits(word) || word.size() > 5)
        throw TuneError(line, what + " must be a number, not " + Quote(word));
    int value = std::stoi(std::string(word));
    if (value < low || value > high)
        throw TuneError(line, what + " " + std::to_string(value) + " is out of range " + std::to_string(low) +
                                  "-" + std::to_string(high));
    return value;
}

// The rest of the line after the first `skip` words, unquoted.
std::string RestOfLine(std::string_view text, size_t skip) {
    // Works on the raw text rather than on split words, so blanks inside a name survive. For
    // instrument 03 "Low  bass" with skip 2 the result is Low  bass, both blanks kept.
    std::string_view s = Trim(text);
    for (size_t k = 0; k < skip; ++k) {
        while (!s.empty() && !std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        s = Trim(s);
    }
    // The length test keeps a lone quote mark from being taken as both the opening and the closing
    // one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

// ---- pattern cells -------------------------------------------------------

bool Dashes(std::string_view s) {
    // An empty view is not dashes; ReadCell handles a blank channel separately.
    for (char c : s)
        if (c != '-') return false;
    return !s.empty();
}

// "C-4", "C#4", "---", "===", "OFF". Names sound as written: the player's
// twelve note values run from C# (1) up to the C above (12), so C of octave
// o is note value 12 of octave o - 1, and A-4 is note 9 of octave 4 (438 Hz).
void ReadNote(std::string_view w, Cell& cell, int line) {
    if (w == "---") return;
    if (w == "===" || w == "OFF") {
        // 15 is the key-off value, outside the twelve playable notes; the octave is left alone.
        cell.note = 15;
        return;
    }
    static const std::string_view kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                "F#", "G-", "G#", "A-", "A#", "B-"};
    if (w.size() == 3) {
        for (int i = 0; i < 12; ++i) {
            if (w.substr(0, 2) != kNames[i]) continue;
            // For C-4, i is 0, so the octave drops to 3 and the note becomes 12. This is why C-8
            // is accepted as octave 7 while C#8 is refused, and why C-0, which would need octave
            // -1, is refused.
            int octave = w[2] - '0';
            if (i == 0) --octave;  // C belongs to the octave below
            if (w[2] < '0' || w[2] > '8' || octave < 0 || octave > 7)
                throw TuneError(line, "note " + Quote(w) + " is outside C#0 to C-8");
            cell.note = static_cast<uint8_t>(i == 0 ? 12 : i);
            cell.octave = static_cast<uint8_t>(octave);
            return;
        }
    }
    throw TuneError(
        line, "bad note " + Quote(w) + " (write C-4, C#4 ... B-4, --- for none, === or OFF for key off)");
}

// Demands exactly two digits, so 3 must be written 03. 00 passes the shape test but fails the
// range, which starts at 1; no instrument is written as --.
void ReadInstrumentField(std::string_view w, Cell& cell, int line) {
    if (w == "--") return;
    if (w.size() != 2 || !AllDigits(w))
        throw TuneError(line, "bad instrument " + Quote(w) + " (write two digits 01-31, or --)");
    cell.instrument = static_cast<uint8_t>(Number(w, 1, kMaxInstrument, "instrument", line));
}

// Only capitals count as hex digits, so a05 is refused where A05 is read.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "A20": command letter (hex digit), then a two-digit decimal parameter.
void ReadCommand(std::string_view w, Cell& cell, int line) {
    // Both spellings of "no command" leave the cell untouched. 000 has to be caught here, because
    // the switch below refuses command 0.
    if (w == "---" || w == "000") return;
    if (w.size() != 3 || HexDigit(w[0]) < 0 || !AllDigits(w.substr(1)))
        throw TuneError(line, "bad command " + Quote(w) +
                                  " (write a command 1-F and a two-digit decimal parameter, "
                                  "like A05, or ---)");
    int command = HexDigit(w[0]);
    // The parameter is decimal although the command letter is hex: A20 is command 10 with
    // parameter 20, not 32.
    int parameter = std::stoi(std::string(w.substr(1)));
    // Commands without a case of their own are refused, so a typing slip becomes an error instead
    // of silence. The limit of 63 on a break matches the last line of a pattern.
    switch (command) {
        case 0: throw TuneError(line, "command 0 takes no parameter (write --- for no command)");
        case 1:
        case 2:
        case 3:
        case 5:
        case 10: break;
        case 12:
            if (parameter > 63) throw TuneError(line, "volume " + std::to_string(parameter) + " is above 63");
            break;
        case 13:
            if (parameter > 63)
                throw TuneError(line, "pattern break to line " + std::to_string(parameter) + " is beyond 63");
            break;
        case 15:
            if (parameter == 0) throw TuneError(line, "speed 0 would make a line 256 ticks long");
            break;
        default: throw TuneError(line, std::string("command ") + w[0] + " does nothing in the player");
    }
    cell.command = static_cast<uint8_t>(command);
    cell.parameter = static_cast<uint8_t>(parameter);
}

Cell ReadCell(std::string_view text, int line) {
    Cell cell;
    std::vector<std::string_view> w = Words(text);
    // A blank channel or a single run of dashes of any length is an empty cell, so neither needs
    // all three fields.
    if (w.empty() || (w.size() == 1 && Dashes(w[0]))) return cell;
    if (w.size() != 3)
        throw TuneError(line, "channel " + Quote(Trim(text)) +
                                  " needs three fields: note, instrument, command (like C-4 03 A20)");
    ReadNote(w[0], cell, line);
    ReadInstrumentField(w[1], cell, line);
    ReadCommand(w[2], cell, line);
    // These tests concern combinations, so they wait until all three fields are read. An
    // instrument beside a key off passes, because the key off gives a nonzero note.
    if (cell.note == 0 && cell.instrument != 0)
        throw TuneError(line, "instrument " + std::string(w[1]) + " without a note is ignored by the player");
    if (cell.command == 3 && cell.note == 15)
        throw TuneError(line, "tone portamento (3) toward a key off is ignored by the player");
    // Command 3 is accepted with a note alone or with neither note nor instrument.
    if (cell.command == 3 && cell.note != 0 && cell.instrument != 0)
        throw TuneError(line,
                        "command 3 with a note only sets the portamento target; "
                        "its instrument would be ignored");
    return cell;
}

// ---- the parser ----------------------------------------------------------

class Parser {
 public:
    Tune Run(std::string_view text);

 private:
    void Line(std::string_view text);
    void CloseInstrument();
    void ReadOperator(const std::vector<std::string_view>& w, Operator& op, const char* which);
    void ReadRow(std::string_view text);
    void ReadOrder(const std::vector<std::string_view>& w);

    Tune tune_;
    // Counts from 1, as it is raised before each line is handled, blank and comment lines
    // included.
    int line_ = 0;
    // Points into tune_ at the instrument block being read, and is null when none is open. The
    // three flags below describe that block alone.
    Instrument* instrument_ = nullptr;
    bool haveModulator_ = false, haveCarrier_ = false, haveFeedback_ = false;
    // The pattern that row lines are added to, inside tune_; null until a pattern line opens one,
    // and again after any other section keyword.
    Pattern* pattern_ = nullptr;
    bool haveSpeed_ = false;
};

// Splits on \n and drops one trailing \r, so both line-ending styles read alike, and a last line
// without a newline still counts.
Tune Parser::Run(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++line_;
        std::string_view raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view content = Trim(StripComment(raw));
        if (!content.empty()) Line(content);
        start = end + 1;
    }
    // The last instrument in the text may have no keyword after it to close it, so its
    // completeness is tested here.
    CloseInstrument();
    tune_.lastSourceLine = line_ > 0 ? line_ : 1;
    // The tune is moved out of a member, which leaves the parser spent; ParseTune makes a new one
    // for each text.
    return std::move(tune_);
}

// Does nothing when no block is open. Errors point at the line where the instrument began, since a
// missing line has no place of its own.
void Parser::CloseInstrument() {
    if (!instrument_) return;
    const int at = instrument_->sourceLine;
    const std::string name = "instrument " + std::to_string(instrument_->number);
    if (!haveModulator_) throw TuneError(at, name + " has no modulator line");
    if (!haveCarrier_) throw TuneError(at, name + " has no carrier line");
    if (!haveFeedback_) throw TuneError(at, name + " has no feedback/connection line");
    instrument_ = nullptr;
}

void Parser::Line(std::string_view text) {
    std::vector<std::string_view> w = Words(text);
    // Run passes on only trimmed, non-empty text, so there is always a first word.
    const std::string_view key = w[0];

    // Cutting at the first bar lets a row be recognised when no blank follows its number, as in
    // 00|C-4 01 ---.
    if (AllDigits(key.substr(0, key.find('|')))) {
        if (!pattern_) throw TuneError(line_, "pattern line outside a pattern (start one with 'pattern NN')");
        ReadRow(text);
        return;
    }
    if (instrument_ && (key == "modulator" || key == "carrier")) {
        // One reference serves both operators, so the duplicate test and the marking cannot pick
        // different flags.
        bool& seen = key == "modulator" ? haveModulator_ : haveCarrier_;
        if (seen) throw TuneError(line_, "second " + std::string(key) + " line for this instrument");
        seen = true;
        ReadOperator(w, key == "modulator" ? instrument_->modulator : instrument_->carrier,
                     key == "modulator" ? "modulator" : "carrier");
        return;
    }
    if (instrument_ && key == "feedback") {
        if (haveFeedback_) throw TuneError(line_, "second feedback line for this instrument");
        haveFeedback_ = true;
        if (w.size() != 4 || w[2] != "connection")
            throw TuneError(line_, "write 'feedback N connection fm' or 'feedback N connection add'");
        instrument_->feedback = static_cast<uint8_t>(Number(w[1], 0, 7, "feedback", line_));
        if (w[3] == "fm") instrument_->additive = false;
        else if (w[3] == "add") instrument_->additive = true;
        else throw TuneError(line_, "connection must be fm or add, not " + Quote(w[3]));
        return;
    }
    // With an instrument open, these keywords have already returned above, so reaching this point
    // means there is none.
    if (key == "modulator" || key == "carrier" || key == "feedback")
        throw TuneError(line_, std::string(key) + " line outside an instrument");

    // Any keyword that gets here ends the open block, even an unknown one. Closing must come
    // before the instrument branch, which redirects instrument_ and clears the flags this check
    // reads.
    CloseInstrument();
    pattern_ = nullptr;

    if (key == "description") {
        std::string s = RestOfLine(text, 1);
        // Tabs inside the text are refused as well. This also keeps out the zero and line-end
        // bytes that BuildModule uses to end and separate description lines.
        for (char c : s)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                throw TuneError(line_, "description may hold printable ASCII only");
        tune_.description.push_back(s);
    } else if (key == "speed") {
        if (haveSpeed_) throw TuneError(line_, "speed is given twice");
        if (w.size() != 2) throw TuneError(line_, "write 'speed N' with N ticks per line, 1-31");
        tune_.speed = Number(w[1], 1, 31, "speed", line_);
        haveSpeed_ = true;
    } else if (key == "instrument") {
        // An instrument must have a name, while a pattern may go without one.
        if (w.size() < 3) throw TuneError(line_, "write 'instrument NN name'");
        int n = Number(w[1], 1, kMaxInstrument, "instrument number", line_);
        // The duplicate test must come before the [] lookup below, which creates the entry if it
        // is absent.
        if (tune_.instruments.count(n))
            throw TuneError(line_, "instrument " + std::to_string(n) + " is defined twice");
        Instrument& ins = tune_.instruments[n];
        ins.number = n;
        ins.name = RestOfLine(text, 2);
        ins.sourceLine = line_;
        instrument_ = &ins;
        haveModulator_ = haveCarrier_ = haveFeedback_ = false;
    } else if (key == "order") {
        ReadOrder(w);
    } else if (key == "pattern") {
        if (w.size() < 2) throw TuneError(line_, "write 'pattern NN [name]'");
        int n = Number(w[1], 0, kMaxPattern, "pattern number", line_);
        if (tune_.patterns.count(n))
            throw TuneError(line_, "pattern " + std::to_string(n) + " is defined twice");
        Pattern& p = tune_.patterns[n];
        p.number = n;
        p.name = RestOfLine(text, 2);
        p.sourceLine = line_;
        pattern_ = &p;
    } else {
        throw TuneError(line_, "unknown keyword " + Quote(key));
    }
}

// Reads flags as single words and fields as name and value pairs, in any order. The member
// pointers in the two tables say where each goes, so a new field needs only a table row and its
// name in the error text. Every field is required; flags are optional.
void Parser::ReadOperator(const std::vector<std::string_view>& w, Operator& op, const char* which) {
    struct Field {
        const char* name;
        int high;
        uint8_t Operator::*value;
    };
    static const Field kFields[] = {
        {"mult", 15, &Operator::mult},       {"level", 63, &Operator::level},
        {"ksl", 3, &Operator::ksl},          {"attack", 15, &Operator::attack},
        {"decay", 15, &Operator::decay},     {"sustain", 15, &Operator::sustain},
        {"release", 15, &Operator::release}, {"wave", 3, &Operator::wave},
    };
    struct Flag {
        const char* name;
        bool Operator::*value;
    };
    static const Flag kFlags[] = {{"tremolo", &Operator::tremolo},
                                  {"vibrato", &Operator::vibrato},
                                  {"hold", &Operator::hold},
                                  {"ksr", &Operator::ksr}};
    std::set<std::string_view> seen;
    for (size_t i = 1; i < w.size(); ++i) {
        // Only names enter the set, because values are skipped below; decay 5 sustain 5 is
        // therefore no duplicate.
        if (!seen.insert(w[i]).second)
            throw TuneError(line_, std::string(which) + " field " + Quote(w[i]) + " is given twice");
        bool known = false;
        for (const Flag& f : kFlags) {
            if (w[i] == f.name) {
                op.*f.value = true;
                known = true;
            }
        }
        for (const Field& f : kFields) {
            if (w[i] != f.name) continue;
            if (i + 1 >= w.size())
                throw TuneError(line_, std::string(which) + " field " + Quote(w[i]) + " has no value");
            op.*f.value = static_cast<uint8_t>(Number(w[i + 1], 0, f.high, f.name, line_));
            // Steps over the value. The field loop goes on with i at that value, but Number has
            // proved it to be digits, so it matches no field name.
            ++i;
            known = true;
        }
        if (!known)
            throw TuneError(line_, "unknown " + std::string(which) + " field " + Quote(w[i]) +
                                       " (fields: mult level ksl attack decay sustain release "
                                       "wave; flags: tremolo vibrato hold ksr)");
    }
    for (const Field& f : kFields)
        if (!seen.count(f.name)) throw TuneError(line_, std::string(which) + " has no " + Quote(f.name));
}

// Several order lines add to one list. Whether a pattern exists or a jump lands inside the list is
// left to CheckOrder, since later lines may still supply either.
void Parser::ReadOrder(const std::vector<std::string_view>& w) {
    if (w.size() < 2) throw TuneError(line_, "order line lists no entries");
    for (size_t i = 1; i < w.size(); ++i) {
        OrderEntry e;
        e.sourceLine = line_;
        if (w[i] == "jump") {
            if (i + 1 >= w.size()) throw TuneError(line_, "jump needs an order position");
            e.jump = true;
            // The limit is 127 because BuildModule stores the target in seven bits beside the jump
            // bit. A jump and its target form one entry: order 0 1 jump 1 fills positions 0, 1 and
            // 2.
            e.value = Number(w[++i], 0, 127, "jump target", line_);
        } else {
            e.value = Number(w[i], 0, kMaxPattern, "pattern number", line_);
        }
        tune_.order.push_back(e);
    }
}

void Parser::ReadRow(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view number = text.substr(0, i);
    if (number.size() != 2)
        throw TuneError(line_, "line number " + Quote(number) + " must have two digits, 00-63");
    Row row;
    row.line = Number(number, 0, kLinesPerPattern - 1, "line number", line_);
    row.sourceLine = line_;
    // Equal numbers fail too, so rows are unique and ascending. AppendPattern depends on that
    // order, as it writes rows as they stand and marks the last.
    if (!pattern_->rows.empty() && pattern_->rows.back().line >= row.line)
        throw TuneError(line_, "line " + std::string(number) + " comes after line " +
                                   std::to_string(pattern_->rows.back().line) + "; lines must go up");

    std::string_view rest = Trim(text.substr(i));
    // The bar after the line number is optional. Only one is removed, so a second bar there stands
    // for an empty first channel.
    if (!rest.empty() && rest.front() == '|') rest = Trim(rest.substr(1));
    std::vector<std::string_view> cells;
    size_t start = 0;
    // Each bar adds a cell, so nine channels take eight bars between them. A trailing bar makes a
    // tenth, empty cell and the row is refused, as is a line number standing alone.
    while (true) {
        size_t bar = rest.find('|', start);
        cells.push_back(rest.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (cells.size() != kChannels)
        throw TuneError(line_,
                        "line has " + std::to_string(cells.size()) + " channels, expected 9 separated by |");
    // The row joins the pattern only after every channel has been read without error.
    for (int c = 0; c < kChannels; ++c) row.cells[c] = ReadCell(cells[c], line_);
    pattern_->rows.push_back(row);
}

}  // namespace

// Checks notation only; references between orders, patterns and instruments are checked by
// BuildModule.
Tune ParseTune(std::string_view text) { return Parser().Run(text); }

}  // namespace tunec

// A small, strict JSON reader for the tests: the whole text must be one
// value (RFC 8259), or Parse fails and says where.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/host_support.h"

namespace jsontest {

// Parser walks the text once by recursive descent and fills a tree of Values. ParseValue picks the
// kind of value from its first character and calls itself for array elements and object members.
// The helpers share the position p_, which each leaves just past what it accepted, and the first
// error recorded, while false travels up through the callers to Parse. Tests then read the tree
// through operator[] and Has.
struct Value {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<Value> array;
    std::map<std::string, Value> object;

    // A missing key gives a shared null Value, as does a lookup in something that is not an
    // object, so lookups can be chained: v["a"]["b"] is null when "a" is absent.
    const Value& operator[](const std::string& key) const {
        static const Value kNone;
        auto it = object.find(key);
        return it == object.end() ? kNone : it->second;
    }
    // Tells a key that is absent from one whose value is null, which operator[] cannot.
    bool Has(const std::string& key) const { return object.count(key) != 0; }
};

// Good for one Parse: position and error are not reset. The Value passed in must be fresh, since
// strings and arrays are appended to; after a failure it may be partly filled.
class Parser {
 public:
    explicit Parser(const std::string& text) : s_(text) {}

    // The one value the text holds; false with error set otherwise.
    bool Parse(Value* value, std::string* error) {
        bool ok = ParseValue(value, 0);
        Space();
        // For "1 2" the number ends at byte 1, the space is skipped and the error names byte 2.
        if (ok && p_ != s_.size()) ok = Fail("text after the value");
        if (!ok) *error = error_ + " at byte " + std::to_string(p_);
        return ok;
    }

 private:
    bool Fail(const char* what) {
        // The innermost failure comes first and is kept, so the callers' more general messages do
        // not replace it: {1:2} reports "a string expected", not "a key expected".
        if (error_.empty()) error_ = what;
        return false;
    }
    void Space() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    bool Word(const char* word) {
        const std::string w = word;
        // compare clips at the end of the text, so a cut-off "tru" simply differs. Letters after a
        // full word are caught by whoever expects the next character.
        if (s_.compare(p_, w.size(), w) != 0) return Fail("unknown word");
        p_ += w.size();
        return true;
    }
    bool ParseString(std::string* out) {
        if (s_[p_] != '"') return Fail("a string expected");
        for (++p_; p_ < s_.size(); ++p_) {
            // Unsigned, since bytes of 80h and above in UTF-8 would be negative as signed chars
            // and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            // A backslash as the last character leaves the loop and counts as an unended string.
            if (++p_ >= s_.size()) break;
            switch (s_[p_]) {
                case '"':
                case '\\':
                case '/': out->push_back(s_[p_]); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    // p_ is on the u, so the last of the four digits is at p_ + 4.
                    if (p_ + 4 >= s_.size()) return Fail("a short \\u escape");
                    char* end = nullptr;
                    const std::string hex = s_.substr(p_ + 1, 4);
                    const unsigned long u = std::strtoul(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) return Fail("a bad \\u escape");
                    hosttest::AppendUtf8(*out, static_cast<uint32_t>(u));
                    // p_ is left on the last digit; the loop's own step moves past it.
                    p_ += 4;
                    break;
                }
                default: return Fail("an unknown escape");
            }
        }
        return Fail("an unended string");
    }
    bool ParseNumber(double* out) {
        const size_t start = p_;
        if (s_[p_] == '-') ++p_;
        // A digit must come first, which also keeps out the words strtod would accept, such as inf
        // and nan.
        if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return Fail("a bad number");
        if (s_[p_] == '0' && p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9')
            return Fail("a leading zero");
        // Takes any run of number characters in any order and leaves it to strtod to judge: in
        // "1-2" it stops after the 1, short of the end, and the number is refused.
        while (p_ < s_.size() && ((s_[p_] >= '0' && s_[p_] <= '9') || s_[p_] == '.' || s_[p_] == 'e' ||
                                  s_[p_] == 'E' || s_[p_] == '+' || s_[p_] == '-')) {
            ++p_;
        }
        const std::string text = s_.substr(start, p_ - start);
        char* end = nullptr;
        *out = std::strtod(text.c_str(), &end);
        // strtod accepts "1." but JSON does not, hence the test of the last character.
        if (end != text.c_str() + text.size() || text.back() == '.') return Fail("a bad number");
        return true;
    }
    bool ParseValue(Value* v, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 65 arrays one inside another
        // pass and a 66th fails.
        if (depth > 64) return Fail("nested too deep");
        Space();
        if (p_ >= s_.size()) return Fail("a value expected");
        const char c = s_[p_];
        if (c == '{') {
            v->type = Value::Type::kObject;
            ++p_;
            Space();
            if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
            for (;;) {
                // After a comma a key must follow, so {"a":1,} fails here on the closing brace.
                Space();
                std::string key;
                if (p_ >= s_.size() || !ParseString(&key)) return Fail("a key expected");
                Space();
                if (p_ >= s_.size() || s_[p_] != ':') return Fail("':' expected");
                ++p_;
                // Checked before the [] below creates the member; otherwise a repeated key would
                // be parsed into the earlier value.
                if (v->object.count(key)) return Fail("a key twice");
                if (!ParseValue(&v->object[key], depth + 1)) return false;
                Space();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
                return Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v->type = Value::Type::kArray;
            ++p_;
            Space();
            if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
            for (;;) {
                // The element is added first and parsed in place. In [1,] the bracket after the
                // comma is taken for a value and fails as a bad number.
                v->array.emplace_back();
                if (!ParseValue(&v->array.back(), depth + 1)) return false;
                Space();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
                return Fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v->type = Value::Type::kString;
            return ParseString(&v->string);
        }
        if (c == 't' || c == 'f') {
            v->type = Value::Type::kBool;
            v->boolean = c == 't';
            return Word(c == 't' ? "true" : "false");
        }
        // The type stays at its default, kNull.
        if (c == 'n') return Word("null");
        // Everything else is tried as a number, so a stray character is reported as a bad number.
        v->type = Value::Type::kNumber;
        return ParseNumber(&v->number);
    }

    // A reference: the text must outlive the parser, so a temporary string will not do.
    const std::string& s_;
    size_t p_ = 0;
    std::string error_;
};

}  // namespace jsontest

// See audio_file.h. libsndfile writes through virtual I/O into an
// OutputFile: a file is written at any offset and replaces the target when
// complete; a stream is sent in order. A stream's first bytes (the header
// libsndfile writes when the file is opened) are held until the header is
// final: a WAV stream of known length gets the sizes written into it that
// the finished file will have, before a byte leaves. When the file is
// closed libsndfile writes the header once more; a stream has sent it
// already, so a WAV stream checks that it reads the same, and a FLAC stream
// keeps its first header (which leaves the length and the checksum
// "unknown", as FLAC allows).
#include "frontends/audio_file.h"

#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "frontends/output_file.h"

namespace frontend {

namespace {

// Bytes of a stream kept to compare a rewritten header with.
constexpr size_t kHeadKept = 4096;

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

int SndfileFormat(AudioFormat format) {
    switch (format) {
        case AudioFormat::kWav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFormat::kRf64: return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
        case AudioFormat::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case AudioFormat::kOggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case AudioFormat::kOggOpus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}

bool IsWav(AudioFormat format) { return format == AudioFormat::kWav || format == AudioFormat::kRf64; }

void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the sizes of dataBytes of samples (frames frames) into a WAV or
// RF64 header that ends where its data begins, as libsndfile writes them
// when it closes the file: the RIFF size, for RF64 the ds64 chunk's sizes
// and sample count (the 32-bit sizes then read FFFFFFFFh), the data size.
void DeclareWavLength(std::vector<uint8_t>* header, uint64_t dataBytes, uint64_t frames) {
    std::vector<uint8_t>& h = *header;
    if (h.size() < 12) return;
    const bool rf64 = std::memcmp(h.data(), "RF64", 4) == 0;
    const uint64_t riffSize = h.size() + dataBytes - 8;
    PutLe(&h[4], rf64 ? 0xFFFFFFFFu : riffSize, 4);
    for (size_t at = 12; at + 8 <= h.size();) {
        const uint32_t size = static_cast<uint32_t>(h[at + 4] | h[at + 5] << 8 | h[at + 6] << 16 |
                                                    static_cast<uint32_t>(h[at + 7]) << 24);
        if (std::memcmp(&h[at], "ds64", 4) == 0 && at + 8 + 24 <= h.size()) {
            PutLe(&h[at + 8], riffSize, 8);
            PutLe(&h[at + 16], dataBytes, 8);
            PutLe(&h[at + 24], frames, 8);
        } else if (std::memcmp(&h[at], "data", 4) == 0) {
            PutLe(&h[at + 4], rf64 ? 0xFFFFFFFFu : dataBytes, 4);
            return;
        }
        at += 8 + size + (size & 1);
    }
}

}  // namespace

bool AudioFormatOfName(const std::string& path, AudioFormat* format, std::string* error) {
    const std::string ext = ExtensionOf(path);
    struct Known {
        const char* ext;
        AudioFormat format;
    };
    static const Known kKnown[] = {{".wav", AudioFormat::kWav},       {".wave", AudioFormat::kWav},
                                   {".flac", AudioFormat::kFlac},     {".ogg", AudioFormat::kOggVorbis},
                                   {".oga", AudioFormat::kOggVorbis}, {".opus", AudioFormat::kOggOpus}};
    if (ext.empty()) {
        *format = AudioFormat::kWav;
        return true;
    }
    for (const Known& k : kKnown) {
        if (strcasecmp(ext.c_str(), k.ext) == 0) {
            *format = k.format;
            return true;
        }
    }
    *error = path + ": no audio format for the extension " + ext + " (.wav, .flac, .ogg or .opus)";
    return false;
}

const char* AudioFormatName(AudioFormat format) {
    switch (format) {
        case AudioFormat::kWav: return "WAV";
        case AudioFormat::kRf64: return "RF64";
        case AudioFormat::kFlac: return "FLAC";
        case AudioFormat::kOggVorbis: return "Ogg Vorbis";
        case AudioFormat::kOggOpus: return "Ogg Opus";
    }
    return "?";
}

bool AudioFormatTakesRate(AudioFormat format, uint32_t rate, std::string* error) {
    if (format == AudioFormat::kOggOpus) {
        for (uint32_t r : {8000u, 12000u, 16000u, 24000u, 48000u}) {
            if (rate == r) return true;
        }
        *error =
            "Opus takes 48000, 24000, 16000, 12000 or 8000 samples a second, not " + std::to_string(rate);
        return false;
    }
    if (rate < 1 || rate > 655350) {
        *error = "sample rate " + std::to_string(rate) + " is out of range";
        return false;
    }
    return true;
}

struct AudioFileWriter::State {
    OutputFile out;
    SNDFILE* sndfile = nullptr;
    AudioFormat format = AudioFormat::kWav;
    uint64_t position = 0;
    bool wavLimit = false;  // a WAV file: no byte past 4 GB
    bool tooLarge = false;
    // A stream: held until its header is final, then sent in order.
    bool holding = false;
    std::vector<uint8_t> held;
    uint64_t sent = 0;
    std::vector<uint8_t> head;       // the first bytes sent
    std::vector<uint8_t> rewritten;  // the same as rewritten since
    bool rewriteLost = false;        // a rewrite beyond the bytes kept

    uint64_t Length() const {
        if (out.Seekable()) return out.Size();
        return std::max<uint64_t>(sent, held.size());
    }

    sf_count_t WriteBytes(const uint8_t* data, uint64_t count) {
        if (out.Failed() || tooLarge) return 0;
        if (wavLimit && position + count > 0xFFFFFFFFull) {
            tooLarge = true;
            return 0;
        }
        if (out.Seekable()) {
            if (!out.WriteAt(position, data, count)) return 0;
        } else if (holding) {
            if (held.size() < position + count) held.resize(position + count);
            std::memcpy(held.data() + position, data, count);
        } else {
            // Bytes already sent can only be rewritten in the copy kept of
            // them; the rest goes out.
            uint64_t at = position, left = count;
            const uint8_t* p = data;
            for (; left > 0 && at < sent; ++at, ++p, --left) {
                if (at < rewritten.size()) rewritten[at] = *p;
                else rewriteLost = true;
            }
            if (left > 0) {
                if (at != sent) return 0;
                if (!out.Write(p, left)) return 0;
                for (uint64_t i = 0; i < left && head.size() < kHeadKept; ++i) {
                    head.push_back(p[i]);
                    rewritten.push_back(p[i]);
                }
                sent += left;
            }
        }
        position += count;
        return static_cast<sf_count_t>(count);
    }

    void Release() {
        if (!holding) return;
        holding = false;
        if (!held.empty()) out.Write(held.data(), held.size());
        sent = held.size();
        head.assign(held.begin(),
                    held.begin() + static_cast<std::ptrdiff_t>(std::min(held.size(), kHeadKept)));
        rewritten = head;
        held.clear();
    }

    static sf_count_t GetLength(void* self) {
        return static_cast<sf_count_t>(static_cast<State*>(self)->Length());
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        State* s = static_cast<State*>(self);
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(s->position)
                                                  : static_cast<int64_t>(s->Length());
        if (base + offset < 0) return -1;
        s->position = static_cast<uint64_t>(base + offset);
        return static_cast<sf_count_t>(s->position);
    }
    static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
    // Called from libsndfile's C code: nothing may be thrown through it.
    static sf_count_t Write(const void* data, sf_count_t count, void* self) {
        if (count <= 0) return 0;
        State* s = static_cast<State*>(self);
        try {
            return s->WriteBytes(static_cast<const uint8_t*>(data), static_cast<uint64_t>(count));
        } catch (const std::bad_alloc&) {
            s->out.FailWith(ENOMEM);
            return 0;
        }
    }
    static sf_count_t Tell(void* self) {
        return static_cast<sf_count_t>(static_cast<State*>(self)->position);
    }
};

AudioFileWriter::AudioFileWriter() = default;

AudioFileWriter::~AudioFileWriter() { Discard(); }

bool AudioFileWriter::Open(const std::string& path, const Settings& settings, std::string* error) {
    Discard();
    frames_ = 0;
    AudioFormat format = settings.format;
    if (!settings.formatGiven && !AudioFormatOfName(path, &format, error)) return false;
    const uint64_t frameBytes = 2ull * settings.channels;
    if (format == AudioFormat::kWav && settings.frames != kUnknownLength &&
        settings.frames > kWavMaxDataBytes / frameBytes) {
        format = AudioFormat::kRf64;
    }
    if (settings.channels != 1 && settings.channels != 2) {
        *error = "only mono or stereo files are written";
        return false;
    }
    if (!AudioFormatTakesRate(format, settings.rate, error)) return false;
    format_ = format;

    auto state = std::make_unique<State>();
    state->format = format;
    OutputFile::Options options;
    options.allowStdout = settings.allowStdout;
    if (!state->out.Open(path, options, error)) return false;
    state->holding = !state->out.Seekable();
    state->wavLimit = format == AudioFormat::kWav;

    SF_VIRTUAL_IO io = {State::GetLength, State::Seek, State::Read, State::Write, State::Tell};
    SF_INFO info = {};
    info.samplerate = static_cast<int>(settings.rate);
    info.channels = settings.channels;
    info.format = SndfileFormat(format);
    state->sndfile = sf_open_virtual(&io, SFM_WRITE, &info, state.get());
    if (!state->sndfile) {
        *error =
            state->out.Name() + ": cannot write " + AudioFormatName(format) + ": " + sf_strerror(nullptr);
        return false;
    }
    if (state->holding) {
        if (IsWav(format) && settings.frames != kUnknownLength) {
            DeclareWavLength(&state->held, settings.frames * frameBytes, settings.frames);
        }
        state->Release();
    }
    state_ = std::move(state);
    return true;
}

bool AudioFileWriter::Write(const int16_t* samples, size_t frames) {
    if (!state_ || state_->out.Failed() || state_->tooLarge) return false;
    const sf_count_t done = sf_writef_short(state_->sndfile, samples, static_cast<sf_count_t>(frames));
    if (done > 0) frames_ += static_cast<uint64_t>(done);
    return done == static_cast<sf_count_t>(frames) && !state_->out.Failed() && !state_->tooLarge;
}

bool AudioFileWriter::Failed() const { return state_ && (state_->out.Failed() || state_->tooLarge); }

bool AudioFileWriter::Finish(std::string* error) {
    if (!state_) {
        *error = "no file open";
        return false;
    }
    State& s = *state_;
    const int closed = sf_close(s.sndfile);
    s.sndfile = nullptr;
    bool ok = true;
    if (s.tooLarge) {
        *error = s.out.Name() + ": the file would pass the 4 GB a WAV file can hold";
        ok = false;
    } else if (s.out.Failed()) {
        ok = s.out.Commit(error);  // reports the write's failure
    } else if (closed != 0) {
        *error = s.out.Name() + ": " + sf_error_number(closed);
        ok = false;
    } else {
        ok = s.out.Commit(error);
        // The header as the finished file has it is the one sent.
        if (ok && (s.rewriteLost || s.rewritten != s.head) && IsWav(s.format)) {
            *error = s.out.Name() + ": the stream's header did not declare the length written";
            ok = false;
        }
    }
    if (!ok) s.out.Discard();
    state_.reset();
    return ok;
}

void AudioFileWriter::Discard() {
    if (!state_) return;
    if (state_->sndfile) sf_close(state_->sndfile);
    state_->out.Discard();
    state_.reset();
}

}  // namespace frontend

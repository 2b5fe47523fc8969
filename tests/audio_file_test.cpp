// Audio files as the tools write them: the WAV file byte for byte, the
// format from the name, FLAC and Ogg read back, streams whose header
// declares their length, RF64 past 4 GB, and failures that leave nothing.
#include "frontends/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc/opl2.h"

namespace {

using frontend::AudioFileWriter;
using frontend::AudioFormat;

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "audio_file_test_" + name; }

// A path that can't be opened yields an empty vector rather than an error, the same as a file with
// no bytes in it. The test of lengths past 4 GB relies on this to see that a discarded file holds
// nothing.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts the highest byte in first, so the bytes 10 27 (hex) at `at` become 0x2710, which is 10000.
// The result has 32 bits, so `bytes` may be 4 at most, and the callers check the size of b before
// they index into it.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// A held sine note from the chip: sound with some shape to it.
std::vector<int16_t> ChipNote(size_t n) {
    // A fresh chip on each call, so the same n gives the same samples each time.
    pc::Opl2 chip;
    chip.Write(0x23, 0x21);
    chip.Write(0x63, 0xF0);
    chip.Write(0xA0, 0x41);
    // The key-on bit is in this register, so this write comes last: the operator and the low bits
    // of the pitch are already set when the note starts.
    chip.Write(0xB0, 0x32);
    std::vector<int16_t> samples(n);
    chip.Generate(samples.data(), samples.size());
    return samples;
}

// The samples of a file as libsndfile reads them back; its rate in *rate.
std::vector<int16_t> Decode(const std::string& path, int* rate = nullptr) {
    // libsndfile wants the format field zero when it opens a file for reading, hence the cleared
    // struct.
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one. With no handle to ask, sf_strerror(nullptr) gives the reason the open
    // failed.
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return {};
    // In pieces: a stream's file may not say how long it is.
    std::vector<int16_t> samples;
    int16_t piece[4096];
    // The read counts in frames, not samples: a stereo file is asked for 2048 frames, which fill
    // the 4096 places of piece exactly. Zero frames back ends the loop.
    for (sf_count_t n; (n = sf_readf_short(f, piece, 4096 / info.channels)) > 0;) {
        samples.insert(samples.end(), piece, piece + n * info.channels);
    }
    sf_close(f);
    if (rate) *rate = info.samplerate;
    return samples;
}

bool WriteFile(const std::string& path, const AudioFileWriter::Settings& settings,
               const std::vector<int16_t>& samples, std::string* error) {
    AudioFileWriter file;
    if (!file.Open(path, settings, error)) return false;
    // In uneven pieces, as a render hands them on.
    for (size_t done = 0; done < samples.size();) {
        // The sizes run 1, 2, 4, 8 and so on up to 512, then 247 (done is 1023, and 1023 % 777 is
        // 246). No piece exceeds 777 samples, and the last is cut to what remains.
        const size_t n = std::min<size_t>(samples.size() - done, 1 + done % 777);
        if (!file.Write(samples.data() + done, n)) break;
        done += n;
    }
    // Reached after a failed Write too, so that Finish closes the file and fills in the error the
    // caller prints.
    return file.Finish(error);
}

TEST(AudioFileTest, AWavFileIsTheCanonicalPcmLayout) {
    const std::vector<int16_t> samples = ChipNote(3000);
    const std::string path = TempPath("render.wav");
    AudioFileWriter::Settings settings;
    settings.rate = 49716;
    std::string error;
    ASSERT_TRUE(WriteFile(path, settings, samples, &error)) << error;
    const std::vector<uint8_t> b = ReadBytes(path);
    // Removed before the checks, so that a failing ASSERT leaves no file behind. The bytes are
    // already in b.
    std::remove(path.c_str());
    // 3000 mono samples of two bytes follow a 44-byte header. This must be an ASSERT, because the
    // reads below index into b.
    ASSERT_EQ(b.size(), 44u + 6000u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes, the tag and the size field: 44 + 6000 - 8.
    EXPECT_EQ(Le(b, 4, 4), 36u + 6000u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le(b, 16, 4), 16u);          // format chunk size
    EXPECT_EQ(Le(b, 20, 2), 1u);           // PCM
    EXPECT_EQ(Le(b, 22, 2), 1u);           // mono
    EXPECT_EQ(Le(b, 24, 4), 49716u);       // the chip's rate
    EXPECT_EQ(Le(b, 28, 4), 2u * 49716u);  // bytes per second
    EXPECT_EQ(Le(b, 32, 2), 2u);           // bytes per frame
    EXPECT_EQ(Le(b, 34, 2), 16u);          // bits
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Le(b, 40, 4), 6000u);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(Le(b, 44 + 2 * i, 2)), samples[i]) << i;
}

TEST(AudioFileTest, TheFormatFollowsTheExtension) {
    struct Case {
        const char* name;
        AudioFormat format;
    };
    // A dot counts only in the last part of the path and not at its start, so "x.y/out" and
    // ".hidden" have no extension and fall back to WAV, as do the names for standard output.
    const Case cases[] = {{"out.wav", AudioFormat::kWav},        {"OUT.WAV", AudioFormat::kWav},
                          {"x.y/out", AudioFormat::kWav},        {"-", AudioFormat::kWav},
                          {"/dev/stdout", AudioFormat::kWav},    {"song.flac", AudioFormat::kFlac},
                          {"song.ogg", AudioFormat::kOggVorbis}, {"song.oga", AudioFormat::kOggVorbis},
                          {"song.opus", AudioFormat::kOggOpus},  {".hidden", AudioFormat::kWav}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a call that returns true without setting the
        // format fails the test.
        AudioFormat format = AudioFormat::kRf64;
        std::string error;
        EXPECT_TRUE(frontend::AudioFormatOfName(c.name, &format, &error)) << c.name;
        EXPECT_EQ(format, c.format) << c.name;
    }
    AudioFormat format;
    std::string error;
    EXPECT_FALSE(frontend::AudioFormatOfName("song.mp3", &format, &error));
    EXPECT_EQ(error, "song.mp3: no audio format for the extension .mp3 (.wav, .flac, .ogg or .opus)");
}

TEST(AudioFileTest, FlacKeepsEverySampleAndOggTheLength) {
    const std::vector<int16_t> samples = ChipNote(20000);
    struct Case {
        const char* name;
        uint32_t rate;
        bool exact;
    };
    // Opus gets 48000 because it refuses the chip's 49716, as the next test shows.
    for (const Case& c : {Case{"lossless.flac", 49716, true}, Case{"lossy.ogg", 49716, false},
                          Case{"lossy.opus", 48000, false}}) {
        const std::string path = TempPath(c.name);
        AudioFileWriter::Settings settings;
        settings.rate = c.rate;
        std::string error;
        ASSERT_TRUE(WriteFile(path, settings, samples, &error)) << error;
        int rate = 0;
        const std::vector<int16_t> back = Decode(path, &rate);
        std::remove(path.c_str());
        EXPECT_EQ(rate, static_cast<int>(c.rate)) << c.name;
        if (c.exact) {
            EXPECT_EQ(back, samples) << c.name;
        } else {
            // A lossy codec changes the sample values, so only their count is compared. It still
            // shows that the padding codecs add at the ends is not heard as extra sound.
            EXPECT_EQ(back.size(), samples.size()) << c.name;
        }
    }
}

TEST(AudioFileTest, OpusTakesOnlyItsOwnRates) {
    AudioFileWriter file;
    AudioFileWriter::Settings settings;
    settings.rate = 49716;
    std::string error;
    // The rate is refused in Open already, before any sample is written.
    EXPECT_FALSE(file.Open(TempPath("bad.opus"), settings, &error));
    EXPECT_EQ(error, "Opus takes 48000, 24000, 16000, 12000 or 8000 samples a second, not 49716");
}

// A stream's header declares the length given before, so that a reader of
// the pipe knows it; FLAC and Ogg streams decode to the same as files.
TEST(AudioFileTest, AStreamDeclaresItsLength) {
    const std::vector<int16_t> samples = ChipNote(5000);
    for (const char* name : {"stream.wav", "stream.rf64", "stream.flac", "stream.ogg"}) {
        SCOPED_TRACE(name);
        const std::string kind = name;
        const std::string copy = TempPath(name);
        // A reader that copies the pipe into a file.
        std::FILE* reader = popen(("cat > '" + copy + "'").c_str(), "w");
        ASSERT_NE(reader, nullptr);
        AudioFileWriter::Settings settings;
        settings.rate = 49716;
        settings.frames = samples.size();
        // The path handed to Open ends in a descriptor number and has no extension to go by, so
        // the format is set in the settings instead.
        settings.formatGiven = true;
        std::string unused;
        if (kind == "stream.rf64") settings.format = AudioFormat::kRf64;
        else frontend::AudioFormatOfName(name, &settings.format, &unused);
        std::string error;
        // The result is kept and asserted only after pclose, so that a failure doesn't leave the
        // pipe open and cat waiting.
        const bool written =
            WriteFile("/proc/self/fd/" + std::to_string(fileno(reader)), settings, samples, &error);
        // Closes the last write end and waits for cat to exit. Before this the copy may be
        // incomplete, so it must come ahead of ReadBytes.
        pclose(reader);
        ASSERT_TRUE(written) << error;
        const std::vector<uint8_t> bytes = ReadBytes(copy);
        const size_t dataBytes = 2 * samples.size();
        if (kind == "stream.wav") {
            ASSERT_EQ(bytes.size(), 44u + dataBytes);
            EXPECT_EQ(Le(bytes, 4, 4), 36u + dataBytes);
            EXPECT_EQ(Le(bytes, 40, 4), dataBytes);
        }
        if (kind == "stream.rf64") {
            // The 64-bit sizes in the ds64 chunk that follows WAVE.
            ASSERT_GT(bytes.size(), dataBytes + 44);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
            EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
            // The ds64 fields are eight bytes each, at 20, 28 and 36. The values here are small,
            // so the low four bytes hold all of them.
            EXPECT_EQ(Le(bytes, 20, 4), bytes.size() - 8);
            EXPECT_EQ(Le(bytes, 28, 4), dataBytes);
            EXPECT_EQ(Le(bytes, 36, 4), samples.size());
        }
        const std::vector<int16_t> back = Decode(copy);
        std::remove(copy.c_str());
        EXPECT_EQ(back.size(), samples.size());
        if (kind != "stream.ogg") {
            EXPECT_EQ(back, samples);
        }
    }
}

TEST(AudioFileTest, AKnownLengthPastFourGigabytesIsRf64) {
    const std::string path = TempPath("long.wav");
    struct Case {
        uint64_t frames;
        uint16_t channels;
        AudioFormat format;
    };
    // The limit is in bytes and a mono frame takes two, so this is the longest mono WAV. A stereo
    // frame takes four, so half as many frames plus one already go over.
    const uint64_t most = frontend::kWavMaxDataBytes / 2;
    for (const Case& c : {Case{most, 1, AudioFormat::kWav}, Case{most + 1, 1, AudioFormat::kRf64},
                          Case{most / 2 + 1, 2, AudioFormat::kRf64},
                          Case{AudioFileWriter::kUnknownLength, 1, AudioFormat::kWav}}) {
        AudioFileWriter file;
        AudioFileWriter::Settings settings;
        settings.rate = 49716;
        settings.channels = c.channels;
        settings.frames = c.frames;
        std::string error;
        // The choice between WAV and RF64 is made from the declared length at Open, so no
        // gigabytes need writing. An unknown length stays WAV.
        ASSERT_TRUE(file.Open(path, settings, &error)) << error;
        EXPECT_EQ(file.Format(), c.format) << c.frames;
        file.Discard();
    }
    EXPECT_TRUE(ReadBytes(path).empty()) << "nothing left";
}

TEST(AudioFileTest, FailuresLeaveNothing) {
    // One writer serves all the steps, so a failed Open must leave it fit for the next one.
    AudioFileWriter file;
    AudioFileWriter::Settings settings;
    settings.rate = 44100;
    std::string error;
    EXPECT_FALSE(file.Open("/nonexistent-directory/x.wav", settings, &error));
    EXPECT_EQ(error, "/nonexistent-directory/x.wav: No such file or directory");
    const int16_t s[4] = {1, 2, 3, 4};
    EXPECT_FALSE(file.Write(s, 2)) << "nothing open";
    settings.channels = 3;
    EXPECT_FALSE(file.Open(TempPath("three.wav"), settings, &error));
    EXPECT_EQ(error, "only mono or stereo files are written");

    // The settings are shared by the steps, and three channels would make the next Open fail for
    // the wrong reason.
    settings.channels = 1;
    ASSERT_TRUE(file.Open("/dev/full", settings, &error)) << error;
    // /dev/full opens normally but refuses what is written to it. Buffering may put that off, so
    // the result of Write is not checked here and Finish has to report the error.
    file.Write(s, 4);
    EXPECT_FALSE(file.Finish(&error));
    EXPECT_EQ(error, "/dev/full: No space left on device");
}

}  // namespace

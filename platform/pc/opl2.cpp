// The FM chip at sample level. See opl2.h for the layout of the state.
#include "platform/pc/opl2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/hardware.h"

namespace pc {
namespace {

// ---------------------------------------------------------------------------
// Register map (no register can be read back; unlisted addresses are unused)
//
//   01h            [ T7 | T6 | WSE | T4 | T3 | T2 | T1 | T0 ]   test bits, WSE = waveform select enable
//   02h            [ timer 1 preset, counts up to 256 in 80.5 us ticks ]
//   03h            [ timer 2 preset, counts up to 256 in 321.8 us ticks ]
//   04h            [ RST | MT1 | MT2 |  -  |  -  |  -  | ST2 | ST1 ]
//                    RST = 1: clear the flags, ignore the other bits
//   08h            [ CSM | NTS |  -  |  -  |  -  |  -  |  -  |  -  ]
//   20h-35h (op)   [ AM  | VIB | EGT | KSR |      MULT             ]
//   40h-55h (op)   [   KSL     |             TL                    ]
//   60h-75h (op)   [        AR             |        DR             ]
//   80h-95h (op)   [        SL             |        RR             ]
//   A0h-A8h (ch)   [ F-number bits 7-0                             ]
//   B0h-B8h (ch)   [  -  |  -  | KON |     BLOCK       | F-num 9-8 ]
//   BDh            [ DAM | DVB | RHY | BD  | SD  | TOM | TC  | HH  ]
//   C0h-C8h (ch)   [  -  |  -  |  -  |  -  |       FB        | CNT ]
//   E0h-F5h (op)   [  -  |  -  |  -  |  -  |  -  |  -  |    WS     ]
//
// Operator registers use the offsets 00-05, 08-0D, 10-15 of each block; the
// channel registers' decoder also answers 09h-0Bh and 0Eh-0Fh of its block
// as channels 0, 1, 2, 0, 1 (xCh and xDh are ignored).
// ---------------------------------------------------------------------------

// 01h
constexpr bool TestEnvelopeZero(uint8_t r) { return r & 0x01; }
constexpr bool TestFastTimers(uint8_t r) { return r & 0x02; }
constexpr bool TestHoldPhase(uint8_t r) { return r & 0x04; }
constexpr bool TestFastLfo(uint8_t r) { return r & 0x08; }
constexpr bool WaveSelectEnable(uint8_t r) { return r & 0x20; }
constexpr bool TestHoldLfo(uint8_t r) { return r & 0x80; }
// 04h
constexpr bool TimerIrqReset(uint8_t r) { return r & 0x80; }
constexpr bool TimerMask(uint8_t r, int t) { return r & (t == 0 ? 0x40 : 0x20); }
constexpr bool TimerStart(uint8_t r, int t) { return r & (t == 0 ? 0x01 : 0x02); }
// 08h
constexpr bool CsmMode(uint8_t r) { return r & 0x80; }
constexpr bool NoteSelect(uint8_t r) { return r & 0x40; }
// 20h-35h
constexpr bool Tremolo(uint8_t r) { return r & 0x80; }
constexpr bool Vibrato(uint8_t r) { return r & 0x40; }
constexpr bool Sustained(uint8_t r) { return r & 0x20; }
constexpr bool KeyScaleRate(uint8_t r) { return r & 0x10; }
constexpr uint32_t Mult(uint8_t r) { return r & 0x0F; }
// 40h-55h
constexpr uint32_t KeyScaleLevel(uint8_t r) { return r >> 6; }
constexpr uint32_t TotalLevel(uint8_t r) { return r & 0x3F; }
// 60h-75h
constexpr uint32_t AttackRate(uint8_t r) { return r >> 4; }
constexpr uint32_t DecayRate(uint8_t r) { return r & 0x0F; }
// 80h-95h
constexpr uint32_t SustainLevel(uint8_t r) { return r >> 4; }
constexpr uint32_t ReleaseRate(uint8_t r) { return r & 0x0F; }
// A0h-A8h, B0h-B8h
constexpr uint32_t Fnum(uint8_t a0, uint8_t b0) { return a0 | ((b0 & 0x03u) << 8); }
constexpr uint32_t Block(uint8_t b0) { return (b0 >> 2) & 0x07; }
constexpr bool KeyOn(uint8_t b0) { return b0 & 0x20; }
// BDh
constexpr bool DeepTremolo(uint8_t r) { return r & 0x80; }
// The tremolo an operator with AM set adds to its attenuation: the LFO's
// value at 4.8 dB depth, or a quarter of it at 1 dB.
constexpr uint32_t TremoloTerm(bool am, uint8_t rhythm, uint32_t lfo) {
    return am ? (DeepTremolo(rhythm) ? lfo >> 2 : lfo >> 4) : 0;
}
constexpr bool DeepVibrato(uint8_t r) { return r & 0x40; }
constexpr bool RhythmMode(uint8_t r) { return r & 0x20; }
constexpr uint8_t RhythmKeys(uint8_t r) { return r & 0x1F; }  // BD SD TOM TC HH
// C0h-C8h
constexpr uint32_t Feedback(uint8_t r) { return (r >> 1) & 0x07; }
constexpr uint32_t Connection(uint8_t r) { return r & 0x01; }
// E0h-F5h
constexpr uint32_t Waveform(uint8_t r) { return r & 0x03; }

// Operators are stored by channel: index 2 * channel for the modulator
// (operator 1), + 1 for the carrier (operator 2). The chip's slot order
// (0-17, offsets 00-05, 08-0D, 10-15) maps onto them.
constexpr int OffsetOfOperator(int i) { return (i >> 1) / 3 * 8 + (i >> 1) % 3 + 3 * (i & 1); }
static_assert(OffsetOfOperator(0) == 0x00 && OffsetOfOperator(1) == 0x03 && OffsetOfOperator(7) == 0x0B &&
              OffsetOfOperator(17) == 0x15);

// Channel register low nibble -> channel (-1: nothing answers).
constexpr int8_t kChannelDecode[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, -1, -1, 0, 1};

// Rhythm voices' operators.
constexpr int kOpBd1 = 12, kOpBd2 = 13, kOpHh = 14, kOpSd = 15, kOpTom = 16, kOpTc = 17;

// ---------------------------------------------------------------------------
// Tables computed at compile time.

// Frequency multiplier x2, by MULT: checked [0]=1 [1]=2 [11]=20 [15]=30.
constexpr uint8_t kMult2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
static_assert(kMult2[0] == 1 && kMult2[1] == 2 && kMult2[11] == 20 && kMult2[15] == 30);

// Key scale level ROM, by the F-number's top four bits: checked [1]=32 [9]=58 [15]=64.
constexpr uint8_t kKslRom[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
static_assert(kKslRom[1] == 32 && kKslRom[9] == 58 && kKslRom[15] == 64);

// Envelope step size by [egHalf][egShift 0-13][egCnt & 3][rate index 0-63]:
// checked rate 60 -> 3 always; rate 48 -> 1 on odd samples; rate 4 only at egShift 11.
struct StepRows {
    uint8_t v[2][14][4][64];
};
constexpr StepRows MakeStepRows() {
    constexpr uint8_t kStepHi[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
    StepRows r{};
    for (int half = 0; half < 2; ++half)
        for (int shift = 0; shift < 14; ++shift)
            for (int low = 0; low < 4; ++low)
                for (int rate = 4; rate < 64; ++rate) {
                    const int hi = rate >> 2, lo = rate & 3;
                    int step = 0;
                    if (hi < 12) {
                        if (half) {
                            const int s = hi + shift;
                            if (s == 12 || (s == 13 && (lo & 2)) || (s == 14 && (lo & 1))) step = 1;
                        }
                    } else {
                        const int h = kStepHi[lo][low];
                        if (hi == 12) step = (h || half) ? 1 : 0;
                        else if (hi == 13) step = h ? 2 : 1;
                        else if (hi == 14) step = h ? 3 : 2;
                        else step = 3;
                    }
                    r.v[half][shift][low][rate] = static_cast<uint8_t>(step);
                }
    return r;
}
constexpr StepRows kStepRows = MakeStepRows();
static_assert(kStepRows.v[0][0][3][60] == 3 && kStepRows.v[1][5][0][60] == 3);
static_assert(kStepRows.v[1][0][1][48] == 1 && kStepRows.v[0][0][1][48] == 0);
static_assert(kStepRows.v[1][11][0][4] == 1 && kStepRows.v[1][10][0][4] == 0);

// Envelope clock shift: 1 + trailing zeros of the 13-bit counter, 0 when it is 0.
inline uint32_t EgShift(uint32_t counter) {
    counter &= 0x1FFF;
    return counter ? 1 + static_cast<uint32_t>(__builtin_ctz(counter)) : 0;
}

// One step of the 23-bit noise LFSR: new bit 0 = bit 22 ^ bit 8.
inline uint32_t NoiseStep(uint32_t s) {
    uint32_t bit = ((s >> 22) ^ (s >> 8)) & 1;
    if ((s & 0x7FFFFF) == 0) bit = 1;
    return ((s << 1) | bit) & 0x7FFFFF;
}
// 18 steps at once (one per slot). The register is never all zero after its
// first step, so the parallel form holds: the first nine new bits come from
// old bits only, the next nine also from the first nine.
inline uint32_t NoiseStep18(uint32_t s) {
    if (s == 0) {
        for (int i = 0; i < 18; ++i) s = NoiseStep(s);
        return s;
    }
    const uint32_t hi = ((s >> 5) ^ (s << 9)) & 0x3FE00;  // new bits 1..9 in bits 17..9
    const uint32_t lo = ((s >> 5) ^ (hi >> 9)) & 0x1FF;   // new bits 10..18 in bits 8..0
    return ((s << 18) | hi | lo) & 0x7FFFFF;
}
constexpr uint32_t kNoisePeriod = (1u << 23) - 1;

// One step of the tremolo triangle, 0..105..0.
inline void TremoloNext(uint32_t& trem, uint32_t& down) {
    if (down) {
        if (--trem == 0) down = 0;
    } else if (++trem == 105) {
        down = 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables computed once at start-up from their formulas.

struct Opl2::Tables {
    // Log-sine ROM, quarter wave, round(-log2(sin((i+0.5)pi/512))*256): checked
    // [0]=2137 [1]=1731 [128]=127 [255]=0.
    uint16_t logsin[256];
    // Exponent ROM, round((2^(i/256)-1)*1024): checked [0]=0 [1]=3 [128]=424 [255]=1018.
    uint16_t exp[256];
    // Operator value by log attenuation L, ((EXP[~L & 255] + 1024) << 1) >> (L >> 8),
    // 0 from L = 3072 on; entries 8192 on hold the inverted (negative half)
    // values, ~v: checked [0]=4084 [256]=2042 [3071]=1 [3072]=0 [8192]=-4085 [11264]=-1.
    int16_t pow[16384];
    // Waveform by [WS][kWaveFrom + 10-bit phase]: the log-sine value (4095
    // for a zero part), + 8192 in an inverted half: checked WS 0 [255]=0
    // [768]=8192, WS 1 [512]=4095, WS 3 [256]=4095. The cycle repeats over
    // indices -4096 to 5119 around it, so that a phase plus a modulation (a
    // modulator's output, at most 4085 either way) reads it without a wrap.
    static constexpr int kWaveFrom = 4096, kWaveSpan = 9216;
    static_assert(kWaveFrom >= 4085 && kWaveSpan - kWaveFrom >= 1024 + 4084);
    uint16_t wave[4][kWaveSpan];
    // What a carrier whose output gate is shut reads by phase, the exponent
    // table entered at kSilentPow (0 for all of them).
    uint16_t silent[kWaveSpan];
    // A waveform, and the silent one, at phase 0 of their middle cycle.
    const uint16_t* Wave(uint32_t ws) const { return wave[ws & 3] + kWaveFrom; }
    const uint16_t* Silent() const { return silent + kWaveFrom; }
    // Noise generator advanced by 2^k steps, as the images of the 23 single
    // bits (the step is linear for every state but 0, which never occurs).
    uint32_t noiseJump[23][23];
};

const Opl2::Tables& Opl2::GetTables() {
    static const Tables* const tables = [] {
        static Tables t;
        for (int i = 0; i < 256; ++i) {
            const double s = std::sin((i + 0.5) * M_PI / 512.0);
            t.logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
            t.exp[i] = static_cast<uint16_t>(std::lround((std::exp2(i / 256.0) - 1.0) * 1024.0));
        }
        for (int l = 0; l < 8192; ++l) {
            const int mant = t.exp[(l & 255) ^ 255] + 1024;
            const int v = l < 4096 ? (mant << 1) >> (l >> 8) : 0;
            t.pow[l] = static_cast<int16_t>(v);
            t.pow[8192 + l] = static_cast<int16_t>(~v);
        }
        for (int j = 0; j < Tables::kWaveSpan; ++j) {
            const int p = (j - Tables::kWaveFrom) & 1023;
            const bool sign = p & 0x200, quarter = p & 0x100;
            const uint16_t log = t.logsin[quarter ? (p & 255) ^ 255 : p & 255];
            t.wave[0][j] = static_cast<uint16_t>(sign ? log + 8192 : log);
            t.wave[1][j] = sign ? 4095 : log;
            t.wave[2][j] = log;
            t.wave[3][j] = quarter ? 4095 : log;
        }
        for (int b = 0; b < 23; ++b) t.noiseJump[0][b] = NoiseStep(1u << b);
        for (int k = 1; k < 23; ++k)
            for (int b = 0; b < 23; ++b) {
                uint32_t v = t.noiseJump[k - 1][b], r = 0;
                for (int j = 0; j < 23; ++j)
                    if (v & (1u << j)) r ^= t.noiseJump[k - 1][j];
                t.noiseJump[k][b] = r;
            }
        return &t;
    }();
    return *tables;
}

uint16_t Opl2::LogSinRom(int index) { return GetTables().logsin[index & 255]; }
uint16_t Opl2::ExpRom(int index) { return GetTables().exp[index & 255]; }

namespace {
// Operator output stage: exp(logsin(phase) + attenuation), the negative half
// as the one's complement, read from the exponent table entered at the
// operator's attenuation.
inline int32_t OpOutput(const uint16_t* wave, const int16_t* pow, uint32_t phase) {
    return pow[wave[phase & 1023]];
}
// Where the exponent table is 0 (the silent table's entries are 0).
constexpr uint32_t kSilentPow = 3072;
}  // namespace

int32_t Opl2::OperatorValue(uint32_t phase, uint32_t attenuation, uint32_t waveform) {
    const Tables& t = GetTables();
    return OpOutput(t.Wave(waveform), t.pow + ((attenuation & 511) << 3), phase);
}

uint32_t Opl2::PhaseIncrement(uint32_t fnum, uint32_t block, uint32_t mult) {
    return (((fnum << block) >> 1) * kMult2[mult & 15]) >> 1;
}

// The DAC keeps the sign and 9 bits below the leading one (3-bit exponent):
// 0 to 6 low bits are lost, toward minus infinity, as many as magnitude /
// 512 has bits. The mask clears them (the quotient's bits smeared down), in
// arithmetic a loop over samples makes in vector registers.
namespace {
constexpr int32_t DacMask(uint32_t magnitude) {
    uint32_t t = magnitude >> 9;
    t |= t >> 1;
    t |= t >> 2;
    t |= t >> 4;
    return ~static_cast<int32_t>(t);
}
static_assert(DacMask(511) == -1 && DacMask(512) == ~1 && DacMask(1023) == ~1 && DacMask(1024) == ~3 &&
              DacMask(16383) == ~31 && DacMask(16384) == ~63 && DacMask(32767) == ~63);
}  // namespace

int16_t Opl2::DacValue(int32_t sum) {
    const int32_t v = std::clamp<int32_t>(sum, -32768, 32767);
    const uint32_t m = static_cast<uint32_t>(v ^ (v >> 31));  // -v-1 for negatives
    return static_cast<int16_t>(v & DacMask(m));
}

// ---------------------------------------------------------------------------
// Bus and registers.

int Opl2::SlotOfOffset(uint8_t offset) {
    if (offset >= 0x16 || (offset & 7) >= 6) return -1;
    return (offset >> 3) * 6 + (offset & 7);
}

int Opl2::OperatorIndexOfSlot(int slot) {
    const int ch = (slot / 6) * 3 + (slot % 6) % 3;
    return 2 * ch + ((slot % 6) >= 3 ? 1 : 0);
}

Opl2::Opl2() : heard_(kAllChannels) { Reset(); }

void Opl2::SetChannelMask(uint16_t mask) { heard_ = static_cast<uint16_t>(mask & kAllChannels); }

void Opl2::Reset() {
    tables_ = &GetTables();
    index_ = 0;
    std::memset(regs_, 0, sizeof(regs_));
    for (OperatorState& op : op_) {
        op = OperatorState{};
        op.eg_level = 511;
        op.eg_state = kRelease;
        op.eg_mask = 0;
        op.op_wave = tables_->Wave(0);
        op.op_pow = tables_->pow + (511 << 3);
    }
    for (ChannelState& ch : ch_) {
        ch = ChannelState{};
    }
    sampleCount_ = 0;
    eg_nextDue_ = 0;
    eg_csm_ = 0;
    wr_at_ = 0;
    wr_pending_ = 0;
    std::memset(wr_a_, 0, sizeof(wr_a_));
    std::memset(wr_b_, 0, sizeof(wr_b_));
    std::memset(wr_c_, 0, sizeof(wr_c_));
    lfo_counter_ = 0;
    lfo_tremArmed_ = 0;
    lfo_tremTaken_ = 0;
    lfo_trem_ = 0;
    lfo_tremDown_ = 0;
    lfo_vpos_ = 0;
    ng_lfsr_ = 1;
    ng_pending_ = 0;
    rm_tcLatch_ = 0;
    out_late_ = 0;
    tm_count_[0] = tm_count_[1] = 0;
    tm_status_ = 0;
    tm_csmPulse_ = 0;
    tm_run1_ = 0;
    for (int i = 0; i < kSlots; ++i) {
        UpdatePhase(i);
        UpdateRates(i);
        UpdateLevel(i);
    }
}

void Opl2::WriteIndex(uint8_t index) { index_ = index; }

void Opl2::WriteData(uint8_t value) { WriteRegister(index_, value); }

uint8_t Opl2::ReadStatus() {
    // Bits 2 and 1 read as set on this chip.
    return static_cast<uint8_t>(tm_status_ | 0x06);
}

Opl2::OperatorView Opl2::Operator(int slot) const {
    const OperatorState& op = op_[OperatorIndexOfSlot(slot)];
    const uint32_t trem = TremoloTerm(op.eg_am, regs_[kFmRhythm], lfo_trem_);
    const uint32_t atten = std::min<uint32_t>(op.eg_level + op.eg_base + trem, 511);
    return OperatorView{op.pg_phase >> 13, op.pg_inc >> 13, op.eg_level, static_cast<EgState>(op.eg_state),
                        static_cast<uint16_t>(atten)};
}

// After a write that changes what every envelope's output stage uses.
void Opl2::EgRefreshAll() {
    for (OperatorState& op : op_) EgSetAttenuation(op);
}

void Opl2::WriteRegister(uint8_t reg, uint8_t value) {
    if (reg < 0x20) {
        switch (reg) {
            case kFmTestRegister:
                regs_[reg] = value;
                EgRefreshAll();  // bit 0 overrides every envelope's output
                break;
            case kFmTimer1Register:
            case kFmTimer2Register: regs_[reg] = value; break;
            case kFmTimerControl: WriteTimerControl(value); break;
            case kFmCsmNoteSelect:
                regs_[reg] = value;
                for (int i = 0; i < kSlots; ++i) UpdateRates(i);
                break;
            default: break;
        }
        return;
    }
    if (reg == kFmRhythm) {
        const uint8_t old = regs_[reg];
        regs_[reg] = value;
        if (DeepVibrato(old) != DeepVibrato(value))
            for (int i = 0; i < kSlots; ++i) UpdatePhase(i);
        UpdateKeys();
        EgRefreshAll();  // tremolo depth
        return;
    }
    if (reg >= 0xA0 && reg < 0xD0) {
        const int ch = kChannelDecode[reg & 0x0F];
        if (ch < 0) return;
        WriteChannel(ch, static_cast<uint8_t>(reg & 0xF0), value);
        return;
    }
    if (reg < 0xA0 || (reg >= 0xE0 && reg < 0xF6)) {
        const int slot = SlotOfOffset(static_cast<uint8_t>(reg & 0x1F));
        if (slot < 0) return;
        const uint8_t base = reg & 0xE0;
        if (base == kFmOperatorWaveform && !WaveSelectEnable(regs_[kFmTestRegister]))
            return;  // ignored, kept
        regs_[reg] = value;
        WriteOperator(OperatorIndexOfSlot(slot), base, value);
    }
}

// A channel register. The write is taken at the slot it addresses as the
// slots come round: the modulators of channels 0-2 come before the point of
// the sample where it lands, so they see it one sample later than their
// carriers; the feedback and connection of channels 0-5 are taken one
// sample later too, those of channels 6-8 in the same sample.
void Opl2::WriteChannel(int ch, uint8_t base, uint8_t value) {
    regs_[base + ch] = value;
    ChannelState& c = ch_[ch];
    if (base == 0xC0) {
        // The feedback is taken at the modulator's slot, the connection at the
        // carrier's: the write lands after the modulators of channels 0-5 and
        // the carriers of 0-2, before the carriers of 3-5.
        if (ch >= 3) c.ch_cnt = static_cast<uint8_t>(Connection(value));
        if (ch < 6) {
            WrDelay(1u << (3 + ch));
            wr_c_[ch] = value;
            return;
        }
        c.ch_fb = static_cast<uint8_t>(Feedback(value));
        return;
    }
    c.ch_fnum = static_cast<uint16_t>(Fnum(regs_[0xA0 + ch], regs_[0xB0 + ch]));
    c.ch_block = static_cast<uint8_t>(Block(regs_[0xB0 + ch]));
    c.ch_key = KeyOn(regs_[0xB0 + ch]);
    const int carrier = 2 * ch + 1, modulator = 2 * ch;
    UpdatePhase(carrier);
    UpdateRates(carrier);
    UpdateLevel(carrier);
    if (ch < 3) {
        WrDelay(1u << ch);
        wr_a_[ch] = regs_[0xA0 + ch];
        wr_b_[ch] = regs_[0xB0 + ch];
    } else {
        c.ch_modFnum = c.ch_fnum;
        c.ch_modBlock = c.ch_block;
        c.ch_modKey = c.ch_key;
        UpdatePhase(modulator);
        UpdateRates(modulator);
        UpdateLevel(modulator);
    }
    if (base == 0xB0) UpdateKeys();
}

// Holds a write for the part of the chip that takes it one sample late;
// what was held from an earlier sample lands first.
void Opl2::WrDelay(uint32_t bit) {
    if (wr_pending_ && wr_at_ < sampleCount_) WrCommit();
    wr_pending_ |= bit;
    wr_at_ = sampleCount_;
}

// The held writes land (at the start of the sample after the one they were
// written before).
void Opl2::WrCommit() {
    const uint32_t pending = wr_pending_;
    wr_pending_ = 0;
    bool keys = false;
    for (int ch = 0; ch < 3; ++ch) {
        if (!(pending & (1u << ch))) continue;
        ChannelState& c = ch_[ch];
        c.ch_modFnum = static_cast<uint16_t>(Fnum(wr_a_[ch], wr_b_[ch]));
        c.ch_modBlock = static_cast<uint8_t>(Block(wr_b_[ch]));
        keys |= c.ch_modKey != KeyOn(wr_b_[ch]);
        c.ch_modKey = KeyOn(wr_b_[ch]);
        UpdatePhase(2 * ch);
        UpdateRates(2 * ch);
        UpdateLevel(2 * ch);
    }
    for (int ch = 0; ch < 6; ++ch) {
        if (!(pending & (1u << (3 + ch)))) continue;
        ch_[ch].ch_fb = static_cast<uint8_t>(Feedback(wr_c_[ch]));
        if (ch < 3) ch_[ch].ch_cnt = static_cast<uint8_t>(Connection(wr_c_[ch]));
    }
    if (keys) UpdateKeys();
}

void Opl2::WriteOperator(int i, uint8_t base, uint8_t value) {
    OperatorState& op = op_[i];
    switch (base) {
        case kFmOperatorFlags:
            // AM is read in every sample: the tremolo term comes and goes with
            // the write, whether or not the tremolo or the envelope moves.
            op.eg_am = Tremolo(value);
            EgSetAttenuation(op);
            UpdatePhase(i);
            UpdateRates(i);
            break;
        case kFmOperatorLevel: UpdateLevel(i); break;
        case kFmOperatorAttackDecay: UpdateRates(i); break;
        case kFmOperatorSustainRelease:
            op.eg_slx = static_cast<uint8_t>(SustainLevel(value) == 15 ? 31 : SustainLevel(value));
            UpdateRates(i);
            break;
        case kFmOperatorWaveform:
            op.op_ws = static_cast<uint8_t>(Waveform(value));
            op.op_wave = tables_->Wave(op.op_ws);
            break;
        default: break;
    }
}

void Opl2::WriteTimerControl(uint8_t value) {
    if (TimerIrqReset(value)) {
        tm_status_ = 0;
        return;
    }
    const uint8_t old = regs_[kFmTimerControl];
    regs_[kFmTimerControl] = value;
    // Timer 2 takes its start bit at once: a start reloads the preset, a stop
    // clears the counter. Timer 1 takes its own at the end of the sample
    // (ClockGlobal).
    if (TimerStart(value, 1) && !TimerStart(old, 1)) tm_count_[1] = regs_[kFmTimer2Register];
    if (!TimerStart(value, 1)) tm_count_[1] = 0;
    for (int t = 0; t < 2; ++t)
        if (TimerMask(value, t)) tm_status_ &= static_cast<uint8_t>(t == 0 ? ~0x40 : ~0x20);
    if (!(tm_status_ & 0x60)) tm_status_ = 0;
}

// Key inputs: the channel's KEY-ON bit, OR-ed in rhythm mode with the
// voices' bits in BDh.
void Opl2::UpdateKeys() {
    const uint8_t bd = regs_[kFmRhythm];
    const uint8_t keys = RhythmMode(bd) ? RhythmKeys(bd) : 0;
    uint8_t key[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        const ChannelState& ch = ch_[ChannelOfOperator(i)];
        key[i] = (i & 1) ? ch.ch_key : ch.ch_modKey;
    }
    key[kOpBd1] |= (keys >> 4) & 1;
    key[kOpBd2] |= (keys >> 4) & 1;
    key[kOpSd] |= (keys >> 3) & 1;
    key[kOpTom] |= (keys >> 2) & 1;
    key[kOpTc] |= (keys >> 1) & 1;
    key[kOpHh] |= keys & 1;
    for (int i = 0; i < kSlots; ++i) {
        OperatorState& op = op_[i];
        if (op.eg_key == key[i]) continue;
        op.eg_key = key[i];
        EgSetGate(op, op.eg_key | eg_csm_);
        EgReschedule(op);
    }
}

// Phase increment with vibrato applied: the F-number moves by a fraction of
// its top bits in an 8-step triangle.
void Opl2::UpdatePhase(int i) {
    OperatorState& op = op_[i];
    const ChannelState& ch = ch_[ChannelOfOperator(i)];
    const uint8_t r20 = regs_[0x20 + OffsetOfOperator(i)];
    int32_t f = (i & 1) ? ch.ch_fnum : ch.ch_modFnum;
    const uint32_t block = (i & 1) ? ch.ch_block : ch.ch_modBlock;
    if (Vibrato(r20)) {
        const bool deep = DeepVibrato(regs_[kFmRhythm]);
        const int32_t full = deep ? (f >> 7) & 7 : (f >> 8) & 3;
        const int32_t half = deep ? (f >> 8) & 3 : (f >> 9) & 1;
        static constexpr int8_t kFull[8] = {0, 0, 1, 0, 0, 0, -1, 0};
        static constexpr int8_t kHalf[8] = {0, 1, 0, 1, 0, -1, 0, -1};
        f += kFull[lfo_vpos_] * full + kHalf[lfo_vpos_] * half;
    }
    op.pg_inc = PhaseIncrement(static_cast<uint32_t>(f), block, Mult(r20)) << 13;
}

// Effective rates: 4 * rate register + key scale (block and one F-number bit).
void Opl2::UpdateRates(int i) {
    OperatorState& op = op_[i];
    const ChannelState& ch = ch_[ChannelOfOperator(i)];
    const int off = OffsetOfOperator(i);
    const uint8_t r20 = regs_[0x20 + off], r60 = regs_[0x60 + off], r80 = regs_[0x80 + off];
    const uint32_t fnum = (i & 1) ? ch.ch_fnum : ch.ch_modFnum;
    const uint32_t block = (i & 1) ? ch.ch_block : ch.ch_modBlock;
    const uint32_t nb = NoteSelect(regs_[kFmCsmNoteSelect]) ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
    const uint32_t ksn = (block << 1) | nb;
    const uint32_t ks = KeyScaleRate(r20) ? ksn : ksn >> 2;
    auto rate = [ks](uint32_t reg) {
        return static_cast<uint8_t>(reg == 0 ? 0 : std::min<uint32_t>(4 * reg + ks, 63));
    };
    op.eg_rate[kAttack] = rate(AttackRate(r60));
    op.eg_rate[kDecay] = rate(DecayRate(r60));
    op.eg_rate[kRelease] = rate(ReleaseRate(r80));
    op.eg_rate[kSustain] = Sustained(r20) ? 0 : op.eg_rate[kRelease];
    EgReschedule(op);
}

// Total level and key scale level, in envelope steps.
void Opl2::UpdateLevel(int i) {
    OperatorState& op = op_[i];
    const ChannelState& ch = ch_[ChannelOfOperator(i)];
    const uint8_t r40 = regs_[0x40 + OffsetOfOperator(i)];
    const uint32_t fnum = (i & 1) ? ch.ch_fnum : ch.ch_modFnum;
    const int32_t block = (i & 1) ? ch.ch_block : ch.ch_modBlock;
    const int32_t raw = std::max<int32_t>(4 * kKslRom[fnum >> 6] - 32 * (8 - block), 0);
    static constexpr uint8_t kKslShift[4] = {8, 1, 2, 0};
    const uint32_t ksl = static_cast<uint32_t>(raw) >> kKslShift[KeyScaleLevel(r40)];
    op.eg_base = static_cast<uint16_t>(4 * TotalLevel(r40) + ksl);
    EgSetAttenuation(op);
}

// ---------------------------------------------------------------------------
// Envelope generator.

// Total attenuation for the output stage: level + TL + KSL + tremolo, limited
// to 511, 8 log units per step.
void Opl2::EgSetAttenuation(OperatorState& op) {
    const uint32_t trem = TremoloTerm(op.eg_am, regs_[kFmRhythm], lfo_trem_);
    uint32_t atten = std::min<uint32_t>(op.eg_level + op.eg_base + trem, 511);
    if (TestEnvelopeZero(regs_[kFmTestRegister])) atten = 0;
    op.op_pow = tables_->pow + (atten << 3);
}

// The output gate: an operator whose envelope is silent (level 504 or more
// outside the attack) adds nothing at all to the mix, unless it is being
// keyed on.
void Opl2::EgSetGate(OperatorState& op, uint32_t key) {
    const bool silent = (op.eg_level & 0x1F8) == 0x1F8;
    const bool keyOn = op.eg_state == kRelease && key;
    op.eg_mask = op.eg_state != kAttack && silent && !keyOn ? 0 : -1;
}

namespace {
// First sample from `from` on whose envelope step is non-zero for a rate
// index 4-47: such rates step on odd samples whose envelope counter (sample
// >> 1) has a given number of trailing zeros.
uint64_t NextStepSample(uint32_t rate, uint64_t from) {
    const int hi = static_cast<int>(rate >> 2), lo = static_cast<int>(rate & 3);
    const uint64_t c0 = from >> 1;  // lowest counter of an odd sample from `from` on
    uint64_t best = ~0ull;
    for (int j = 0; j < 3; ++j) {
        if ((j == 1 && !(lo & 2)) || (j == 2 && !(lo & 1))) continue;
        const int k = 11 - hi + j;  // trailing zeros of the counter for egShift + rateHi = 12 + j
        uint64_t q = (c0 + (1ull << k) - 1) >> k;
        if (!(q & 1)) ++q;
        best = std::min(best, ((q << k) << 1) | 1);
    }
    return best;
}
}  // namespace

// The first sample from `from` on in which the envelope's clock can change
// its level or state, as things stand (a register write or a CSM pulse asks
// again). Earlier is always safe: a clock with nothing to do changes nothing.
uint64_t Opl2::EgSchedule(const OperatorState& op, uint64_t from) const {
    const uint32_t level = op.eg_level, state = op.eg_state;
    if (eg_csm_ || tm_csmPulse_) return from;
    if (state == kRelease ? op.eg_key : !op.eg_key) return from;  // key on, key off
    if (state == kAttack) {
        if (level == 0) return from;  // on to decay
    } else if ((level & 0x1F8) == 0x1F8) {
        return level == 511 ? ~0ull : from;  // silent: snaps to 511, then rests
    } else if (state == kDecay && (level >> 4) == op.eg_slx) {
        return from;  // on to sustain
    }
    const uint32_t rate = op.eg_rate[state];
    if (rate == 0 || (state == kAttack && rate >= 60)) return ~0ull;  // nothing moves
    if (rate >= 48) return from;                                      // steps every sample
    return NextStepSample(rate, from);
}

void Opl2::EgReschedule(OperatorState& op) {
    op.eg_next = EgSchedule(op, sampleCount_);
    eg_nextDue_ = std::min(eg_nextDue_, op.eg_next);
}

// The envelope's clock in sample `now`, run once that sample has been made:
// from the level and state at its start, its key input and its step, the
// level and state for the next sample, whose output attenuation and gate it
// sets. Returns whether the operator was keyed on in this sample.
bool Opl2::EgClock(OperatorState& op, uint32_t key, const uint8_t* steps, uint64_t now) {
    const uint32_t level = op.eg_level;
    const uint32_t state = op.eg_state;
    const bool keyOn = state == kRelease && key;
    const uint32_t rate = op.eg_rate[keyOn ? static_cast<uint32_t>(kAttack) : state];
    const uint32_t step = steps[rate];
    const bool silent = (level & 0x1F8) == 0x1F8;
    const bool mute = state != kAttack && silent && !keyOn;
    uint32_t next = mute ? 511 : level;
    if (keyOn && rate >= 60) next = 0;  // instant attack
    if (step) {
        if (state == kAttack) {
            if (key && rate < 60 && level != 0)
                next = level + static_cast<uint32_t>(~static_cast<int32_t>(level) >> (4 - step));
        } else if (!keyOn && !silent && (state != kDecay || (level >> 4) != op.eg_slx)) {
            next += 1u << (step - 1);
        }
    }
    next &= 511;
    uint32_t nextState = state;
    if (keyOn) nextState = kAttack;
    else if (!key) nextState = kRelease;
    else if (state == kAttack && level == 0) nextState = kDecay;
    else if (state == kDecay && (level >> 4) == op.eg_slx) nextState = kSustain;

    op.eg_level = static_cast<uint16_t>(next);
    op.eg_state = static_cast<uint8_t>(nextState);
    if (next != level) EgSetAttenuation(op);
    EgSetGate(op, op.eg_key);
    op.eg_next = EgSchedule(op, now + 1);
    return keyOn;
}

// The CSM key pulse, when timer 1 asked for one, keys every operator in the
// coming sample.
void Opl2::EgCsmPulse() {
    eg_csm_ = tm_csmPulse_;
    if (!eg_csm_) return;
    tm_csmPulse_ = 0;
    for (OperatorState& op : op_) {
        EgSetGate(op, 1);
        op.eg_next = sampleCount_;
    }
    eg_nextDue_ = sampleCount_;
}

// After a run: the envelopes due in its last sample (none with a length of
// 0, when they were worked out ahead); phases held in the test mode.
void Opl2::EgEndRun(uint32_t length) {
    const uint64_t last = sampleCount_ + length - 1;
    if (length && eg_nextDue_ <= last) EgClockDue(last);
    if (TestHoldPhase(regs_[kFmTestRegister]))
        for (OperatorState& op : op_) op.pg_phase = 0;
}

// Runs the envelopes that are due in sample `now` (the last of a run), and
// restarts the phase of those keyed on in it: the output of the key-on
// sample still used the old phase, the accumulator goes on from 0.
void Opl2::EgClockDue(uint64_t now) {
    const uint32_t counter = static_cast<uint32_t>(now >> 1);
    const uint8_t* steps = kStepRows.v[now & 1][EgShift(counter)][counter & 3];
    uint64_t due = ~0ull;
    for (OperatorState& op : op_) {
        if (op.eg_next <= now && EgClock(op, op.eg_key | eg_csm_, steps, now)) op.pg_phase = op.pg_inc;
        due = std::min(due, op.eg_next);
    }
    eg_nextDue_ = due;
}

// A plan for a run in which no envelope changes: the attenuations and gates
// as they stand.
void Opl2::PlanStart(RunPlan& plan) const {
    for (int i = 0; i < kSlots; ++i) plan.pow[i] = op_[i].op_pow, plan.mask[i] = op_[i].eg_mask;
    plan.changes = 0;
    plan.keyed = 0;
}

// The envelopes over a coming run of up to `length` samples, worked out
// before its output (they do not depend on it): the plan gets every
// operator's output attenuation and gate at the run's start and, in time order,
// where they change inside it. A key-on ends the run with its sample (the
// phase restarts after it), and so does a full list. Returns the length.
uint32_t Opl2::EgAhead(uint32_t length, RunPlan& plan) {
    PlanStart(plan);
    const uint64_t start = sampleCount_, end = start + length;
    // The tremolo's steps inside the run (that after its last sample is
    // ClockGlobal's) are taken here too, in time order with the envelopes:
    // where one changes the term, the operators that use it change with it.
    bool tremolo = false;
    for (const OperatorState& op : op_) tremolo |= op.eg_am != 0;
    uint64_t step = tremolo && lfo_tremArmed_ ? start + 63 - ((lfo_counter_ - 1) & 63) : ~0ull;  // after it
    const uint32_t shift = DeepTremolo(regs_[kFmRhythm]) ? 2 : 4;
    for (;;) {
        const uint64_t now = std::max(eg_nextDue_, start);
        if (step < end - 1 && step <= now) {
            const uint32_t at = static_cast<uint32_t>(step - start) + 1;  // first sample with the new term
            const uint32_t term = lfo_trem_ >> shift;
            TremoloNext(lfo_trem_, lfo_tremDown_);
            ++lfo_tremTaken_;
            step += 64;
            if (lfo_trem_ >> shift == term) continue;
            for (int i = 0; i < kSlots; ++i) {
                OperatorState& op = op_[i];
                if (!op.eg_am) continue;
                const int16_t* pow = op.op_pow;
                EgSetAttenuation(op);
                if (op.op_pow != pow)
                    plan.change[plan.changes++] =
                        RunPlan::Change{at, static_cast<uint32_t>(i), op.op_pow, op.eg_mask};
            }
            if (plan.changes > RunPlan::kMaxChanges - kSlots) return at;
            continue;
        }
        if (eg_nextDue_ >= end) break;
        const uint32_t at = static_cast<uint32_t>(now - start) + 1;  // first sample with the new values
        const uint32_t counter = static_cast<uint32_t>(now >> 1);
        const uint8_t* steps = kStepRows.v[now & 1][EgShift(counter)][counter & 3];
        uint64_t due = ~0ull;
        for (int i = 0; i < kSlots; ++i) {
            OperatorState& op = op_[i];
            if (op.eg_next <= now) {
                const int16_t* pow = op.op_pow;
                const int32_t mask = op.eg_mask;
                if (EgClock(op, op.eg_key, steps, now)) plan.keyed |= 1u << i;
                if ((op.op_pow != pow || op.eg_mask != mask) && at < length)
                    plan.change[plan.changes++] =
                        RunPlan::Change{at, static_cast<uint32_t>(i), op.op_pow, op.eg_mask};
            }
            due = std::min(due, op.eg_next);
        }
        eg_nextDue_ = due;
        if (plan.keyed || plan.changes > RunPlan::kMaxChanges - kSlots) return at;
    }
    return length;
}

// ---------------------------------------------------------------------------
// Channels over a run of samples. Within a run every envelope output, phase
// increment and waveform is fixed; the phase generator and the modulators'
// feedback move per sample.
//
// Phase words hold the 19-bit accumulator in their top bits (<< 13): the
// 10-bit phase index is the top ten bits, and a modulation added at bit 22
// wraps around the cycle by itself. The index is taken before the increment.
// The channel kernels add a modulation to the index as it is: the waveform
// tables repeat the cycle on either side of it.

namespace {
inline uint32_t PhaseIndex(uint32_t word) { return word >> 22; }
// The phase index plus a modulation in phase units, around the cycle.
inline uint32_t ModulatedIndex(uint32_t word, int32_t mod) {
    return ((word >> 22) + static_cast<uint32_t>(mod)) & 1023;
}
}  // namespace

// Self-feedback of a modulator: the sum of its last two outputs >> (9 - FB).
inline int32_t Opl2::ChFeedback(const ChannelState& ch) {
    return ch.ch_fb ? (ch.ch_out1 + ch.ch_out2) >> (9 - ch.ch_fb) : 0;
}

// Up to three channels side by side, so that their feedback loops overlap:
// the modulator is fed back by the sum of its last two outputs >> (9 - FB)
// (nothing for FB = 0); in FM the carrier is modulated by this sample's
// modulator output and only it is heard, in additive (the channels of bit
// k of kAdditive) both are heard and the carrier is unmodulated. The
// carriers of channels 6-8 (bit k of kLate) reach the output a sample
// late: they add into sums[i + 1].
template <int N, unsigned kAdditive, unsigned kLate, bool kAllFeedback>
void Opl2::ChPairRun(const int* channels, const RunPlan& plan, int32_t* sums, uint32_t length) {
    // Both phase words of a channel in one: the carrier's in the top half,
    // the modulator's in the bottom. The modulator's wrap carries into the
    // carrier's low 13 bits, which hold nothing (the accumulator is << 13)
    // and take fewer carries in a run than they can count; they are cleared
    // after it.
    uint64_t ph[N], inc[N];
    static_assert(kMaxRun < 1u << 13, "a run's carries fit below the carrier's accumulator");
    // The modulator's last output and the sum of its last two, which feeds
    // it back; in 64 bits, as they go into table indices as they are.
    int64_t o1[N], s2[N];
    int32_t sh[N], fbMask[N], modMask[N];
    const uint16_t* wm[N];  // waveforms
    const uint16_t* wc[N];
    const int16_t* rm[N];  // exponent tables at the attenuations
    const int16_t* rc[N];
    const int16_t* const silentPow = tables_->pow + kSilentPow;
    // A carrier is read through its waveform, or through the silent table
    // while its output gate is shut.
    auto setCarrier = [&](int k, const OperatorState& c, int32_t mask, const int16_t* pow) {
        wc[k] = mask ? c.op_wave : tables_->Silent();
        rc[k] = mask ? pow : silentPow;
    };
    for (int k = 0; k < N; ++k) {
        const int mi = 2 * channels[k], ci = mi + 1;
        const ChannelState& ch = ch_[channels[k]];
        const OperatorState& m = op_[mi];
        const OperatorState& c = op_[ci];
        ph[k] = static_cast<uint64_t>(c.pg_phase) << 32 | m.pg_phase;
        inc[k] = static_cast<uint64_t>(c.pg_inc) << 32 | m.pg_inc;
        o1[k] = ch.ch_out1, s2[k] = ch.ch_out1 + ch.ch_out2, sh[k] = 9 - ch.ch_fb,
        fbMask[k] = ch.ch_fb ? -1 : 0;
        wm[k] = m.op_wave, rm[k] = plan.pow[mi];
        setCarrier(k, c, plan.mask[ci], plan.pow[ci]);
        modMask[k] = plan.mask[mi];
    }
    // Envelope changes inside the run, in time order: those of this group's
    // operators take effect at their sample.
    const RunPlan::Change* change = plan.change;
    const RunPlan::Change* const changesEnd = plan.change + plan.changes;
    uint32_t i = 0;
    for (;;) {
        // Samples up to the next change.
        const uint32_t until = change != changesEnd ? change->at : length;
        for (; i < until; ++i) {
            int32_t now = 0, late = 0;
#pragma GCC unroll 3
            for (int k = 0; k < N; ++k) {
                const int64_t fb = kAllFeedback ? s2[k] >> sh[k] : (s2[k] >> sh[k]) & fbMask[k];
                const int64_t mv = rm[k][wm[k][PhaseIndex(static_cast<uint32_t>(ph[k])) + fb]];
                s2[k] = o1[k] + mv;
                o1[k] = mv;
                int32_t cv;
                if ((kAdditive >> k) & 1) {
                    now += static_cast<int32_t>(mv) & modMask[k];
                    cv = rc[k][wc[k][ph[k] >> 54]];
                } else {
                    cv = rc[k][wc[k][static_cast<int64_t>(ph[k] >> 54) + mv]];  // heard, so not muted
                }
                if ((kLate >> k) & 1) late += cv;
                else now += cv;
                ph[k] += inc[k];
            }
            sums[i] += now;
            if (kLate) sums[i + 1] += late;
        }
        if (i >= length) break;
        for (; change != changesEnd && change->at == i; ++change) {
            for (int k = 0; k < N; ++k) {
                if (change->op == static_cast<uint32_t>(2 * channels[k])) {
                    rm[k] = change->pow, modMask[k] = change->mask;
                } else if (change->op == static_cast<uint32_t>(2 * channels[k] + 1)) {
                    setCarrier(k, op_[2 * channels[k] + 1], change->mask, change->pow);
                }
            }
        }
    }
    for (int k = 0; k < N; ++k) {
        ChannelState& ch = ch_[channels[k]];
        op_[2 * channels[k]].pg_phase = static_cast<uint32_t>(ph[k]);
        op_[2 * channels[k] + 1].pg_phase = static_cast<uint32_t>(ph[k] >> 32) & ~0x1FFFu;
        ch.ch_out1 = static_cast<int32_t>(o1[k]);
        ch.ch_out2 = static_cast<int32_t>(s2[k] - o1[k]);
    }
}

// A channel that is not heard: the phases move on, and the modulator keeps
// its last two outputs for the feedback (with feedback off only the last two
// samples matter).
void Opl2::ChSilentRun(int channel, const RunPlan& plan, uint32_t length) {
    ChannelState& ch = ch_[channel];
    OperatorState& m = op_[2 * channel];
    OperatorState& c = op_[2 * channel + 1];
    c.pg_phase += length * c.pg_inc;
    uint32_t i = 0;
    if (!ch.ch_fb && length > 2) {
        m.pg_phase += (length - 2) * m.pg_inc;
        i = length - 2;
    }
    // The modulator's output attenuation as it stands at sample i.
    const int16_t* pow = plan.pow[2 * channel];
    const RunPlan::Change* change = plan.change;
    const RunPlan::Change* const changesEnd = plan.change + plan.changes;
    for (; i < length; ++i) {
        for (; change != changesEnd && change->at <= i; ++change)
            if (change->op == static_cast<uint32_t>(2 * channel)) pow = change->pow;
        const int32_t mv = OpOutput(m.op_wave, pow, ModulatedIndex(m.pg_phase, ChFeedback(ch)));
        m.pg_phase += m.pg_inc;
        ch.ch_out2 = ch.ch_out1;
        ch.ch_out1 = mv;
    }
}

// Channels 6-8 in rhythm mode: bass drum (6), hi-hat and snare (7), tom-tom
// and top cymbal (8); every voice's output counts twice. Steps the noise
// generator.
void Opl2::ChRhythmRun(int32_t* sums, int32_t* late, uint32_t length) {
    ChannelState& bd = ch_[6];
    OperatorState& bd1 = op_[kOpBd1];
    OperatorState& bd2 = op_[kOpBd2];
    OperatorState& hh = op_[kOpHh];
    OperatorState& sd = op_[kOpSd];
    OperatorState& tom = op_[kOpTom];
    OperatorState& tc = op_[kOpTc];
    auto bit = [](uint32_t v, int n) { return (v >> n) & 1; };
    // Each voice's output gate (fixed over a run), shut too where its
    // channel is left out of the mix.
    auto gate = [this](const OperatorState& op, int channel) {
        return (heard_ >> channel) & 1 ? op.eg_mask : 0;
    };
    const int32_t bdGate = gate(bd2, 6), hhGate = gate(hh, 7), sdGate = gate(sd, 7);
    const int32_t tomGate = gate(tom, 8), tcGate = gate(tc, 8);
    for (uint32_t i = 0; i < length; ++i) {
        // Bass drum: an ordinary FM pair (or an unmodulated carrier), only the
        // carrier is heard.
        const int32_t mv = OpOutput(bd1.op_wave, bd1.op_pow, ModulatedIndex(bd1.pg_phase, ChFeedback(bd)));
        bd1.pg_phase += bd1.pg_inc;
        bd.ch_out2 = bd.ch_out1;
        bd.ch_out1 = mv;
        const int32_t mod = bd.ch_cnt ? 0 : mv;
        int32_t lateMix = OpOutput(bd2.op_wave, bd2.op_pow, ModulatedIndex(bd2.pg_phase, mod)) & bdGate;
        bd2.pg_phase += bd2.pg_inc;

        const uint32_t hhP = PhaseIndex(hh.pg_phase);
        const uint32_t tomP = PhaseIndex(tom.pg_phase);
        const uint32_t tcP = PhaseIndex(tc.pg_phase);
        hh.pg_phase += hh.pg_inc;
        sd.pg_phase += sd.pg_inc;
        tom.pg_phase += tom.pg_inc;
        tc.pg_phase += tc.pg_inc;
        // The noise bit as the LFSR stands at the hi-hat's slot (13 steps into
        // the sample) and at the snare's (16 steps).
        const uint32_t noiseHh = (ng_lfsr_ >> 9) & 1;
        const uint32_t noiseSd = (ng_lfsr_ >> 6) & 1;
        ng_lfsr_ = NoiseStep18(ng_lfsr_);
        // Hi-hat: its own phase bits and the top cymbal's as latched in the
        // previous sample.
        const uint32_t tcOld = rm_tcLatch_;
        const uint32_t rHh =
            (bit(hhP, 2) ^ bit(hhP, 7)) | (bit(hhP, 3) ^ bit(tcOld, 5)) | (bit(tcOld, 3) ^ bit(tcOld, 5));
        const int32_t hhv = OpOutput(hh.op_wave, hh.op_pow, (rHh << 9) | ((rHh ^ noiseHh) ? 0xD0u : 0x34u));
        ch_[7].ch_out2 = ch_[7].ch_out1;
        ch_[7].ch_out1 = hhv;
        int32_t mix = hhv & hhGate;
        // Tom-tom: its own phase, no feedback.
        const int32_t tomv = OpOutput(tom.op_wave, tom.op_pow, tomP);
        ch_[8].ch_out2 = ch_[8].ch_out1;
        ch_[8].ch_out1 = tomv;
        mix += tomv & tomGate;
        // Snare: the hi-hat's phase bit 8 and the noise.
        const uint32_t sdPhase = (bit(hhP, 8) << 9) | ((bit(hhP, 8) ^ noiseSd) << 8);
        lateMix += OpOutput(sd.op_wave, sd.op_pow, sdPhase) & sdGate;
        // Top cymbal: the current bits of both.
        const uint32_t rTc =
            (bit(hhP, 2) ^ bit(hhP, 7)) | (bit(hhP, 3) ^ bit(tcP, 5)) | (bit(tcP, 3) ^ bit(tcP, 5));
        lateMix += OpOutput(tc.op_wave, tc.op_pow, (rTc << 9) | 0x100) & tcGate;
        rm_tcLatch_ = tcP;
        sums[i] += 2 * mix;
        late[i] += 2 * lateMix;
    }
}

// Runs up to three heard channels together. The channels' order in a group
// does not change the sum, so they are put early ones (channels 0-5) first
// and additive before FM within each part: a group is then told by its
// number of late channels (6-8), of additive ones in either part and
// whether all have feedback, and only those kernels are made.
namespace {
struct KernelKind {
    unsigned late, earlyAdditive, lateAdditive;
    bool feedback;
};
// Kind number I, I < 2 (N + 1)^3, with the counts that cannot occur taken
// as ones that can (their entries are never used).
template <int N>
constexpr KernelKind KindOf(unsigned i) {
    const unsigned late = i % (N + 1), ea = i / (N + 1) % (N + 1), la = i / ((N + 1) * (N + 1)) % (N + 1);
    return KernelKind{late, std::min(ea, N - late), std::min(la, late),
                      i / ((N + 1) * (N + 1) * (N + 1)) != 0};
}
template <int N>
constexpr unsigned AdditiveBits(KernelKind k) {
    return ((1u << k.earlyAdditive) - 1) | (((1u << k.lateAdditive) - 1) << (N - k.late));
}
template <int N>
constexpr unsigned LateBits(KernelKind k) {
    return ((1u << k.late) - 1) << (N - k.late);
}
}  // namespace

template <int N, unsigned... I>
constexpr auto Opl2::Kernels(std::integer_sequence<unsigned, I...>) {
    return std::array<Kernel, sizeof...(I)>{
        &Opl2::ChPairRun<N, AdditiveBits<N>(KindOf<N>(I)), LateBits<N>(KindOf<N>(I)),
                         KindOf<N>(I).feedback>...};
}

void Opl2::RunGroup(const int* channels, int n, const RunPlan& plan, int32_t* sums, uint32_t length) {
    static constexpr auto kKernels1 = Kernels<1>(std::make_integer_sequence<unsigned, 2 * 2 * 2 * 2>());
    static constexpr auto kKernels2 = Kernels<2>(std::make_integer_sequence<unsigned, 2 * 3 * 3 * 3>());
    static constexpr auto kKernels3 = Kernels<3>(std::make_integer_sequence<unsigned, 2 * 4 * 4 * 4>());
    // Each channel's part: early additive, early FM, late additive, late FM.
    unsigned part[3], count[4] = {0, 0, 0, 0};
    bool feedback = true;
    for (int j = 0; j < n; ++j) {
        const ChannelState& c = ch_[channels[j]];
        part[j] = (channels[j] >= 6 ? 2u : 0u) + (c.ch_cnt ? 0u : 1u);
        ++count[part[j]];
        feedback &= c.ch_fb != 0;
    }
    unsigned at[4] = {0, count[0], count[0] + count[1], count[0] + count[1] + count[2]};
    int sorted[3];
    for (int j = 0; j < n; ++j) sorted[at[part[j]]++] = channels[j];
    const unsigned m = static_cast<unsigned>(n) + 1;
    const unsigned kind = count[2] + count[3] + m * (count[0] + m * (count[2] + m * (feedback ? 1 : 0)));
    const Kernel kernel = n == 1 ? kKernels1[kind] : n == 2 ? kKernels2[kind] : kKernels3[kind];
    (this->*kernel)(sorted, plan, sums, length);
}

// One run of samples, added into sums[0, length] (sums[length] for the
// carriers of channels 6-8, which reach the output a sample late): every
// channel, then the keyed-on operators' phase restarts (their output in the
// key-on sample still used the old phase).
void Opl2::RenderRun(const RunPlan& plan, int32_t* sums, uint32_t length) {
    const bool rhythm = RhythmMode(regs_[kFmRhythm]);
    const int melodic = rhythm ? 6 : 9;
    // The heard channels (an FM channel is heard when its carrier is, and
    // when it is in the mix), in groups of three, or two where a group of one
    // would be left.
    int heard[kChannels];
    int n = 0;
    for (int ch = 0; ch < melodic; ++ch) {
        const ChannelState& c = ch_[ch];
        if (((heard_ >> ch) & 1) && (plan.mask[2 * ch + 1] || (c.ch_cnt && plan.mask[2 * ch])))
            heard[n++] = ch;
        else ChSilentRun(ch, plan, length);
    }
    for (int k = 0; k < n;) {
        const int group = n - k == 4 ? 2 : std::min(n - k, 3);
        RunGroup(heard + k, group, plan, sums, length);
        k += group;
    }
    if (rhythm) {
        if (ng_pending_) NoiseCatchUp();
        ChRhythmRun(sums, sums + 1, length);
    } else {
        ng_pending_ = static_cast<uint32_t>((ng_pending_ + 18ull * length) % kNoisePeriod);
    }
}

// ---------------------------------------------------------------------------
// Chip-wide counters.

// The noise generator steps 18 times per sample; outside rhythm mode nothing
// reads it, so the steps are kept as a count and caught up when needed.
void Opl2::NoiseCatchUp() {
    uint32_t n = ng_pending_;
    ng_pending_ = 0;
    uint32_t s = ng_lfsr_;
    for (int k = 0; n; ++k, n >>= 1) {
        if (!(n & 1)) continue;
        uint32_t r = 0;
        for (int b = 0; b < 23; ++b)
            if (s & (1u << b)) r ^= tables_->noiseJump[k][b];
        s = r;
    }
    ng_lfsr_ = s;
}

// `steps` steps of the tremolo triangle (several when no operator uses it,
// as a run then does not end at each step).
void Opl2::LfoTremoloStep(uint32_t steps) {
    for (; steps; --steps) TremoloNext(lfo_trem_, lfo_tremDown_);
    for (OperatorState& op : op_)
        if (op.eg_am) EgSetAttenuation(op);
}

// Samples up to the end of the one after which the tremolo term changes:
// the triangle steps every 64 samples, but the term, its top bits, only
// every 4th step at the 4.8 dB depth and every 16th at 1 dB, so a run goes
// on through the steps that leave it as it is.
uint32_t Opl2::LfoSamplesToTremoloChange() const {
    const uint32_t first = 64 - ((lfo_counter_ - 1) & 63);  // to the next step
    if (!lfo_tremArmed_) return first;
    const uint32_t shift = DeepTremolo(regs_[kFmRhythm]) ? 2 : 4;
    uint32_t trem = lfo_trem_, down = lfo_tremDown_;
    const uint32_t term = trem >> shift;
    for (uint32_t k = 0;; ++k) {
        TremoloNext(trem, down);
        if (trem >> shift != term) return first + 64 * k;
    }
}

void Opl2::LfoVibratoStep() {
    lfo_vpos_ = (lfo_vpos_ + 1) & 7;
    for (int i = 0; i < kSlots; ++i)
        if (Vibrato(regs_[0x20 + OffsetOfOperator(i)])) UpdatePhase(i);
}

// Timer 1 runs as it took its start bit at the end of the last sample,
// timer 2 as its bit stands.
bool Opl2::TimerRunning(int timer) const {
    return timer == 0 ? tm_run1_ != 0 : TimerStart(regs_[kFmTimerControl], 1);
}

// Timer 1 ticks at the end of every 4th sample, timer 2 of every 16th (the
// prescaler runs freely); samples until the tick that overflows.
uint32_t Opl2::TimerSamplesToOverflow(int timer) const {
    if (!TimerRunning(timer)) return ~0u;
    const uint64_t period = timer == 0 ? 4 : 16;
    const uint64_t first = (sampleCount_ / period + 1) * period - sampleCount_;
    return static_cast<uint32_t>(first + (255 - tm_count_[timer]) * period);
}

void Opl2::TimerTicks(int timer, uint32_t ticks) {
    const uint8_t control = regs_[kFmTimerControl];
    if (!TimerRunning(timer) || ticks == 0) return;
    tm_count_[timer] += ticks;
    if (tm_count_[timer] < 256) return;
    // Overflow: reload the preset (several times over in the fast test mode).
    const uint32_t preset = regs_[kFmTimer1Register + timer];
    while (tm_count_[timer] >= 256) tm_count_[timer] = tm_count_[timer] - 256 + preset;
    if (!TimerMask(control, timer)) tm_status_ |= static_cast<uint8_t>(0x80 | (timer == 0 ? 0x40 : 0x20));
    if (timer == 0 && CsmMode(regs_[kFmCsmNoteSelect])) tm_csmPulse_ = 1;
}

// Advances the sample count, the LFOs and the timers past a run (whose end
// is at most the next LFO step or timer overflow).
void Opl2::ClockGlobal(uint32_t length) {
    const uint8_t test = regs_[kFmTestRegister];
    const uint64_t before = sampleCount_;
    sampleCount_ += length;
    // The LFOs step one sample after the counter reaches a step: the tremolo
    // after each multiple of 64 it counts to (the first at sample 65 after a
    // reset to 0), the vibrato after 1023. A run ends at the vibrato's step;
    // it passes the tremolo's where they leave the term the operators use as
    // it is.
    const uint32_t from = lfo_counter_, to = lfo_counter_ + length;  // to <= 1024
    uint32_t tremSteps = ((to + 63) >> 6) - ((from + 63) >> 6);      // counts 1, 65, 129, ... in (from, to]
    if (from == 0 && !lfo_tremArmed_) tremSteps -= 1;
    tremSteps -= lfo_tremTaken_;  // taken inside the run
    lfo_tremTaken_ = 0;
    if (TestFastLfo(test)) tremSteps = length;
    lfo_counter_ = to & 1023;
    if (tremSteps) LfoTremoloStep(tremSteps);
    if (lfo_counter_ == 0 || TestFastLfo(test)) LfoVibratoStep();
    lfo_tremArmed_ = 1;
    if (TestHoldLfo(test)) {
        lfo_counter_ = 0;
        lfo_tremArmed_ = 0;
        lfo_tremDown_ = 0;
        if (lfo_trem_ != 0) {
            lfo_trem_ = 0;
            for (OperatorState& op : op_)
                if (op.eg_am) EgSetAttenuation(op);
        }
        if (lfo_vpos_ != 0) {
            lfo_vpos_ = 7;
            LfoVibratoStep();
        }
        ng_lfsr_ = 1;
        ng_pending_ = 0;
    }
    if (TestFastTimers(test)) {
        // Every internal clock: 18 ticks per sample.
        TimerTicks(0, 18 * length);
        TimerTicks(1, 18 * length);
    } else {
        TimerTicks(0, static_cast<uint32_t>(sampleCount_ / 4 - before / 4));
        TimerTicks(1, static_cast<uint32_t>(sampleCount_ / 16 - before / 16));
    }
    // Timer 1 samples its start bit at the end of the sample, after that
    // instant's tick (a run ends with the sample before which it was
    // written): a start reloads the preset and, in the composite sine mode,
    // keys every operator in the next sample, masked or not; a stop clears
    // the counter.
    const uint8_t start1 = TimerStart(regs_[kFmTimerControl], 0) ? 1 : 0;
    if (start1 != tm_run1_) {
        tm_run1_ = start1;
        tm_count_[0] = start1 ? regs_[kFmTimer1Register] : 0;
        if (start1 && CsmMode(regs_[kFmCsmNoteSelect])) tm_csmPulse_ = 1;
    }
}

// The longest run from now, up to `limit`, in which the vibrato does not
// step and no timer overflows before its last sample, and (with
// `envelopes`) no envelope is due and the tremolo term does not change
// before it; without, the envelopes and the tremolo are worked out ahead
// over the run (EgAhead).
uint32_t Opl2::RunLength(uint32_t limit, bool envelopes) const {
    if (regs_[kFmTestRegister] & 0x8E) return 1;  // test modes: sample by sample
    if (wr_pending_) return 1;                    // a write lands after this sample
    if (TimerStart(regs_[kFmTimerControl], 0) != (tm_run1_ != 0)) return 1;  // timer 1 takes its start bit
    uint64_t n = limit;
    if (envelopes)  // ends with the sample due
        n = std::min<uint64_t>(n, std::max(eg_nextDue_, sampleCount_) - sampleCount_ + 1);
    bool tremolo = false;
    for (const OperatorState& op : op_) tremolo |= op.eg_am != 0;
    // Where the envelopes are worked out ahead, so is the tremolo.
    if (tremolo && (envelopes || !lfo_tremArmed_)) n = std::min<uint64_t>(n, LfoSamplesToTremoloChange());
    n = std::min<uint64_t>(n, 1024 - lfo_counter_);
    n = std::min<uint64_t>(n, TimerSamplesToOverflow(0));
    n = std::min<uint64_t>(n, TimerSamplesToOverflow(1));
    return static_cast<uint32_t>(n);
}

// Makes `count` samples into sums[0, count); sums[count] receives what
// the carriers of channels 6-8 add to the sample after them.
void Opl2::Render(int32_t* sums, size_t count) {
    RunPlan plan;
    sums[0] = out_late_;
    while (count > 0) {
        if (wr_pending_ && wr_at_ < sampleCount_) WrCommit();
        EgCsmPulse();
        // The envelopes are worked out ahead over the run, except in rhythm
        // mode and in a CSM pulse's sample, where a run ends at each sample an
        // envelope is due.
        const bool ahead = !eg_csm_ && !RhythmMode(regs_[kFmRhythm]);
        uint32_t length = RunLength(static_cast<uint32_t>(std::min<size_t>(count, kMaxRun)), !ahead);
        if (ahead) {
            length = EgAhead(length, plan);
        } else {
            PlanStart(plan);
        }
        std::memset(sums + 1, 0, length * sizeof(int32_t));
        RenderRun(plan, sums, length);
        if (ahead) {
            // The operators keyed on in the run's last sample restart their phase.
            for (int i = 0; i < kSlots; ++i)
                if (plan.keyed & (1u << i)) op_[i].pg_phase = op_[i].pg_inc;
            EgEndRun(0);
        } else {
            EgEndRun(length);
        }
        ClockGlobal(length);
        sums += length;
        count -= length;
    }
    out_late_ = sums[0];
}

void Opl2::Generate(int16_t* out, size_t count) {
    int32_t sums[kChunk + 1];
    while (count > 0) {
        const size_t n = std::min<size_t>(count, kChunk);
        Render(sums, n);
        for (size_t i = 0; i < n; ++i) out[i] = DacValue(sums[i]);
        out += n;
        count -= n;
    }
}

void Opl2::GenerateSums(int32_t* out, size_t count) {
    int32_t sums[kChunk + 1];
    while (count > 0) {
        const size_t n = std::min<size_t>(count, kChunk);
        Render(sums, n);
        std::memcpy(out, sums, n * sizeof(int32_t));
        out += n;
        count -= n;
    }
}

void Opl2::Skip(size_t count) {
    out_late_ = 0;  // nothing is heard of the skipped samples
    while (count > 0) {
        if (wr_pending_ && wr_at_ < sampleCount_) WrCommit();
        EgCsmPulse();
        const uint32_t length = RunLength(static_cast<uint32_t>(std::min<size_t>(count, kMaxRun)), true);
        EgEndRun(length);
        ng_pending_ =
            static_cast<uint32_t>((ng_pending_ + 18ull * length) % kNoisePeriod);  // the noise runs on
        ClockGlobal(length);
        count -= length;
    }
}

}  // namespace pc

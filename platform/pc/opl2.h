// The FM synthesis chip of the sound card: nine two-operator channels (or six
// plus five rhythm voices), emulated sample by sample at the chip's own
// output rate of one sample per 72 master clocks.
//
// The chip is organised as it is on the die: one operator circuit serves 18
// slots per sample; for each slot the phase generator (pg_), the envelope
// generator (eg_) and the operator output stage (op_) run, and the channel
// stage (ch_) mixes the operators that reach the output. Chip-wide counters
// (envelope clock, LFOs, noise, timers) step once per sample.
//
// Register writes take effect from the next generated sample, with the
// die's own timing where a field is read at a slot that comes before the
// point of the sample where the write lands: the modulators of channels 0-2
// take A0h-B2h a sample after their carriers, the feedback of channels 0-5
// and the connection of channels 0-2 come a sample late, and the carriers
// of channels 6-8 (the last slots) reach the output with the next sample.
// The key input of each operator is looked at once per sample, so a key-off
// that must be heard needs at least one sample before the following key-on.
// Timer 1 takes its start bit at the end of the sample, after that instant's
// tick (a start's reload keys the composite sine mode's operators in the
// sample after), timer 2 at once; the AM bit counts from the sample its
// write lands on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pc {

class Opl2 {
 public:
    static constexpr uint32_t kClockHz = 3579545;
    // One output sample every 72 master clocks (18 operator slots of 4 clocks).
    static constexpr uint32_t kClockDivider = 72;
    static constexpr uint32_t kSampleRate = kClockHz / kClockDivider;
    static constexpr int kSlots = 18;
    static constexpr int kChannels = 9;

    Opl2();  // state as after power-on reset
    void Reset();
    void WriteIndex(uint8_t index);  // port 388h write: selects a register
    void WriteData(uint8_t value);   // port 389h write: effective from the next sample
    uint8_t ReadStatus();            // port 388h read: timer flags in bits 7, 6, 5
    // Advances `count` output samples: the chip's clamped sum as the DAC
    // reproduces it (10 significant bits in a floating-point format), mono.
    void Generate(int16_t* out, size_t count);
    // The same, but the chip's sums before clamping and the DAC.
    void GenerateSums(int32_t* out, size_t count);
    // Runs `count` samples with nobody listening: envelopes, LFOs, noise and
    // timers go on as in Generate, but no operator output is worked out, so
    // the operators' phases stand still. For runs that keep no sound.
    void Skip(size_t count);

    // Channels in the mix, for muting and soloing: bit c (0-8) set = channel
    // c is heard; all nine (1FFh) from construction. In rhythm mode bits 6, 7
    // and 8 stand for the voices of those channels: 6 the bass drum, 7 the
    // hi-hat and snare, 8 the tom-tom and top cymbal. A channel left out adds
    // nothing to the sums; everything else (envelopes, phases, feedback,
    // timers, the other channels) runs as with it in, so the outputs of the
    // channels alone add up to the full mix (before clamping and the DAC).
    // The mask is a listening setting, not chip state: Reset() leaves it. It
    // holds from the next sample made on (the carriers of channels 6-8,
    // which reach the output a sample late, as they were made).
    static constexpr uint16_t kAllChannels = 0x1FF;
    void SetChannelMask(uint16_t mask);
    uint16_t ChannelMask() const { return heard_; }

    // Convenience for tests and tools: index write then data write.
    void Write(uint8_t reg, uint8_t value) {
        WriteIndex(reg);
        WriteData(value);
    }

    // --- Views of the inside, for tests and tools ---------------------------

    enum EgState : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };
    struct OperatorView {
        uint32_t phase;  // 19-bit phase accumulator
        uint32_t increment;
        uint16_t level;  // envelope attenuation, 0 (loudest) to 511 (silent)
        EgState state;
        uint16_t attenuation;  // level + total level + key scale level + tremolo, for the next sample
    };
    OperatorView Operator(int slot) const;  // slot 0..17 in the chip's order
    // Slot number of the operator at register offset 00h-15h, or -1.
    static int SlotOfOffset(uint8_t offset);
    // Samples generated since reset.
    uint64_t SampleCount() const { return sampleCount_; }

    // The chip's ROMs and arithmetic, for checks.
    static uint16_t LogSinRom(int index);  // 256 entries, quarter wave
    static uint16_t ExpRom(int index);     // 256 entries
    // One operator evaluation: 10-bit phase, 9-bit attenuation, waveform 0-3;
    // the 13-bit signed result.
    static int32_t OperatorValue(uint32_t phase, uint32_t attenuation, uint32_t waveform);
    // Phase increment per sample for a 10-bit F-number, block and MULT field.
    static uint32_t PhaseIncrement(uint32_t fnum, uint32_t block, uint32_t mult);
    // The DAC's reproduction of a clamped 16-bit sum.
    static int16_t DacValue(int32_t sum);

 private:
    struct Tables;

    // One operator. The fields the sample loop reads come first.
    struct OperatorState {
        // Phase generator: the 19-bit accumulator in the top bits of the word
        // (<< 13), so that it wraps with the word.
        uint32_t pg_phase;
        uint32_t pg_inc;  // per-sample increment (<< 13), vibrato applied
        // Output stage: its waveform's log-sine values by phase and the
        // exponent table entered at its total attenuation (<< 3), as they stand
        // for the coming samples; the output at a phase is op_pow[op_wave[phase]].
        const uint16_t* op_wave;
        const int16_t* op_pow;
        // Envelope generator.
        int32_t eg_mask;     // -1, or 0 while the envelope is off (no output at all)
        uint64_t eg_next;    // next sample whose envelope clock can change anything
        uint16_t eg_level;   // 9-bit attenuation, 0 = loudest
        uint16_t eg_base;    // 4 * TL + key scale level
        uint8_t eg_state;    // EgState
        uint8_t eg_key;      // key input (channel or rhythm bit), without CSM
        uint8_t eg_rate[4];  // effective rate per state: 0 = never, else 4 * reg + KS, max 63
        uint8_t eg_slx;      // sustain level in units of 16 steps (15 means 31)
        uint8_t eg_am;       // tremolo on
        uint8_t op_ws;       // waveform 0-3
    };
    struct ChannelState {
        int32_t ch_out1;   // modulator output of the previous sample
        int32_t ch_out2;   // and of the one before
        uint8_t ch_fb;     // feedback 0-7
        uint8_t ch_cnt;    // connection: 0 = FM, 1 = additive (both heard)
        uint8_t ch_key;    // KEY-ON bit
        uint8_t ch_block;  // 3-bit block
        uint16_t ch_fnum;  // 10-bit F-number
        // KEY-ON, block and F-number as the modulator sees them: on channels
        // 0-2 it takes a write one sample after the carrier does.
        uint8_t ch_modKey;
        uint8_t ch_modBlock;
        uint16_t ch_modFnum;
    };
    static const Tables& GetTables();
    // Operators are stored by channel: 2 * channel for the modulator, + 1 for
    // the carrier. Slot numbers (the chip's processing order) map onto these.
    static int OperatorIndexOfSlot(int slot);
    static int ChannelOfOperator(int op) { return op >> 1; }

    // Register writes.
    void WriteRegister(uint8_t reg, uint8_t value);
    void WriteChannel(int ch, uint8_t base, uint8_t value);
    void WrDelay(uint32_t bit);
    void WrCommit();
    void WriteOperator(int op, uint8_t base, uint8_t value);
    void WriteTimerControl(uint8_t value);
    void UpdateKeys();
    void UpdatePhase(int op);
    void UpdateRates(int op);
    void UpdateLevel(int op);
    void EgRefreshAll();

    // Output: samples are made in runs over which nothing but the phases, the
    // modulator outputs and the envelopes changes; the envelopes' output
    // attenuations and gates over a run are planned before it (the waveforms
    // stay as they are).
    struct RunPlan {
        static constexpr uint32_t kMaxChanges = 128;
        struct Change {
            uint32_t at;  // sample of the run from which it holds
            uint32_t op;  // operator index
            const int16_t* pow;
            int32_t mask;
        };
        const int16_t* pow[kSlots];  // at the run's start
        int32_t mask[kSlots];
        Change change[kMaxChanges];  // in time order
        uint32_t changes;
        uint32_t keyed;  // operators keyed on in the run's last sample, by bit
    };
    void Render(int32_t* sums, size_t count);
    uint32_t RunLength(uint32_t limit, bool envelopes) const;
    static constexpr uint32_t kMaxRun = 1024;
    static constexpr size_t kChunk = 512;  // samples rendered per call of Render
    void RenderRun(const RunPlan& plan, int32_t* sums, uint32_t length);
    static int32_t ChFeedback(const ChannelState& ch);
    template <int N, unsigned kAdditive, unsigned kLate, bool kAllFeedback>
    void ChPairRun(const int* channels, const RunPlan& plan, int32_t* sums, uint32_t length);
    using Kernel = void (Opl2::*)(const int*, const RunPlan&, int32_t*, uint32_t);
    template <int N, unsigned... I>
    static constexpr auto Kernels(std::integer_sequence<unsigned, I...>);
    void RunGroup(const int* channels, int n, const RunPlan& plan, int32_t* sums, uint32_t length);
    void ChSilentRun(int channel, const RunPlan& plan, uint32_t length);
    void ChRhythmRun(int32_t* sums, int32_t* late, uint32_t length);
    void EgCsmPulse();
    void EgEndRun(uint32_t length);
    void EgClockDue(uint64_t now);
    void PlanStart(RunPlan& plan) const;
    uint32_t EgAhead(uint32_t length, RunPlan& plan);
    bool EgClock(OperatorState& op, uint32_t key, const uint8_t* steps, uint64_t now);
    uint64_t EgSchedule(const OperatorState& op, uint64_t from) const;
    void EgReschedule(OperatorState& op);
    void EgSetAttenuation(OperatorState& op);
    static void EgSetGate(OperatorState& op, uint32_t key);
    void ClockGlobal(uint32_t length);
    void NoiseCatchUp();
    void LfoTremoloStep(uint32_t steps);
    uint32_t LfoSamplesToTremoloChange() const;
    void LfoVibratoStep();
    bool TimerRunning(int timer) const;
    uint32_t TimerSamplesToOverflow(int timer) const;
    void TimerTicks(int timer, uint32_t ticks);

    const Tables* tables_;
    uint16_t heard_;  // channel mask of the mix (kept by Reset)

    // Registers as written (the chip cannot read them back).
    uint8_t index_;
    uint8_t regs_[256];

    OperatorState op_[kSlots];
    ChannelState ch_[kChannels];

    // Samples since reset: its lowest bit is the envelope clock's half-step
    // toggle, the bits above it the envelope counter.
    uint64_t sampleCount_;
    uint64_t eg_nextDue_;  // earliest eg_next of all operators
    uint32_t eg_csm_;      // CSM key pulse in the sample being made
    // Channel writes that reach part of the chip one sample late: the
    // modulators of channels 0-2 (A0h-B2h, bits 0-2) and the feedback and
    // connection of channels 0-5 (C0h-C5h, bits 3-8), as written before
    // sample wr_at_.
    uint64_t wr_at_;
    uint32_t wr_pending_;
    uint8_t wr_a_[3], wr_b_[3], wr_c_[6];
    // LFOs: one 10-bit sample counter drives the tremolo triangle and the
    // vibrato position.
    uint32_t lfo_counter_;
    uint32_t lfo_trem_;       // 0..105..0
    uint32_t lfo_tremDown_;   // direction of the triangle
    uint32_t lfo_vpos_;       // vibrato position 0-7
    uint32_t lfo_tremArmed_;  // the counter has passed a step since it was reset
    uint32_t lfo_tremTaken_;  // steps of the coming ClockGlobal taken inside its run
    // Noise generator (23-bit LFSR) and the top cymbal phase bits latched for
    // the hi-hat.
    uint32_t ng_lfsr_;
    uint32_t ng_pending_;  // steps not yet applied (outside rhythm mode)
    uint32_t rm_tcLatch_;
    // Output: the carriers of channels 6-8 (slots 15-17) come last in the
    // sample and reach the DAC stream with the next sample.
    int32_t out_late_;
    // Timers.
    uint32_t tm_count_[2];  // counters counting up to 256
    uint8_t tm_status_;     // flags in bits 7, 6, 5
    uint8_t tm_csmPulse_;   // T1 overflowed in CSM mode: keys all operators next sample
    uint8_t tm_run1_;       // T1's start bit as the timer last took it (at a sample's end)
};

}  // namespace pc

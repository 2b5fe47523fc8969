// The sound of the emulated PC in the audio thread: the chip's 16-bit
// samples arrive from the page in chunks as the machine makes them and play
// at the chip's own rate (the audio context runs at that rate).
//
// Two clocks meet here, as in the host's live sound (frontends/audio_queue.h):
// the page's, which the machine follows, and the audio device's, which
// pulls a quantum at a time (and the browser a burst of quanta at once).
// Neither gives way by dropping or repeating samples. The worklet reads
// its queue a little faster or slower than one sample per output sample
// (cubic interpolation at a step off by at most kMostAdjust, half a
// percent, moving by at most kMostSlewPerSecond) so that the queue's least
// level over a window, looked at as each chunk comes, stays at
// kTargetSamples: the same law as there, a proportional and an integral
// term of the smoothed distance, strong while it learns, gentle after.
// Only a real stall (the tab in the background, the page busy for long)
// cuts: when a whole window stands more than kCutAbove above the target,
// the surplus goes at once, blended. Running dry, the sound fades out and
// blends back in.
const kRate = 3579545 / 72;
// The browser renders the graph some 10 ms at a time, and the page's turns
// come a few milliseconds late now and then: the target is what remains
// over both.
const kTargetSamples = Math.round(kRate * 0.020);
const kStartReserve = Math.round(kRate * 0.003);  // for a device clock apart from the page's, until the control learns it
const kMostSamples = Math.round(kRate * 0.25);
const kStatsEvery = Math.round(kRate * 0.25);
const kRingSamples = 1 << 15;  // above kMostSamples and a chunk

const kMostAdjust = 0.005;
const kMostSlewPerSecond = 0.01;
// Strong while the control learns the clocks' difference, gentle after.
const kLearningSeconds = 8;
const kProportionalLearning = 1.0;  // per second of distance
const kIntegralLearning = 0.25;     // per second squared
const kProportional = 0.25;
const kIntegral = 0.015625;
const kSmoothingSeconds = 0.3;
const kWindowSamples = Math.round(kRate * 0.4);
const kWindowChunks = 64;
const kCutAbove = Math.round(kRate * 0.04);
const kBlendSamples = 96;
const kFadePerSample = 0.995;

class RateControl {
  constructor(target) {
    this.target = target;
    this.window = [];          // [level, count] of the chunks of the last kWindowSamples
    this.windowCount = 0;
    this.smoothed = null;
    this.heard = 0;            // seconds of sound looked at
    this.integral = 0;         // the integral term, as an adjustment
    this.adjust = 0;           // output samples per input, less one
    this.skipNext = false;
  }

  // The sound ran dry: the level as the next chunk comes is the gap's.
  interrupted() {
    this.skipNext = true;
  }

  // A chunk of count samples comes while level still wait; returns how
  // many of those to cut.
  observe(level, count) {
    if (this.skipNext) {
      this.skipNext = false;
      return 0;
    }
    while (this.window.length &&
           (this.window.length === kWindowChunks || this.windowCount - this.window[0][1] >= kWindowSamples)) {
      this.windowCount -= this.window.shift()[1];
    }
    this.window.push([level, count]);
    this.windowCount += count;
    // The least level as it comes again: the second least of the window.
    const levels = this.window.map(([l]) => l).sort((a, b) => a - b);
    const least = levels[0];
    let low = levels[levels.length > 1 ? 1 : 0];
    let cut = 0;
    if (this.windowCount >= kWindowSamples && least > this.target + kCutAbove) {
      cut = least - this.target;
      low = this.target;
      this.window = [[level - cut, count]];
      this.windowCount = count;
    }
    const dt = count / kRate;
    if (this.smoothed === null || cut) this.smoothed = low;
    else this.smoothed += Math.min(1, dt / kSmoothingSeconds) * (low - this.smoothed);
    const learning = this.heard < kLearningSeconds;
    this.heard += dt;
    const distance = (this.smoothed - this.target) / kRate;
    const integral = this.integral - (learning ? kIntegralLearning : kIntegral) * distance * dt;
    const wanted = integral - (learning ? kProportionalLearning : kProportional) * distance;
    const slew = kMostSlewPerSecond * dt;
    const bounded = Math.max(-kMostAdjust, Math.min(kMostAdjust, wanted));
    this.adjust = Math.max(this.adjust - slew, Math.min(this.adjust + slew, bounded));
    if (wanted === this.adjust || (wanted > this.adjust) === (integral < this.integral)) this.integral = integral;
    return cut;
  }
}

class ChipAudio extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.ring = new Float32Array(kRingSamples);
    this.written = 1;          // samples put in the ring, all told: the first is the silence before the sound
    this.position = 1;         // where the next output is read, in those samples
    this.control = new RateControl(kTargetSamples);
    this.started = false;
    this.dry = true;
    this.last = 0;             // the last output
    this.blend = 0;
    this.blendFrom = 0;
    this.underruns = 0;
    this.dropped = 0;
    this.cuts = 0;
    this.startStats();
    // For tests: the first samples as they arrive, sent back to the page.
    this.recordLeft = (options.processorOptions && options.processorOptions.record) || 0;
    this.port.onmessage = (event) => this.take(event.data);
  }

  // What waits: the samples from the position on, less the two the
  // interpolation looks ahead.
  get queued() {
    return Math.max(0, this.written - 2 - this.position);
  }

  put(value) {
    this.ring[this.written % kRingSamples] = value;
    ++this.written;
  }

  // A chunk's oldest sample waited `waited` ms in the page before it came.
  take({ samples: chunk, waited }) {
    // Its delay from the machine to the output: that wait and the queue
    // ahead of it.
    const delay = waited + (this.queued / kRate) * 1000;
    this.delaySum += delay;
    ++this.chunkCount;
    if (delay > this.maxDelay) this.maxDelay = delay;
    if (this.recordLeft > 0) {
      const part = chunk.slice(0, this.recordLeft);
      this.recordLeft -= part.length;
      this.port.postMessage({ record: part }, [part.buffer]);
    }
    let cut = 0;
    if (!this.started) {
      // The first sound was made before the two clocks met: silence ahead
      // of it brings the level at the next chunk to the target and a
      // reserve; the control looks from that chunk on.
      for (let i = this.queued + chunk.length; i < kTargetSamples + kStartReserve; ++i) this.put(0);
      this.started = true;
      this.dry = false;
    } else {
      cut = this.control.observe(this.queued, chunk.length);
    }
    if (cut) {
      // The oldest waiting samples go, blended from where the stream stood.
      const from = Math.floor(this.position);
      for (let i = 0; i < kBlendSamples && from + cut + i < this.written; ++i) {
        const w = (i + 1) / (kBlendSamples + 1);
        const to = (from + cut + i) % kRingSamples;
        this.ring[to] = this.ring[(from + i) % kRingSamples] * (1 - w) + this.ring[to] * w;
      }
      this.position += cut;
      this.dropped += cut;
      ++this.cuts;
    }
    const over = this.queued + chunk.length - kMostSamples;
    if (over > 0) {  // more than may ever wait: the newest stay
      this.position += over;
      this.dropped += over;
    }
    for (let i = 0; i < chunk.length; ++i) this.put(chunk[i] / 32768);
    if (this.queued > this.maxQueued) this.maxQueued = this.queued;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const step = 1 / (1 + this.control.adjust);
    const ring = this.ring;
    for (let k = 0; k < out.length; ++k) {
      let v;
      // Catmull-Rom through the four samples around the position.
      const i = Math.floor(this.position);
      if (i + 2 < this.written && this.started) {
        if (this.dry) {  // coming back: blend in from where the fade stands
          this.dry = false;
          this.blend = kBlendSamples;
          this.blendFrom = this.last;
          this.control.interrupted();
        }
        const t = this.position - i;
        const a = ring[(i - 1) % kRingSamples], b = ring[i % kRingSamples];
        const c = ring[(i + 1) % kRingSamples], d = ring[(i + 2) % kRingSamples];
        v = b + 0.5 * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
        this.position += step;
        if (this.blend > 0) {
          const w = this.blend / kBlendSamples;
          v = v * (1 - w) + this.blendFrom * w;
          --this.blend;
        }
      } else {
        if (!this.dry) ++this.underruns;
        this.dry = true;  // silence, reached smoothly
        v = this.last * kFadePerSample;
      }
      this.last = v;
      out[k] = v;
    }
    this.queuedSum += this.queued;
    ++this.quanta;
    this.sinceStats += out.length;
    if (this.sinceStats >= kStatsEvery) {
      this.port.postMessage({
        stats: {
          queued: this.queued, meanQueued: this.queuedSum / this.quanta, maxQueued: this.maxQueued,
          underruns: this.underruns, dropped: this.dropped, cuts: this.cuts, adjust: this.control.adjust,
          meanDelay: this.chunkCount ? this.delaySum / this.chunkCount : 0, maxDelay: this.maxDelay,
        },
      });
      this.startStats();
    }
    return true;
  }

  // The figures of one report to the page: queue and delays since the last.
  startStats() {
    this.sinceStats = 0;
    this.maxQueued = 0;
    this.queuedSum = 0;
    this.quanta = 0;
    this.delaySum = 0;
    this.chunkCount = 0;
    this.maxDelay = 0;
  }
}

registerProcessor('vrk-chip', ChipAudio);

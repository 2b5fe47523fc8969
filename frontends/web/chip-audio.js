// The sound of the emulated PC in the audio thread: the chip's 16-bit
// samples arrive from the page in chunks as the machine makes them and play
// at the chip's own rate (the audio context runs at that rate).
//
// The queue is kept short so that sound follows the register writes closely:
// playing starts once kStartSamples are there, and should the queue ever
// hold more than kMaxSamples (the page's clock ran ahead of the audio
// device's, or the tab was in the background), the oldest samples go.
// When it runs dry the output is silence until the next chunk.
const kRate = 3579545 / 72;
const kStartSamples = Math.round(kRate * 0.016);
const kMaxSamples = Math.round(kRate * 0.035);
const kStatsEvery = Math.round(kRate * 0.25);

class ChipAudio extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.chunks = [];
    this.offset = 0;   // samples of chunks[0] already played
    this.queued = 0;   // samples not yet played
    this.playing = false;
    this.underruns = 0;
    this.dropped = 0;
    this.startStats();
    // For tests: the first samples as they arrive, sent back to the page.
    this.recordLeft = (options.processorOptions && options.processorOptions.record) || 0;
    this.port.onmessage = (event) => this.take(event.data);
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
    this.chunks.push(chunk);
    this.queued += chunk.length;
    while (this.queued > kMaxSamples) {
      const first = this.chunks[0];
      const drop = Math.min(first.length - this.offset, this.queued - kMaxSamples);
      this.offset += drop;
      this.queued -= drop;
      this.dropped += drop;
      if (this.offset === first.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    if (this.queued > this.maxQueued) this.maxQueued = this.queued;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    if (!this.playing && this.queued >= kStartSamples) this.playing = true;
    while (this.playing && i < out.length && this.chunks.length) {
      const first = this.chunks[0];
      const n = Math.min(first.length - this.offset, out.length - i);
      for (let k = 0; k < n; ++k) out[i + k] = first[this.offset + k] / 32768;
      i += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === first.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    if (i < out.length) {
      if (this.playing) ++this.underruns;
      this.playing = false;
      out.fill(0, i);
    }
    this.queuedSum += this.queued;
    ++this.quanta;
    this.sinceStats += out.length;
    if (this.sinceStats >= kStatsEvery) {
      this.port.postMessage({
        stats: {
          queued: this.queued, meanQueued: this.queuedSum / this.quanta, maxQueued: this.maxQueued,
          underruns: this.underruns, dropped: this.dropped,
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

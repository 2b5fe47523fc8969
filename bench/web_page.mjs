// Measures the web page in a browser (headless; Chromium by default):
//   size      the served folder's files together, bytes, and compressed
//             (gzip -9, each file); the page in one file (vrkapp.html
//             beside the folder, where there is one), likewise
//   start     from navigation start to the title on the canvas (the first
//             picture drawn once the program waits for its first key),
//             median and range of LOADS fresh loads
//   sound     SOUND seconds at the title (--sound-seconds, default 5): how
//             long sound takes from the machine to the audio graph's output
//             (each piece's wait in the page, the worklet's queue ahead of
//             it, the audio context's own latency), mean and largest; the
//             worklet's underruns and the samples it dropped
//   cpu       CPU time per second of wall time of the renderer process, of
//             the GPU process and of all the browser's processes: SECONDS at
//             the menu with the sound running, SECONDS in the form's first
//             field (the cursor blinking), and the 3 s of the glide that
//             follows the last common field's Enter
//   floor     CPU of the renderer for a page of the bench's own that plays
//             live sound as the program's page does, doing nothing else: an
//             audio context at the chip's rate with a worklet that plays
//             silence, and the same with 20 ms of samples sent to it every
//             20 ms (the least the browser itself costs at the menu)
//   glide     the worklet's underruns and dropped samples from the key that
//             starts the form's 13-row scroll to 6 s after it, and in the
//             whole run up to then (the menu and the typing included)
//   frames    a second run through the form, with the pictures the page
//             shows watched: for each animation frame of the glide, where
//             the picture it shows stands (the scan line at its top, found
//             from the picture's lines); a frame that shows the same as the
//             one before while the picture moves is a repeated frame, but
//             for the glide's own hold (each row's step that stays 15 lines
//             up for two of the adapter's frames)
//
// usage: node bench/web_page.mjs WEBDIR [SECONDS [LOADS]] [--browser chromium|firefox]
//          [--sound-seconds S] [--pulse] [--compare OTHER_WEBDIR] [--rounds N]
//   (scripts/web.sh build WEBDIR makes the page; scripts/deps.sh test
//   installs puppeteer-core in tests/web). --browser firefox drives the
//   system's firefox-esr (VRK_FIREFOX names another) through WebDriver
//   BiDi. --pulse starts a PulseAudio server of its own with a null sink
//   (48 kHz) and lets the browser play to it, so that the audio device runs
//   by a real-time clock of its own (needs pulseaudio). --compare measures
//   another build of the page too, in turns, --rounds times each (default
//   1); the table gives medians (underruns, drops and frames: the sum of
//   all runs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import zlib from 'node:zlib';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(path.join(root, 'tests/web/package.json'))('puppeteer-core');

const usage = 'usage: node bench/web_page.mjs WEBDIR [SECONDS [LOADS]] [--browser chromium|firefox] ' +
  '[--sound-seconds S] [--pulse] [--compare OTHER_WEBDIR] [--rounds N]';
const positional = [];
const options = { browser: 'chromium', soundSeconds: 5, pulse: false, compare: [], rounds: 1 };
for (let args = process.argv.slice(2); args.length;) {
  const a = args.shift();
  if (a === '--browser') options.browser = args.shift();
  else if (a === '--sound-seconds') options.soundSeconds = Number(args.shift());
  else if (a === '--pulse') options.pulse = true;
  else if (a === '--compare') options.compare.push(args.shift());
  else if (a === '--rounds') options.rounds = Number(args.shift());
  else if (a.startsWith('--')) {
    console.error(usage);
    process.exit(2);
  } else positional.push(a);
}
const [webDirArg, secondsArg = '10', loadsArg = '7'] = positional;
if (!webDirArg || !['chromium', 'firefox'].includes(options.browser)) {
  console.error(usage);
  process.exit(2);
}
const webDirs = [webDirArg, ...options.compare].map((d) => path.resolve(d));
const seconds = Number(secondsArg);
const loads = Number(loadsArg);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// --- The sound server --------------------------------------------------------------
let pulse = null;
const browserEnv = { ...process.env };
if (options.pulse) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-pulse-'));
  const socket = path.join(dir, 'native');
  pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    `--log-target=file:${path.join(dir, 'log')}`,
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '--load=module-null-sink sink_name=bench rate=48000'], {
    env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: path.join(dir, 'run'),
      PULSE_STATE_PATH: path.join(dir, 'state') },
    stdio: 'ignore',
  });
  pulse.on('error', () => {
    console.error('web_page.mjs: --pulse needs pulseaudio (apt-get install pulseaudio)');
    process.exit(1);
  });
  for (let i = 0; i < 50 && !fs.existsSync(socket); ++i) await sleep(100);
  if (!fs.existsSync(socket)) {
    console.error('web_page.mjs: the sound server did not start');
    process.exit(1);
  }
  browserEnv.PULSE_SERVER = 'unix:' + socket;
  process.on('exit', () => pulse.kill());
}

// --- One build of the page -------------------------------------------------------------
const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css', '.png': 'image/png',
};

// The least a page costs that plays live sound as this one does: an audio
// context at the chip's rate, a worklet that plays silence, and (with
// ?pieces) a timer every 20 ms that sends it 20 ms of samples.
const floorPage = `<!doctype html><meta charset="utf-8"><title>floor</title><script src="vrk-floor.js"></script>`;
const floorScript = `'use strict';
(async () => {
  const context = new AudioContext({ sampleRate: 3579545 / 72, latencyHint: 'interactive' });
  await context.audioWorklet.addModule('vrk-floor-worklet.js');
  const node = new AudioWorkletNode(context, 'vrk-floor', { numberOfInputs: 0, outputChannelCount: [1] });
  node.connect(context.destination);
  await context.resume();
  if (location.search.includes('pieces')) {
    setInterval(() => {
      const samples = new Int16Array(994);
      node.port.postMessage({ samples, waited: 0 }, [samples.buffer]);
    }, 20);
  }
  window.floorReady = true;
})();`;
const floorWorklet = `class Floor extends AudioWorkletProcessor {
  constructor() { super(); this.port.onmessage = () => {}; }
  process(inputs, outputs) { outputs[0][0].fill(0); return true; }
}
registerProcessor('vrk-floor', Floor);`;
const floorFiles = { 'vrk-floor.html': floorPage, 'vrk-floor.js': floorScript, 'vrk-floor-worklet.js': floorWorklet };

function serve(webDir) {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://localhost').pathname) || 'index.html';
    if (name in floorFiles) {
      response.writeHead(200, { 'Content-Type': types[path.extname(name)] });
      response.end(floorFiles[name]);
      return;
    }
    fs.readFile(path.join(webDir, name), (error, data) => {
      response.writeHead(error ? 404 : 200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
      response.end(error ? undefined : data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function launch() {
  if (options.browser === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox', executablePath: process.env.VRK_FIREFOX || '/usr/bin/firefox-esr', headless: true,
      env: browserEnv, timeout: 60000, protocolTimeout: 60000,
      extraPrefsFirefox: {
        'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0, 'media.autoplay.block-webaudio': false,
      },
    });
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-bench-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.VRK_CHROMIUM || '/usr/bin/chromium', ignoreDefaultArgs: true, args: flags,
    pipe: true, env: browserEnv, protocolTimeout: 60000,
  });
  browser.profile = profile;
  return browser;
}

function processTree(rootPid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = {};
  for (const pid of all) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent[pid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
    } catch {}
  }
  const tree = new Set([String(rootPid)]);
  for (let grown = true; grown;) {
    grown = false;
    for (const pid in parent) if (!tree.has(pid) && tree.has(parent[pid])) (tree.add(pid), (grown = true));
  }
  return [...tree];
}

function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);  // utime + stime
  } catch {
    return 0;
  }
}

const audioOf = (page) => page.evaluate(() => ({ ...window.vrk.audio }));

// Follows the worklet's reports for ms: the largest delay, the mean of the
// mean delays, and the counters as they stand at the end.
async function followSound(page, ms) {
  let largest = 0;
  const means = [];
  for (let t = 0; t < ms; t += 250) {
    await sleep(250);
    const audio = await audioOf(page);
    largest = Math.max(largest, audio.maxDelay);
    means.push(audio.meanDelay);
  }
  return { largest, mean: means.reduce((a, b) => a + b, 0) / means.length, audio: await audioOf(page) };
}

// The processes of the browser, by kind.
function processes(browser) {
  const pids = processTree(browser.process().pid);
  const kind = (pid) => {
    try {
      // Chromium's zygote children rewrite their command line as one string
      // with spaces.
      const parts = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
      if (parts.includes('--type=renderer')) return 'renderer';
      if (parts.includes('--type=gpu-process')) return 'gpu';
      // Firefox's content processes end their command line with their kind.
      if (parts.includes('-contentproc')) return { tab: 'renderer', gpu: 'gpu' }[parts[parts.length - 1]] || 'other';
    } catch {}
    return 'other';
  };
  return pids.map((pid) => ({ pid, kind: kind(pid) }));
}

// CPU per second of wall time over ms, in % of a core: the busiest
// renderer, the GPU process, all of the browser's processes.
async function cpuOver(browser, ms) {
  const list = processes(browser);
  const ticks = new Map(list.map(({ pid }) => [pid, cpuTicks(pid)]));
  const startedAt = Date.now();
  await sleep(ms);
  const wall = (Date.now() - startedAt) / 1000;
  const hz = 100;  // USER_HZ
  const used = (pid) => (cpuTicks(pid) - (ticks.get(pid) || 0)) / hz / wall * 100;
  const of = (k) => list.filter((p) => p.kind === k).map((p) => used(p.pid));
  return { renderer: Math.max(0, ...of('renderer')), gpu: of('gpu').reduce((a, b) => a + b, 0),
    all: list.reduce((sum, p) => sum + used(p.pid), 0) };
}

// The element that takes the keys: the picture's (the older page's canvas)
// or the text field over it.
async function focusKeys(page) {
  const selector = await page.evaluate(() => (document.querySelector('#screen[tabindex]') ? '#screen' : '#typing'));
  await page.focus(selector);
}

// From the menu (Down: Coder) into the form.
async function toTheForm(page) {
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await sleep(1000);
}

// The form's 17 first fields answered "a", and the 18th typed: the next
// Enter starts the glide.
async function toTheLastCommonFieldOfTheForm(page) {
  for (let i = 0; i < 17; ++i) {
    await page.keyboard.press('a');
    await page.keyboard.press('Enter');
    await sleep(60);
  }
  await page.keyboard.press('a');
  await sleep(500);
}

// Title and menu left, the form filled up to the glide's Enter.
async function toTheLastCommonField(page) {
  await toTheForm(page);
  await toTheLastCommonFieldOfTheForm(page);
}

// Watches the pictures the page shows: each with the animation frame it
// was drawn in and a hash of each of its lines; and every animation frame.
function watchPictures() {
  const pictures = [];
  const frames = [];
  let watching = false;
  const hashLines = (bytes) => {
    const lines = new Array(400);
    for (let y = 0; y < 400; ++y) {
      let h = 2166136261;
      for (let i = y * 2880; i < (y + 1) * 2880; i += 12) h = Math.imul(h ^ bytes[i] ^ (bytes[i + 1] << 8) ^ (bytes[i + 2] << 16), 16777619);
      lines[y] = h >>> 0;
    }
    return lines;
  };
  const record = (bytes) => {
    if (watching || pictures.length === 0) pictures.push({ frame: document.timeline.currentTime, lines: hashLines(bytes) });
    else pictures[0] = { frame: document.timeline.currentTime, lines: hashLines(bytes) };
  };
  window.vrkPresented = record;
  // The older page put each picture into a canvas of the adapter's size.
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
    if (this.canvas.width === 720 && this.canvas.height === 400 && !this.canvas.isConnected && !window.vrkPresentedByPage) record(image.data);
    return put.call(this, image, ...rest);
  };
  const loop = (time) => {
    if (!watching) return;
    frames.push(time);
    requestAnimationFrame(loop);
  };
  window.vrkWatch = {
    start() {
      watching = true;
      pictures.splice(0, pictures.length - 1);
      requestAnimationFrame(loop);
    },
    stop() {
      watching = false;
      return { pictures, frames };
    },
  };
}

// Where each animation frame's picture stands in the glide: the lines it
// shows against those of the picture before the glide.
function glideFrames({ pictures, frames }) {
  const base = pictures[0].lines;
  const position = (lines) => {
    let best = -1;
    let bestMisses = Infinity;
    for (let p = 0; p <= 220; ++p) {
      let misses = 0;
      for (let y = 0; y + p < 400 && misses < bestMisses; ++y) if (lines[y] !== base[y + p]) ++misses;
      if (misses < bestMisses) [best, bestMisses] = [p, misses];
    }
    return bestMisses <= 40 ? best : -1;
  };
  const stands = pictures.map((pic) => ({ frame: pic.frame, at: position(pic.lines) }));
  const shown = [];
  let k = 0;
  for (const time of frames) {
    while (k + 1 < stands.length && stands[k + 1].frame <= time) ++k;
    shown.push(stands[k].at);
  }
  const first = shown.findIndex((p) => p > 0);
  const last = shown.indexOf(208);
  let repeated = 0;
  let holds = 0;
  let unknown = 0;
  if (first < 0 || last < 0) return { frames: 0, repeated: NaN, holds: NaN, unknown: shown.length };
  for (let i = first; i < last; ++i) {
    if (shown[i] < 0) ++unknown;
    if (shown[i + 1] !== shown[i]) continue;
    if (shown[i] % 16 === 15) ++holds;
    else ++repeated;
  }
  return { frames: last - first + 1, repeated, holds, unknown };
}

function sizes(dir) {
  const files = fs.readdirSync(dir).filter((f) => fs.statSync(path.join(dir, f)).isFile());
  const data = files.map((f) => fs.readFileSync(path.join(dir, f)));
  return { raw: data.reduce((a, d) => a + d.length, 0), gzip: data.reduce((a, d) => a + zlib.gzipSync(d, { level: 9 }).length, 0) };
}

async function measure(webDir) {
  const figures = {};
  const folder = sizes(webDir);
  figures.size = folder.raw;
  figures.sizeGzip = folder.gzip;
  const oneFile = path.join(path.dirname(webDir), 'vrkapp.html');
  if (fs.existsSync(oneFile)) {
    const data = fs.readFileSync(oneFile);
    figures.oneFile = data.length;
    figures.oneFileGzip = zlib.gzipSync(data, { level: 9 }).length;
  } else {
    figures.oneFile = figures.oneFileGzip = 'none';
  }
  const server = await serve(webDir);
  const browser = await launch();
  try {
    return await measureIn(browser, `http://127.0.0.1:${server.address().port}/index.html`, figures);
  } finally {
    await Promise.race([browser.close(), sleep(10000)]).catch(() => {});
    browser.process()?.kill('SIGKILL');
    if (browser.profile) {
      try {
        fs.rmSync(browser.profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {}
    }
    server.close();
  }
}

async function measureIn(browser, url, figures) {
  const starts = [];
  for (let i = 0; i < loads; ++i) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { polling: 5, timeout: 20000 });
    starts.push(await page.evaluate(() => window.vrk.titleAt));
    await page.close();
  }
  figures.start = median(starts);
  figures.startRange = `${Math.min(...starts).toFixed(0)}-${Math.max(...starts).toFixed(0)}`;

  // Sound at the title, then CPU at the menu, in the form, in the glide.
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { timeout: 20000 });
  await focusKeys(page);
  await sleep(1000);
  const before = await audioOf(page);
  const title = await followSound(page, options.soundSeconds * 1000);
  const base = title.audio.baseLatency * 1000;
  figures.state = title.audio.state;
  figures.delayMean = title.mean + base;
  figures.delayLargest = title.largest + base;
  figures.deviceLatency = title.audio.outputLatency * 1000;
  figures.titleUnderruns = title.audio.underruns - before.underruns;
  figures.titleDropped = title.audio.dropped - before.dropped;

  await page.keyboard.press('x');
  await sleep(1000);
  const menu = await cpuOver(browser, seconds * 1000);
  figures.cpuRenderer = menu.renderer;
  figures.cpuGpu = menu.gpu;
  figures.cpuAll = menu.all;

  await toTheForm(page);
  const form = await cpuOver(browser, seconds * 1000);
  figures.cpuFormRenderer = form.renderer;
  figures.cpuFormGpu = form.gpu;
  figures.cpuFormAll = form.all;
  await toTheLastCommonFieldOfTheForm(page);
  const glideFrom = await audioOf(page);
  await page.keyboard.press('Enter');
  const glideCpu = await cpuOver(browser, 3000);
  figures.cpuGlideRenderer = glideCpu.renderer;
  figures.cpuGlideGpu = glideCpu.gpu;
  figures.cpuGlideAll = glideCpu.all;
  await sleep(3000);
  const glide = await audioOf(page);
  figures.glideUnderruns = glide.underruns - glideFrom.underruns;
  figures.glideDropped = glide.dropped - glideFrom.dropped;
  figures.allUnderruns = glide.underruns;
  figures.allDropped = glide.dropped;
  // The rate control's adjustment as it stands (a worklet that has one).
  figures.adjustPpm = glide.adjust === undefined ? 'n/a' : glide.adjust * 1e6;
  await page.close();

  // The glide again, its pictures watched.
  const watched = await browser.newPage();
  await watched.evaluateOnNewDocument(watchPictures);
  await watched.goto(url);
  await watched.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { timeout: 20000 });
  await focusKeys(watched);
  await watched.keyboard.press('x');
  await sleep(500);
  await toTheLastCommonField(watched);
  await watched.evaluate(() => window.vrkWatch.start());
  await watched.keyboard.press('Enter');
  await sleep(4500);
  const frames = glideFrames(await watched.evaluate(() => window.vrkWatch.stop()));
  figures.glideFrames = frames.frames;
  figures.glideRepeated = frames.repeated;
  figures.glideHolds = frames.holds;
  figures.glideUnknown = frames.unknown;
  await watched.close();

  // The browser's own share: the floor pages alone.
  for (const [query, key] of [['', 'cpuFloorSilent'], ['?pieces', 'cpuFloorPieces']]) {
    const floor = await browser.newPage();
    await floor.goto(new URL('vrk-floor.html' + query, url).href);
    await floor.waitForFunction(() => window.floorReady === true, { timeout: 20000 });
    await sleep(1000);
    figures[key] = (await cpuOver(browser, seconds * 1000)).renderer;
    await floor.close();
  }
  return figures;
}

// --- The runs and the table ---------------------------------------------------------------
const runs = webDirs.map(() => []);
for (let round = 0; round < options.rounds; ++round) {
  for (let i = 0; i < webDirs.length; ++i) {
    // A browser that stops answering (it happens to Firefox's driver now
    // and then) gets a second try.
    let f;
    for (let attempt = 1; !f; ++attempt) {
      try {
        f = await measure(webDirs[i]);
      } catch (error) {
        console.error(`round ${round + 1} ${webDirs[i]}: ${error.message.split('\n')[0]}`);
        if (attempt === 2) throw error;
      }
    }
    runs[i].push(f);
    console.error(`round ${round + 1} ${webDirs[i]}: ${JSON.stringify(f)}`);
  }
}

const rows = [
  ['size (bytes)', 'size', 'median'],
  ['size, gzip -9 (bytes)', 'sizeGzip', 'median'],
  ['one file (bytes)', 'oneFile', 'median'],
  ['one file, gzip -9 (bytes)', 'oneFileGzip', 'median'],
  ['start, median (ms)', 'start', 'median'],
  ['audio state', 'state', 'first'],
  ['sound delay, mean (ms)', 'delayMean', 'median'],
  ['sound delay, largest (ms)', 'delayLargest', 'median'],
  ['the device adds (ms)', 'deviceLatency', 'median'],
  [`title ${options.soundSeconds} s: underruns`, 'titleUnderruns', 'sum'],
  [`title ${options.soundSeconds} s: dropped`, 'titleDropped', 'sum'],
  ['glide 6 s: underruns', 'glideUnderruns', 'sum'],
  ['glide 6 s: dropped', 'glideDropped', 'sum'],
  ['whole run: underruns', 'allUnderruns', 'sum'],
  ['whole run: dropped', 'allDropped', 'sum'],
  ['read rate adjusted (ppm)', 'adjustPpm', 'median'],
  ['floor: silent worklet (%)', 'cpuFloorSilent', 'median'],
  ['floor: and 20 ms pieces (%)', 'cpuFloorPieces', 'median'],
  ['cpu at the menu, renderer (%)', 'cpuRenderer', 'median'],
  ['cpu at the menu, gpu (%)', 'cpuGpu', 'median'],
  ['cpu at the menu, all (%)', 'cpuAll', 'median'],
  ['cpu in the form, renderer (%)', 'cpuFormRenderer', 'median'],
  ['cpu in the form, gpu (%)', 'cpuFormGpu', 'median'],
  ['cpu in the form, all (%)', 'cpuFormAll', 'median'],
  ['cpu in the glide, renderer (%)', 'cpuGlideRenderer', 'median'],
  ['cpu in the glide, gpu (%)', 'cpuGlideGpu', 'median'],
  ['cpu in the glide, all (%)', 'cpuGlideAll', 'median'],
  ['glide: animation frames', 'glideFrames', 'sum'],
  ['glide: repeated frames', 'glideRepeated', 'sum'],
  ['glide: its own holds', 'glideHolds', 'sum'],
  ['glide: frames not placed', 'glideUnknown', 'sum'],
];
const format = (v) => (typeof v === 'number' ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : String(v));
console.log(`${options.browser}${options.pulse ? ', sound to a PulseAudio null sink' : ''}; ` +
  `${options.rounds} round(s), ${loads} loads each, ${seconds} s at the menu`);
const label = (d) => (path.relative(process.cwd(), d).startsWith('..') ? d : path.relative(process.cwd(), d)).slice(-23);
console.log('%s', ['', ...webDirs.map(label)].map((s, i) => (i ? s.padStart(24) : s.padEnd(32))).join(''));
for (const [label, key, how] of rows) {
  const cells = runs.map((list) => {
    const values = list.map((f) => f[key]);
    if (how === 'first' || typeof values[0] !== 'number') return values[0];
    if (how === 'sum') return values.reduce((a, b) => a + b, 0);
    return median(values);
  });
  console.log(label.padEnd(32) + cells.map((c) => format(c).padStart(24)).join(''));
}
if (runs.length === 1 && options.rounds === 1) {
  const f = runs[0][0];
  console.log(`start: median ${f.start.toFixed(0)} ms, ${f.startRange} ms over ${loads} loads`);
}
process.exit(0);

// Measures the web page in a browser (headless; Chromium by default):
//   size      the page's files together, bytes
//   start     from navigation start to the title on the canvas (the first
//             picture drawn once the program waits for its first key),
//             median and range of LOADS fresh loads
//   sound     SOUND seconds at the title (--sound-seconds, default 5): how
//             long sound takes from the machine to the audio graph's output
//             (each piece's wait in the page, the worklet's queue ahead of
//             it, the audio context's own latency), mean and largest; the
//             worklet's underruns and the samples it dropped
//   cpu       CPU time of the renderer process (and of all the browser's
//             processes) per second of wall time, SECONDS at the menu
//   glide     the worklet's underruns and dropped samples from the key that
//             starts the form's 13-row scroll to 6 s after it, and in the
//             whole run up to then (the menu and the typing included)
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
//   1); the table gives medians (underruns and drops: the sum of all runs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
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
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

function serve(webDir) {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://localhost').pathname) || 'index.html';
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

async function measure(webDir) {
  const server = await serve(webDir);
  const browser = await launch();
  try {
    return await measureIn(browser, `http://127.0.0.1:${server.address().port}/index.html`, webDir);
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

async function measureIn(browser, url, webDir) {
  const figures = {};
  const files = fs.readdirSync(webDir).filter((f) => fs.statSync(path.join(webDir, f)).isFile());
  figures.size = files.reduce((sum, f) => sum + fs.statSync(path.join(webDir, f)).size, 0);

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

  // Sound at the title, then CPU at the menu, then the glide.
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { timeout: 20000 });
  await page.focus('#screen');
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
  const pids = processTree(browser.process().pid);
  const renderers = pids.filter((pid) => {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      return cmdline.includes('--type=renderer') || cmdline.includes('-contentproc');
    } catch {
      return false;
    }
  });
  const ticks = new Map(pids.map((pid) => [pid, cpuTicks(pid)]));
  const startedAt = Date.now();
  await sleep(seconds * 1000);
  const wall = (Date.now() - startedAt) / 1000;
  const hz = 100;  // USER_HZ
  const used = (list) => list.reduce((sum, pid) => sum + cpuTicks(pid) - (ticks.get(pid) || 0), 0) / hz / wall;
  figures.cpuRenderer = 100 * Math.max(0, ...renderers.map((pid) => used([pid])));
  figures.cpuAll = 100 * used(pids);

  // To the form and through its fields, then the key that starts the scroll.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await sleep(1000);
  for (let i = 0; i < 17; ++i) {
    await page.keyboard.press('a');
    await page.keyboard.press('Enter');
    await sleep(60);
  }
  await page.keyboard.press('a');
  await sleep(300);
  const glideFrom = await audioOf(page);
  await page.keyboard.press('Enter');
  await sleep(6000);
  const glide = await audioOf(page);
  figures.glideUnderruns = glide.underruns - glideFrom.underruns;
  figures.glideDropped = glide.dropped - glideFrom.dropped;
  figures.allUnderruns = glide.underruns;
  figures.allDropped = glide.dropped;
  // The rate control's adjustment as it stands (a worklet that has one).
  figures.adjustPpm = glide.adjust === undefined ? 'n/a' : glide.adjust * 1e6;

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
  ['cpu at the menu, renderer (%)', 'cpuRenderer', 'median'],
  ['cpu at the menu, all (%)', 'cpuAll', 'median'],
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

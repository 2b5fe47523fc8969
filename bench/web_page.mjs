// Measures the web page in the system's Chromium (headless):
//   size      the page's files together, bytes
//   start     from navigation start to the title on the canvas (the first
//             picture drawn once the program waits for its first key),
//             median and range of LOADS fresh loads
//   sound     5 s at the title: how long sound takes from the machine to
//             the audio graph's output (each piece's wait in the page, the
//             worklet's queue ahead of it, the audio context's own
//             latency), mean and largest; underruns and dropped samples
//   cpu       CPU time of the renderer process (and of all the browser's
//             processes) per second of wall time, SECONDS at the menu
//
// usage: node bench/web_page.mjs WEBDIR [SECONDS [LOADS]]
//   (scripts/web.sh build WEBDIR makes the page; scripts/deps.sh test
//   installs puppeteer-core in tests/web)
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(path.join(root, 'tests/web/package.json'))('puppeteer-core');
const [webDirArg, secondsArg = '10', loadsArg = '7'] = process.argv.slice(2);
if (!webDirArg) {
  console.error('usage: node bench/web_page.mjs WEBDIR [SECONDS [LOADS]]');
  process.exit(2);
}
const webDir = path.resolve(webDirArg);
const seconds = Number(secondsArg);
const loads = Number(loadsArg);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// --- Size ------------------------------------------------------------------------
const files = fs.readdirSync(webDir).filter((f) => fs.statSync(path.join(webDir, f)).isFile());
const bytes = files.reduce((sum, f) => sum + fs.statSync(path.join(webDir, f)).size, 0);
console.log(`size: ${bytes} bytes in ${files.length} files (${files.join(', ')})`);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
  const name = path.basename(new URL(request.url, 'http://localhost').pathname) || 'index.html';
  fs.readFile(path.join(webDir, name), (error, data) => {
    response.writeHead(error ? 404 : 200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
    response.end(error ? undefined : data);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-bench-'));
const flags = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
  '--autoplay-policy=no-user-gesture-required',
];
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.VRK_CHROMIUM || '/usr/bin/chromium', ignoreDefaultArgs: true, args: flags, pipe: true,
});

// --- Start-up ------------------------------------------------------------------------
const starts = [];
for (let i = 0; i < loads; ++i) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { polling: 5, timeout: 20000 });
  starts.push(await page.evaluate(() => window.vrk.titleAt));
  await page.close();
}
console.log(`start: median ${median(starts).toFixed(0)} ms, ${Math.min(...starts).toFixed(0)}-${Math.max(...starts).toFixed(0)} ms over ${loads} loads`);

// --- Sound at the title, then CPU at the menu ---------------------------------------------
const page = await browser.newPage();
await page.goto(url);
await page.waitForFunction(() => window.vrk && window.vrk.titleAt !== null, { timeout: 20000 });
await sleep(1000);
let largestDelay = 0;
const delays = [];
for (let t = 0; t < 5000; t += 250) {
  await sleep(250);
  const audio = await page.evaluate(() => window.vrk.audio);
  largestDelay = Math.max(largestDelay, audio.maxDelay);
  delays.push(audio.meanDelay);
}
const audio = await page.evaluate(() => window.vrk.audio);
const base = audio.baseLatency * 1000;
const meanDelay = delays.reduce((a, b) => a + b, 0) / delays.length;
console.log(
  `sound: state ${audio.state}; from the machine to the audio graph's output (wait in the page, ` +
    `the worklet's queue, the context's latency ${base.toFixed(1)} ms): mean ${(meanDelay + base).toFixed(1)} ms, ` +
    `largest ${(largestDelay + base).toFixed(1)} ms; the device adds ${(audio.outputLatency * 1000).toFixed(1)} ms; ` +
    `underruns ${audio.underruns}, dropped ${audio.dropped} samples`);

await page.focus('#screen');
await page.keyboard.press('x');
await sleep(1000);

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

const pids = processTree(browser.process().pid);
const renderers = pids.filter((pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
});
const before = new Map(pids.map((pid) => [pid, cpuTicks(pid)]));
const startedAt = Date.now();
await sleep(seconds * 1000);
const wall = (Date.now() - startedAt) / 1000;
const hz = 100;  // USER_HZ
const used = (list) => list.reduce((sum, pid) => sum + cpuTicks(pid) - (before.get(pid) || 0), 0) / hz / wall;
const busiest = Math.max(...renderers.map((pid) => used([pid])));
console.log(
  `cpu at the menu over ${wall.toFixed(1)} s: renderer ${(busiest * 100).toFixed(1)}% of a core, ` +
    `all of Chromium's processes ${(used(pids) * 100).toFixed(1)}%`);

await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });

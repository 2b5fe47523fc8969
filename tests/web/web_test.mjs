// The web page in the system's Chromium (headless, driven by puppeteer-core),
// checked against the host build's headless runs of the same keys.
//
// usage: node web_test.mjs application POSITION WEBDIR VRKAPP WORKDIR
//        node web_test.mjs typed|paste|screens|sound WEBDIR VRKAPP WORKDIR
//
// application: types a whole application for one position as browser key
//   events and compares the file the page offers for download, byte for
//   byte, with the one vrkapp --headless --keys writes for the same keys;
//   also the console line and the exit code under the picture. Position 6
//   runs in a browser without sound.
// typed: a whole application typed at ten keys a second without waiting
//   for the program (the glide of the form included); the file as the
//   host's.
// paste: a paste of 300 characters into the first field (Ctrl+V, the
//   browser's clipboard) and one with Shift+Insert, the rest typed; the file
//   as the host's.
// screens: the canvas at the title, the menu and the first form field,
//   pixel for pixel against vrkapp --headless --screens; the picture's size
//   on a phone's and a desktop's page.
// sound: the first seconds of the tune as the audio worklet receives them,
//   sample for sample against vrkapp --headless --wav.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium, no puppeteer-core
// or no web build here). VRK_CHROMIUM names the browser; otherwise chromium
// is looked for on PATH.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const kChipRate = 3579545 / 72;

function skip(message) {
  console.log('SKIP: ' + message);
  process.exit(77);
}

function fail(message) {
  console.log('FAIL: ' + message);
  process.exit(1);
}

const args = process.argv.slice(2);
const mode = args.shift();
const position = mode === 'application' ? Number(args.shift()) : 0;
const [webDirArg, vrkappArg, workArg] = args;
if (!['application', 'typed', 'paste', 'screens', 'sound'].includes(mode) || !workArg ||
    (mode === 'application' && !(position >= 1 && position <= 6)))
  fail('usage: web_test.mjs application POSITION|typed|paste|screens|sound WEBDIR VRKAPP WORKDIR');

const webDir = path.resolve(webDirArg || '.');
const vrkapp = path.resolve(vrkappArg || '.');

function findChromium() {
  const named = process.env.VRK_CHROMIUM;
  if (named) return fs.existsSync(named) ? named : skip('VRK_CHROMIUM=' + named + ' does not exist');
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return skip('no chromium on PATH (install the Debian package chromium, or set VRK_CHROMIUM)');
}

const chromium = findChromium();
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  skip('puppeteer-core is not installed in tests/web (scripts/deps.sh test installs it)');
}
if (!fs.existsSync(path.join(webDir, 'index.html')) || !fs.existsSync(path.join(webDir, 'vrkapp.wasm')))
  skip('the web page is not built here (no emscripten, or a sanitizer build)');
if (!fs.existsSync(vrkapp)) fail('no host build at ' + vrkapp);

fs.rmSync(workArg, { recursive: true, force: true });
fs.mkdirSync(workArg, { recursive: true });
const work = fs.realpathSync(workArg);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- The host's run --------------------------------------------------------------

function runHost(keys, extra) {
  const dir = path.join(work, 'host');
  fs.mkdirSync(dir, { recursive: true });
  const keyFile = path.join(work, 'keys.bin');
  fs.writeFileSync(keyFile, Buffer.from(keys));
  const run = spawnSync(vrkapp, ['--headless', '--keys', keyFile, ...extra], { cwd: dir, timeout: 300000 });
  if (run.status !== 0) fail('host run failed: ' + (run.error || run.status) + ' ' + String(run.stderr));
  return { dir, stdout: String(run.stdout) };
}

// --- The page in the browser ----------------------------------------------------------

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };

function serve() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    let file;
    if (url.pathname.startsWith('/expected/')) file = path.join(work, 'host', path.basename(url.pathname));
    else file = path.join(webDir, path.basename(url.pathname === '/' ? 'index.html' : url.pathname));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openPage(query, { withoutSound = false, clipboard = false } = {}) {
  const server = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-chromium-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
    '--autoplay-policy=no-user-gesture-required', '--window-size=1024,900',
  ];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium, ignoreDefaultArgs: true, args: flags, pipe: true, timeout: 60000,
  });
  const page = (await browser.pages())[0] || (await browser.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  // A browser with no sound at all: the program must run just the same.
  if (withoutSound) await page.evaluateOnNewDocument(() => { delete window.AudioContext; });
  const port = server.address().port;
  if (clipboard) {
    // The clipboard is the page's to write (for the test) and to read: it
    // needs the permissions and a focused page.
    await browser.defaultBrowserContext().overridePermissions('http://127.0.0.1:' + port,
      ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await (await page.createCDPSession()).send('Emulation.setFocusEmulationEnabled', { enabled: true });
  }
  await page.goto('http://127.0.0.1:' + port + '/index.html' + query);
  await page.waitForFunction(() => window.vrk && window.vrk.services > 0, { timeout: 20000 });
  const close = async () => {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, page, errors, downloads, close };
}

async function waitFor(page, test, argument, what, timeout = 30000) {
  try {
    await page.waitForFunction(test, { timeout, polling: 10 }, argument);
  } catch {
    fail('timed out waiting for ' + what);
  }
}

// --- An application typed as browser keys ------------------------------------------

// Each key: the bytes DOS delivers for it, and how the browser makes it.
const kCp437 = { 'é': 0x82, 'ü': 0x81, '£': 0x9c, 'ñ': 0xa4, 'ß': 0xe1, 'Ä': 0x8e, 'ö': 0x94, 'ç': 0x87 };
const kNonAscii = Object.keys(kCp437);
const kExtendedScan = { ArrowUp: 0x48, ArrowDown: 0x50, F1: 0x3b, F3: 0x3d };

function applicationKeys() {
  const steps = [];
  const char = (c, wait = false) =>
    steps.push({ bytes: [c in kCp437 ? kCp437[c] : c.charCodeAt(0)], key: c, text: c.charCodeAt(0) > 0x7e, wait });
  const special = (key, wait = false) => {
    const bytes = key === 'Enter' ? [0x0d] : key === 'Backspace' ? [0x08] : [0x00, kExtendedScan[key]];
    steps.push({ bytes, key, wait });
  };
  const printable = (start, count) => {
    let s = '';
    for (let i = 0; i < count; ++i) s += String.fromCharCode(32 + ((start + i) % 95));
    return s;
  };
  const text = (s) => [...s].forEach((c) => char(c));

  // Five ways to answer a field, chosen by its number, and a sixth that
  // takes from the previous answer (F1, F3) and types characters above 7Fh.
  const field = (number, limit, seed) => {
    const longest = limit - 1;
    switch ((number + position) % 6) {
      case 0: text(printable(seed, longest)); break;
      case 1: text(printable(seed, longest)); special('Backspace'); text(printable(seed + 60, 1)); break;
      case 2: {
        const short = printable(seed, Math.min(longest, 7)).split('');
        if (short.length > 1) short[1] = kNonAscii[(seed >> 1) % kNonAscii.length];
        text(short.join(''));
        break;
      }
      case 3: break;
      case 4: {
        const typed = Math.min(longest, 2);
        text(printable(seed, typed));
        for (let i = 0; i <= typed; ++i) special('Backspace');
        text(printable(seed + 40, Math.min(longest, 5)));
        break;
      }
      case 5:
        if (number % 2) special('F3');
        else {
          special('F1');
          special('F1');
          if (longest >= 3) char(kNonAscii[seed % kNonAscii.length]);
        }
        break;
    }
    special('Enter', true);
  };

  // The title takes any key; the menu's bar starts on position 1.
  if (position === 2) special('ArrowDown', true);
  else char('x', true);
  const menu = {
    1: ['p', '1'], 2: [], 3: ['ArrowDown', 'P'], 4: ['ArrowUp', 'ArrowUp', 'ArrowUp', 'h', 'F1'],
    5: ['P', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 6: ['ArrowDown', 'ArrowUp', 'ArrowUp'],
  }[position];
  for (const k of menu) (k.length === 1 ? char(k, true) : special(k, true));
  special('Enter', true);

  const common = [31, 31, 31, 17, 4, 3, 31, 31, 31, 31, 31, 31, 21, 21, 21, 21, 21, 21];
  common.forEach((limit, k) => field(k + 1, limit, position * 37 + k * 11));
  const own = {
    1: [26, 26, 26, 73, 73, 73, 73, 73, 73], 2: [3, 2, 62, 73, 73, 73, 73], 3: [2, 2, 2, 3, 73, 73, 73, 73],
    4: [2, 16, 3, 73, 73, 73, 73], 5: [21, 16, 21, 4, 8, 9, 6, 16, 16, 73, 73, 73, 73],
    6: [21, 2, 2, 2, 6, 6, 11, 6, 73, 73, 73, 73],
  }[position];
  own.forEach((limit, k) => field(k + 19, limit, position * 53 + k * 17 + 5));
  // The last Enter ends the run: no key read follows it.
  steps[steps.length - 1].wait = false;
  return steps;
}

async function application() {
  const steps = applicationKeys();
  const host = runHost(steps.flatMap((s) => s.bytes), []);
  const expected = fs.readFileSync(path.join(host.dir, 'vRK-new.app'));

  // The last position runs where there is no sound.
  const withoutSound = position === 6;
  const { page, errors, downloads, close } = await openPage('', { withoutSound });
  const session = await page.createCDPSession();
  await page.focus('#screen');
  for (const step of steps) {
    const before = await page.evaluate(() => window.vrk.services);
    if (step.text) {
      // A character the US layout has no key for, as another layout's key.
      await session.send('Input.dispatchKeyEvent', { type: 'keyDown', key: step.key, text: step.key, unmodifiedText: step.key });
      await session.send('Input.dispatchKeyEvent', { type: 'keyUp', key: step.key });
    } else {
      await page.keyboard.press(step.key);
    }
    // Where the program reads the next key in a new keyboard service call,
    // wait for it (the form glides up before its position's fields); within
    // a line, keys come at a typist's pace.
    if (step.wait) await waitFor(page, (n) => window.vrk.services > n, before, 'the key read after ' + step.key);
    else await sleep(8);
  }
  await waitFor(page, () => window.vrk.exitCode !== null, null, 'the end of the run');
  const shown = await page.evaluate(() => ({
    file: window.vrk.file && Array.from(window.vrk.file),
    console: document.getElementById('console').textContent,
    status: document.getElementById('status').textContent,
    exitCode: window.vrk.exitCode,
    sound: window.vrk.audio.state,
  }));
  const downloaded = path.join(downloads, 'vRK-new.app');
  for (let i = 0; i < 100 && !fs.existsSync(downloaded); ++i) await sleep(100);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (!fs.existsSync(downloaded)) fail('the page offered no vRK-new.app download');
  const got = fs.readFileSync(downloaded);
  if (!got.equals(expected)) {
    let i = 0;
    while (i < got.length && i < expected.length && got[i] === expected[i]) ++i;
    fail(`the downloaded file (${got.length} bytes) differs from the host's (${expected.length} bytes) from byte ${i}`);
  }
  if (shown.exitCode !== 0) fail('exit code ' + shown.exitCode);
  if (withoutSound !== (shown.sound === 'unavailable')) fail('sound ' + shown.sound);
  if (!/exit code 0\. vRK-new\.app written: .*\(\d+ bytes\)$/.test(shown.status))
    fail('the page does not show the exit and the file: ' + shown.status);
  if (shown.console !== host.stdout) fail(`console ${JSON.stringify(shown.console)} differs from ${JSON.stringify(host.stdout)}`);
  console.log(`position ${position}: ${got.length} bytes, the same as the host's; ${steps.length} keys; sound ${shown.sound}`);
}

// --- Keys typed fast and pasted -------------------------------------------------------

// The file the page offers at the end of the run, against the host's for the
// same keys.
async function expectHostsFile(page, errors, downloads, close, expected, what) {
  await waitFor(page, () => window.vrk.exitCode !== null, null, 'the end of the run', 120000);
  const exitCode = await page.evaluate(() => window.vrk.exitCode);
  const downloaded = path.join(downloads, 'vRK-new.app');
  for (let i = 0; i < 100 && !fs.existsSync(downloaded); ++i) await sleep(100);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (exitCode !== 0) fail('exit code ' + exitCode);
  if (!fs.existsSync(downloaded)) fail('the page offered no vRK-new.app download');
  const got = fs.readFileSync(downloaded);
  if (!got.equals(expected)) fail(`${what}: the downloaded file (${got.length} bytes) differs from the host's (${expected.length} bytes)`);
  console.log(`${what}: ${got.length} bytes, the same as the host's`);
}

const kDosKey = { Enter: [0x0d], ArrowDown: [0x00, 0x50] };

// Presses each key (a named key, or a character typed) 100 ms after the one
// before, without waiting for the program.
async function typeAtTenKeysASecond(page, keys) {
  let next = Date.now();
  for (const key of keys) {
    await sleep(Math.max(0, next - Date.now()));
    if (key in kDosKey) await page.keyboard.press(key);
    else await page.keyboard.type(key);
    next += 100;
  }
}

const dosBytes = (keys) => keys.flatMap((k) => (k in kDosKey ? kDosKey[k] : [...Buffer.from(k, 'latin1')]));

async function typed() {
  const keys = ['x', 'ArrowDown', 'Enter'];
  for (let i = 1; i <= 18; ++i) keys.push(...('a' + i), 'Enter');
  for (let i = 1; i <= 7; ++i) keys.push(...('coder answer ' + i), 'Enter');
  const host = runHost(dosBytes(keys), []);
  const expected = fs.readFileSync(path.join(host.dir, 'vRK-new.app'));
  const { page, errors, downloads, close } = await openPage('');
  await page.focus('#screen');
  await typeAtTenKeysASecond(page, keys);
  await expectHostsFile(page, errors, downloads, close, expected, `${keys.length} keys at ten a second`);
}

// Twelve lines for the common fields 1-12, 300 characters: LF ends a line,
// é is 82h, a Tab is a Tab and € gives no key; the Age field gets one
// character too many, which is refused.
function threeHundredCharacters() {
  const limits = [31, 31, 31, 17, 4, 3, 31, 31, 31, 31, 31, 31];
  let text = '';
  const dos = [];
  limits.forEach((limit, field) => {
    let length = limit - 1 - (field === 0 ? 5 : 0) + (field === 5 ? 1 : 0);
    let line = '';
    for (let i = 0; line.length < length; ++i) line += String.fromCharCode(65 + ((field * 7 + i) % 26) + (i % 3 === 0 ? 32 : 0));
    if (field === 1) line = line.slice(0, 3) + '\t' + line.slice(4);
    let lineDos = [...Buffer.from(line, 'latin1')];
    if (field === 0) {
      line += 'é';
      lineDos.push(0x82);
    }
    if (field === 2) {
      line = line.slice(0, 5) + '€' + line.slice(6);
      lineDos.splice(5, 1);
    }
    text += line + '\n';
    dos.push(...lineDos, 0x0d);
  });
  if ([...text].length !== 300) fail(`the paste is ${[...text].length} characters`);
  return { text, dos };
}

async function paste() {
  const first = threeHundredCharacters();
  const second = { text: 'i13\r\ni14\r\n', dos: [...Buffer.from('i13\ri14\r', 'latin1')] };
  const before = ['x', 'ArrowDown', 'Enter'];
  const after = [];
  for (let i = 15; i <= 18; ++i) after.push(...('a' + i), 'Enter');
  for (let i = 1; i <= 7; ++i) after.push(String(i), 'Enter');
  const host = runHost([...dosBytes(before), ...first.dos, ...second.dos, ...dosBytes(after)], []);
  const expected = fs.readFileSync(path.join(host.dir, 'vRK-new.app'));
  const { page, errors, downloads, close } = await openPage('', { clipboard: true });
  await page.focus('#screen');
  for (const key of before) await page.keyboard.press(key);
  // The first field waits (title 0, menu 1-3, field 4).
  await waitFor(page, () => window.vrk.services > 4, null, 'the first field');
  for (const [text, chord] of [[first.text, ['Control', 'v']], [second.text, ['Shift', 'Insert']]]) {
    const taken = await page.evaluate(async (t) => {
      try {
        await navigator.clipboard.writeText(t);
        return '';
      } catch (e) {
        return e.message;
      }
    }, text);
    if (taken) fail('cannot set the clipboard: ' + taken);
    await page.keyboard.down(chord[0]);
    await page.keyboard.press(chord[1]);
    await page.keyboard.up(chord[0]);
  }
  await typeAtTenKeysASecond(page, after);
  await expectHostsFile(page, errors, downloads, close, expected, 'a 300-character paste and one of 10');
}

// --- Pictures ----------------------------------------------------------------

async function screens() {
  // Title, menu, first field; the key script keeps the moments those of the
  // host's run, cursor blink and all.
  const keys = [0x78, 0x0d];
  const delay = 300;
  runHost(keys, ['--screens', path.join(work, 'host'), '--key-delay', String(delay)]);
  const hex = Buffer.from(keys).toString('hex');
  const { page, errors, close } = await openPage(`?keys=${hex}&delay=${delay}&capture=0,1,2`);
  await waitFor(page, () => window.vrk.captures[2] !== undefined, null, 'the first form field');
  // The picture fills the page's width at 4:3, on a phone as on a desktop.
  for (const [width, height] of [[390, 844], [1280, 800]]) {
    await page.setViewport({ width, height });
    const box = await page.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      return { width: r.width, height: r.height, page: document.documentElement.clientWidth };
    });
    if (Math.abs(box.width - box.page) > 0.5 || Math.abs(box.height - (box.width * 3) / 4) > 1)
      fail(`at ${width}x${height} the picture is ${box.width}x${box.height} on a page ${box.page} wide`);
  }
  const results = await page.evaluate(async () => {
    const out = [];
    for (const n of [0, 1, 2]) {
      const image = new Image();
      image.src = '/expected/' + String(n).padStart(4, '0') + '.png';
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 720;
      canvas.height = 400;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(image, 0, 0);
      const want = context.getImageData(0, 0, 720, 400).data;
      const got = window.vrk.captures[n];
      let differing = 0;
      let first = -1;
      for (let i = 0; i < want.length; i += 4) {
        if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) {
          if (first < 0) first = i / 4;
          ++differing;
        }
      }
      let lit = 0;
      for (let i = 0; i < got.length; i += 4) if (got[i] || got[i + 1] || got[i + 2]) ++lit;
      out.push({ n, differing, first, lit, width: image.width, height: image.height });
    }
    return out;
  });
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  for (const r of results) {
    if (r.width !== 720 || r.height !== 400) fail(`host picture ${r.n} is ${r.width}x${r.height}`);
    if (r.lit === 0) fail(`capture ${r.n} is black`);
    if (r.differing) fail(`capture ${r.n}: ${r.differing} pixels differ, the first at x=${r.first % 720} y=${Math.floor(r.first / 720)}`);
  }
  console.log('title, menu and first field: pixel-identical to the host pictures');
}

// --- Sound ---------------------------------------------------------------------

function wavSamples(file) {
  const data = fs.readFileSync(file);
  if (data.toString('latin1', 0, 4) !== 'RIFF' || data.toString('latin1', 8, 12) !== 'WAVE') fail(file + ' is no WAV file');
  for (let at = 12; at + 8 <= data.length;) {
    const id = data.toString('latin1', at, at + 4);
    const size = data.readUInt32LE(at + 4);
    if (id === 'data') {
      const end = Math.min(data.length, at + 8 + size);
      return new Int16Array(data.buffer.slice(data.byteOffset + at + 8, data.byteOffset + end - ((end - at - 8) % 2)));
    }
    at += 8 + size + (size % 2);
  }
  return fail(file + ' has no data chunk');
}

async function sound() {
  const seconds = 3;
  const count = Math.round(seconds * kChipRate);
  const delay = 5000;
  const host = runHost([0x78], ['--key-delay', String(delay), '--wav', path.join(work, 'host', 'run.wav')]);
  const want = wavSamples(path.join(host.dir, 'run.wav'));
  if (want.length < count) fail('the host recording is too short');
  let nonzero = 0;
  for (let i = 0; i < count; ++i) if (want[i]) ++nonzero;
  if (nonzero < count / 4) fail('the host recording is mostly silent');

  const { page, errors, close } = await openPage(`?keys=78&delay=${delay}&record=${seconds}`);
  await waitFor(page, (n) => window.vrk.recordedCount >= n, count, 'the recorded sound', 30000);
  const got = await page.evaluate(() => Array.from(window.vrk.recorded));
  const audio = await page.evaluate(() => window.vrk.audio);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (got.length !== count) fail(`recorded ${got.length} samples, wanted ${count}`);
  if (Math.abs(audio.rate - kChipRate) > 0.5) fail(`the audio context runs at ${audio.rate} Hz, not the chip's rate`);
  for (let i = 0; i < count; ++i) {
    if (got[i] !== want[i]) fail(`sample ${i} (${(i / kChipRate).toFixed(3)} s) is ${got[i]}, the host's ${want[i]}`);
  }
  console.log(`the first ${seconds} s (${count} samples) are the host's; audio ${JSON.stringify(audio)}`);
}

await { application, typed, paste, screens, sound }[mode]();
process.exit(0);

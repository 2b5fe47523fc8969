// The web page in the system's Chromium (headless, driven by puppeteer-core),
// and some cases in Firefox over WebDriver BiDi, checked against the host
// build's headless runs of the same keys.
//
// usage: node web_test.mjs [--firefox] MODE [POSITION] WEBDIR VRKAPP WORKDIR
//
// application POSITION: types a whole application for one position as
//   browser key events and compares the file the page offers for download,
//   byte for byte, with the one vrkapp --headless --keys writes for the
//   same keys; also the console line, the status and the exit code.
//   Position 6 runs in a browser without sound.
// typed: a whole application typed at ten keys a second without waiting
//   for the program (the glide of the form included); the file as the
//   host's.
// paste: a paste of 300 characters into the first field (Ctrl+V, the
//   browser's clipboard) and one with Shift+Insert, the rest typed; the file
//   as the host's.
// screens: the picture at the title, the menu and the first form field,
//   pixel for pixel against vrkapp --headless --screens.
// layout: the whole 4:3 picture inside the window, the controls beside or
//   under it, at sizes from 320x240 to 3840x2160, portrait and landscape,
//   at device pixel ratios 1 to 3; the picture's canvas in device pixels.
// compose: answers as input methods and on-screen keyboards give them (a
//   composition committed after "a", "an", "ana"; a dead key's accent; a
//   replacement; dictation's text) and a paste: the file as the host's.
// focus: Tab and Esc reach the program during the run, Shift+Tab leaves
//   the picture, the browser's keys stay the browser's, a reload mid-form
//   asks first; after the end Tab moves on and no key is taken; the
//   accessibility tree holds the current field's label and what was typed,
//   the menu's entry, the screen's text and the page's instructions, and no
//   focusable element is hidden from it.
// onefile: the page in one file (vrkapp.html beside WEBDIR) opened from
//   file:// reaches the title with the sound running; the served page
//   opened from file:// says why it cannot run.
// offline: the served page, loaded once, loads and runs again with the
//   server gone (its service worker).
// csp: a whole application run under the page's content security policy,
//   also sent as a header, with no violation; a test parameter out of range
//   (record=100000) refused in words on the page.
// hidden: the program's clock keeps going in a tab hidden before any key.
// sound: the first seconds of the tune as the audio worklet receives them,
//   sample for sample against vrkapp --headless --wav.
//
// --firefox runs the mode in the system's firefox-esr (VRK_FIREFOX names
// another) over WebDriver BiDi, with a PulseAudio server and null sink of
// its own where no sound server answers (application, compose, onefile).
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium or Firefox, no
// puppeteer-core or no web build here). VRK_CHROMIUM names the browser;
// otherwise chromium is looked for on PATH.
import { spawn, spawnSync } from 'node:child_process';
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

const kModes = ['application', 'typed', 'paste', 'screens', 'layout', 'compose', 'focus', 'onefile', 'offline', 'csp', 'hidden', 'sound'];
const args = process.argv.slice(2);
const inFirefox = args[0] === '--firefox';
if (inFirefox) args.shift();
const mode = args.shift();
const position = mode === 'application' ? Number(args.shift()) : 0;
const [webDirArg, vrkappArg, workArg] = args;
if (!kModes.includes(mode) || !workArg || (mode === 'application' && !(position >= 1 && position <= 6)))
  fail(`usage: web_test.mjs [--firefox] ${kModes.join('|')} [POSITION] WEBDIR VRKAPP WORKDIR`);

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

function findFirefox() {
  const named = process.env.VRK_FIREFOX;
  if (named) return fs.existsSync(named) ? named : skip('VRK_FIREFOX=' + named + ' does not exist');
  for (const candidate of ['/usr/bin/firefox-esr', '/usr/bin/firefox']) if (fs.existsSync(candidate)) return candidate;
  return skip('no firefox-esr (install the Debian package firefox-esr, or set VRK_FIREFOX)');
}

const chromium = inFirefox ? null : findChromium();
const firefox = inFirefox ? findFirefox() : null;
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

const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png', '.css': 'text/css',
};
const kPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'";

// The page's folder on a server of the test's own; csp: each answer carries
// the page's content security policy as a header too.
function serve({ csp = false } = {}) {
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
      const headers = { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' };
      if (csp) headers['Content-Security-Policy'] = kPolicy;
      response.writeHead(200, headers);
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A sound server for Firefox where none answers: PulseAudio with a null
// sink, in a folder of the test's own, ended with the test.
let pulse = null;
function soundServerEnv() {
  const env = { ...process.env };
  if (spawnSync('pactl', ['info'], { timeout: 10000 }).status === 0) return env;
  if (!pulse) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-pulse-'));
    const socket = path.join(dir, 'native');
    pulse = { dir, socket, process: spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
      `--log-target=file:${path.join(dir, 'log')}`,
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '--load=module-null-sink sink_name=vrk_test rate=48000'], {
      env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: path.join(dir, 'run'),
        PULSE_STATE_PATH: path.join(dir, 'state') },
      stdio: 'ignore',
    }) };
    pulse.process.on('error', () => {});
    process.on('exit', () => {
      pulse.process.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    });
  }
  env.PULSE_SERVER = 'unix:' + pulse.socket;
  return env;
}

async function waitForSoundServer() {
  if (!pulse) return;
  for (let i = 0; i < 100 && !fs.existsSync(pulse.socket); ++i) await sleep(100);
  if (!fs.existsSync(pulse.socket)) fail('the test\'s sound server did not start (pulseaudio)');
  // The socket comes before the null sink: a browser that connects in
  // between finds no device and keeps its sound suspended.
  for (let i = 0; i < 100; ++i) {
    const sinks = spawnSync('pactl', ['--server', 'unix:' + pulse.socket, 'list', 'short', 'sinks'],
      { timeout: 10000, encoding: 'utf8' });
    if (sinks.error || /vrk_test/.test(sinks.stdout || '')) return;
    await sleep(100);
  }
  fail('the test\'s sound server has no null sink (pulseaudio)');
}

async function launch(downloads, { autoplay = true } = {}) {
  if (inFirefox) {
    const env = soundServerEnv();
    await waitForSoundServer();
    return puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: true, env, timeout: 90000,
      extraPrefsFirefox: {
        'media.autoplay.default': autoplay ? 0 : 5, 'media.autoplay.blocking_policy': autoplay ? 0 : 2,
        'media.autoplay.block-webaudio': !autoplay,
        'browser.download.folderList': 2, 'browser.download.dir': downloads, 'browser.download.useDownloadDir': true,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
        'browser.download.always_ask_before_handling_new_types': false,
      },
    });
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vrk-chromium-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--window-size=1024,900',
  ];
  flags.push('--autoplay-policy=' + (autoplay ? 'no-user-gesture-required' : 'document-user-activation-required'));
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium, ignoreDefaultArgs: true, args: flags, pipe: true, timeout: 60000,
  });
  process.on('exit', () => {
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
    } catch {}
  });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  return browser;
}

// The page (at address, or the served page with query) in a browser of its
// own, once the program waits for its first key.
async function openPage(query, { withoutSound = false, clipboard = false, address = null, csp = false, autoplay = true,
  wait = true } = {}) {
  const server = address ? null : await serve({ csp });
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const browser = await launch(downloads, { autoplay });
  const page = (await browser.pages())[0] || (await browser.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // A browser with no sound at all: the program must run just the same.
  if (withoutSound) await page.evaluateOnNewDocument(() => { delete window.AudioContext; });
  const origin = server ? 'http://127.0.0.1:' + server.address().port : null;
  if (clipboard) {
    // The clipboard is the page's to write (for the test) and to read: it
    // needs the permissions and a focused page.
    await browser.defaultBrowserContext().overridePermissions(origin,
      ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await (await page.createCDPSession()).send('Emulation.setFocusEmulationEnabled', { enabled: true });
  }
  await page.goto(address || origin + '/index.html' + query);
  if (wait) await page.waitForFunction(() => window.vrk && window.vrk.services > 0, { timeout: 30000 });
  const close = async () => {
    await browser.close();
    if (server) {
      server.closeAllConnections();
      server.close();
    }
  };
  return { browser, page, errors, downloads, close, server, origin };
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
  const session = inFirefox ? null : await page.createCDPSession();
  await page.focus('#typing');
  for (const step of steps) {
    const before = await page.evaluate(() => window.vrk.services);
    if (step.text && session) {
      // A character the US layout has no key for, as another layout's key.
      await session.send('Input.dispatchKeyEvent', { type: 'keyDown', key: step.key, text: step.key, unmodifiedText: step.key });
      await session.send('Input.dispatchKeyEvent', { type: 'keyUp', key: step.key });
    } else if (step.text) {
      await page.keyboard.type(step.key);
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
  const got = await downloadedFile(downloads, shown.file);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (!got.equals(expected)) {
    let i = 0;
    while (i < got.length && i < expected.length && got[i] === expected[i]) ++i;
    fail(`the downloaded file (${got.length} bytes) differs from the host's (${expected.length} bytes) from byte ${i}`);
  }
  if (shown.exitCode !== 0) fail('exit code ' + shown.exitCode);
  if (withoutSound !== (shown.sound === 'unavailable')) fail('sound ' + shown.sound);
  if (!/exit code 0\. Your browser saved the application as vRK-new\.app \(\d+ bytes\) among its downloads\.$/.test(shown.status))
    fail('the page does not show the exit and the file: ' + shown.status);
  if (shown.console !== host.stdout) fail(`console ${JSON.stringify(shown.console)} differs from ${JSON.stringify(host.stdout)}`);
  console.log(`position ${position}: ${got.length} bytes, the same as the host's; ${steps.length} keys; sound ${shown.sound}`);
}

// --- Keys typed fast and pasted -------------------------------------------------------

// The file the page offers at the end of the run, against the host's for the
// same keys.
// The application file as the browser downloaded it (Chromium), or as the
// page offered it (Firefox, whose downloads the test does not reach).
async function downloadedFile(downloads, offered) {
  if (inFirefox) {
    if (!offered) fail('the page offered no vRK-new.app');
    return Buffer.from(offered);
  }
  const downloaded = path.join(downloads, 'vRK-new.app');
  for (let i = 0; i < 100 && !fs.existsSync(downloaded); ++i) await sleep(100);
  if (!fs.existsSync(downloaded)) fail('the page offered no vRK-new.app download');
  return fs.readFileSync(downloaded);
}

async function expectHostsFile(page, errors, downloads, close, expected, what) {
  await waitFor(page, () => window.vrk.exitCode !== null, null, 'the end of the run', 120000);
  const exitCode = await page.evaluate(() => window.vrk.exitCode);
  const offered = await page.evaluate(() => window.vrk.file && Array.from(window.vrk.file));
  const got = await downloadedFile(downloads, offered);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (exitCode !== 0) fail('exit code ' + exitCode);
  if (!got.equals(expected)) {
    let i = 0;
    while (i < got.length && i < expected.length && got[i] === expected[i]) ++i;
    const around = (b) => JSON.stringify(b.subarray(Math.max(0, i - 8), i + 24).toString('latin1'));
    fail(`${what}: the downloaded file (${got.length} bytes) differs from the host's (${expected.length} bytes) from byte ${i}: ` +
      `${around(got)}, the host's ${around(expected)}`);
  }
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
  await page.focus('#typing');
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
  await page.focus('#typing');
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
  // The picture on the page, made of the lines sent as they changed, is the
  // one the program waits on in the first field (but for the cursor's blink).
  const typed = await openPage('?capture=2');
  for (const key of ['x', 'Enter']) await typed.page.keyboard.press(key);
  await waitFor(typed.page, () => window.vrk.captures[2] !== undefined, null, 'the first form field, typed');
  await sleep(500);
  const shown = await typed.page.evaluate(() => {
    if (window.vrk.view !== '2d') return { view: window.vrk.view };
    const got = window.vrk.shownPicture();
    const want = window.vrk.captures[2];
    const rows = new Set();
    for (let i = 0; i < want.length; i += 4) {
      if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) rows.add(Math.floor(i / 4 / 720));
    }
    return { view: '2d', rows: [...rows] };
  });
  await typed.close();
  if (typed.errors.length) fail('page errors: ' + typed.errors.join('; '));
  if (shown.view !== '2d') fail('the picture is drawn by ' + shown.view);
  if (shown.rows.length > 2 || shown.rows.some((y) => Math.abs(y - shown.rows[0]) > 1))
    fail(`the picture shown differs from the program's in lines ${shown.rows.slice(0, 10).join(', ')}`);
  console.log('title, menu and first field: pixel-identical to the host pictures');
}

// --- Layout --------------------------------------------------------------------

// The sizes of windows, portrait and landscape, from 320x240 to 3840x2160.
const kWindows = [
  [320, 240], [240, 320], [640, 360], [800, 600], [1024, 768], [1280, 800], [1366, 768], [390, 844], [844, 390],
  [768, 1024], [1920, 1080], [1080, 1920], [2560, 1440], [3840, 2160], [2160, 3840], [1000, 1000], [3840, 240],
];

async function layout() {
  // WebGL even on the CPU, so that the canvas in device pixels is checked too.
  const { page, errors, close } = await openPage('?webgl');
  const problems = [];
  for (const ratio of [1, 1.5, 2, 3]) {
    for (const [width, height] of kWindows) {
      await page.setViewport({ width, height, deviceScaleFactor: ratio });
      await sleep(50);
      const got = await page.evaluate(async () => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const rect = (id) => document.getElementById(id).getBoundingClientRect();
        const stage = rect('stage');
        const canvas = document.getElementById('screen');
        return {
          stage: stage.toJSON(), help: rect('help').toJSON(), report: rect('report').toJSON(),
          canvas: [canvas.width, canvas.height], view: window.vrk.view, ratio: devicePixelRatio,
          viewport: [document.documentElement.clientWidth, document.documentElement.clientHeight],
          scrolls: document.scrollingElement.scrollHeight > innerHeight + 1 || document.scrollingElement.scrollWidth > innerWidth + 1,
        };
      });
      const at = `${width}x${height} at ${ratio}`;
      const { stage } = got;
      const [vw, vh] = got.viewport;
      if (stage.left < -0.5 || stage.top < -0.5 || stage.right > vw + 0.5 || stage.bottom > vh + 0.5)
        problems.push(`${at}: the picture ${JSON.stringify(stage)} is not inside the window`);
      if (Math.abs(stage.width * 3 - stage.height * 4) > 4) problems.push(`${at}: the picture is ${stage.width}x${stage.height}, not 4:3`);
      // As large as its area allows: it fills the width or the height left.
      if (stage.width < 0.5 * Math.min(vw, (vh * 4) / 3)) problems.push(`${at}: the picture is only ${stage.width} wide`);
      for (const part of ['help', 'report']) {
        const r = got[part];
        const overlaps = r.width > 0 && r.height > 0 && r.left < stage.right - 0.5 && r.right > stage.left + 0.5 &&
          r.top < stage.bottom - 0.5 && r.bottom > stage.top + 0.5;
        if (overlaps) problems.push(`${at}: the ${part} lies over the picture`);
      }
      if (got.scrolls) problems.push(`${at}: the page scrolls`);
      if (got.view !== 'webgl') problems.push(`${at}: drawn by ${got.view}`);
      const want = [Math.round(stage.width * got.ratio), Math.round(stage.height * got.ratio)];
      if (Math.abs(got.canvas[0] - want[0]) > 1 || Math.abs(got.canvas[1] - want[1]) > 1)
        problems.push(`${at}: the canvas is ${got.canvas.join('x')}, the picture ${want.join('x')} device pixels`);
    }
  }
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (problems.length) fail(problems.slice(0, 12).join('\n      '));
  console.log(`the whole 4:3 picture in view at ${kWindows.length} window sizes and 4 pixel ratios`);
}

// --- Text as input methods give it -----------------------------------------------

// Steps of an application typed as people type, in a browser: keys, text
// that input methods and on-screen keyboards commit, and what the host
// gets for them.
async function typeSteps(page, steps) {
  const session = inFirefox ? null : await page.createCDPSession();
  for (const step of steps) {
    if (step.key) {
      await page.keyboard.press(step.key);
    } else if (step.compose) {
      // Composed text: the candidates, then the committed text.
      if (session) {
        for (const candidate of step.compose) {
          await session.send('Input.imeSetComposition', { text: candidate, selectionStart: candidate.length, selectionEnd: candidate.length });
          await sleep(20);
        }
        await session.send('Input.insertText', { text: step.commit });
      } else {
        await page.evaluate((compose, commit) => {
          const typing = document.getElementById('typing');
          typing.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
          for (const c of compose) {
            typing.dispatchEvent(new CompositionEvent('compositionupdate', { data: c }));
            typing.dispatchEvent(new InputEvent('input', { data: c, inputType: 'insertCompositionText', isComposing: true }));
          }
          typing.dispatchEvent(new CompositionEvent('compositionend', { data: commit }));
        }, step.compose, step.commit);
      }
    } else if (step.dead) {
      // A dead key, then the letter: the accented letter comes as a
      // composition of the accent.
      if (session) {
        await session.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Dead', code: step.code, windowsVirtualKeyCode: 222 });
        await session.send('Input.imeSetComposition', { text: step.dead, selectionStart: 1, selectionEnd: 1 });
        await session.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Dead', code: step.code, windowsVirtualKeyCode: 222 });
        await session.send('Input.insertText', { text: step.commit });
      } else {
        await page.keyboard.type(step.commit);
      }
    } else if (step.insert) {
      // Text an on-screen keyboard or dictation puts in, with no key.
      if (session) await session.send('Input.insertText', { text: step.insert });
      else await page.keyboard.type(step.insert);
    } else if (step.paste) {
      await page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData('text/plain', text);
        const event = new ClipboardEvent('paste', { bubbles: true, cancelable: true });
        Object.defineProperty(event, 'clipboardData', { value: data });
        document.getElementById('typing').dispatchEvent(event);
      }, step.paste);
    }
    await sleep(step.wait || 15);
  }
}

async function compose() {
  const enter = { key: 'Enter', wait: 120 };
  const steps = [{ key: 'x', wait: 300 }, { key: 'Enter', wait: 1000 },
    // Real Name: "ana" composed, then " " and "Lopez" composed with a dead
    // key's accent: "ana Lópëz" as the program gets it; a character
    // without a code page 437 form (the euro) dropped.
    { compose: ['a', 'an', 'ana'], commit: 'ana' }, { insert: ' ' }, { insert: 'L' },
    { dead: '´', code: 'Quote', commit: 'ó' }, { insert: 'p' }, { dead: '¨', code: 'Quote', commit: 'ë' }, { insert: 'z€' }, enter,
    // Handle: dictation's phrase at once.
    { insert: 'the quick fox' }, enter,
    // Email: a composition of several characters, committed in two goes.
    { compose: ['n', 'na', 'nam'], commit: 'nam' }, { compose: ['e', 'e@'], commit: 'e@' }, { insert: 'x.org' }, enter,
    // State/Country: a paste of 40 characters, cut by the field at 16.
    { paste: 'España and a long way beyond the sixteen' }, { key: 'Enter', wait: 300 },
  ];
  // The rest of the fields empty (18 common, then Supplier's 9).
  for (let i = 0; i < 14 + 9; ++i) steps.push(i === 13 ? { key: 'Enter', wait: 4500 } : enter);
  steps[steps.length - 1].wait = 50;
  const host = [0x78, 0x0d, ...Buffer.from('ana L'), 0xa2, 0x70, 0x89, 0x7a, 0x0d, ...Buffer.from('the quick fox'), 0x0d,
    ...Buffer.from('name@x.org'), 0x0d, ...Buffer.from('Espa'), 0xa4, ...Buffer.from('a and a long way beyond the sixteen'), 0x0d];
  for (let i = 0; i < 14 + 9; ++i) host.push(0x0d);
  runHost(host, []);
  const expected = fs.readFileSync(path.join(work, 'host', 'vRK-new.app'));
  const { page, errors, downloads, close } = await openPage('');
  await page.focus('#typing');
  await typeSteps(page, steps);
  await expectHostsFile(page, errors, downloads, close, expected, 'composed, accented, dictated and pasted answers');
}

// --- Focus, browser keys and assistive technology --------------------------------------

const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// Whether the page took each key (synthetic events, so that the browser's
// own keys do nothing here): [key, defaultPrevented].
const keysTaken = (page, list) => page.evaluate((list) => list.map(([key, options]) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
  document.getElementById('typing').dispatchEvent(event);
  return event.defaultPrevented;
}), list);

const kBrowsersKeys = [['F5', {}], ['r', { ctrlKey: true, code: 'KeyR' }], ['l', { ctrlKey: true, code: 'KeyL' }],
  ['t', { ctrlKey: true, code: 'KeyT' }], ['w', { ctrlKey: true, code: 'KeyW' }], ['F6', {}], ['F11', {}], ['F12', {}],
  ['f', { ctrlKey: true, code: 'KeyF' }]];

function axNodes(node, out = []) {
  out.push(node);
  for (const child of node.children || []) axNodes(child, out);
  return out;
}

async function focus() {
  // Supplier; Real Name "ab", Esc, "cd", Tab, "e" (the line input takes
  // neither Esc nor Tab); Handle typed after a Shift+Tab out and a click
  // back in; the rest empty.
  const host = [0x78, 0x0d, 0x61, 0x62, 0x1b, 0x63, 0x64, 0x09, 0x65, 0x0d, 0x68, 0x0d];
  for (let i = 0; i < 16 + 9; ++i) host.push(0x0d);
  runHost(host, []);
  const expected = fs.readFileSync(path.join(work, 'host', 'vRK-new.app'));
  const { page, errors, downloads, close } = await openPage('');
  if ((await activeId(page)) !== 'typing') fail('the picture does not have the focus at the start');
  const problems = [];
  await page.keyboard.press('x');
  await waitFor(page, () => /^Menu: Supplier/.test(document.getElementById('now').textContent), null, 'the menu named');
  const menuTree = axNodes(await page.accessibility.snapshot({ interestingOnly: false }));
  if (!menuTree.some((n) => /Menu: Supplier, 1 of 6/.test(n.name || '')))
    problems.push('the accessibility tree does not name the menu\'s entry');
  const taken = await keysTaken(page, kBrowsersKeys);
  kBrowsersKeys.forEach(([key, options], i) => taken[i] && problems.push(`the page took ${options.ctrlKey ? 'Ctrl+' : ''}${key}`));
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.vrk.field !== null, null, 'the first field');
  for (const key of ['a', 'b', 'Escape', 'c', 'd', 'Tab', 'e']) await page.keyboard.press(key);
  if ((await activeId(page)) !== 'typing') problems.push('Tab or Esc took the focus from the picture during the run');
  const programKeys = await keysTaken(page, [['Tab', {}], ['Escape', {}]]);
  if (!programKeys.every(Boolean)) problems.push('Tab or Esc did not go to the program during the run');
  await waitFor(page, () => document.getElementById('now').textContent === 'Real Name: abcde' &&
    /Handle\/IRC Nick/.test(document.getElementById('mirror-text').textContent), null, 'the field announced', 60000);
  // The accessibility tree: the field's label and what was typed, the
  // screen's text, the instructions; nothing focusable hidden from it.
  const tree = axNodes(await page.accessibility.snapshot({ interestingOnly: false }));
  const names = tree.map((n) => `${n.name || ''} ${n.description || ''}`).join('\n');
  if (!/Real Name: abcde\s/.test(names + ' ')) problems.push('the accessibility tree lacks "Real Name: abcde" (typed: ' + (await page.evaluate(() => JSON.stringify(window.vrk.field))) + ')');
  if (!/Handle\/IRC Nick/.test(names)) problems.push('the accessibility tree lacks the screen\'s text');
  if (!/Shift\+Tab leaves the picture|Shift\s*\+\s*Tab/.test(names)) problems.push('the accessibility tree lacks the keys\' instructions');
  const textbox = tree.find((n) => n.role === 'textbox');
  if (!textbox || !/program's screen/.test(textbox.name)) problems.push('the picture is no named text box in the accessibility tree');
  const hiddenFocusable = await page.evaluate(() => [...document.querySelectorAll('button, a[href], textarea, input, [tabindex]')]
    .filter((e) => e.closest('[aria-hidden="true"]')).map((e) => e.id || e.tagName));
  if (hiddenFocusable.length) problems.push('focusable but hidden from assistive technology: ' + hiddenFocusable.join(', '));
  // A reload mid-form asks first.
  let asked = false;
  page.once('dialog', async (dialog) => {
    asked = dialog.type() === 'beforeunload';
    await dialog.dismiss();
  });
  await page.reload({ timeout: 3000 }).catch(() => {});
  await sleep(300);
  if (!asked) problems.push('a reload mid-form did not ask first');
  if ((await page.evaluate(() => window.vrk.field && window.vrk.field.typed)) === null) problems.push('the reload went through');
  // Shift+Tab leaves the picture; no key of it reaches the program.
  await page.keyboard.press('Enter');
  await sleep(200);
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  if ((await activeId(page)) === 'typing') problems.push('Shift+Tab did not leave the picture');
  await page.keyboard.press('z');  // to the button, not the program
  await page.click('#typing');
  await page.keyboard.press('h');
  for (let i = 0; i < 17 + 9; ++i) {
    await page.keyboard.press('Enter');
    await sleep(i === 15 ? 4500 : 120);
  }
  await waitFor(page, () => window.vrk.exitCode !== null, null, 'the end of the run', 120000);
  await waitFor(page, () => /exit code 0/.test(document.getElementById('status').textContent), null, 'the end report');
  // After the end: Tab moves on, no key is taken.
  const after = await keysTaken(page, [['Tab', {}], ['Enter', {}], ['Escape', {}], ['F5', {}], ['a', {}]]);
  if (after.some(Boolean)) problems.push('the page still takes keys after the end: ' + JSON.stringify(after));
  await page.focus('#typing');
  await page.keyboard.press('Tab');
  if ((await activeId(page)) === 'typing') problems.push('Tab after the end did not move the focus on');
  const endTree = axNodes(await page.accessibility.snapshot({ interestingOnly: false }));
  if (!endTree.some((n) => /The program ended with exit code 0/.test(n.name || ''))) problems.push('the end report is not in the accessibility tree');
  if (!endTree.some((n) => n.role === 'link' && /Save vRK-new\.app/.test(n.name || ''))) problems.push('no Save link in the accessibility tree');
  if (problems.length) {
    await close();
    fail(problems.join('\n      '));
  }
  await expectHostsFile(page, errors, downloads, close, expected, 'Tab and Esc to the program, Shift+Tab out, a reload refused');
}

// --- The page in one file, offline, under the policy -----------------------------------

async function onefile() {
  const oneFile = path.join(path.dirname(webDir), 'vrkapp.html');
  if (!fs.existsSync(oneFile)) fail('no page in one file at ' + oneFile);
  const size = fs.statSync(oneFile).size;
  if (size > 700 * 1024) fail(`the page in one file is ${size} bytes, more than 700 KB`);
  // Saved anywhere: a copy in a folder of its own, opened from there.
  const saved = path.join(work, 'saved', 'vrkapp.html');
  fs.mkdirSync(path.dirname(saved), { recursive: true });
  fs.copyFileSync(oneFile, saved);
  const { page, errors, close } = await openPage('', { address: 'file://' + saved });
  await waitFor(page, () => window.vrk.titleAt !== null && window.vrk.audio.state === 'running' && window.vrk.audio.meanQueued > 0,
    null, 'the title with the sound running (' + (await page.evaluate(() => JSON.stringify(window.vrk.audio) + window.vrk.sound)) + ')');
  const violations = await page.evaluate(() => window.vrk.sound);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (violations) fail('the page says: ' + violations);
  // The served folder's page opened as a file says why it cannot run.
  const folder = await openPage('', { address: 'file://' + path.join(webDir, 'index.html'), wait: false });
  await waitFor(folder.page, () => /serve its folder over http/.test(document.getElementById('status').textContent), null,
    'the words on the served page opened as a file');
  await folder.close();
  console.log(`the page in one file (${size} bytes) reaches the title with sound from file://; the folder's page says why not`);
}

async function offline() {
  const { page, errors, close, server, origin } = await openPage('');
  await waitFor(page, () => navigator.serviceWorker && navigator.serviceWorker.controller !== null, null,
    'the service worker in charge', 30000);
  await page.evaluate(() => navigator.serviceWorker.ready);
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  await page.goto(origin + '/index.html');
  await waitFor(page, () => window.vrk && window.vrk.services > 0, null, 'the title with the server gone');
  await page.keyboard.press('x');
  await waitFor(page, () => window.vrk.menu !== null, null, 'the menu with the server gone');
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  console.log('the served page loads and runs again with its server gone');
}

async function csp() {
  // A whole application by the key script, as the headless run takes it.
  const keys = [0x78, 0x50, 0x0d, ...Buffer.from('Csp Tester'), 0x0d];
  for (let i = 0; i < 17 + 7; ++i) keys.push(...Buffer.from('a' + i), 0x0d);
  runHost(keys, []);
  const expected = fs.readFileSync(path.join(work, 'host', 'vRK-new.app'));
  const listen = () => {
    window.vrkViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.vrkViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  };
  const run = await openPage('', { csp: true, wait: false });
  await run.page.evaluateOnNewDocument(listen);
  await run.page.goto(run.origin + '/index.html?keys=' + Buffer.from(keys).toString('hex'));
  await waitFor(run.page, () => window.vrk.exitCode !== null, null, 'the end of the run under the policy', 120000);
  const got = await run.page.evaluate(() => ({ file: window.vrk.file && Array.from(window.vrk.file), violations: window.vrkViolations,
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content }));
  await run.close();
  if (run.errors.length) fail('page errors: ' + run.errors.join('; '));
  if (got.policy !== kPolicy) fail('the page\'s policy is ' + got.policy);
  if (got.violations.length) fail('violations of the policy: ' + got.violations.join('; '));
  if (!got.file || !Buffer.from(got.file).equals(expected)) fail('the file under the policy is not the host\'s');
  // A test parameter out of range: refused in words, and the program runs.
  const refused = await openPage('?record=100000&capture=5,x', { csp: true });
  const status = await refused.page.evaluate(() => document.getElementById('status').textContent);
  await refused.close();
  if (refused.errors.length) fail('page errors: ' + refused.errors.join('; '));
  if (!/Refused in the address: record=100000 .*capture=x/.test(status)) fail('the page says: ' + status);
  console.log('a whole application under the policy, no violation; record=100000 refused: ' + status);
}

// --- The clock in a hidden tab ------------------------------------------------------

async function hidden() {
  // No sound playing (none at all here), so that the browser throttles the
  // hidden page's timers as it does before the sound starts.
  const { browser, page, errors, close } = await openPage('', { withoutSound: true });
  const clock = () => page.evaluate(() => window.vrk.clockMs);
  await sleep(500);
  const before = await clock();
  const other = await browser.newPage();
  await other.bringToFront();
  const hiddenAt = Date.now();
  await sleep(4000);
  if ((await page.evaluate(() => document.visibilityState)) !== 'hidden') fail('the page was not hidden');
  const during = await clock();
  await page.bringToFront();
  const passed = Date.now() - hiddenAt;
  await sleep(300);
  await close();
  if (errors.length) fail('page errors: ' + errors.join('; '));
  if (during - before < passed - 1500) fail(`hidden for ${passed} ms, the program's clock went ${during - before} ms`);
  console.log(`hidden for ${passed} ms, the program's clock went ${(during - before).toFixed(0)} ms`);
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

await { application, typed, paste, screens, layout, compose, focus, onefile, offline, csp, hidden, sound }[mode]();
process.exit(0);

// The page around the program (vrkapp.js, vrkapp.wasm): the picture, the
// keys and the text typed, the sound to the audio worklet (chip-audio.js),
// the screen's text for assistive technology, the application file as a
// download and the program's console output.
//
// The picture: a WebGL texture of the adapter's 720 x 400 pixels, of which
// only the lines that changed are sent, drawn to the picture's box in
// device pixels with area sampling (sharp where a pixel edge falls on a
// device pixel, mixed only where it does not). Without WebGL on a graphics
// processor (a browser that would draw WebGL on the CPU), a 720 x 400
// canvas that the browser scales smoothly. While the picture moves, the
// machine runs in the browser's animation frames and each frame shows the
// adapter's frame of its own moment; while it stands still, the machine
// wakes every slice (20 ms), as in the window.
//
// Test parameters in the address: capture=N,M keeps the picture at those
// keyboard service calls (numbered from 0, as vrkapp --screens numbers
// them); keys=HEX and delay=MS replace the keyboard by a script, as
// vrkapp --headless --keys takes it; record=S keeps the first S seconds
// (up to 60) of sound as the worklet gets them; webgl draws with WebGL even
// where it runs on the CPU. All show in window.vrk.
// A value out of range is refused with a line on the page.
'use strict';

(function () {
  const kWidth = 720;
  const kHeight = 400;
  const kChipRate = 3579545 / 72;
  const kKeyStroke = 1 << 24;  // ascii << 8 | scan
  const kKeyText = 2 << 24;    // a Unicode character
  const kKeyBreak = 3 << 24;
  const kKeyPaste = 4 << 24;   // the next Unicode character of a paste
  const kKeyPasteEnd = 5 << 24;
  const kKeyRedraw = 6 << 24;  // the whole picture again
  const kKeySound = 7 << 24;   // 1: the sound is wanted, 0: not
  const kKeyHidden = 8 << 24;  // 1: the page is hidden (the clock catches up), 0: shown
  const kEnter = kKeyStroke | (0x0d << 8) | 0x1c;
  const kBackspace = kKeyStroke | (0x08 << 8) | 0x0e;
  const kMostRecordSeconds = 60;
  const kMostCapture = 99999;
  const kMostScriptBytes = 4096;
  const kMostDelayMs = 3600000;
  // The page in one file carries the program and the worklet inside it.
  const embedded = window.vrkEmbedded || null;

  const $ = (id) => document.getElementById(id);
  const area = $('area');
  const stage = $('stage');
  let screen = $('screen');
  const typing = $('typing');
  const statusLine = $('status');
  const now = $('now');
  const consoleText = $('console');
  const downloadSpot = $('download');
  const mirrorText = $('mirror-text');

  // --- Test parameters ------------------------------------------------------------

  const params = new URLSearchParams(location.search);
  const refused = [];
  function numberParameter(name, low, high, whole) {
    if (!params.has(name)) return null;
    const text = params.get(name);
    const value = Number(text);
    if (text.trim() === '' || !Number.isFinite(value) || value < low || value > high || (whole && !Number.isInteger(value))) {
      refused.push(`${name}=${text} (${whole ? 'a whole number' : 'a number'} from ${low} to ${high})`);
      return null;
    }
    return value;
  }
  const recordSeconds = numberParameter('record', 0, kMostRecordSeconds, false) || 0;
  const recordSamples = Math.round(recordSeconds * kChipRate);
  let scriptArguments = [];
  if (params.has('keys')) {
    const hex = params.get('keys');
    const delay = params.has('delay') ? numberParameter('delay', 0, kMostDelayMs, true) : 0;
    if (!/^([0-9a-fA-F]{2})*$/.test(hex) || hex.length / 2 > kMostScriptBytes) {
      refused.push(`keys=${hex.slice(0, 20)}${hex.length > 20 ? '...' : ''} (pairs of hexadecimal digits, at most ${kMostScriptBytes} bytes)`);
    } else if (delay !== null) {
      scriptArguments = ['--key-script', hex, '--key-delay', String(delay)];
    }
  }
  const wantedCaptures = new Set();
  for (const part of (params.get('capture') || '').split(',').filter((s) => s !== '')) {
    const n = Number(part);
    if (!Number.isInteger(n) || n < 0 || n > kMostCapture) refused.push(`capture=${part} (service numbers from 0 to ${kMostCapture})`);
    else wantedCaptures.add(n);
  }

  const vrk = (window.vrk = {
    services: 0,        // keyboard service calls so far
    titleAt: null,      // ms from navigation start until the title was drawn
    captures: {},       // service number: RGBA bytes
    recorded: new Int16Array(recordSamples),
    recordedCount: 0,
    audio: {
      state: 'none', rate: 0, queued: 0, meanQueued: 0, maxQueued: 0, underruns: 0, dropped: 0, meanDelay: 0, maxDelay: 0,
      baseLatency: 0, outputLatency: 0,
    },
    sound: '',          // why there is no sound, where there is none
    view: 'none',       // how the picture is drawn: webgl or 2d
    presented: 0,       // pictures shown
    file: null,         // the application file's bytes, once written
    fileReport: '',     // where the file went, at the end of the run
    exitCode: null,
    fault: null,        // what stopped the program, when the machine did
    refused,            // test parameters refused
    // field: the current field, { label, typed }; menu: the menu's
    // highlighted entry, { name, index, count } (below, read as looked at)
    running: false,
    clockMs: 0,         // the program's clock (virtual ms) at the last slice
  });

  let app = null;  // the emscripten module
  const keys = [];

  // --- Picture -----------------------------------------------------------------------

  const kVertexShader = `
    attribute vec2 corner;
    varying vec2 uv;
    void main() {
      uv = vec2(corner.x + 1.0, 1.0 - corner.y) * 0.5;
      gl_Position = vec4(corner, 0.0, 1.0);
    }`;
  // Area sampling: an output pixel covers 1/scale source pixels around its
  // centre; inside one source pixel it is that pixel, across an edge the
  // two in the share each covers (the filtered lookup mixes them).
  const kFragmentShader = `
    #ifdef GL_FRAGMENT_PRECISION_HIGH
    precision highp float;
    #else
    precision mediump float;
    #endif
    uniform sampler2D picture;
    uniform vec2 size;
    uniform vec2 scale;
    varying vec2 uv;
    void main() {
      vec2 texel = uv * size;
      vec2 base = floor(texel);
      vec2 g = texel - base - 0.5;
      vec2 inner = max(vec2(0.0), 0.5 - 0.5 / scale);
      vec2 at = base + 0.5 + (g - clamp(g, -inner, inner)) * scale;
      gl_FragColor = vec4(texture2D(picture, at / size).rgb, 1.0);
    }`;

  function glView() {
    const gl = screen.getContext('webgl', {
      alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
      preserveDrawingBuffer: false, powerPreference: 'low-power', failIfMajorPerformanceCaveat: true,
    });
    if (!gl) return null;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
    if (/swiftshader|llvmpipe|softpipe|software/i.test(renderer) && !params.has('webgl')) {
      // A canvas keeps the kind of context it had: a new one for the other.
      const fresh = screen.cloneNode(false);
      screen.replaceWith(fresh);
      screen = fresh;
      return null;
    }
    const shader = (type, source) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
    };
    const vertex = shader(gl.VERTEX_SHADER, kVertexShader);
    const fragment = shader(gl.FRAGMENT_SHADER, kFragmentShader);
    if (!vertex || !fragment) return null;
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, kWidth, kHeight, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    gl.uniform1i(gl.getUniformLocation(program, 'picture'), 0);
    gl.uniform2f(gl.getUniformLocation(program, 'size'), kWidth, kHeight);
    const scale = gl.getUniformLocation(program, 'scale');
    return {
      kind: 'webgl',
      upload(bytes, first, last) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, first, kWidth, last - first, gl.RGBA, gl.UNSIGNED_BYTE,
          bytes.subarray(first * kWidth * 4, last * kWidth * 4));
      },
      resize(width, height) {
        if (screen.width === width && screen.height === height) return false;
        screen.width = width;
        screen.height = height;
        gl.viewport(0, 0, width, height);
        gl.uniform2f(scale, width / kWidth, height / kHeight);
        return true;
      },
      draw() {
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }

  // The 2D canvas draws through an offscreen canvas where the browser has
  // one: its pictures go to the compositor as they are, without the page's
  // own frame having to be committed and copied for each.
  function canvasView() {
    const drawn = screen.transferControlToOffscreen ? screen.transferControlToOffscreen() : screen;
    const context = drawn.getContext('2d', { alpha: false });
    if (!context) return null;
    let image = null;
    return {
      kind: '2d',
      // The pixels shown, RGBA (for tests).
      shown() {
        return context.getImageData(0, 0, kWidth, kHeight).data;
      },
      upload(bytes, first, last) {
        if (!image || image.data.buffer !== bytes.buffer || image.data.byteOffset !== bytes.byteOffset) {
          image = new ImageData(new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, kWidth * kHeight * 4), kWidth, kHeight);
        }
        context.putImageData(image, 0, 0, 0, first, kWidth, last - first);
      },
      resize() {
        return false;
      },
      draw() {},
    };
  }

  let view = glView() || canvasView();
  vrk.view = view ? view.kind : 'none';
  vrk.shownPicture = () => (view && view.shown ? view.shown() : null);
  let pictureBytes = null;  // the newest picture, RGBA, in the module's memory

  // The canvas in device pixels, as the box it is shown in.
  let boxWidth = kWidth;
  let boxHeight = kHeight;
  function fitCanvas() {
    if (view && view.resize(boxWidth, boxHeight) && pictureBytes) view.draw();
  }
  new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    const ratio = window.devicePixelRatio || 1;
    boxWidth = Math.round(entry.contentRect.width * ratio);
    boxHeight = Math.round(entry.contentRect.height * ratio);
    // The browser's own count of the device pixels, where it has one that agrees.
    const device = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
    if (device && Math.abs(device.inlineSize - boxWidth) < 2 && Math.abs(device.blockSize - boxHeight) < 2) {
      boxWidth = device.inlineSize;
      boxHeight = device.blockSize;
    }
    boxWidth = Math.max(1, boxWidth);
    boxHeight = Math.max(1, boxHeight);
    fitCanvas();
  }).observe(screen);

  screen.addEventListener('webglcontextlost', (event) => {
    event.preventDefault();
    view = null;
  });
  screen.addEventListener('webglcontextrestored', () => {
    view = glView();
    screen.width = screen.height = 0;
    fitCanvas();
    keys.push(kKeyRedraw);
  });

  function showPicture(pointer, first, last) {
    if (!view) return;
    if (!pictureBytes || pictureBytes.buffer !== app.HEAPU8.buffer || pictureBytes.byteOffset !== pointer) {
      pictureBytes = new Uint8Array(app.HEAPU8.buffer, pointer, kWidth * kHeight * 4);
    }
    view.upload(pictureBytes, first, last);
    view.draw();
    ++vrk.presented;
    // For a bench that watches the pictures shown: the whole picture.
    if (window.vrkPresented) window.vrkPresented(pictureBytes);
    // The title is up once the program waits for its first key.
    if (vrk.titleAt === null && vrk.services > 0) vrk.titleAt = performance.now();
  }

  // --- The machine's turns ------------------------------------------------------------

  // The machine hands the thread back at each slice and at each frame that
  // shows a change; the page wakes it again (wake) at the right moment.
  let wake = null;           // the machine's wake-up while it waits
  let wakeTest = null;       // for a wait on an animation frame: (time) => result, or undefined to wait on
  let frameRequested = false;
  let inFrameAt = null;      // the animation frame's time while the machine runs in its callback
  let lastFrameAt = 0;
  let frameInterval = 1000 / 60;
  let movingUntil = 0;       // while the picture moves, the machine waits on animation frames
  const hidden = () => document.visibilityState === 'hidden';

  // When the picture drawn in an animation frame of this time is seen.
  const seenAt = (time) => time + frameInterval;

  function requestFrame() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(onAnimationFrame);
  }

  function resume(result) {
    const w = wake;
    wake = wakeTest = null;
    w(result);
  }

  function onAnimationFrame(time) {
    frameRequested = false;
    const interval = time - lastFrameAt;
    if (lastFrameAt && interval > 4 && interval < 50) frameInterval += (interval - frameInterval) * 0.1;
    lastFrameAt = time;
    if (!wakeTest) return;
    const result = wakeTest(time);
    if (result === undefined) {
      requestFrame();
      return;
    }
    inFrameAt = time;
    try {
      resume(result);
    } finally {
      inFrameAt = null;
    }
  }

  function waitOnFrames(test, wakeUp) {
    wake = wakeUp;
    wakeTest = test;
    requestFrame();
  }

  // A slice: the machine may go on once the wall clock reaches due (ms);
  // mustYield: the browser is to have its turn all the same. Wakes with 1
  // when the browser had a turn.
  function waitUntil(due, mustYield, clock, wakeUp) {
    vrk.clockMs = clock;
    if (inFrameAt !== null && !mustYield && due <= seenAt(inFrameAt)) return wakeUp(0);
    const t = performance.now();
    if (!hidden() && t < movingUntil) {
      waitOnFrames((time) => (due <= seenAt(time) ? 1 : undefined), wakeUp);
      return;
    }
    const ahead = due - t;
    if (ahead < 1 && !mustYield) return wakeUp(0);
    wake = wakeUp;
    setTimeout(() => resume(1), Math.max(0, ahead));
  }

  // A frame that shows a change begins at due (ms); the next at next. Wakes
  // with 1 in the animation frame that is to show it, with 0 when a later
  // frame of the adapter is to be shown instead (or none can be).
  function waitForFrame(due, next, wakeUp) {
    if (!view || hidden()) return wakeUp(0);
    const test = (time) => {
      const seen = seenAt(time);
      if (seen < due) return undefined;
      return seen < next ? 1 : 0;
    };
    movingUntil = performance.now() + 1.5 * frameInterval;
    if (inFrameAt !== null) {
      const result = test(inFrameAt);
      if (result !== undefined) return wakeUp(result);
    }
    waitOnFrames(test, wakeUp);
  }

  document.addEventListener('visibilitychange', () => {
    keys.push(kKeyHidden | (hidden() ? 1 : 0));
    updateSoundWanted();
    if (!hidden()) keys.push(kKeyRedraw);
    // A wait on animation frames, which a hidden page does not get, goes on
    // by the clock.
    if (hidden() && wakeTest) {
      wakeTest = null;
      setTimeout(() => wake && resume(0), 0);
    }
  });

  // --- Keys and text -----------------------------------------------------------------------

  // Keys that give no text, as in the window: extended keys as 00h and their
  // scan code, and the keys DOS delivers as one control character.
  const kExtended = {
    ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4b, ArrowRight: 0x4d, Home: 0x47, End: 0x4f,
    PageUp: 0x49, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
  };
  const kControl = {
    Enter: [0x0d, 0x1c], Backspace: [0x08, 0x0e], Escape: [0x1b, 0x01], Tab: [0x09, 0x0f],
  };
  // Keys the browser keeps: reload, the address bar, new and closed tabs,
  // windows, find, print, save, history, downloads, full screen, the
  // developer tools.
  const kBrowserKeys = new Set(['F5', 'F6', 'F11', 'F12']);
  const kBrowserLetters = new Set([...'dfhjlnopqrstuw']);

  // The key's code for the machine; null for a key that is text (it comes
  // as input) or that the browser keeps.
  function keyCode(event) {
    const key = event.key;
    if (kBrowserKeys.has(key) || event.metaKey) return null;
    const altGraph = event.getModifierState && event.getModifierState('AltGraph');
    if (event.altKey && !altGraph) return null;
    if (event.ctrlKey && !altGraph) {
      if (key === 'Pause' || key === 'Cancel') return kKeyBreak;
      let letter = key.length === 1 ? key.toLowerCase() : '';
      if (!(letter >= 'a' && letter <= 'z') && /^Key[A-Z]$/.test(event.code)) letter = event.code[3].toLowerCase();
      if (!(letter >= 'a' && letter <= 'z') || event.shiftKey) return null;
      if (letter === 'c') return kKeyBreak;
      if (letter === 'v' || kBrowserLetters.has(letter)) return null;  // the paste comes as a paste
      return kKeyStroke | ((letter.charCodeAt(0) - 0x60) << 8);
    }
    if (event.shiftKey && key === 'Insert') return null;  // the browser's paste
    if (key in kExtended) return kKeyStroke | kExtended[key];
    if (key in kControl) return kKeyStroke | (kControl[key][0] << 8) | kControl[key][1];
    return null;
  }

  // Shift+Tab leaves the picture: the focus goes to the page's controls.
  const leavesPicture = (event) => event.key === 'Tab' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;

  function typeText(text) {
    for (const c of text || '') {
      if (c === '\n' || c === '\r') keys.push(kEnter);
      else keys.push(kKeyText | c.codePointAt(0));
    }
  }

  function pasteText(text) {
    for (const c of text || '') keys.push(kKeyPaste | c.codePointAt(0));
    keys.push(kKeyPasteEnd);
  }

  let composing = false;

  typing.addEventListener('keydown', (event) => {
    if (!vrk.running) return;
    startSound();
    if (event.isComposing || composing || event.keyCode === 229 || event.key === 'Process' || event.key === 'Unidentified' ||
        event.key === 'Dead' || leavesPicture(event)) return;
    const code = keyCode(event);
    if (code === null) return;
    event.preventDefault();
    keys.push(code);
  });
  // Text, however the browser made it: a key, an input method, an on-screen
  // keyboard, dictation. Each committed character once; the text field
  // itself stays empty outside a composition.
  typing.addEventListener('beforeinput', (event) => {
    if (!vrk.running) {
      event.preventDefault();
      return;
    }
    if (event.isComposing || event.inputType === 'insertCompositionText') return;
    switch (event.inputType) {
      case 'insertText':
      case 'insertReplacementText':
        typeText(event.data !== null ? event.data : event.dataTransfer && event.dataTransfer.getData('text/plain'));
        break;
      case 'insertLineBreak':
      case 'insertParagraph':
        keys.push(kEnter);
        break;
      case 'deleteContentBackward':
        keys.push(kBackspace);
        break;
      default:
        break;  // pastes and drops come as such; other edits change nothing
    }
    if (event.cancelable) event.preventDefault();
    startSound();
  });
  typing.addEventListener('compositionstart', () => (composing = true));
  typing.addEventListener('compositionend', (event) => {
    composing = false;
    if (vrk.running) typeText(event.data);
    setTimeout(() => {
      if (!composing) typing.value = '';
    }, 0);
  });
  typing.addEventListener('input', () => {
    if (!composing && typing.value !== '') typing.value = '';
  });
  // A paste (Ctrl+V, Shift+Insert, the browser's menu) or a drop of text: the
  // keys that type it, through the PC's key queue, however long.
  typing.addEventListener('paste', (event) => {
    event.preventDefault();
    if (!vrk.running) return;
    startSound();
    pasteText(event.clipboardData ? event.clipboardData.getData('text/plain') : '');
  });
  typing.addEventListener('drop', (event) => {
    event.preventDefault();
    if (vrk.running && event.dataTransfer) pasteText(event.dataTransfer.getData('text/plain'));
  });
  typing.addEventListener('pointerdown', startSound);
  typing.addEventListener('focus', startSound);

  const kButtons = {
    up: kKeyStroke | 0x48,
    down: kKeyStroke | 0x50,
    enter: kEnter,
    any: kKeyText | 0x20,
  };
  for (const button of document.querySelectorAll('#touch button')) {
    // The buttons leave the focus where it is (on the picture).
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      startSound();
      const name = button.dataset.key;
      if (name === 'type') {
        typing.inputMode = 'text';
        typing.focus();
      } else if (vrk.running) {
        keys.push(kButtons[name]);
      }
    });
  }

  $('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (area.requestFullscreen) area.requestFullscreen().then(() => typing.focus(), () => {});
    else if (area.webkitRequestFullscreen) area.webkitRequestFullscreen();
  });

  // --- The screen's text ----------------------------------------------------------------------

  const kRows = 25;
  const kColumns = 80;
  let rows = [];
  let attrs = [];
  let textShown = '';
  let textTimer = 0;
  let lastNow = '';

  const isFrame = (c) => c >= 0x2500 && c <= 0x25ff;  // box drawing, blocks, shading
  const plain = (s) => [...s].map((c) => (isFrame(c.codePointAt(0)) ? ' ' : c)).join('').replace(/\s+/g, ' ').trim();
  // "S u p p l i e r" and "F T P   S i t e   O p" as words.
  const unspaced = (s) => s.replace(/(\S) (?=\S)/g, '$1').replace(/\s+/g, ' ').trim();
  const hasLetters = (s) => /\p{L}/u.test(s);

  // The field the cursor is in: a box "[" ... "]" whose brackets differ in
  // colour from its inside, on the cursor's row. Its label is the text
  // left of the box, or, where that names nothing (a number, nothing), the
  // nearest text above the box.
  function currentField(cursorRow, cursorColumn) {
    const row = rows[cursorRow];
    const attr = attrs[cursorRow];
    if (!row) return null;
    let open = -1;
    for (let c = Math.min(cursorColumn, kColumns - 1) - 1; c >= 0; --c) {
      if (row[c] === '[' && attr[c] !== attr[c + 1]) {
        open = c;
        break;
      }
    }
    if (open < 0) return null;
    let close = open + 1;
    while (close < kColumns && !(row[close] === ']' && attr[close] === attr[open])) ++close;
    if (close >= kColumns || cursorColumn > close) return null;
    let from = open - 1;
    while (from >= 0 && row[from] !== ']' && !isFrame(row.charCodeAt(from))) --from;
    let label = plain(row.slice(from + 1, open));
    if (!hasLetters(label)) {
      for (let r = cursorRow - 1; r >= Math.max(0, cursorRow - 3); --r) {
        const above = plain(rows[r].slice(open, close + 1));
        if (hasLetters(above) && !rows[r].slice(open, close + 1).includes('[')) {
          label = label ? `${above}, ${label}` : above;
          break;
        }
      }
    }
    const typed = row.slice(open + 1, cursorColumn).replace(/\s+$/, '');
    return { label: label || 'a field', typed, size: close - open - 1 };
  }

  // The menu's highlighted entry: a run of cells on a coloured background,
  // among rows of entries of one colour each.
  function highlightedEntry() {
    const uniform = (r, from, to) => {
      for (let c = from + 1; c < to; ++c) if (attrs[r][c] !== attrs[r][from]) return false;
      return hasLetters(rows[r].slice(from, to));
    };
    for (let r = 0; r < rows.length; ++r) {
      let from = -1;
      for (let c = 0; c <= kColumns; ++c) {
        const lit = c < kColumns && (attrs[r][c] & 0x70) !== 0 && !isFrame(rows[r].charCodeAt(c));
        if (lit && from < 0) from = c;
        if (!lit && from >= 0) {
          if (c - from >= 8 && uniform(r, from, c)) {
            let top = r;
            while (top > 0 && uniform(top - 1, from, c) && attrs[top - 1][from] !== attrs[r][from]) --top;
            let bottom = r;
            while (bottom + 1 < rows.length && uniform(bottom + 1, from, c) && attrs[bottom + 1][from] !== attrs[r][from]) ++bottom;
            if (bottom > top) return { name: unspaced(rows[r].slice(from, c)), index: r - top + 1, count: bottom - top + 1 };
          }
          from = -1;
        }
      }
    }
    return null;
  }

  // The screen's text as the machine last gave it, read (into rows, attrs,
  // the field and the menu) only when it is looked at: a moving picture
  // gives new text at every frame.
  let unread = null;
  let field = null;
  let menu = null;

  function onText(charsPointer, attrsPointer, cursorRow, cursorColumn, cursorShown) {
    unread = {
      chars: app.HEAPU16.slice(charsPointer >> 1, (charsPointer >> 1) + kRows * kColumns),
      attrs: app.HEAPU8.slice(attrsPointer, attrsPointer + kRows * kColumns),
      cursorRow, cursorColumn, cursorShown,
    };
    if (!textTimer) textTimer = setTimeout(showText, 150);
  }

  function readText() {
    if (!unread) return;
    const { chars, cursorRow, cursorColumn, cursorShown } = unread;
    rows = [];
    attrs = [];
    for (let r = 0; r < kRows; ++r) {
      rows.push(String.fromCharCode.apply(null, chars.subarray(r * kColumns, (r + 1) * kColumns)));
      attrs.push(unread.attrs.subarray(r * kColumns, (r + 1) * kColumns));
    }
    unread = null;
    field = cursorShown ? currentField(cursorRow, cursorColumn) : null;
    menu = field ? null : highlightedEntry();
    if (field) vrk.formStarted = true;
  }
  Object.defineProperty(vrk, 'field', { enumerable: true, get: () => (readText(), field) });
  Object.defineProperty(vrk, 'menu', { enumerable: true, get: () => (readText(), menu) });

  // The mirror and the announcement, at most a few times a second.
  function showText() {
    textTimer = 0;
    readText();
    const text = rows.join('\n');
    if (text !== textShown) {
      mirrorText.textContent = text;
      textShown = text;
    }
    let line = '';
    if (vrk.field) line = `${vrk.field.label}: ${vrk.field.typed}`;
    else if (vrk.menu) line = `Menu: ${vrk.menu.name}, ${vrk.menu.index} of ${vrk.menu.count}`;
    if (line !== lastNow) {
      now.textContent = line;
      lastNow = line;
    }
  }

  // --- Sound -------------------------------------------------------------------

  let audioContext = null;
  let audioNode = null;
  let pending = [];          // chunks made before the worklet could take them
  let pendingCount = 0;
  let soundWanted = null;

  function noSound(why) {
    vrk.audio.state = 'unavailable';
    vrk.sound = why;
    $('sound').textContent = why;
    audioContext = null;
    updateSoundWanted();
  }

  // The page in one file gives the worklet as a data: address, which a
  // page opened from a file may load (a blob: address of it it may not).
  function workletAddress() {
    if (!embedded) return 'chip-audio.js';
    return 'data:text/javascript;charset=utf-8,' + encodeURIComponent(embedded.worklet);
  }

  function setUpSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return noSound('No sound: this browser has no Web Audio. The program runs silent.');
    try {
      audioContext = new Context({ sampleRate: kChipRate, latencyHint: 'interactive' });
    } catch (e) {
      return noSound('No sound: this browser refuses the FM chip\'s sample rate (49,716 Hz). The program runs silent.');
    }
    if (!audioContext.audioWorklet || typeof AudioWorkletNode === 'undefined') {
      audioContext.close();
      return noSound('No sound: this browser has no audio worklet here (it needs https, localhost or the page in one file). The program runs silent.');
    }
    vrk.audio.state = audioContext.state;
    vrk.audio.rate = audioContext.sampleRate;
    audioContext.onstatechange = () => {
      if (audioContext) vrk.audio.state = audioContext.state;
      updateSoundWanted();
    };
    audioContext.audioWorklet.addModule(workletAddress()).then(() => {
      audioNode = new AudioWorkletNode(audioContext, 'vrk-chip', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { record: recordSamples },
      });
      audioNode.port.onmessage = onWorkletMessage;
      audioNode.connect(audioContext.destination);
      sendPending();
      // Where the browser lets sound start at once, a context it made
      // suspended all the same (Firefox now and then) starts here; elsewhere
      // it waits for the first key or click.
      startSound();
    }, (error) => {
      audioContext.close();
      noSound(`No sound: the audio worklet did not load (${error && error.message}). The program runs silent.`);
    });
  }

  // Browsers let sound start only after a key or a click.
  function startSound() {
    if (audioContext && audioContext.state === 'suspended') audioContext.resume();
  }

  // The machine works out the sound only while someone can hear it (or a
  // test records it).
  function updateSoundWanted() {
    const wanted = !!audioContext && (recordSamples > 0 || audioContext.state === 'running');
    if (wanted === soundWanted) return;
    soundWanted = wanted;
    keys.push(kKeySound | (wanted ? 1 : 0));
  }

  function onWorkletMessage(event) {
    const message = event.data;
    if (message.record) {
      vrk.recorded.set(message.record, vrk.recordedCount);
      vrk.recordedCount += message.record.length;
    } else if (message.stats) {
      Object.assign(vrk.audio, message.stats);
      vrk.audio.baseLatency = audioContext.baseLatency || 0;
      vrk.audio.outputLatency = audioContext.outputLatency || 0;
    }
  }

  function send(samples, waited) {
    audioNode.port.postMessage({ samples, waited }, [samples.buffer]);
  }

  function sendPending() {
    const t = performance.now();
    for (const chunk of pending) send(chunk.samples, t - chunk.since);
    pending = [];
    pendingCount = 0;
  }

  let lastChunkAt = 0;

  // The sound the machine made since the last piece: its oldest sample is
  // as old as the time since then.
  function takeSound(pointer, count) {
    if (!audioContext) return;
    const t = performance.now();
    const since = lastChunkAt || t;
    lastChunkAt = t;
    const samples = app.HEAP16.slice(pointer >> 1, (pointer >> 1) + count);
    if (audioNode && (audioContext.state === 'running' || vrk.recordedCount < recordSamples)) {
      if (pending.length) sendPending();
      send(samples, t - since);
      return;
    }
    pending.push({ samples, since });
    pendingCount += count;
    // Until it can play, only the newest sound is worth keeping.
    if (recordSamples) return;
    while (pending.length > 1 && pendingCount - pending[0].samples.length >= kChipRate * 0.03) {
      pendingCount -= pending.shift().samples.length;
    }
  }

  // --- The application file and the end of the run ---------------------------------

  const kFileName = 'vRK-new.app';

  function offerFile(bytes) {
    vrk.file = bytes;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = kFileName;
    link.textContent = `Save ${kFileName} again (${bytes.length} bytes)`;
    downloadSpot.replaceChildren(link);
    link.click();
  }

  function fileLine() {
    if (!vrk.file) return vrk.fileReport;
    return `Your browser saved the application as ${kFileName} (${vrk.file.length} bytes) among its downloads.`;
  }

  function endRun() {
    vrk.running = false;
    typing.readOnly = true;
    typing.setAttribute('aria-label', 'The program\'s screen (the program has ended)');
    stage.classList.add('ended');
    if (textTimer) {
      clearTimeout(textTimer);
      showText();
    }
  }

  function onExit(code) {
    vrk.exitCode = code;
    endRun();
    statusLine.textContent = `The program ended with exit code ${code}. ${fileLine()}`;
  }

  function onFault(what) {
    vrk.fault = what;
    endRun();
    statusLine.textContent = `The program was stopped: ${what}.`;
    statusLine.classList.add('problem');
  }

  // A reload or a close while the form has answers asks first.
  window.addEventListener('beforeunload', (event) => {
    readText();
    if (vrk.running && vrk.formStarted && !vrk.file) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  function problem(text) {
    statusLine.textContent = text;
    statusLine.classList.add('problem');
  }

  // --- Start ---------------------------------------------------------------------

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function start() {
    if (refused.length) {
      problem(`Refused in the address: ${refused.join('; ')}. The program runs without ${refused.length > 1 ? 'them' : 'it'}.`);
    }
    if (typeof createVrkApp !== 'function') {
      problem('The program did not load (vrkapp.js is missing).');
      return;
    }
    if (location.protocol === 'file:' && !embedded) {
      problem('Opened as a file, this page cannot load its program: serve its folder over http (scripts/web.sh), ' +
        'or open vrkapp.html, the page in one file, which works from a file.');
      return;
    }
    if (!view) problem('This browser cannot draw the picture (no canvas).');
    setUpSound();
    updateSoundWanted();
    if (hidden()) keys.push(kKeyHidden | 1);
    const module = {
      arguments: scriptArguments,
      print: (line) => (consoleText.textContent += line + '\n'),
      printErr: (line) => console.warn(line),
      vrkNextKey: () => (keys.length ? keys.shift() : -1),
      vrkWaitUntil: waitUntil,
      vrkWaitForFrame: waitForFrame,
      vrkPicture: showPicture,
      vrkText: onText,
      vrkService: (number) => {
        vrk.services = number + 1;
        return wantedCaptures.has(number);
      },
      vrkCapture: (number, pointer) => {
        vrk.captures[number] = new Uint8ClampedArray(app.HEAPU8.slice(pointer, pointer + kWidth * kHeight * 4));
      },
      vrkSound: takeSound,
      vrkFile: offerFile,
      vrkFileReport: (line) => (vrk.fileReport = line.replace(/^vrkapp: /, '')),
      vrkExit: onExit,
      vrkFault: onFault,
      vrkConsole: (text) => (consoleText.textContent += text),
      onAbort: (what) => {
        endRun();
        problem(`The program could not run: ${what}.`);
      },
    };
    if (embedded) module.wasmBinary = base64Bytes(embedded.wasm);
    app = module;
    if (!refused.length) statusLine.textContent = '';
    vrk.running = true;
    createVrkApp(module).catch((error) => {
      endRun();
      problem(`The program could not start: ${error && error.message ? error.message : error}.`);
    });
    typing.focus({ preventScroll: true });
  }

  // The served page keeps its files for use offline.
  if (!embedded && 'serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }

  start();
})();

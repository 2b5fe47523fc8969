// The page around the program (vrkapp.js, vrkapp.wasm): the picture on the
// canvas, browser keys as the keystrokes DOS delivers and a paste as the
// keys that type it, the sound to the audio worklet (chip-audio.js), the
// application file as a download and the program's console output under
// the picture.
//
// Test parameters in the address: capture=N,M keeps the picture at those
// keyboard service calls (numbered from 0, as vrkapp --screens numbers
// them); keys and delay (below) replace the keyboard by a script; record=S keeps the first S seconds of sound as the worklet gets
// them. Both show in window.vrk.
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

  const params = new URLSearchParams(location.search);
  const recordSamples = Math.round((Number(params.get('record')) || 0) * kChipRate);
  // keys=HEX&delay=MS: the keyboard as a script, as vrkapp --headless --keys
  // takes it, so that each key comes at the same virtual time as there.
  const scriptArguments = params.has('keys')
    ? ['--key-script', params.get('keys'), '--key-delay', params.get('delay') || '0'] : [];
  const wantedCaptures = new Set((params.get('capture') || '').split(',').filter((s) => s !== '').map(Number));

  const stage = document.getElementById('stage');
  const screen = document.getElementById('screen');
  const typing = document.getElementById('typing');
  const statusLine = document.getElementById('status');
  const consoleText = document.getElementById('console');
  const downloadSpot = document.getElementById('download');

  // The adapter's picture at its own size; the screen canvas shows it blown
  // up by whole pixels, and the browser scales that smoothly to the page.
  const picture = document.createElement('canvas');
  picture.width = kWidth;
  picture.height = kHeight;
  const pictureContext = picture.getContext('2d', { willReadFrequently: wantedCaptures.size > 0 });
  const screenContext = screen.getContext('2d', { alpha: false });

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
    file: null,         // the application file's bytes, once written
    fileReport: '',     // where the file went, at the end of the run
    exitCode: null,
    fault: null,        // what stopped the program, when the machine did
  });

  let app = null;            // the emscripten module
  let picturePointer = 0;    // the newest picture in the module's memory
  let pictureNew = false;
  let frameRequested = false;
  const keys = [];

  // --- Picture -----------------------------------------------------------------

  function blowUp() {
    const box = screen.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    let factor = Math.max(Math.ceil((box.height * ratio) / kHeight), Math.ceil((box.width * ratio) / kWidth));
    factor = Math.min(4, Math.max(1, factor || 1));
    if (screen.width !== kWidth * factor) {
      screen.width = kWidth * factor;
      screen.height = kHeight * factor;
    }
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(picture, 0, 0, screen.width, screen.height);
  }

  function putPicture(pointer) {
    const bytes = new Uint8ClampedArray(app.HEAPU8.buffer, pointer, kWidth * kHeight * 4);
    pictureContext.putImageData(new ImageData(bytes, kWidth, kHeight), 0, 0);
  }

  function requestFrame() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(drawFrame);
  }

  function drawFrame() {
    frameRequested = false;
    if (pictureNew) {
      pictureNew = false;
      putPicture(picturePointer);
      blowUp();
    }
    // The title is up once the program waits for its first key.
    if (vrk.titleAt === null && vrk.services > 0) vrk.titleAt = performance.now();
  }

  new ResizeObserver(blowUp).observe(screen);

  // --- Keys --------------------------------------------------------------------

  // Keys that give no text, as in the window: extended keys as 00h and their
  // scan code, and the keys DOS delivers as one control character.
  const kExtended = {
    ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4b, ArrowRight: 0x4d, Home: 0x47, End: 0x4f,
    PageUp: 0x49, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
  };
  const kControl = {
    Enter: [0x0d, 0x1c], Backspace: [0x08, 0x0e], Escape: [0x1b, 0x01], Tab: [0x09, 0x0f],
  };

  // The key's code for the machine, or null for a key the browser keeps.
  function keyCode(event) {
    const altGraph = event.getModifierState && event.getModifierState('AltGraph');
    if (event.metaKey || (event.altKey && !altGraph)) return null;
    const key = event.key;
    // Ctrl+V, Ctrl+Shift+V and Shift+Insert are the browser's paste.
    if ((event.ctrlKey && !altGraph && (key === 'v' || key === 'V' || event.code === 'KeyV')) || (event.shiftKey && key === 'Insert')) return null;
    if (event.ctrlKey && !altGraph) {
      if (key === 'Pause' || key === 'Cancel') return kKeyBreak;
      let letter = key.length === 1 ? key.toLowerCase() : '';
      if (!(letter >= 'a' && letter <= 'z') && /^Key[A-Z]$/.test(event.code)) letter = event.code[3].toLowerCase();
      if (!(letter >= 'a' && letter <= 'z')) return null;
      if (letter === 'c') return kKeyBreak;
      return kKeyStroke | ((letter.charCodeAt(0) - 0x60) << 8);
    }
    if (key in kExtended) return kKeyStroke | kExtended[key];
    if (key in kControl) return kKeyStroke | (kControl[key][0] << 8) | kControl[key][1];
    if ([...key].length === 1) return kKeyText | key.codePointAt(0);
    return null;
  }

  function onKeyDown(event) {
    startSound();
    if (event.isComposing || event.key === 'Unidentified' || event.key === 'Process') return;
    const code = keyCode(event);
    if (code === null) return;
    event.preventDefault();
    keys.push(code);
  }

  screen.addEventListener('keydown', onKeyDown);
  typing.addEventListener('keydown', onKeyDown);
  // A paste (Ctrl+V, the browser's menu) into the picture or the on-screen
  // keyboard: its text, which the program turns into keys.
  function onPaste(event) {
    const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    event.preventDefault();
    startSound();
    for (const c of text) keys.push(kKeyPaste | c.codePointAt(0));
    keys.push(kKeyPasteEnd);
  }
  stage.addEventListener('paste', onPaste);
  // Text from an on-screen keyboard (which sends no key codes of its own).
  typing.addEventListener('input', (event) => {
    if (event.inputType === 'deleteContentBackward') keys.push(kKeyStroke | (0x08 << 8) | 0x0e);
    else if (event.inputType === 'insertLineBreak') keys.push(kKeyStroke | (0x0d << 8) | 0x1c);
    else for (const c of event.data || '') keys.push(kKeyText | c.codePointAt(0));
    typing.value = '';
  });
  stage.addEventListener('pointerdown', () => {
    startSound();
    if (document.activeElement !== typing) screen.focus();
  });

  const kButtons = {
    up: kKeyStroke | 0x48,
    down: kKeyStroke | 0x50,
    enter: kKeyStroke | (0x0d << 8) | 0x1c,
    any: kKeyText | 0x20,
  };
  for (const button of document.querySelectorAll('#touch button')) {
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      startSound();
      const name = button.dataset.key;
      if (name === 'type') typing.focus();
      else keys.push(kButtons[name]);
    });
  }

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().then(() => screen.focus(), () => {});
    else if (stage.webkitRequestFullscreen) stage.webkitRequestFullscreen();
  });

  // --- Sound -------------------------------------------------------------------

  let audioContext = null;
  let audioNode = null;
  let pending = [];          // chunks made before the worklet could take them
  let pendingCount = 0;

  function setUpSound() {
    try {
      audioContext = new AudioContext({ sampleRate: kChipRate, latencyHint: 'interactive' });
    } catch (e) {
      vrk.audio.state = 'unavailable';
      return;  // no sound here; the program runs all the same
    }
    vrk.audio.state = audioContext.state;
    vrk.audio.rate = audioContext.sampleRate;
    audioContext.onstatechange = () => (vrk.audio.state = audioContext.state);
    audioContext.audioWorklet.addModule('chip-audio.js').then(() => {
      audioNode = new AudioWorkletNode(audioContext, 'vrk-chip', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { record: recordSamples },
      });
      audioNode.port.onmessage = onWorkletMessage;
      audioNode.connect(audioContext.destination);
      sendPending();
    }, () => {
      audioContext = null;
      vrk.audio.state = 'unavailable';
    });
  }

  // Browsers let sound start only after a key or a click.
  function startSound() {
    if (audioContext && audioContext.state === 'suspended') audioContext.resume();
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
    const now = performance.now();
    for (const chunk of pending) send(chunk.samples, now - chunk.since);
    pending = [];
    pendingCount = 0;
  }

  let lastChunkAt = 0;

  // The sound the machine made since the last piece: its oldest sample is
  // as old as the time since then.
  function takeSound(pointer, count) {
    if (!audioContext) return;
    const now = performance.now();
    const since = lastChunkAt || now;
    lastChunkAt = now;
    const samples = app.HEAP16.slice(pointer >> 1, (pointer >> 1) + count);
    if (audioNode && (audioContext.state === 'running' || vrk.recordedCount < recordSamples)) {
      if (pending.length) sendPending();
      send(samples, now - since);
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

  function offerFile(bytes) {
    vrk.file = bytes;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'vRK-new.app';
    link.textContent = 'Save vRK-new.app (' + bytes.length + ' bytes)';
    downloadSpot.replaceChildren(link);
    link.click();
  }

  function onExit(code) {
    vrk.exitCode = code;
    statusLine.textContent = 'The program ended with exit code ' + code + '. ' + vrk.fileReport;
  }

  function onFault(what) {
    vrk.fault = what;
    statusLine.textContent = 'The program was stopped: ' + what + '.';
  }

  // --- Start ---------------------------------------------------------------------

  window.startVrkApp = function () {
    setUpSound();
    const module = {
      arguments: scriptArguments,
      print: (line) => (consoleText.textContent += line + '\n'),
      printErr: (line) => console.warn(line),
      vrkNextKey: () => (keys.length ? keys.shift() : -1),
      vrkPicture: (pointer) => {
        picturePointer = pointer;
        pictureNew = true;
        requestFrame();
      },
      vrkService: (number) => {
        vrk.services = number + 1;
        requestFrame();
        return wantedCaptures.has(number);
      },
      vrkCapture: (number, pointer) => {
        putPicture(pointer);
        blowUp();
        vrk.captures[number] = pictureContext.getImageData(0, 0, kWidth, kHeight).data;
        pictureNew = false;
      },
      vrkSound: takeSound,
      vrkFile: offerFile,
      vrkFileReport: (line) => (vrk.fileReport = line.replace(/^vrkapp: /, '')),
      vrkExit: onExit,
      vrkFault: onFault,
      vrkConsole: (text) => (consoleText.textContent += text),
    };
    app = module;
    statusLine.textContent = '';
    createVrkApp(module);
    screen.focus();
  };
})();

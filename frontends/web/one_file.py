#!/usr/bin/env python3
"""The page in one HTML file: the style sheet, the icon, the program's
script, its WebAssembly and the audio worklet inside it, so that it works
opened from a file and saved anywhere. It keeps a strict content security
policy of its own: the inline scripts and the style by their hashes,
WebAssembly compiled, the worklet from the data: address the page makes of
it.

usage: one_file.py OUT PAGE_DIR
  PAGE_DIR holds index.html, page.css, page.js, vrkapp.js, vrkapp.wasm,
  chip-audio.js and favicon.png, as the build writes them.
"""
import base64
import hashlib
import json
import os
import re
import sys


def read(folder, name, mode='r'):
    with open(os.path.join(folder, name), mode) as f:
        return f.read()


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode('utf-8')).digest()).decode('ascii') + "'"


def replace_once(text, old, new):
    if text.count(old) != 1:
        sys.exit(f'one_file.py: index.html holds {text.count(old)} of {old!r}, not one')
    return text.replace(old, new)


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: one_file.py OUT PAGE_DIR')
    out, folder = sys.argv[1], sys.argv[2]
    html = read(folder, 'index.html')
    css = read(folder, 'page.css')
    scripts = [
        'window.vrkEmbedded = {wasm: "%s", worklet: %s};' % (
            base64.b64encode(read(folder, 'vrkapp.wasm', 'rb')).decode('ascii'),
            json.dumps(read(folder, 'chip-audio.js')).replace('</', '<\\/')),
        read(folder, 'vrkapp.js'),
        read(folder, 'page.js'),
    ]
    for s in scripts:
        if re.search(r'</script', s, re.IGNORECASE):
            sys.exit('one_file.py: a script holds "</script"')
    icon = base64.b64encode(read(folder, 'favicon.png', 'rb')).decode('ascii')

    policy = ("default-src 'none'; script-src " + ' '.join(digest(s) for s in scripts) +
              " 'wasm-unsafe-eval' data:; style-src " + digest(css) + "; img-src data: blob:")
    html = re.sub(r'<meta http-equiv="Content-Security-Policy" content="[^"]*">',
                  lambda m: f'<meta http-equiv="Content-Security-Policy" content="{policy}">', html, count=1)
    html = replace_once(html, 'href="favicon.png"', f'href="data:image/png;base64,{icon}"')
    html = replace_once(html, '<link rel="stylesheet" href="page.css">', f'<style>{css}</style>')
    html = replace_once(html, '<script src="vrkapp.js" defer></script>\n', '')
    html = replace_once(html, '<script src="page.js" defer></script>\n', '')
    html = replace_once(html, '</body>', ''.join(f'<script>{s}</script>\n' for s in scripts) + '</body>')
    temp = out + '.part'
    with open(temp, 'w') as f:
        f.write(html)
    os.replace(temp, out)


main()

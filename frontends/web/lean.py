#!/usr/bin/env python3
"""The page's scripts and style sheet as the browser gets them: without
their comments, indentation and blank lines, which only the source needs.
A comment at the end of a line of code goes where what stands before it
holds no unclosed quote; the code itself is kept as it is.

usage: lean.py IN OUT
"""
import os
import re
import sys


def without_end_comment(line):
    at = line.find(' // ')
    if at < 0:
        return line
    code = line[:at]
    if any(code.count(q) % 2 for q in '\'"`') or '/' in code.replace('//', ''):
        return line  # a string or a regular expression may hold it
    return code.rstrip()


def lean_js(text):
    out = []
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith('//'):
            continue
        out.append(without_end_comment(stripped))
    return '\n'.join(out) + '\n'


def lean_css(text):
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    return '\n'.join(line.strip() for line in text.splitlines() if line.strip()) + '\n'


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: lean.py IN OUT')
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        text = f.read()
    text = lean_css(text) if source.endswith('.css') else lean_js(text)
    temp = target + '.part'
    with open(temp, 'w') as f:
        f.write(text)
    os.replace(temp, target)


main()

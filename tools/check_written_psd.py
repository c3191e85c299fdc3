#!/usr/bin/env python3
"""Reads a PSD file the editor wrote with three programs that are not ours, and says what differs.

    tools/check_written_psd.py FILE.psd EXPECTED.json COMPOSITE.png

- psd-tools: the canvas size and, for every layer (groups first, then their children, bottom to
  top), its name, parent group, record blend key (and a group's own blend mode), opacity,
  visibility, clipping, bounds, mask (bounds, default colour, disabled) and the keys of its
  adjustment blocks; and the composite image stored in the file against COMPOSITE.png (straight
  RGBA, what the editor's compositor shows; colour is compared only where alpha is not 0).
- GIMP 3 in batch mode (a Script-Fu script, with a throw-away HOME) loads the file and lists its
  layer tree, which must hold the same names under the same groups.
- ImageMagick's identify reads the file and finds the canvas size.

EXPECTED.json: {"width", "height", "layers": [{"name", "parent", "key", "groupBlend", "opacity",
"visible", "clipping", "bbox": [left, top, right, bottom], "mask": null or {"bbox",
"defaultColor", "disabled"}, "blocks": [keys]}, ...]}, in the order psd-tools walks them.
Exit status 0 when everything matches; otherwise every difference is printed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image
from psd_tools import PSDImage

ADJUSTMENT_KEYS = {'levl', 'curv', 'expA', 'brit', 'CgEd', 'hue2', 'blnc', 'selc', 'post', 'thrs', 'nvrt'}

GIMP_SCRIPT = r'''
(define (walk port items depth)
  (let loop ((i 0))
    (when (< i (vector-length items))
      (let ((item (vector-ref items i)))
        (display depth port)
        (display "\t" port)
        (display (car (gimp-item-get-name item)) port)
        (newline port)
        (when (= (car (gimp-item-is-group item)) TRUE)
          (walk port (car (gimp-item-get-children item)) (+ depth 1))))
      (loop (+ i 1)))))
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "INPUT")))
       (port (open-output-file "OUTPUT")))
  (walk port (car (gimp-image-get-layers image)) 0)
  (close-output-port port))
'''


def psd_tools_layers(psd):
    def walk(group, parent):
        for layer in group:
            yield layer, parent
            if layer.is_group():
                yield from walk(layer, layer.name)
    return list(walk(psd, None))


def check_psd_tools(path, expected, composite_path, problems):
    psd = PSDImage.open(path)
    if (psd.width, psd.height) != (expected['width'], expected['height']):
        problems.append('psd-tools: size %dx%d' % (psd.width, psd.height))
    found = psd_tools_layers(psd)
    if len(found) != len(expected['layers']):
        problems.append('psd-tools: %d layers, expected %d: %s'
                        % (len(found), len(expected['layers']), [layer.name for layer, _ in found]))
    for (layer, parent), want in zip(found, expected['layers']):
        record = layer._record
        blocks = sorted(key for key in (k.value.decode('latin-1') if isinstance(k.value, bytes) else str(k.value)
                                        for k in record.tagged_blocks.keys()) if key in ADJUSTMENT_KEYS)
        mask = None
        if record.mask_data is not None and layer.mask is not None:
            mask = {'bbox': list(layer.mask.bbox), 'defaultColor': layer.mask.background_color,
                    'disabled': bool(layer.mask.disabled)}
        got = {
            'name': layer.name,
            'parent': parent,
            'key': record.blend_mode.value.decode('latin-1'),
            'opacity': record.opacity,
            'visible': layer.visible,
            'clipping': bool(record.clipping.value if hasattr(record.clipping, 'value') else record.clipping),
            'bbox': [record.left, record.top, record.right, record.bottom],
            'mask': mask,
            'blocks': blocks,
        }
        if layer.is_group():
            got['groupBlend'] = layer.blend_mode.value.decode('latin-1')
        for field, value in want.items():
            if got.get(field) != value:
                problems.append('psd-tools: layer %r: %s is %r, expected %r' % (want['name'], field, got.get(field), value))

    stored = psd.topil()
    reference = Image.open(composite_path).convert('RGBA')
    if stored is None:
        problems.append('psd-tools: no composite image')
        return
    stored = stored.convert('RGBA')
    if stored.size != reference.size:
        problems.append('psd-tools: composite size %r' % (stored.size,))
        return
    wrong = 0
    for a, b in zip(stored.getdata(), reference.getdata()):
        if a[3] != b[3] or (b[3] != 0 and a[:3] != b[:3]):
            wrong += 1
    if wrong:
        problems.append('psd-tools: %d composite pixels differ from the compositor' % wrong)


def gimp_tree(path):
    folder = tempfile.mkdtemp(prefix='gimp-check-')
    try:
        output = os.path.join(folder, 'layers.txt')
        home = os.path.join(folder, 'home')
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, 'config'),
                           XDG_CACHE_HOME=os.path.join(home, 'cache'), XDG_DATA_HOME=os.path.join(home, 'data'))
        environment.pop('DISPLAY', None)
        script = GIMP_SCRIPT.replace('INPUT', path).replace('OUTPUT', output)
        subprocess.run(['gimp-console-3.0', '-i', '-n', '--quit', '--batch-interpreter=plug-in-script-fu-eval',
                        '-b', script], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=240, check=False)
        if not os.path.isfile(output):
            return None
        with open(output, encoding='utf-8') as listing:
            return [tuple(line.rstrip('\n').split('\t', 1)) for line in listing if line.strip()]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def without_clipping_groups(tree):
    """GIMP holds a clipped layer and the layer it clips to in a group of its own making; those
    groups are GIMP's form of clipping, not layers of the file."""
    rows = []
    lifted = []  # depths of the GIMP groups we are inside
    for depth, name in tree:
        depth = int(depth)
        while lifted and depth <= lifted[-1]:
            lifted.pop()
        if name.startswith('Group added by GIMP'):
            lifted.append(depth)
            continue
        rows.append((str(depth - len(lifted)), name))
    return rows


def check_gimp(path, expected, problems):
    tree = gimp_tree(path)
    if tree is None:
        problems.append('GIMP: did not load the file')
        return
    tree = without_clipping_groups(tree)
    # GIMP lists top to bottom; the expectation is bottom to top, groups before their children.
    def children(parent):
        return [layer['name'] for layer in expected['layers'] if layer['parent'] == parent]

    def listing(parent, depth):
        rows = []
        for name in reversed(children(parent)):
            rows.append((str(depth), name))
            rows.extend(listing(name, depth + 1))
        return rows
    want = listing(None, 0)
    if tree != want:
        problems.append('GIMP: layers %r, expected %r' % (tree, want))


def check_identify(path, expected, problems):
    result = subprocess.run(['identify', '-format', '%m %w %h\n', path], capture_output=True, text=True,
                            timeout=120, check=False)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines:
        problems.append('identify: failed: %s' % result.stderr.strip())
        return
    if lines[0].split() != ['PSD', str(expected['width']), str(expected['height'])]:
        problems.append('identify: %r' % lines[0])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, expected_path, composite_path = sys.argv[1:]
    with open(expected_path, encoding='utf-8') as source:
        expected = json.load(source)
    problems = []
    check_psd_tools(path, expected, composite_path, problems)
    check_gimp(path, expected, problems)
    check_identify(path, expected, problems)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()

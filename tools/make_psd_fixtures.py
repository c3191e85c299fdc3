#!/usr/bin/env python3
"""Writes PSD files made by other programs into a folder, for the PSD reader's tests.

    tools/make_psd_fixtures.py OUTPUT_FOLDER

- GIMP 3 in batch mode (a Script-Fu script, with a throw-away HOME): a group holding a masked
  multiply layer at 60 % over a background, a hidden screen layer and a hue layer (a blend mode
  the editor does not have) on top, Japanese names throughout.
- ImageMagick 7: a composite and two layers in RLE, Zip and no compression; a 16-bit file and an
  indexed one, which the reader refuses.
- psd-tools: composite-only files in RGB, RGBA, L and LA.

Beside each PSD the reader should open stands NAME.json, what psd-tools (an independent reader)
finds in it: the size and, bottom to top, every layer with its name, kind, blend mode (and the
record's key), opacity, visibility, bounds, group and mask; the pixels of each layer as NAME.layerN.png and of each mask
as NAME.maskN.png. The pictures the files were made from are kept as PNG too. Nothing here is
committed: the build runs this script.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image
from psd_tools import PSDImage

WIDTH, HEIGHT = 64, 48

GIMP_SCRIPT = r'''
(let* ((image (car (gimp-image-new 64 48 RGB)))
       (background (car (gimp-layer-new image "背景" 64 48 RGB-IMAGE 100 LAYER-MODE-NORMAL)))
       (group (car (gimp-group-layer-new image "グループ１")))
       (red (car (gimp-layer-new image "赤い四角" 40 30 RGBA-IMAGE 60 LAYER-MODE-MULTIPLY)))
       (hidden (car (gimp-layer-new image "非表示の層" 16 12 RGBA-IMAGE 100 LAYER-MODE-SCREEN)))
       (hue (car (gimp-layer-new image "色相の層" 8 8 RGBA-IMAGE 100 LAYER-MODE-HSV-HUE))))
  (gimp-image-insert-layer image background 0 0)
  (gimp-context-set-foreground '(30 60 200))
  (gimp-drawable-fill background FILL-FOREGROUND)
  (gimp-image-insert-layer image group 0 0)
  (gimp-image-insert-layer image red group 0)
  (gimp-layer-set-offsets red 10 8)
  (gimp-context-set-foreground '(220 20 20))
  (gimp-drawable-fill red FILL-FOREGROUND)
  (let ((mask (car (gimp-layer-create-mask red ADD-MASK-WHITE))))
    (gimp-layer-add-mask red mask)
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 10 8 20 30)
    (gimp-context-set-foreground '(0 0 0))
    (gimp-drawable-edit-fill mask FILL-FOREGROUND)
    (gimp-selection-none image))
  (gimp-image-insert-layer image hidden 0 0)
  (gimp-layer-set-offsets hidden 40 30)
  (gimp-context-set-foreground '(0 200 0))
  (gimp-drawable-fill hidden FILL-FOREGROUND)
  (gimp-item-set-visible hidden FALSE)
  (gimp-image-insert-layer image hue 0 0)
  (gimp-layer-set-offsets hue 2 2)
  (gimp-context-set-foreground '(240 200 0))
  (gimp-drawable-fill hue FILL-FOREGROUND)
  (file-psd-export #:run-mode RUN-NONINTERACTIVE #:image image #:file "OUTPUT"))
'''


def run(command, **options):
    subprocess.run(command, check=True, timeout=180, **options)


def source_pictures(folder):
    comp = Image.new('RGB', (WIDTH, HEIGHT))
    first = Image.new('RGBA', (40, 30))
    second = Image.new('RGBA', (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            comp.putpixel((x, y), (x * 4, y * 5, 128))
            second.putpixel((x, y), (255 - x * 3, 40, y * 5, 255 if x < 32 else 128))
    for y in range(30):
        for x in range(40):
            first.putpixel((x, y), (200, (x * 6) % 256, (y * 8) % 256, (x * y) % 256))
    comp.save(os.path.join(folder, 'magick-comp.png'))
    first.save(os.path.join(folder, 'magick-a.png'))
    second.save(os.path.join(folder, 'magick-b.png'))


def imagemagick(folder):
    sources = [os.path.join(folder, name) for name in ('magick-comp.png', 'magick-a.png', 'magick-b.png')]
    for compression, name in (('RLE', 'rle'), ('Zip', 'zip'), ('None', 'raw')):
        run(['convert', *sources, '-depth', '8', '-type', 'TrueColorAlpha', '-compress', compression,
             os.path.join(folder, 'magick-%s.psd' % name)])
    run(['convert', *sources, '-depth', '16', '-type', 'TrueColorAlpha', '-compress', 'RLE',
         os.path.join(folder, 'magick-16bit.psd')])
    flat = os.path.join(folder, 'magick-flat.png')
    Image.new('RGB', (WIDTH, HEIGHT), (10, 20, 30)).save(flat)
    run(['convert', flat, '-type', 'Palette', os.path.join(folder, 'magick-indexed.psd')])


def psd_tools_composites(folder):
    pictures = {
        'RGB': lambda x, y: (x * 4, y * 5, (x + y) % 256),
        'RGBA': lambda x, y: (x * 4, y * 5, 77, (x * 7 + y) % 256),
        'L': lambda x, y: (x * 3 + y) % 256,
        'LA': lambda x, y: ((x * 3 + y) % 256, (y * 5) % 256),
    }
    for mode, pixel in pictures.items():
        picture = Image.new(mode, (WIDTH, HEIGHT))
        for y in range(HEIGHT):
            for x in range(WIDTH):
                picture.putpixel((x, y), pixel(x, y))
        name = 'psdtools-%s' % mode.lower()
        picture.save(os.path.join(folder, name + '.png'))
        PSDImage.frompil(picture).save(os.path.join(folder, name + '.psd'))


def gimp(folder):
    output = os.path.join(folder, 'gimp-group.psd')
    home = tempfile.mkdtemp(prefix='gimp-home-', dir=folder)
    try:
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, 'config'),
                           XDG_CACHE_HOME=os.path.join(home, 'cache'), XDG_DATA_HOME=os.path.join(home, 'data'))
        environment.pop('DISPLAY', None)
        run(['gimp-console-3.0', '-i', '-n', '--quit', '--batch-interpreter=plug-in-script-fu-eval',
             '-b', GIMP_SCRIPT.replace('OUTPUT', output)],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if not os.path.isfile(output):
        sys.exit('GIMP wrote no PSD file')


def describe(folder, name):
    """What psd-tools reads in NAME.psd, for the tests to compare with."""
    psd = PSDImage.open(os.path.join(folder, name + '.psd'))
    layers = []
    for index, layer in enumerate(psd.descendants()):
        entry = {
            'name': layer.name,
            'kind': layer.kind,
            'blend': layer.blend_mode.name,
            'opacity': layer.opacity,
            'visible': layer.visible,
            'bbox': list(layer.bbox),
            'parent': layer.parent.name if layer.parent is not psd else None,
        }
        if layer.kind != 'group':
            entry['key'] = layer._record.blend_mode.value.decode('latin-1')
            picture = layer.topil()
            if picture is not None:
                entry['pixels'] = '%s.layer%d.png' % (name, index)
                picture.convert('RGBA').save(os.path.join(folder, entry['pixels']))
        if layer.mask is not None and layer.mask.width > 0 and layer.mask.height > 0:
            mask = layer.mask
            entry['mask'] = {'bbox': list(mask.bbox), 'defaultColor': mask.background_color,
                             'disabled': mask.disabled, 'pixels': '%s.mask%d.png' % (name, index)}
            mask.topil().convert('L').save(os.path.join(folder, entry['mask']['pixels']))
        layers.append(entry)
    description = {'width': psd.width, 'height': psd.height, 'layers': layers}
    with open(os.path.join(folder, name + '.json'), 'w', encoding='utf-8') as out:
        json.dump(description, out, ensure_ascii=False, indent=1)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    source_pictures(folder)
    imagemagick(folder)
    psd_tools_composites(folder)
    gimp(folder)
    for name in ('gimp-group', 'magick-rle', 'magick-zip', 'magick-raw',
                 'psdtools-rgb', 'psdtools-rgba', 'psdtools-l', 'psdtools-la'):
        describe(folder, name)


if __name__ == '__main__':
    main()

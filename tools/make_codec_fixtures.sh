#!/usr/bin/env bash
# tools/make_codec_fixtures.sh DIR — encodes the small pictures a test has written into DIR as the
# HEIF, AVIF and JPEG XR files the system-codec tests read. The sources are made by Qt in the test;
# this script only runs the independent encoders (heif-enc with the x265 and aom plug-ins,
# JxrEncApp), so the decoder is never checked against its own encoder. Nothing it writes is kept
# in the repository.
#
# Sources expected in DIR:
#   picture.png  small two-colour picture without a profile
#   alpha.png    the same picture with a half-transparent right half
#   tagged.png   the same picture tagged with an Adobe RGB (1998) profile
#   second.png   a picture of another size (the second image of a two-image HEIC)
#   edge.png     16384 x 1            wide.png  16385 x 1
#   picture.bmp  the picture as a 24-bit BMP
#   jxr-*.tif    (optional) TIFF sources of JPEG XR files in other pixel layouts ("interleaved" in
#                the name: alpha interleaved with the colour instead of in a plane of its own)
set -euo pipefail
dir=${1:?usage: make_codec_fixtures.sh DIR}
cd "$dir"

# Lossless where a test compares exact values; the HEVC encoder is lossy otherwise.
heif-enc -q 90 -o photo.heic picture.png
heif-enc -A -L -o photo.avif picture.png
heif-enc -A -L -o alpha.avif alpha.png
heif-enc -o two.heic picture.png second.png
heif-enc -L -o tagged.heic tagged.png
# Colour described by nclx instead of a profile: Display P3, and a transfer curve with no
# counterpart in Qt (logarithmic), which counts as no colour context.
heif-enc -A -L --colour_primaries 12 --transfer_characteristic 13 -o p3.avif picture.png
heif-enc -A -L --colour_primaries 12 --transfer_characteristic 9 -o log.avif picture.png
# The HEVC encoder refuses pictures this wide; the AV1 one does not.
heif-enc -A -o edge.avif edge.png
heif-enc -A -o wide.avif wide.png
# JxrEncApp encodes losslessly by default and writes no colour profile. Its TIFF sources (written
# by the test with libtiff) choose the pixel layout: grey, 16-bit, half and full float, alpha.
JxrEncApp -i picture.bmp -o photo.jxr >/dev/null
# Alpha goes into a plane of its own unless the name asks for it interleaved.
for tif in jxr-*.tif; do
    [ -e "$tif" ] || continue
    alpha=2
    case "$tif" in *interleaved*) alpha=3 ;; esac
    JxrEncApp -i "$tif" -o "${tif%.tif}.jxr" -a "$alpha" >/dev/null
done

#!/usr/bin/env bash
# Makes the small movie files the FFmpeg reader tests read, with ffmpeg, from photographs panned and
# zoomed (tests/support/make_material.sh) and synthetic stereo sound:
#   make_movie_sources.sh OUTDIR
# Every file is 320x240 (DV 720x480), about 2.5 s; OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
material=$here/../../../tests/support/make_material.sh
mkdir -p "$out"
cd "$out"
rm -f done

"$material" progressive clip.y4m --seconds 2.5 --size 320x240 --rate 25 --scene 0.8 --set dev >/dev/null
f() { ffmpeg -v error -nostdin -y "$@"; }
sound=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*660*t)*sin(PI*t):s=48000:d=2.5")

# H.264 with B-frames (pyramid) and AAC in MP4.
f -i clip.y4m "${sound[@]}" -c:v libx264 -preset veryfast -bf 3 -x264-params b-pyramid=normal -g 30 -c:a aac -b:a 128k \
  -shortest h264.mp4
# Open groups in Matroska: the key pictures after the first are recovery points, not IDR pictures,
# and the B-pictures right behind them in decoding order are shown before them and refer back to
# the group before.
f -i clip.y4m -c:v libx264 -preset veryfast -bf 3 -x264-params b-pyramid=normal:open-gop=1:keyint=15:min-keyint=15 \
  h264-open.mkv
# The same pictures as an H.264 elementary stream: no time stamps at all.
f -i clip.y4m -c:v libx264 -preset veryfast -bf 2 -g 20 -f h264 h264.264
# MPEG-2 with AC-3 in a program stream (DVD form), and interlaced MPEG-2 with MPEG audio in a
# transport stream.
f -i clip.y4m "${sound[@]}" -c:v mpeg2video -b:v 3M -g 12 -bf 2 -c:a ac3 -b:a 192k -shortest -f vob mpeg2.mpg
f -i clip.y4m "${sound[@]}" -c:v mpeg2video -b:v 3M -g 15 -bf 2 -flags +ilme+ildct -top 1 -c:a mp2 -b:a 192k \
  -shortest -f mpegts mpeg2.ts
# MPEG-1 with MPEG audio in a system stream, and MPEG-2 video and MPEG audio elementary streams.
f -i clip.y4m "${sound[@]}" -c:v mpeg1video -b:v 1150k -g 15 -bf 2 -c:a mp2 -b:a 224k -shortest -f mpeg mpeg1.mpg
f -i clip.y4m -c:v mpeg2video -b:v 3M -g 12 -bf 2 -f mpeg2video mpeg2.m2v
f "${sound[@]}" -c:a mp2 -b:a 192k -f mp2 sound.mp2
# DV in AVI (NTSC, 4:1:1, bottom field first) with PCM sound.
f -i clip.y4m "${sound[@]}" -vf scale=720:480,fps=30000/1001 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le \
  -shortest dv.avi
# Uncompressed YUY2 in AVI with PCM sound, and MP3 sound alone in AVI.
f -i clip.y4m "${sound[@]}" -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -shortest yuy2.avi
f "${sound[@]}" -c:a libmp3lame -b:a 128k mp3.avi
# Motion JPEG (full-range 4:2:2) in AVI with PCM sound.
f -i clip.y4m "${sound[@]}" -c:v mjpeg -pix_fmt yuvj422p -q:v 3 -c:a pcm_s16le -shortest mjpeg.avi
# A picture size that is no multiple of 16 (rows of such widths are converted apart).
f -i clip.y4m -t 1 -vf scale=302:226 -c:v libx264 -preset veryfast -bf 2 odd.mkv
# Compressed AVI video for the chunk decoder: H.264 and MPEG-4 part 2 with B-frames, Cinepak.
f -i clip.y4m -t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 h264.avi
f -i clip.y4m -t 1 -c:v mpeg4 -bf 2 -g 12 -q:v 4 mpeg4.avi
f -i clip.y4m -frames:v 6 -vf scale=160:120 -c:v cinepak cinepak.avi
# A variable rate in Matroska: 25 pictures per second for the first second, then every third
# picture; BT.709 colour; MP3 sound.
f -i clip.y4m "${sound[@]}" -vf "select='lt(n\,25)+not(mod(n\,3))',setparams=colorspace=bt709" -fps_mode vfr \
  -c:v libx264 -preset veryfast -bf 2 -g 20 -colorspace bt709 -c:a libmp3lame -b:a 128k -shortest vfr.mkv

# Pictures: a PNG sequence (RGB, one with alpha) and one picture of each other kind.
f -i clip.y4m -frames:v 4 -pix_fmt rgb24 seq%03d.png
f -i clip.y4m -ss 1 -frames:v 1 -pix_fmt rgba alpha.png
f -i clip.y4m -ss 1.2 -frames:v 1 -q:v 2 picture.jpg
f -i clip.y4m -ss 1.4 -frames:v 1 -pix_fmt rgb24 picture.tif
f -i clip.y4m -ss 1.6 -frames:v 1 -pix_fmt bgr24 picture.tga
f -i clip.y4m -ss 1.8 -frames:v 1 -pix_fmt bgr24 picture.bmp

rm -f clip.y4m
touch done

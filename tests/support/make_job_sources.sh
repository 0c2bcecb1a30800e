#!/usr/bin/env bash
# Makes the sources of the whole-job tests with ffmpeg, once per build folder:
#   make_job_sources.sh OUTDIR
# Three kinds of source from real photographs (make_material.sh), 2 s each (a cut at 1.5 s):
#   hd.mp4     H.264 at 1280x720, progressive, 25 frames/s, with AAC 44.1 kHz stereo (440 Hz)
#   dv.avi     DV (PAL 720x576, bottom field first) with 16-bit 48 kHz stereo (660 Hz)
#   png/p%03d.png  352x288 pictures, no sound
# Flash-and-beep sources: black pictures, white for 40 ms each second (one picture at 25 frames/s),
# and a 1 kHz beep of the same 40 ms; 3 s each:
#   vfr.mkv    pictures at irregular times (50 a second in the even seconds, 12.5 in the odd
#              ones), the beep at the flashes
#   late.mkv   25 frames/s; the sound starts 0.3 s after the first picture, its beeps still at
#              the flashes (its samples begin 0.3 s into the second)
# OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
material=$(cd "$(dirname "$0")" && pwd)/make_material.sh
f() { ffmpeg -v error -nostdin -y "$@"; }

"$material" progressive "$out/hd.y4m" --seconds 2 --scene 1.5 --size 1280x720 --aspect 16:9 --rate 25
f -i "$out/hd.y4m" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -ac 2 -c:a aac -b:a 128k "$out/hd.mp4"
rm "$out/hd.y4m"

"$material" interlaced-bff "$out/dv.y4m" --seconds 2 --scene 1.5 --size 720x576 --rate 25 --set holdout
f -i "$out/dv.y4m" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" -map 0:v -map 1:a \
  -c:v dvvideo -pix_fmt yuv420p -ac 2 -c:a pcm_s16le "$out/dv.avi"
rm "$out/dv.y4m"

mkdir -p "$out/png"
"$material" progressive "$out/png.y4m" --seconds 2 --scene 1.5 --size 352x288 --rate 25
f -i "$out/png.y4m" -pix_fmt rgb24 "$out/png/p%03d.png"
rm "$out/png.y4m"

# Flash-and-beep: white for 40 ms from every whole second, the beep of the same 40 ms.
flash="geq=lum='if(lt(mod(T+0.001\,1)\,0.04)\,235\,16)':cb=128:cr=128"
beep="aevalsrc='if(lt(mod(t\,1)\,0.04)\,0.5*sin(2*PI*1000*t)\,0)|if(lt(mod(t\,1)\,0.04)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:d=3"
# Irregular picture times: rendered at 50 frames/s, every picture kept in the even seconds and
# every fourth in the odd ones (the flashes always), written with their own times.
f -f lavfi -i "color=black:size=320x240:rate=50:duration=3,format=yuv420p,$flash" -f lavfi -i "$beep" \
  -map 0:v -map 1:a -vf "select='lt(mod(t\,2)\,1)+not(mod(n\,4))+not(mod(n\,50))'" -fps_mode vfr \
  -c:v ffv1 -c:a pcm_s16le "$out/vfr.mkv"
f -f lavfi -i "color=black:size=320x240:rate=25:duration=3,format=yuv420p,$flash" \
  -itsoffset 0.3 -f lavfi -i "$beep,atrim=start=0.3,asetpts=PTS-STARTPTS" \
  -map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le "$out/late.mkv"
touch "$out/done"

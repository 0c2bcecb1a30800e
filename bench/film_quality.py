#!/usr/bin/python3
"""Judges inverse 3:2 pulldown against the film it came from.

    film_quality.py FILM.y4m|- SOURCE.y4m STREAM [--progressive] [--as-recorded] [--json] [--verbose]

FILM.y4m holds the original film frames, SOURCE.y4m the interlaced pictures the encoder was given
(the film telecined, perhaps edited, perhaps with sections of true interlaced video; "-" for FILM
when the source is video only). Each source
field is traced to the film frame it was copied from (exact luminance match of the field's lines;
fields found in no film frame are video fields). STREAM is decoded with ffmpeg; its frames are
shown with their top_field_first and repeat_pict flags (ffprobe) unless --progressive, which takes
each decoded frame as one picture of 2.5 fields (a stream at the film rate, as ffmpeg's
fieldmatch,decimate writes it). A bottom-field-first source is compared moved up by one line, as
Quillset codes it, unless --as-recorded (another encoder's stream).

Printed figures:
  pictures       decoded frames; repeats: frames with repeat_first_field; progressive: frames
                 with progressive_frame
  fields         fields shown / fields of the source (flags honoured)
  field_psnr     mean and lowest luminance PSNR of every shown field against the source field shown
                 at the same moment (only when the field counts agree, but for a last repeat)
  film_psnr      mean and lowest luminance PSNR of each whole film frame against the decoded frame
                 shown at its time that matches it best (film frames of which the source keeps
                 both fields; a frame woven from two film frames matches neither)
  mixed          decoded frames woven from fields of two film frames (flags honoured only);
                 mixed_progressive: those of them flagged progressive_frame
  dropped_video  video fields shown fewer times than in the source (flags honoured only)
  recovery       per cadence break (a cut in the film's cadence, or between film and video), the
                 decoded frames from the break up to the last frame woven from two film frames
                 before the next break (flags honoured only); the largest is printed
"""
import json
import subprocess
import sys

import numpy as np


def read_y4m_luma(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end].split()
    width = height = 0
    chroma = "420"
    for item in header[1:]:
        tag, value = chr(item[0]), item[1:].decode()
        if tag == "W":
            width = int(value)
        elif tag == "H":
            height = int(value)
        elif tag == "C":
            chroma = value
    luma = width * height
    frame_bytes = {"mono": luma, "444": 3 * luma, "422": 2 * luma}.get(chroma, luma * 3 // 2)
    frames = []
    at = end + 1
    while at < len(data):
        line_end = data.index(b"\n", at)
        start = line_end + 1
        if start + frame_bytes > len(data):
            break
        frames.append(np.frombuffer(data, np.uint8, luma, start).reshape(height, width))
        at = start + frame_bytes
    return width, height, frames


def decode_luma(stream, width, height):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-vsync", "passthrough",
                          "-enc_time_base", "1/90000", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"], check=True,
                         stdout=subprocess.PIPE).stdout
    frame_bytes = width * height * 3 // 2
    return [np.frombuffer(raw, np.uint8, width * height, i * frame_bytes).reshape(height, width)
            for i in range(len(raw) // frame_bytes)]


def probe_flags(stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames", "-show_entries",
                          "frame=top_field_first,repeat_pict,interlaced_frame", "-of", "compact", stream],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    flags = []
    for line in out.splitlines():
        if not line.startswith("frame|"):
            continue
        items = dict(item.split("=", 1) for item in line.split("|")[1:] if "=" in item)
        flags.append((int(items.get("top_field_first", 1)), int(items.get("repeat_pict", 0)),
                      int(items.get("interlaced_frame", 1)) == 0))
    return flags


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else min(99.0, 10 * np.log10(255.0 * 255.0 / mse))


def source_fields(frames, first=0):
    """The source's fields in display order: (parity, frame index), `first` the first parity."""
    out = []
    for i in range(len(frames)):
        out += [(first, i), (1 - first, i)]
    return out


def moved_up(frames):
    """Bottom-field-first frames as the encoder codes them: every line up by one, the last black."""
    return [np.vstack([f[1:], np.full((1, f.shape[1]), 16, np.uint8)]) for f in frames]


def trace_fields(film, source, fields):
    """The film frame each source field was copied from, -1 for a video field.

    A field is found by exact match; when most fields have none (a source that went through lossy
    coding or noise), each is the closest field of that parity among the film frames near the last
    one found, when it comes within 30 dB."""
    table = {}
    for k, frame in enumerate(film):
        for parity in (0, 1):
            table.setdefault((parity, frame[parity::2].tobytes()), k)
    exact = [table.get((p, source[i][p::2].tobytes()), -1) for p, i in fields]
    if not film or sum(1 for k in exact if k >= 0) * 2 >= len(exact):
        return exact
    origin = []
    last = 0
    for p, i in fields:
        field = source[i][p::2]
        window = range(max(0, last - 3), min(len(film), last + 12))
        best = max(((psnr(field, film[j][p::2]), j) for j in window), default=(0.0, -1))
        k = best[1] if best[0] >= 30.0 else -1
        if k >= 0:
            last = k
        origin.append(k)
    return origin


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    progressive = "--progressive" in argv
    film_path, source_path, stream = args[:3]
    film = read_y4m_luma(film_path)[2] if film_path != "-" else []
    with open(source_path, "rb") as f:
        header = f.readline().decode(errors="replace")
    width, height, source = read_y4m_luma(source_path)
    first = 0
    if " Ib" in header:
        if "--as-recorded" in argv:
            first = 1
        else:
            # Quillset codes such frames top field first, moved up by one line: so is the reference.
            source, film = moved_up(source), moved_up(film)
    fields = source_fields(source, first)
    origin = trace_fields(film, source, fields)
    decoded = decode_luma(stream, width, height)
    result = {"pictures": len(decoded)}

    # The decoded frames' places on the field clock: [start, end) in fields.
    spans = []
    if progressive:
        spans = [(2.5 * i, 2.5 * (i + 1)) for i in range(len(decoded))]
        result["repeats"] = 0
    else:
        flags = probe_flags(stream)
        assert len(flags) == len(decoded), "ffprobe and ffmpeg disagree on the frame count"
        shown = []  # (parity, decoded frame)
        at = 0
        for i, (tff, repeat, _) in enumerate(flags):
            first = 0 if tff else 1
            n = 3 if repeat else 2
            shown += [(first, i), (1 - first, i)] + ([(first, i)] if repeat else [])
            spans.append((at, at + n))
            at += n
        result["repeats"] = sum(1 for _, r, _ in flags if r)
        result["progressive"] = sum(1 for _, _, p in flags if p)
        result["fields"] = [len(shown), len(fields)]
        # The last repeat may be missing: no later picture could confirm it.
        if len(fields) - 1 <= len(shown) <= len(fields):
            values = [psnr(decoded[i][p::2], source[j][q::2]) for (p, i), (q, j) in zip(shown, fields)]
            result["field_psnr"] = [round(float(np.mean(values)), 2), round(float(np.min(values)), 2)]
        # Frames woven from two film frames, video fields lost, recovery after breaks.
        mixed = []
        for i, (start, end) in enumerate(spans):
            kinds = {origin[f] for f in range(start, min(end, len(origin)))}
            mixed.append(len(kinds) > 1 and -1 not in kinds)
        result["mixed"] = sum(mixed)
        result["mixed_progressive"] = sum(1 for i, m in enumerate(mixed) if m and flags[i][2])
        if "--verbose" in argv:
            for i, (start, end) in enumerate(spans):
                print(i, start, end - start, [origin[f] for f in range(start, min(end, len(origin)))],
                      "MIXED" if mixed[i] else "")
        video_shown = sum(1 for f in range(min(len(shown), len(origin))) if origin[f] == -1)
        result["dropped_video"] = max(0, sum(1 for o in origin if o == -1) - video_shown)
        result["recovery"] = recovery(origin, spans, mixed)

    # Film frames: where the source shows them, and the best decoded frame over that time.
    places = {}
    for f, k in enumerate(origin):
        if k >= 0:
            places.setdefault(k, []).append(f)
    film_values = []
    for k, where in sorted(places.items()):
        parities = {fields[f][0] for f in where}
        if len(parities) < 2:
            continue  # an orphan field: no whole frame to restore
        lo, hi = min(where), max(where) + 1
        candidates = [i for i, (s, e) in enumerate(spans) if s < hi and e > lo]
        film_values.append(max((psnr(decoded[i], film[k]) for i in candidates), default=0.0))
    if film_values:
        result["film_psnr"] = [round(float(np.mean(film_values)), 2), round(float(np.min(film_values)), 2)]
        result["film_frames"] = len(film_values)
    if "--json" in argv:
        print(json.dumps(result))
    else:
        for key, value in result.items():
            print(f"{key}: {value}")


def recovery(origin, spans, mixed):
    """Decoded frames from each cadence break until the frames are whole film frames again."""
    breaks = []
    for f in range(1, len(origin)):
        a, b = origin[f - 1], origin[f]
        if a >= 0 and b >= 0 and b != a and b != a + 1:
            breaks.append(f)
        elif (a < 0) != (b < 0):
            breaks.append(f)
    worst = 0
    starts = [next((i for i, (s, e) in enumerate(spans) if e > f), len(spans)) for f in breaks]
    for n, first in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(spans)
        # Recovered at the last woven frame before the next break (or the end).
        last = max((i for i in range(first, end) if mixed[i]), default=first - 1)
        worst = max(worst, last + 1 - first)
    return {"breaks": len(breaks), "worst": worst}


if __name__ == "__main__":
    main(sys.argv[1:])

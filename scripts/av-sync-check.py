#!/usr/bin/env python3
"""Checks an exported file against the flash-and-beep source it was made from.

    av-sync-check.py EXPORT SOURCE [--source-start SECONDS] [--json]

The source has a white flash over the picture and a 1 kHz beep at each second. The export shows the
source from SOURCE-START seconds on (0 for an export of the whole clip, 2.5 for one with 2.5 s
trimmed off its start). Reads both files with Debian's ffmpeg and ffprobe and reports:

  - every flash of the export, its frames counted against the source's in the same stretch;
  - every beep of the export against the source's;
  - each flash's beep offset (beep start minus flash start) against the same in the source: the
    export must keep it within one frame;
  - frames that are black (nothing lit) where the source frame at the matching time is not, and
    frames whose picture differs from it;
  - whether every audio packet's timestamp advances past the one before.

Exits 0 when every check passes, 1 when one fails, 2 when a file cannot be read.
"""
from __future__ import annotations

import argparse
import array
import json
import subprocess
import sys

GRID_W, GRID_H = 32, 24
# A cell brighter than this is lit; a frame whose cells are all darker is black.
BLACK_LUMA = 20
# A frame is a flash when the mean luma of its lower seven eighths is above this.
FLASH_LUMA = 128
# A frame differs from the source when one grid cell is this far from the source's.
CELL_DIFFERENCE = 100
AUDIO_RATE = 48000
# A beep starts where the sound rises above this share of the loudest sample after this much quiet.
BEEP_SHARE = 0.3
BEEP_QUIET = 0.25


class Unreadable(Exception):
    pass


def run(args: list[str]) -> bytes:
    try:
        return subprocess.run(args, check=True, capture_output=True).stdout
    except FileNotFoundError as error:
        raise Unreadable(f"{args[0]} is not installed") from error
    except subprocess.CalledProcessError as error:
        raise Unreadable(f"{' '.join(args[:4])}…: {error.stderr.decode(errors='replace').strip()}") from error


def column(out: bytes) -> list[float]:
    """The first value of each line of ffprobe's CSV output, leaving out empty lines and N/A."""
    values = [line.split(",")[0].strip() for line in out.decode().splitlines()]
    return [float(v) for v in values if v not in ("", "N/A")]


def frame_times(path: str) -> list[float]:
    times = column(run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path]))
    if not times:
        raise Unreadable(f"{path}: no video frames")
    return times


def frame_rate(path: str) -> float:
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate",
               "-of", "csv=p=0", path]).decode().strip()
    num, _, den = out.partition("/")
    rate = float(num) / float(den or 1) if float(den or 1) else 0.0
    if rate <= 0:
        raise Unreadable(f"{path}: no frame rate")
    return rate


def frames(path: str) -> list[bytes]:
    """Every decoded frame, in presentation order, as a GRID_W x GRID_H grid of area-averaged luma."""
    raw = run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
               "-vf", f"scale={GRID_W}:{GRID_H}:flags=area,format=gray", "-f", "rawvideo", "-"])
    size = GRID_W * GRID_H
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def samples(path: str) -> array.array:
    raw = run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", str(AUDIO_RATE),
               "-f", "s16le", "-"])
    pcm = array.array("h")
    pcm.frombytes(raw[: len(raw) - len(raw) % 2])
    if sys.byteorder != "little":
        pcm.byteswap()
    return pcm


def audio_start(path: str) -> float:
    """Where the decoded sound starts on the file's timeline (after any priming the file skips)."""
    times = column(run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path]))
    if not times:
        raise Unreadable(f"{path}: no audio frames")
    return times[0]


def audio_packet_times(path: str) -> list[float]:
    return column(run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time",
                       "-of", "csv=p=0", path]))


def is_flash(grid: bytes) -> bool:
    lower = grid[GRID_W * (GRID_H // 8):]
    return sum(lower) / len(lower) > FLASH_LUMA


def is_black(grid: bytes) -> bool:
    return max(grid) < BLACK_LUMA


def flash_starts(times: list[float], grids: list[bytes]) -> list[float]:
    starts, before = [], False
    for t, grid in zip(times, grids):
        now = is_flash(grid)
        if now and not before:
            starts.append(t)
        before = now
    return starts


def beep_starts(pcm: array.array) -> list[float]:
    if not pcm:
        return []
    loudest = max(max(pcm), -min(pcm))
    if loudest == 0:
        return []
    threshold = loudest * BEEP_SHARE
    quiet = int(BEEP_QUIET * AUDIO_RATE)
    starts, last_loud = [], -quiet
    for i, value in enumerate(pcm):
        if value > threshold or -value > threshold:
            if i - last_loud >= quiet:
                starts.append(i / AUDIO_RATE)
            last_loud = i
    return starts


def nearest(values: list[float], target: float) -> float | None:
    return min(values, key=lambda v: abs(v - target)) if values else None


def beep_offsets(flashes: list[float], beeps: list[float]) -> dict[float, float]:
    """Each flash's offset to the beep nearest to it, for beeps within half a second."""
    offsets = {}
    for flash in flashes:
        beep = nearest(beeps, flash)
        if beep is not None and abs(beep - flash) < 0.5:
            offsets[flash] = beep - flash
    return offsets


def check(export: str, source: str, source_start: float) -> dict:
    rate = frame_rate(export)
    frame = 1 / rate
    export_times, export_grids = frame_times(export), frames(export)
    source_times, source_grids = frame_times(source), frames(source)
    if len(export_times) != len(export_grids) or len(source_times) != len(source_grids):
        raise Unreadable("ffprobe and ffmpeg disagree on the number of frames")
    first = export_times[0]
    end = first + len(export_times) * frame
    # The source's stretch that the export shows: from source_start for the export's length.
    window = [(t - source_start, g) for t, g in zip(source_times, source_grids)
              if source_start - frame / 2 <= t < source_start + (end - first) - frame / 2]

    problems: list[str] = []
    export_flash_frames = sum(is_flash(g) for g in export_grids)
    source_flash_frames = sum(is_flash(g) for _, g in window)
    export_flashes = flash_starts(export_times, export_grids)
    source_flashes = flash_starts([t for t, _ in window], [g for _, g in window])
    if export_flash_frames != source_flash_frames or len(export_flashes) != len(source_flashes):
        problems.append(f"{len(export_flashes)} flashes of {export_flash_frames} frames; the source has "
                        f"{len(source_flashes)} of {source_flash_frames} frames")

    # Frame by frame against the source frame nearest to the same time.
    black, differing = [], []
    for t, grid in zip(export_times, export_grids):
        match = min(window, key=lambda item: abs(item[0] - (t - first)), default=None)
        if match is None:
            continue
        if is_black(grid) and not is_black(match[1]):
            black.append(round(t, 3))
        elif max(abs(a - b) for a, b in zip(grid, match[1])) > CELL_DIFFERENCE:
            differing.append(round(t, 3))
    if black:
        problems.append(f"{len(black)} black frames where the source is not, at {black[:10]} s")
    if differing:
        problems.append(f"{len(differing)} frames differ from the source, at {differing[:10]} s")

    # Beeps on the file's own timeline, as the flashes are.
    export_audio = audio_start(export)
    export_beeps = [export_audio + t for t in beep_starts(samples(export))]
    source_pcm, source_audio = samples(source), audio_start(source)
    lo = max(0, round((source_start - source_audio) * AUDIO_RATE))
    hi = max(lo, round((source_start - source_audio + end - first) * AUDIO_RATE))
    # Export-relative, as the source's flashes in the window are.
    source_beeps = [t + lo / AUDIO_RATE + source_audio - source_start for t in beep_starts(source_pcm[lo:hi])]
    if len(export_beeps) != len(source_beeps):
        problems.append(f"{len(export_beeps)} beeps; the source has {len(source_beeps)}")

    # The offset of each beep to its flash, against the same offset in the source; flashes (and
    # beeps) are paired with the source's in order, the nearest within half a second.
    export_offsets = beep_offsets(export_flashes, export_beeps)
    source_offsets = beep_offsets(source_flashes, source_beeps)
    drifts = []
    for flash, offset in export_offsets.items():
        source_flash = nearest(list(source_offsets), flash - first)
        if source_flash is not None and abs(source_flash - (flash - first)) < 0.5:
            drifts.append(offset - source_offsets[source_flash])
    if len(drifts) != len(source_flashes):
        problems.append(f"only {len(drifts)} of {len(source_flashes)} flashes have their beep")
    worst = max((abs(d) for d in drifts), default=0.0)
    if worst > frame:
        problems.append(f"a beep is {worst / frame:.2f} frames away from where the source has it")

    def lateness(found: list[float], wanted: list[float]) -> float | None:
        pairs = [(t - first, nearest(wanted, t - first)) for t in found]
        late = [a - b for a, b in pairs if b is not None and abs(a - b) < 0.5]
        return round(sum(late) / len(late) / frame, 2) if late else None

    packets = audio_packet_times(export)
    stuck = sum(1 for a, b in zip(packets, packets[1:]) if b <= a)
    if not packets:
        problems.append("no audio packets")
    elif stuck:
        problems.append(f"{stuck} of {len(packets)} audio packets do not advance past the one before")

    return {
        "ok": not problems,
        "problems": problems,
        "frames": len(export_times),
        "frame_rate": rate,
        "flashes": [round(t, 3) for t in export_flashes],
        "flash_frames": export_flash_frames,
        "source_flash_frames": source_flash_frames,
        "beeps": [round(t, 4) for t in export_beeps],
        "source_beeps": len(source_beeps),
        "offsets_frames": [round(d / frame, 2) for d in drifts],
        "worst_offset_frames": round(worst / frame, 2),
        "mean_offset_frames": round(sum(drifts) / len(drifts) / frame, 2) if drifts else None,
        "picture_lateness_frames": lateness(export_flashes, source_flashes),
        "sound_lateness_frames": lateness(export_beeps, source_beeps),
        "black_frames": black,
        "differing_frames": differing,
        "audio_packets": len(packets),
        "audio_packets_not_advancing": stuck,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("export")
    parser.add_argument("source")
    parser.add_argument("--source-start", type=float, default=0.0, help="source seconds where the export starts")
    parser.add_argument("--json", action="store_true", help="print the whole report as JSON")
    args = parser.parse_args()
    try:
        report = check(args.export, args.source, args.source_start)
    except Unreadable as error:
        print(f"cannot check: {error}", file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(report))
    else:
        print(f"{len(report['flashes'])} flashes ({report['flash_frames']} frames, source {report['source_flash_frames']}), "
              f"{len(report['beeps'])} beeps (source {report['source_beeps']}), "
              f"beep offsets against the source: worst {report['worst_offset_frames']} frames, "
              f"mean {report['mean_offset_frames']}; {report['audio_packets']} audio packets, "
              f"{report['audio_packets_not_advancing']} not advancing")
        for problem in report["problems"]:
            print(f"FAIL: {problem}")
        print("PASS" if report["ok"] else "FAIL")
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())

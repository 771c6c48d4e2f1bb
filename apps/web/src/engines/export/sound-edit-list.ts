/**
 * Leaves an audio encoder's priming out of an MP4 or MOV file: an edit list on the sound track of
 * the finished header ('moov') starts the track's presentation `skipSamples` into its media, where
 * the first sample of the mix lies, so that players (FFmpeg, browsers) start the sound with the
 * picture. The header is the last box of the file, so growing it moves no media data.
 */

interface Box {
  type: string;
  start: number;
  size: number;
  /** Where the box's contents begin. */
  body: number;
}

const EDTS_SIZE = 8 + 8 + 4 + 4 + 12;

function readBoxes(data: Uint8Array, view: DataView, from: number, to: number): Box[] | null {
  const boxes: Box[] = [];
  for (let at = from; at < to; ) {
    if (to - at < 8) return null;
    const size = view.getUint32(at);
    // Sizes of 0 (to the end) and 1 (64-bit) do not occur in a header this small; they are refused.
    if (size < 8 || at + size > to) return null;
    boxes.push({ type: String.fromCharCode(...data.subarray(at + 4, at + 8)), start: at, size, body: at + 8 });
    at += size;
  }
  return boxes;
}

const child = (boxes: Box[] | null, type: string) => boxes?.find((box) => box.type === type) ?? null;

/** Timescale and duration of an 'mvhd' or 'mdhd' box (both keep them at the same places). */
function timing(view: DataView, box: Box): { timescale: number; duration: number } {
  const version = view.getUint8(box.body);
  return version === 1
    ? { timescale: view.getUint32(box.body + 20), duration: Number(view.getBigUint64(box.body + 24)) }
    : { timescale: view.getUint32(box.body + 12), duration: view.getUint32(box.body + 16) };
}

/** A track header's duration, in the movie's timescale. */
function trackDuration(view: DataView, tkhd: Box): number {
  return view.getUint8(tkhd.body) === 1 ? Number(view.getBigUint64(tkhd.body + 28)) : view.getUint32(tkhd.body + 20);
}

/**
 * The header with an edit list on its sound track that skips the first `skipSamples` of the track's
 * media and shows `lengthSamples` from there (by default the rest), and with the track's duration
 * set to match; null when there is nothing to do or the header is not one this can edit (no sound
 * track, one edit list already, an unexpected layout).
 */
export function withSoundEditList(moov: Uint8Array, skipSamples: number, lengthSamples?: number): Uint8Array | null {
  if (!(skipSamples > 0)) return null;
  const view = new DataView(moov.buffer, moov.byteOffset, moov.byteLength);
  const top = readBoxes(moov, view, 0, moov.length);
  const movie = top?.length === 1 && top[0]!.type === 'moov' ? top[0]! : null;
  if (!movie) return null;
  const inMovie = readBoxes(moov, view, movie.body, movie.start + movie.size);
  const mvhd = child(inMovie, 'mvhd');
  if (!inMovie || !mvhd) return null;
  const movieTimescale = timing(view, mvhd).timescale;

  for (const trak of inMovie.filter((box) => box.type === 'trak')) {
    const inTrak = readBoxes(moov, view, trak.body, trak.start + trak.size);
    const tkhd = child(inTrak, 'tkhd');
    const mdia = child(inTrak, 'mdia');
    if (!inTrak || !tkhd || !mdia) continue;
    const inMedia = readBoxes(moov, view, mdia.body, mdia.start + mdia.size);
    const hdlr = child(inMedia, 'hdlr');
    const mdhd = child(inMedia, 'mdhd');
    if (!hdlr || !mdhd || String.fromCharCode(...moov.subarray(hdlr.body + 8, hdlr.body + 12)) !== 'soun') continue;
    if (child(inTrak, 'edts')) return null;

    const media = timing(view, mdhd);
    if (media.timescale === 0 || movieTimescale === 0 || media.duration <= skipSamples) return null;
    const length = Math.min(lengthSamples ?? Infinity, media.duration - skipSamples);
    const shown = Math.round((length / media.timescale) * movieTimescale);
    if (shown > 0xffffffff || skipSamples > 0x7fffffff) return null;

    const out = new Uint8Array(moov.length + EDTS_SIZE);
    const insertAt = tkhd.start + tkhd.size;
    out.set(moov.subarray(0, insertAt), 0);
    out.set(moov.subarray(insertAt), insertAt + EDTS_SIZE);
    const edit = new DataView(out.buffer, insertAt, EDTS_SIZE);
    edit.setUint32(0, EDTS_SIZE);
    out.set([0x65, 0x64, 0x74, 0x73], insertAt + 4); // 'edts'
    edit.setUint32(8, EDTS_SIZE - 8);
    out.set([0x65, 0x6c, 0x73, 0x74], insertAt + 12); // 'elst', version 0, no flags
    edit.setUint32(16, 0);
    edit.setUint32(20, 1); // one entry
    edit.setUint32(24, shown); // segment duration, in the movie's timescale
    edit.setInt32(28, skipSamples); // media time, in the track's timescale
    edit.setUint32(32, 0x00010000); // rate 1.0

    const outView = new DataView(out.buffer);
    outView.setUint32(movie.start, movie.size + EDTS_SIZE);
    outView.setUint32(trak.start, trak.size + EDTS_SIZE);
    // The track header's duration is the sum of its edits, the movie's the longest track's.
    const tkhdVersion = view.getUint8(tkhd.body);
    if (tkhdVersion === 1) outView.setBigUint64(tkhd.body + 28, BigInt(shown));
    else outView.setUint32(tkhd.body + 20, shown);
    let longest = shown;
    for (const other of inMovie.filter((box) => box.type === 'trak' && box !== trak)) {
      const header = child(readBoxes(moov, view, other.body, other.start + other.size), 'tkhd');
      if (header) longest = Math.max(longest, trackDuration(view, header));
    }
    if (view.getUint8(mvhd.body) === 1) outView.setBigUint64(mvhd.body + 24, BigInt(longest));
    else outView.setUint32(mvhd.body + 16, longest);
    return out;
  }
  return null;
}

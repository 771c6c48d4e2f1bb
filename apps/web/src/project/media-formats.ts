import type { MediaType } from './types';

/**
 * The formats the editor imports. A file is recognised by its bytes (`sniffMediaFormat`); the type
 * the browser gave it and its name's extension are only hints, because engines name the same format
 * differently (a WAV is "audio/wav" in one and "audio/x-wav" in another, an M4A "audio/mp4" or
 * "audio/x-m4a").
 */
export interface MediaFormat {
  /** The name users know the format by, as the refusal lists it. */
  label: string;
  /** The type the editor gives files of this format. */
  mime: string;
  /** 'av' containers are video when they hold a picture and audio otherwise. */
  kind: MediaType | 'av';
  /** The web platform cannot read the container: the file is converted on import. */
  converted?: boolean;
  /** Every type name engines give this format, the editor's own first. */
  aliases: readonly string[];
  extensions: readonly string[];
}

export const MEDIA_FORMATS: readonly MediaFormat[] = Object.freeze([
  { label: 'MP4', mime: 'video/mp4', kind: 'av', aliases: ['video/mp4', 'application/mp4'], extensions: ['mp4', 'm4v'] },
  { label: 'MOV', mime: 'video/quicktime', kind: 'av', aliases: ['video/quicktime'], extensions: ['mov', 'qt'] },
  { label: 'M4A', mime: 'audio/mp4', kind: 'av', aliases: ['audio/mp4', 'audio/x-m4a', 'audio/m4a', 'audio/aac-mp4'], extensions: ['m4a', 'm4b'] },
  { label: 'MKV', mime: 'video/x-matroska', kind: 'av', aliases: ['video/x-matroska', 'video/matroska', 'audio/x-matroska', 'audio/matroska', 'application/x-matroska'], extensions: ['mkv', 'mka'] },
  { label: 'WebM', mime: 'video/webm', kind: 'av', aliases: ['video/webm', 'audio/webm'], extensions: ['webm'] },
  { label: 'AVI', mime: 'video/x-msvideo', kind: 'video', converted: true, aliases: ['video/x-msvideo', 'video/avi', 'video/msvideo', 'video/vnd.avi'], extensions: ['avi'] },
  { label: 'MP3', mime: 'audio/mpeg', kind: 'audio', aliases: ['audio/mpeg', 'audio/mp3', 'audio/mpeg3', 'audio/x-mpeg', 'audio/x-mp3'], extensions: ['mp3'] },
  { label: 'WAV', mime: 'audio/wav', kind: 'audio', aliases: ['audio/wav', 'audio/x-wav', 'audio/wave', 'audio/vnd.wave', 'audio/x-pn-wav'], extensions: ['wav', 'wave'] },
  { label: 'AAC', mime: 'audio/aac', kind: 'audio', aliases: ['audio/aac', 'audio/x-aac', 'audio/aacp'], extensions: ['aac'] },
  { label: 'OGG', mime: 'audio/ogg', kind: 'av', aliases: ['audio/ogg', 'video/ogg', 'application/ogg', 'audio/x-vorbis+ogg', 'audio/opus'], extensions: ['ogg', 'oga', 'ogv', 'opus'] },
  { label: 'FLAC', mime: 'audio/flac', kind: 'audio', aliases: ['audio/flac', 'audio/x-flac'], extensions: ['flac'] },
  { label: 'JPEG', mime: 'image/jpeg', kind: 'image', aliases: ['image/jpeg', 'image/jpg', 'image/pjpeg'], extensions: ['jpg', 'jpeg', 'jpe'] },
  { label: 'PNG', mime: 'image/png', kind: 'image', aliases: ['image/png', 'image/apng'], extensions: ['png', 'apng'] },
  { label: 'WebP', mime: 'image/webp', kind: 'image', aliases: ['image/webp'], extensions: ['webp'] },
  { label: 'GIF', mime: 'image/gif', kind: 'image', aliases: ['image/gif'], extensions: ['gif'] },
] satisfies MediaFormat[]);

const byLabel = (label: string): MediaFormat => MEDIA_FORMATS.find((f) => f.label === label) as MediaFormat;

/** Every type name of the formats read as they are that begins with `prefix`. */
const aliasesOf = (prefix: string): readonly string[] =>
  Object.freeze(MEDIA_FORMATS.filter((f) => !f.converted).flatMap((f) => f.aliases.filter((alias) => alias.startsWith(prefix))));

/** Type names of the video files the editor accepts. */
export const SUPPORTED_VIDEO_FORMATS: readonly string[] = aliasesOf('video/');

/** Type names of the audio files the editor accepts. */
export const SUPPORTED_AUDIO_FORMATS: readonly string[] = aliasesOf('audio/');

/** Type names of the image files the editor accepts. */
export const SUPPORTED_IMAGE_FORMATS: readonly string[] = aliasesOf('image/');

/** The type without its parameters ("video/mp4; codecs=..." gives "video/mp4"), blanks trimmed, lower case. */
function baseMimeType(mimeType: string): string {
  const text = typeof mimeType === 'string' ? mimeType : '';
  const cut = text.indexOf(';');
  return (cut === -1 ? text : text.slice(0, cut)).trim().toLowerCase();
}

/** The format a type name stands for, whichever engine's name for it it is. */
export function formatOfType(mimeType: string): MediaFormat | null {
  const base = baseMimeType(mimeType);
  if (!base) return null;
  return MEDIA_FORMATS.find((f) => f.aliases.includes(base)) ?? null;
}

/** The format a file name's extension stands for. */
export function formatOfName(name: string): MediaFormat | null {
  const dot = name.lastIndexOf('.');
  if (dot === -1) return null;
  const extension = name.slice(dot + 1).toLowerCase();
  return MEDIA_FORMATS.find((f) => f.extensions.includes(extension)) ?? null;
}

/** True when the type (parameters cut off, blanks trimmed) names a format the editor reads without converting. */
export function isSupportedFormat(mimeType: string): boolean {
  return inferMediaType(mimeType) !== null;
}

/** The kind of media a type name stands for, or null when the editor does not read it as it is. */
export function inferMediaType(mimeType: string): MediaType | null {
  const format = formatOfType(mimeType);
  if (!format || format.converted) return null;
  if (format.kind !== 'av') return format.kind;
  return baseMimeType(mimeType).startsWith('audio/') ? 'audio' : 'video';
}

/** Bytes of a file's start that `sniffMediaFormat` needs. */
export const SNIFF_BYTES = 4096;

const ascii = (bytes: Uint8Array, at: number, length: number): string => {
  let text = '';
  for (let i = at; i < at + length && i < bytes.length; i++) text += String.fromCharCode(bytes[i] as number);
  return text;
};

const M4A_BRANDS = new Set(['M4A ', 'M4B ', 'M4P ', 'F4A ', 'F4B ']);
const QUICKTIME_ATOMS = new Set(['moov', 'mdat', 'wide', 'free', 'skip', 'pnot']);

/** Matroska or WebM, by the document type in the EBML header. */
function ebmlFormat(bytes: Uint8Array): MediaFormat {
  const head = ascii(bytes, 0, Math.min(bytes.length, 64));
  return head.includes('webm') ? byLabel('WebM') : byLabel('MKV');
}

/** An MPEG audio frame header at `at`: layer III is MP3, layer "0" of an ADTS header is AAC. */
function mpegAudioFormat(bytes: Uint8Array, at: number): MediaFormat | null {
  if (bytes.length < at + 2 || bytes[at] !== 0xff || ((bytes[at + 1] as number) & 0xe0) !== 0xe0) return null;
  const layer = ((bytes[at + 1] as number) >> 1) & 0x03;
  const version = ((bytes[at + 1] as number) >> 3) & 0x03;
  if (layer === 0 && ((bytes[at + 1] as number) & 0xf6) === 0xf0) return byLabel('AAC');
  if (layer !== 0 && version !== 1) return byLabel('MP3');
  return null;
}

/** The format of a file from the bytes it starts with (at least the first few dozen), or null. */
export function sniffMediaFormat(bytes: Uint8Array): MediaFormat | null {
  if (bytes.length < 4) return null;
  const first4 = ascii(bytes, 0, 4);
  if (first4 === 'RIFF' || first4 === 'RF64') {
    const form = ascii(bytes, 8, 4);
    if (form === 'WAVE') return byLabel('WAV');
    if (form === 'AVI ') return byLabel('AVI');
    if (form === 'WEBP') return byLabel('WebP');
    return null;
  }
  const box = ascii(bytes, 4, 4);
  if (box === 'ftyp') {
    const major = ascii(bytes, 8, 4);
    if (M4A_BRANDS.has(major)) return byLabel('M4A');
    if (major === 'qt  ') return byLabel('MOV');
    return byLabel('MP4');
  }
  if (QUICKTIME_ATOMS.has(box)) return byLabel('MOV');
  if (bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) return ebmlFormat(bytes);
  if (first4 === 'OggS') return byLabel('OGG');
  if (first4 === 'fLaC') return byLabel('FLAC');
  if (bytes[0] === 0x89 && first4.slice(1) === 'PNG') return byLabel('PNG');
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return byLabel('JPEG');
  if (first4 === 'GIF8') return byLabel('GIF');
  if (ascii(bytes, 0, 3) === 'ID3') {
    // An ID3 tag in front of the audio: the frames after it tell MP3 from AAC.
    const size = (((bytes[6] as number) & 0x7f) << 21) | (((bytes[7] as number) & 0x7f) << 14) | (((bytes[8] as number) & 0x7f) << 7) | ((bytes[9] as number) & 0x7f);
    const after = 10 + size + (((bytes[5] as number) & 0x10) !== 0 ? 10 : 0);
    return (after < bytes.length ? mpegAudioFormat(bytes, after) : null) ?? byLabel('MP3');
  }
  return mpegAudioFormat(bytes, 0);
}

/**
 * The format of a picked file: its bytes decide; when they name nothing known, the type the browser
 * gave, then the name's extension. Null when none of them names a format the editor imports.
 */
export async function detectMediaFormat(file: Blob & { name?: string }): Promise<MediaFormat | null> {
  const head = new Uint8Array(await file.slice(0, SNIFF_BYTES).arrayBuffer());
  return sniffMediaFormat(head) ?? formatOfType(file.type) ?? (typeof file.name === 'string' ? formatOfName(file.name) : null);
}

/** The labels of every format the editor imports, in the order users are told them. */
export const SUPPORTED_FORMAT_LABELS: readonly string[] = Object.freeze(MEDIA_FORMATS.map((f) => f.label));

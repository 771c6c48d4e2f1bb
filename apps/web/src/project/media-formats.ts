import type { MediaType } from './types';

/** MIME types of the video files the editor accepts. */
export const SUPPORTED_VIDEO_FORMATS: readonly string[] = Object.freeze([
  'video/mp4',
  'video/webm',
  'video/quicktime',
  'video/x-matroska',
]);

/** MIME types of the audio files the editor accepts. */
export const SUPPORTED_AUDIO_FORMATS: readonly string[] = Object.freeze([
  'audio/mpeg',
  'audio/mp3',
  'audio/wav',
  'audio/ogg',
  'audio/aac',
  'audio/flac',
  'audio/webm',
]);

/** MIME types of the image files the editor accepts. */
export const SUPPORTED_IMAGE_FORMATS: readonly string[] = Object.freeze([
  'image/jpeg',
  'image/png',
  'image/webp',
  'image/gif',
]);

/** The type without its parameters ("video/mp4; codecs=..." gives "video/mp4"), blanks trimmed. */
function baseMimeType(mimeType: string): string {
  const text = typeof mimeType === 'string' ? mimeType : '';
  const cut = text.indexOf(';');
  return (cut === -1 ? text : text.slice(0, cut)).trim();
}

/** True when the type (parameters cut off, blanks trimmed) is one of the accepted ones; case-sensitive. */
export function isSupportedFormat(mimeType: string): boolean {
  return inferMediaType(mimeType) !== null;
}

/** The kind of media a MIME type stands for, or null when the editor does not accept it. */
export function inferMediaType(mimeType: string): MediaType | null {
  const base = baseMimeType(mimeType);
  if (SUPPORTED_VIDEO_FORMATS.includes(base)) return 'video';
  if (SUPPORTED_AUDIO_FORMATS.includes(base)) return 'audio';
  if (SUPPORTED_IMAGE_FORMATS.includes(base)) return 'image';
  return null;
}

/**
 * Whether a media item may have sound, from what the import's probe kept. Every decoder of a clip's
 * sound asks first: the web view's decoder, handed a picture or a video without a sound stream, may
 * never answer, so media that cannot have sound are answered as silent without being decoded.
 */
import type { MediaItem, MediaMetadata, MediaType } from './types';

/** What the answer is read from: the item's type and the probe's findings. */
export interface SoundFacts {
  type: MediaType;
  metadata?: Partial<Pick<MediaMetadata, 'hasAudio' | 'channels'>> | undefined;
}

/**
 * An audio file, or a file whose probe found sound (a video without a sound stream is silent by
 * nature, not because decoding failed; an item stored without the probe's answer has sound when the
 * probe found its channels). Never a picture.
 */
export function mayHaveSound(media: SoundFacts | undefined): boolean {
  if (!media || media.type === 'image') return false;
  if (media.type === 'audio') return true;
  const metadata = media.metadata;
  return metadata?.hasAudio === true || (metadata?.hasAudio !== false && (metadata?.channels ?? 0) > 0);
}

/** Whether the media may have sound and its bytes are at hand: the only media handed to a decoder. */
export function mayHaveAudio(media: MediaItem | undefined): media is MediaItem & { blob: Blob } {
  return !!media?.blob && mayHaveSound(media);
}

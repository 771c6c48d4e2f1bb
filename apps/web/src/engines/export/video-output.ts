/** What an export writes its frames and sound through, whichever encoder is behind it. */
import type { AudioCodecChoice } from './audio-codec';
import type { ExportDestination, ExportSettings } from './export-types';

export interface VideoOutputSession {
  readonly videoCodec: string;
  readonly audio: AudioCodecChoice;
  /** Encodes one picture shown from `timestamp` for `duration` seconds; waits while the encoder is busy. */
  addFrame(image: CanvasImageSource, timestamp: number, duration: number): Promise<void>;
  addAudio(buffer: AudioBuffer): Promise<void>;
  /** Encodes the rest of the sound and closes the sound track. */
  closeAudio(): Promise<void>;
  closeVideo(): void;
  /** Writes the last chunks and the index. */
  finalize(): Promise<void>;
  /** Gives up the output after a failure; never throws. */
  cancel(): Promise<void>;
}

export interface OpenOutputOptions {
  settings: ExportSettings;
  destination: ExportDestination;
  /** Called with the length of each chunk once the destination has taken it. */
  onBytesWritten(bytes: number): void;
  title: string;
}

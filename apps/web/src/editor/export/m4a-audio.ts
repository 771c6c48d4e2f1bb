/**
 * An audio-only export as AAC in an .m4a file: the timeline's mix, written losslessly as WAV by the
 * export engine, encoded to AAC at the settings' bit rate, sample rate and channels by the container
 * library (with the page's AAC encoder), in an MP4 container for audio.
 */
import type { AudioExportSettings } from '@/engines/export/export-types';

export async function encodeM4a(wav: Blob, settings: Pick<AudioExportSettings, 'bitrate' | 'sampleRate' | 'channels'>): Promise<Blob> {
  const lib = await import('mediabunny');
  const input = new lib.Input({ source: new lib.BlobSource(wav), formats: lib.ALL_FORMATS });
  const target = new lib.BufferTarget();
  const output = new lib.Output({ format: new lib.Mp4OutputFormat(), target });
  const conversion = await lib.Conversion.init({
    input,
    output,
    audio: { codec: 'aac', bitrate: (settings.bitrate > 0 ? settings.bitrate : 256) * 1000, sampleRate: settings.sampleRate, numberOfChannels: settings.channels, forceTranscode: true },
  });
  if (!conversion.isValid) throw new Error('The sound could not be encoded as AAC');
  await conversion.execute();
  if (!target.buffer) throw new Error('The sound could not be encoded as AAC');
  return new Blob([target.buffer], { type: 'audio/mp4' });
}

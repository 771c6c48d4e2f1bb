/** What the desktop shell's own encoders (its FFmpeg libraries) can write, asked of its media worker. */
import { shellInvoke } from '@/services/shell-channel';
import type { ExportSettings } from './export-types';

export type NativeContainer = 'mp4' | 'mov' | 'webm';

/** The codecs each container can be written with in the shell, as the export settings name them. */
export interface NativeEncoderCapabilities {
  video: Record<NativeContainer, string[]>;
  audio: Record<NativeContainer, string[]>;
}

let capabilities: Promise<NativeEncoderCapabilities | null> | null = null;

/**
 * What the shell's libraries can write, per container (null outside the shell, or where its media
 * worker has no native export). Asked once per page.
 */
export function nativeEncoderCapabilities(): Promise<NativeEncoderCapabilities | null> {
  capabilities ??= (async () => {
    const invoke = shellInvoke();
    if (!invoke) return null;
    try {
      const answer = (await invoke('plugin:media|export_capabilities', {})) as NativeEncoderCapabilities;
      return answer && typeof answer === 'object' && answer.video && answer.audio ? answer : null;
    } catch {
      return null;
    }
  })();
  return capabilities;
}

/** The sound format the file is written with: WebM carries Opus only. */
export function nativeAudioFormat(settings: Pick<ExportSettings, 'format' | 'audioSettings'>): string {
  return settings.format === 'webm' ? 'opus' : settings.audioSettings.format;
}


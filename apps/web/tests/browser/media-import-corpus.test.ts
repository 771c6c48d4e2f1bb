// Importing the fixture corpus through the project store as the user does (with the toasts), against
// Debian's ffprobe, and broken files. Needs nothing only one engine has: written for Chromium and the
// shell lane alike.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { FIXTURES_DIR, useMediaTestPage } from '../fixtures/media-fixtures';

interface Expected {
  width: number;
  height: number;
  duration: number;
  frameRate: number;
  channels: number;
  sampleRate: number;
  sound: boolean;
}

interface FfprobeStream {
  codec_type: string;
  width?: number;
  height?: number;
  r_frame_rate?: string;
  channels?: number;
  sample_rate?: string;
  side_data_list?: { rotation?: number }[];
}

/** What Debian's ffprobe says of a fixture, in the editor's terms (display size, 0 where absent). */
function ffprobe(name: string, image: boolean): Expected {
  const out = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', path.join(FIXTURES_DIR, name)], { encoding: 'utf8' });
  const info = JSON.parse(out) as { streams: FfprobeStream[]; format: { duration?: string } };
  const video = info.streams.find((s) => s.codec_type === 'video');
  const audio = info.streams.find((s) => s.codec_type === 'audio');
  const rotation = Math.abs(video?.side_data_list?.find((d) => d.rotation !== undefined)?.rotation ?? 0);
  const turned = rotation === 90 || rotation === 270;
  const [num, den] = (video?.r_frame_rate ?? '0/1').split('/').map(Number) as [number, number];
  return {
    width: (turned ? video?.height : video?.width) ?? 0,
    height: (turned ? video?.width : video?.height) ?? 0,
    duration: image ? 0 : Number(info.format.duration ?? 0),
    frameRate: image || !video ? 0 : num / den,
    channels: audio?.channels ?? 0,
    sampleRate: Number(audio?.sample_rate ?? 0),
    sound: audio !== undefined,
  };
}

type Notice = { type: string; title: string; message?: string };
type Imported = {
  success: boolean;
  error?: string;
  warnings?: string[];
  item?: { type: string; metadata: Record<string, unknown>; thumbnail: boolean; waveform: number };
  libraryBefore: number;
  libraryAfter: number;
  notices: Notice[];
};

describe('media import over the fixture corpus', () => {
  const media = useMediaTestPage();


  /** Imports one fixture through the interface helper and reports the library item and the toasts. */
  const importFixture = (name: string, type: string): Promise<Imported> =>
      media.page
        .evaluate(
          async ([name, type]) => {
            const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
            const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
            const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
            const { useNotificationStore } = (await w.__import('/src/ui/toast/notification-store.ts')) as typeof import('@/ui/toast/notification-store');
            useNotificationStore.getState().clearAll();
            const libraryBefore = projectStore.getState().project.mediaLibrary.items.length;
            const result = await importMediaWithNotices(await w.fixture(name, type));
            const items = projectStore.getState().project.mediaLibrary.items;
            const item = result.success ? items.find((m) => m.id === result.actionId) : undefined;
            return {
              success: result.success,
              error: result.error?.message,
              warnings: result.warnings,
              item: item && {
                type: item.type,
                metadata: { ...item.metadata },
                thumbnail: typeof item.thumbnailUrl === 'string' && item.thumbnailUrl.length > 0,
                waveform: item.waveformData?.length ?? 0,
              },
              libraryBefore,
              libraryAfter: items.length,
              notices: useNotificationStore.getState().notifications.map(({ type, title, message }) => ({ type, title, message })),
            };
          },
          [name, type] as const,
        )
        .catch((error: unknown) => {
          throw new Error(`${String(error)}\n${media.logs.slice(-20).join('\n')}`);
        });

  it.each([
    ['phone-rotated-aac.mp4', 'video/mp4', 'video'],
    ['vp9-opus.webm', 'video/webm', 'video'],
    // Before the files after it: a Vorbis import must leave the next imports working.
    ['tone-vorbis.ogg', 'audio/ogg', 'audio'],
    ['tone.mp3', 'audio/mpeg', 'audio'],
    ['tone-2_5s.wav', 'audio/wav', 'audio'],
    ['tone.flac', 'audio/flac', 'audio'],
    ['alpha.png', 'image/png', 'image'],
    ['large-4000x3000.jpg', 'image/jpeg', 'image'],
    ['mpeg4-pcm.avi', 'video/x-msvideo', 'video'],
  ])('%s imports as ffprobe describes it, with a thumbnail and a waveform where there is sound', async (name, type, kind) => {
    const expected = ffprobe(name, kind === 'image');
    const result = await importFixture(name, type);
    expect(result.error).toBeUndefined();
    expect(result.success).toBe(true);
    const m = result.item!.metadata;
    expect(result.item!.type).toBe(kind);
    expect({ width: m.width, height: m.height, channels: m.channels, sampleRate: m.sampleRate }).toEqual({
      width: expected.width,
      height: expected.height,
      channels: expected.channels,
      sampleRate: expected.sampleRate,
    });
    expect(m.duration as number).toBeCloseTo(expected.duration, 1);
    expect(Math.abs((m.frameRate as number) - expected.frameRate)).toBeLessThan(0.05);
    if (kind !== 'audio') expect(result.item!.thumbnail).toBe(true);
    if (expected.sound) expect(result.item!.waveform).toBe(Math.ceil((m.duration as number) * 100));
    else expect(result.item!.waveform).toBe(0);
    // The rotated phone recording stands upright.
    if (name === 'phone-rotated-aac.mp4') expect([m.width, m.height]).toEqual([1080, 1920]);
  });

  it.each([
    ['empty.mp4', 'refused'],
    ['text.mp4', 'refused'],
    ['truncated-no-header.mp4', 'refused'],
    ['truncated-data.mp4', 'warned'],
  ])('broken %s is %s visibly, and a refusal leaves the library unchanged', async (name, outcome) => {
    const result = await importFixture(name, 'video/mp4');
    if (outcome === 'refused') {
      expect(result.success).toBe(false);
      expect(result.error).toMatch(/empty|no picture and no sound/);
      expect(result.libraryAfter).toBe(result.libraryBefore);
      expect(result.notices).toEqual([{ type: 'error', title: `Could not import ${name}`, message: result.error }]);
    } else {
      expect(result.success).toBe(true);
      expect(result.warnings?.[0]).toMatch(/^The file is damaged: its media data end after /);
      expect(result.notices).toEqual([expect.objectContaining({ type: 'warning', title: `${name} was imported with problems` })]);
      // Kept at the length that can be played, not the 2 s its header announces.
      expect(result.item!.metadata.duration as number).toBeGreaterThan(0.3);
      expect(result.item!.metadata.duration as number).toBeLessThan(1.8);
    }
  });
});

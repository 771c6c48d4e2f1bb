// Importing the fixture corpus through the project store as the user does (with the toasts), against
// Debian's ffprobe, and broken files. Each file is handed over through a real <input type=file>, so it
// carries the type this engine's file input gives it (in the shell through the GTK file chooser,
// answered with the real X keyboard). Written for Chromium and the shell lane alike.
import { describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import fs from 'node:fs';
import { FIXTURES_DIR, chooseThroughFileInput, useMediaTestPage, type PickWindow } from '../fixtures/media-fixtures';
import { XInput, xInputUnavailable } from './x-input';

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
  nb_read_packets?: string;
  side_data_list?: { rotation?: number }[];
}

/** What Debian's ffprobe says of a fixture, in the editor's terms (display size, 0 where absent; a track without packets is absent). */
function ffprobe(name: string, image: boolean): Expected {
  const out = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-count_packets', '-show_streams', '-show_format', '-of', 'json', path.join(FIXTURES_DIR, name)], { encoding: 'utf8' });
  const info = JSON.parse(out) as { streams: FfprobeStream[]; format: { duration?: string } };
  const holds = (s: FfprobeStream) => image || Number(s.nb_read_packets) > 0;
  const video = info.streams.find((s) => s.codec_type === 'video' && holds(s));
  const audio = info.streams.find((s) => s.codec_type === 'audio' && holds(s));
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

/** The largest sample of a fixture's sound (full scale 1), by ffmpeg's volumedetect. */
function peakOf(name: string): number {
  const { stderr: log } = spawnSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostats', '-i', path.join(FIXTURES_DIR, name), '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
  return 10 ** (Number(/max_volume: (-?[\d.]+) dB/.exec(log)?.[1] ?? NaN) / 20);
}

type Notice = { type: string; title: string; message?: string };
type Imported = {
  success: boolean;
  error?: string;
  warnings?: string[];
  /** The type the engine's file input gave the file. */
  pickedType: string;
  seconds: number;
  item?: { type: string; metadata: Record<string, unknown>; thumbnail: boolean; waveform: number; midPeak: number | null; blobType: string };
  libraryBefore: number;
  libraryAfter: number;
  notices: Notice[];
};

const SHELL = process.env.VEXMOOR_ENGINE === 'shell';
const xUnavailable = SHELL ? xInputUnavailable() : null;

describe.skipIf(xUnavailable !== null)(`media import over the fixture corpus${xUnavailable ? ` (${xUnavailable})` : ''}`, () => {
  // In the shell with the channel the editor's own pages have: what it cannot read goes to its native worker.
  const media = useMediaTestPage({ shellChannel: true });
  let x: XInput | null = null;

  const pick = (name: string): Promise<void> =>
    chooseThroughFileInput(media.page, path.join(FIXTURES_DIR, name), async () => (x ??= await XInput.attach(media.page)));

  /** Imports one fixture through the interface helper and reports the library item and the toasts. */
  const importFixture = async (name: string): Promise<Imported> => {
    await pick(name);
    return media.page
        .evaluate(
          async (name) => {
            const w = window as unknown as PickWindow & { __import(p: string): Promise<never> };
            const picked = w.__picked![name]!;
            const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
            const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
            const { useNotificationStore } = (await w.__import('/src/ui/toast/notification-store.ts')) as typeof import('@/ui/toast/notification-store');
            useNotificationStore.getState().clearAll();
            const libraryBefore = projectStore.getState().project.mediaLibrary.items.length;
            const started = performance.now();
            const result = await importMediaWithNotices(picked);
            const seconds = (performance.now() - started) / 1000;
            const items = projectStore.getState().project.mediaLibrary.items;
            const item = result.success ? items.find((m) => m.id === result.actionId) : undefined;
            return {
              success: result.success,
              pickedType: picked.type,
              seconds,
              error: result.error?.message,
              warnings: result.warnings,
              item: item && {
                type: item.type,
                metadata: { ...item.metadata },
                thumbnail: typeof item.thumbnailUrl === 'string' && item.thumbnailUrl.length > 0,
                waveform: item.waveformData?.length ?? 0,
                midPeak: item.waveformData ? (item.waveformData[Math.floor(item.waveformData.length / 2)] ?? null) : null,
                blobType: item.blob?.type ?? '',
              },
              libraryBefore,
              libraryAfter: items.length,
              notices: useNotificationStore.getState().notifications.map(({ type, title, message }) => ({ type, title, message })),
            };
          },
          name,
        )
        .catch((error: unknown) => {
          throw new Error(`${String(error)}\n${media.logs.slice(-20).join('\n')}`);
        });
  };

  it.each([
    ['phone-rotated-aac.mp4', 'video'],
    ['vp9-opus.webm', 'video'],
    // Before the files after it: a Vorbis import must leave the next imports working.
    ['tone-vorbis.ogg', 'audio'],
    ['tone.mp3', 'audio'],
    ['tone-2_5s.wav', 'audio'],
    ['wav-mono-8k.wav', 'audio'],
    ['wav-44k.wav', 'audio'],
    ['wav-7.1.wav', 'audio'],
    ['tone-aac.m4a', 'audio'],
    ['tone.flac', 'audio'],
    ['h264-aac.mkv', 'video'],
    ['hevc-aac.mp4', 'video'],
    ['empty-audio-track.mkv', 'video'],
    ['long-30min.mp3', 'audio'],
    ['alpha.png', 'image'],
    ['large-4000x3000.jpg', 'image'],
    ['huge-8000x8000.png', 'image'],
    ['mpeg4-pcm.avi', 'video'],
    ['mpeg4-pcm-44k.avi', 'video'],
    ['prores-pcm.mov', 'video'],
  ])('%s imports as ffprobe describes it, with a thumbnail and a waveform where there is sound', async (name, kind) => {
    const expected = ffprobe(name, kind === 'image');
    const result = await importFixture(name);
    console.info(`${name}: typed ${JSON.stringify(result.pickedType)}, imported in ${result.seconds.toFixed(2)} s${result.warnings ? ` (${result.warnings.join(' | ')})` : ''}`);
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
    // One entry per 1/100 s of the sound, which may end a frame or two before the picture.
    const bins = Math.ceil((m.duration as number) * 100);
    if (expected.sound) expect(result.item!.waveform).toBeGreaterThanOrEqual(bins - 3);
    if (expected.sound) expect(result.item!.waveform).toBeLessThanOrEqual(bins);
    else expect(result.item!.waveform).toBe(0);
    // The levels themselves: a steady tone's peak, as Debian's ffmpeg measures it.
    if (/^(tone|long-30min)\.mp3$/.test(name)) expect(Math.abs((result.item!.midPeak ?? 0) - peakOf(name))).toBeLessThan(0.005);
    // Files every engine reads are imported as they are: never through a conversion.
    if (!/\.avi$|prores|hevc/.test(name)) expect(result.warnings ?? []).not.toContain('File was transcoded using FFmpeg fallback');
    // The rotated phone recording stands upright.
    if (name === 'phone-rotated-aac.mp4') expect([m.width, m.height]).toEqual([1080, 1920]);
  });

  it.skipIf(!SHELL)('an 8000x8000 PNG imports with no process of the web view growing by 500 MB', async () => {
    // Every WebKit process under the shell (the page's web process, and a GPU process where there is one).
    const stat = (pid: number) => fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const parentOf = (pid: number) => Number(stat(pid).replace(/^.*\) /s, '').split(' ')[1]);
    const nameOf = (pid: number) => /\((.*)\)/.exec(stat(pid))?.[1] ?? '';
    const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
    const under = (pid: number) => {
      for (let p = pid, hops = 0; p > 1 && hops < 64; hops++) {
        try {
          p = parentOf(p);
        } catch {
          return false;
        }
        if (p === media.page.shell!.pid) return true;
      }
      return false;
    };
    const pids = all.filter((pid) => {
      try {
        return nameOf(pid).startsWith('WebKit') && under(pid);
      } catch {
        return false;
      }
    });
    expect(pids.length).toBeGreaterThan(0);
    const status = (pid: number, field: string) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN) * 1024;
    const before = pids.map((pid) => status(pid, 'VmRSS'));
    // Resets each process's peak to its present size, so the peak read afterwards is this import's.
    for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const result = await importFixture('huge-8000x8000.png');
    expect(result.success).toBe(true);
    expect(result.item!.thumbnail).toBe(true);
    const growth = pids.map((pid, i) => status(pid, 'VmHWM') - (before[i] as number));
    console.info(`huge-8000x8000.png: peak growth ${pids.map((pid, i) => `${nameOf(pid)} ${((growth[i] as number) / 2 ** 20).toFixed(0)} MB`).join(', ')}`);
    for (const g of growth) expect(g).toBeLessThan(500 * 2 ** 20);
  });

  it('tells of a file damaged mid-way in words, keeping what plays', async () => {
    const result = await importFixture('damaged-middle.mp4');
    console.info(`damaged-middle.mp4: ${JSON.stringify(result.warnings)}`);
    expect(result.success).toBe(true);
    expect(result.warnings?.some((w) => /^The (picture|sound) is damaged after \d+:\d\d; the rest may not play\.$|^The file is damaged: /.test(w))).toBe(true);
    for (const warning of result.warnings ?? []) expect(warning).not.toMatch(/decoder|bitstream|buffer|error/i);
    expect(result.item!.thumbnail).toBe(true);
    expect(result.notices).toEqual([expect.objectContaining({ type: 'warning', title: 'damaged-middle.mp4 was imported with problems' })]);
  });

  it.each([
    ['empty.mp4', 'refused'],
    ['text.mp4', 'refused'],
    ['truncated-no-header.mp4', 'refused'],
    ['truncated-data.mp4', 'warned'],
  ])('broken %s is %s visibly, and a refusal leaves the library unchanged', async (name, outcome) => {
    const result = await importFixture(name);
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

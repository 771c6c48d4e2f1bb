// The long soak, run by bench/soak.sh (skipped in the normal suites; shell lane only): a project of
// 2,000 clips over 8 video tracks drawing on 2 hours of 1080p media (bench/soak-media.sh makes the
// files, in a cache folder) is played, sought, edited (moves, trims, splits, undo) and exported in
// ranges for VEXMOOR_SOAK_MINUTES (30) minutes, and its web process is killed every 5 minutes; each
// time the page comes back, the work it offers is taken and must be the project as edited. Every
// minute the shell's process tree's resident memory is printed. At the end: the store's clips against
// the edits made, every export's file read back by ffprobe (frames, duration, sound against picture:
// the media flash white with a beep at the start of each of their seconds), the window still answering;
// it prints the rounds, the memory series and whether it stayed within 10 % of the first minute's,
// the time of one autosave at this size and the bytes written per edit.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, openShellPage, startOwnViteServer, waitForEditor, type AppPage, type RunningServer } from './harness';
import { warmUpMediaModules } from '../fixtures/media-fixtures';
import { seededRandom } from './seeded-random';

const MINUTES = Number(process.env.VEXMOOR_SOAK_MINUTES ?? 30);
const KILL_EVERY_S = Number(process.env.VEXMOOR_SOAK_KILL_EVERY_S ?? 300);
const MEDIA_DIR = process.env.VEXMOOR_SOAK_MEDIA_DIR ?? path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), '.cache'), 'vexmoor-soak');
const TRACKS = 8;
const CLIPS = 2000;
/** Each clip's length: at any moment one of the 8 tracks shows a clip (a cut every 3.6 s over 2 hours). */
const CLIP_S = 3.6;
const FPS = 30;
/** The long range exported once (10 minutes, when the soak is long enough), and the short ones. */
const LONG_RANGE_S = Number(process.env.VEXMOOR_SOAK_LONG_RANGE_S ?? 600);
const SHORT_RANGE_S = 20;
const EXPORT_SIZE = { width: 640, height: 360 };
const SEED = process.env.VEXMOOR_SOAK_SEED ? Number(process.env.VEXMOOR_SOAK_SEED) >>> 0 : Math.floor(Math.random() * 2 ** 32);

const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');


// ---- The shell's processes and their memory (as bench/startup-memory.mjs reads them).
function processTable(): Map<number, { ppid: number; name: string }> {
  const table = new Map<number, { ppid: number; name: string }>();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      table.set(Number(entry), { ppid: Number(/^PPid:\s+(\d+)/m.exec(status)?.[1] ?? 0), name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '' });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function treeRss(root: number): { mb: number; processes: number } {
  const table = processTable();
  const pids = [root];
  for (const [pid, { ppid }] of table) {
    for (let p = ppid; p > 1; p = table.get(p)?.ppid ?? 0)
      if (p === root) {
        pids.push(pid);
        break;
      }
  }
  let kb = 0;
  for (const pid of pids) {
    try {
      kb += Number(/^Rss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { mb: Math.round(kb / 1024), processes: pids.length };
}

// ---- What the script believes the timeline holds: the clips it laid out, with every edit applied.
interface ClipState {
  id: string;
  trackId: string;
  mediaId: string;
  startTime: number;
  duration: number;
  inPoint: number;
  outPoint: number;
}
const r3 = (n: number) => Math.round(n * 1000) / 1000;

class Model {
  clips = new Map<string, ClipState>();
  edits: string[] = [];
  onTrack(trackId: string): ClipState[] {
    return [...this.clips.values()].filter((c) => c.trackId === trackId).sort((a, b) => a.startTime - b.startTime);
  }
  /** The free span around `clip` on its track: from the end of the one before to the start of the next. */
  room(clip: ClipState): { from: number; to: number } {
    const list = this.onTrack(clip.trackId);
    const i = list.findIndex((c) => c.id === clip.id);
    const before = list[i - 1];
    const after = list[i + 1];
    return { from: before ? before.startTime + before.duration : 0, to: after ? after.startTime : Infinity };
  }
}

type SoakWindow = Window & {
  __import(p: string): Promise<unknown>;
  __soak: {
    clips(): ClipState[];
    edit(kind: 'move' | 'trim' | 'split' | 'undo', args: { clipId?: string; startTime?: number; inPoint?: number; outPoint?: number; time?: number }): Promise<{ ok: boolean; error?: string; clips: ClipState[] }>;
    caughtUp(): boolean;
    saves: { ms: number; chars: number }[];
    exportRange(from: number, to: number, name: string): Promise<{ ok: boolean; error: string | null; frames: number }>;
  };
  __VEXMOOR_RESTARTED_AFTER_CRASH__?: boolean;
};

/** Puts the soak's helpers into the page (again after every reload). */
async function installSoak(page: AppPage): Promise<void> {
  await page.evaluate(
    async ({ tracks, size, fps }) => {
      const w = window as unknown as SoakWindow;
      // A function made from text, so the test runner's module transform leaves import() alone.
      w.__import = new Function('p', 'return import(p)') as SoakWindow['__import'];
      const { useProjectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const { useEngineStore } = (await w.__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
      const { autoSaveService } = (await w.__import('/src/project/storage/auto-save.ts')) as typeof import('@/project/storage/auto-save');
      const videoTracks = () => useProjectStore.getState().project.timeline.tracks.filter((t) => t.type === 'video').slice(0, tracks);
      const stateOf = (c: { id: string; trackId: string; mediaId: string; startTime: number; duration: number; inPoint: number; outPoint: number }) => ({
        id: c.id,
        trackId: c.trackId,
        mediaId: c.mediaId,
        startTime: c.startTime,
        duration: c.duration,
        inPoint: c.inPoint,
        outPoint: c.outPoint,
      });
      const clips = () => videoTracks().flatMap((t) => t.clips.map(stateOf));
      const saves: { ms: number; chars: number }[] = [];
      const service = autoSaveService as unknown as { save(project: unknown): Promise<void>; isDirty: boolean; saveInFlight: unknown; debounceTimer: unknown };
      const write = service.save.bind(autoSaveService);
      service.save = async (project) => {
        const began = performance.now();
        await write(project);
        // The record's text is the whole project (measured after the save, off its clock).
        saves.push({ ms: performance.now() - began, chars: saves.length % 20 === 0 ? JSON.stringify(project).length : -1 });
      };
      w.__soak = {
        clips,
        saves,
        caughtUp: () => !service.isDirty && service.saveInFlight === null && service.debounceTimer === null,
        async edit(kind, args) {
          const store = useProjectStore.getState();
          const before = new Set(clips().map((c) => c.id));
          const result =
            kind === 'move'
              ? await store.moveClip(args.clipId!, args.startTime!)
              : kind === 'trim'
                ? await store.trimClip(args.clipId!, args.inPoint!, args.outPoint!)
                : kind === 'split'
                  ? await store.splitClip(args.clipId!, args.time!)
                  : await store.undo();
          const after = clips();
          const touched = after.filter((c) => c.id === args.clipId || !before.has(c.id));
          return { ok: result.success, error: result.success ? undefined : JSON.stringify(result.error ?? result), clips: touched };
        },
        async exportRange(from, to, name) {
          // The range as a project of its own: the clips that overlap it, cut to it and moved to its start.
          const project = useProjectStore.getState().project;
          const cut = project.timeline.tracks.map((t) => ({
            ...t,
            clips: t.clips
              .filter((c) => c.startTime < to && c.startTime + c.duration > from)
              .map((c) => {
                const head = Math.max(0, from - c.startTime);
                const tail = Math.max(0, c.startTime + c.duration - to);
                return { ...c, startTime: Math.max(0, c.startTime - from), inPoint: c.inPoint + head, outPoint: c.outPoint - tail, duration: c.duration - head - tail };
              }),
          }));
          const range = { ...project, timeline: { ...project.timeline, tracks: cut, duration: to - from } };
          void useEngineStore.getState().initialize();
          while (!useEngineStore.getState().initialized) await new Promise((resolve) => setTimeout(resolve, 100));
          const engine = useEngineStore.getState().getExportEngine()!;
          let position = 0;
          const destination = {
            seek: async (at: number) => void (position = at),
            write: async (data: ArrayBuffer | ArrayBufferView) => {
              const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
              const response = await fetch(`/__soak/upload/${encodeURIComponent(name)}?at=${position}`, { method: 'POST', body: bytes.slice() });
              if (!response.ok) throw new Error(`upload refused: ${response.status}`);
              position += bytes.byteLength;
            },
            close: async () => undefined,
            abort: async () => undefined,
          };
          type Run = AsyncGenerator<{ currentFrame?: number }, { success: boolean; error?: { message?: string } }>;
          const run = (engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run }).exportVideo(
            range,
            { format: 'mp4', codec: 'h264', ...size, frameRate: fps, bitrate: 600, audioSettings: { format: 'aac', sampleRate: 48000, channels: 2, bitrate: 96 } },
            destination,
          );
          let frames = 0;
          let step = await run.next();
          while (!step.done) {
            frames = step.value.currentFrame ?? frames;
            step = await run.next();
          }
          return { ok: step.value.success, error: step.value.error?.message ?? null, frames };
        },
      };
    },
    { tracks: TRACKS, size: EXPORT_SIZE, fps: FPS },
  );
}

// ---- Reading an export back.
interface ExportCheck {
  name: string;
  rangeS: number;
  frames: number;
  videoS: number;
  audioS: number;
  flashes: number;
  matched: number;
  worstOffsetMs: number;
  medianOffsetMs: number;
}

function checkExport(file: string, rangeS: number): ExportCheck {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format', '-of', 'json', file], { maxBuffer: 1 << 26 }).toString()) as {
    streams: { codec_type: string; nb_read_frames?: string; duration?: string }[];
  };
  const video = probe.streams.find((s) => s.codec_type === 'video');
  const audio = probe.streams.find((s) => s.codec_type === 'audio');
  // The flashes: frames far brighter than the media's dark ground (the first frame of each source second).
  const stats = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-an', '-vf', 'signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-', '-f', 'null', '-'], { maxBuffer: 1 << 28 }).toString();
  const frames: { t: number; y: number }[] = [];
  let t = 0;
  for (const line of stats.split('\n')) {
    const time = /pts_time:([\d.]+)/.exec(line);
    if (time) t = Number(time[1]);
    const y = /YAVG=([\d.]+)/.exec(line);
    if (y) frames.push({ t, y: Number(y[1]) });
  }
  const flashes = frames.filter((f, i) => f.y > 150 && !(frames[i - 1] && frames[i - 1]!.y > 150)).map((f) => f.t);
  // The beeps' onsets: the first loud sample after at least 0.2 s of quiet (sound at 8 kHz, mono).
  const rate = 8000;
  const pcm = audio ? execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', String(rate), '-f', 's16le', '-'], { maxBuffer: 1 << 30 }) : Buffer.alloc(0);
  const onsets: number[] = [];
  let quiet = rate;
  for (let i = 0; i + 1 < pcm.length; i += 2) {
    const loud = Math.abs(pcm.readInt16LE(i)) > 600;
    if (loud && quiet >= rate * 0.2) onsets.push(i / 2 / rate);
    quiet = loud ? 0 : quiet + 1;
  }
  const offsets = flashes.map((f) => Math.min(...onsets.map((o) => Math.abs(o - f))) * 1000).sort((a, b) => a - b);
  const frameMs = 1000 / FPS;
  return {
    name: path.basename(file),
    rangeS,
    frames: Number(video?.nb_read_frames ?? 0),
    videoS: Number(video?.duration ?? 0),
    audioS: Number(audio?.duration ?? 0),
    flashes: flashes.length,
    matched: offsets.filter((o) => o <= 1.5 * frameMs).length,
    worstOffsetMs: Math.round(offsets[offsets.length - 1] ?? 0),
    medianOffsetMs: Math.round(offsets[Math.floor(offsets.length / 2)] ?? 0),
  };
}

describe.skipIf(!process.env.VEXMOOR_SOAK || ENGINE !== 'shell')('soak: hours of media, thousands of clips, a web process killed every 5 minutes', () => {
  let server: RunningServer;
  let page: AppPage & { readonly shell: import('./harness').ShellProcess };
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-soak-exports-'));
  const mediaFiles = fs.existsSync(MEDIA_DIR) ? fs.readdirSync(MEDIA_DIR).filter((f) => /^soak-\d+-\d+min\.mp4$/.test(f)).sort() : [];

  beforeAll(async () => {
    if (mediaFiles.length === 0) throw new Error(`no soak media in ${MEDIA_DIR}: run bench/soak-media.sh`);
    const vite = await startOwnViteServer();
    server = vite;
    // The media from the cache folder, and the exports' bytes written where they are read back.
    // Ahead of the development server's own handlers (whose fallback answers every path with the page).
    const handle = (req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse) => {
      const url = new URL(req.url ?? '/', 'http://x');
      const [, kind, name] = url.pathname.split('/').map(decodeURIComponent);
      if (kind === 'media' && name && mediaFiles.includes(name)) {
        res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': fs.statSync(path.join(MEDIA_DIR, name)).size });
        fs.createReadStream(path.join(MEDIA_DIR, name)).pipe(res);
        return;
      }
      if (kind === 'upload' && name && req.method === 'POST') {
        const chunks: Buffer[] = [];
        req.on('data', (c: Buffer) => chunks.push(c));
        req.on('end', () => {
          const file = path.join(outDir, path.basename(name));
          const fd = fs.openSync(file, fs.existsSync(file) ? 'r+' : 'w');
          fs.writeSync(fd, Buffer.concat(chunks), 0, undefined, Number(url.searchParams.get('at') ?? 0));
          fs.closeSync(fd);
          res.writeHead(204).end();
        });
        return;
      }
      res.writeHead(404).end();
    };
    vite.vite.middlewares.stack.unshift({ route: '/__soak', handle: handle as never });
    page = await openShellPage({ ownOrigin: new URL(server.url).origin });
  }, 600_000);
  afterAll(async () => {
    await page?.close();
    await server?.close();
    fs.rmSync(outDir, { recursive: true, force: true });
  });

  it(`plays, seeks, edits and exports for ${MINUTES} minutes and loses nothing`, async () => {
    const random = seededRandom(SEED);
    const began = Date.now();
    const log = (line: string) => console.log(`[soak ${((Date.now() - began) / 60_000).toFixed(1)} min] ${line}`);
    log(`seed ${SEED}, ${MINUTES} minutes, a kill every ${KILL_EVERY_S} s, media ${mediaFiles.join(', ')} | load ${load()}`);

    // ---- The editor and the project.
    await page.goto(`${server.url}/#/editor`);
    await waitForEditor(page);
    await page.evaluate(() => void ((window as unknown as SoakWindow).__import = new Function('p', 'return import(p)') as SoakWindow['__import']));
    await warmUpMediaModules(page);
    await waitForEditor(page);
    await installSoak(page);
    const laidOut = await page.evaluate(
      async ({ files, tracks, clips, clipS }) => {
        const w = window as unknown as SoakWindow;
        const { useProjectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const store = () => useProjectStore.getState();
        const media: { id: string; duration: number }[] = [];
        for (const name of files) {
          const blob = await (await fetch(`/__soak/media/${name}`)).blob();
          const before = new Set(store().project.mediaLibrary.items.map((m) => m.id));
          const imported = await store().importMedia(new File([blob], name, { type: 'video/mp4' }));
          if (!imported.success) throw new Error(`${name} was not imported: ${JSON.stringify(imported.error)}`);
          const item = store().project.mediaLibrary.items.find((m) => !before.has(m.id))!;
          media.push({ id: item.id, duration: item.metadata.duration });
        }
        while (store().project.timeline.tracks.filter((t) => t.type === 'video').length < tracks) await store().addTrack('video');
        const videoTracks = store().project.timeline.tracks.filter((t) => t.type === 'video').slice(0, tracks);
        // One clip placed by the editor, the pattern of all.
        const placed = await store().addClip(videoTracks[0]!.id, media[0]!.id, 0);
        if (!placed.success) throw new Error(`no clip placed: ${JSON.stringify(placed.error)}`);
        const template = store().project.timeline.tracks.find((t) => t.id === videoTracks[0]!.id)!.clips[0]!;
        const project = store().project;
        const fileS = Math.min(...media.map((m) => m.duration));
        // Clip k (k = 0 … clips-1) shows media seconds k·clipS … (k+1)·clipS, file after file, on track k mod 8.
        const perFile = Math.floor(fileS / clipS);
        const laid = videoTracks.map((track, t) => ({
          ...track,
          clips: Array.from({ length: clips / tracks }, (_, c) => {
            const k = c * tracks + t;
            const file = Math.floor(k / perFile) % media.length;
            const inPoint = (k % perFile) * clipS;
            return { ...template, id: `soak-clip-${k}`, trackId: track.id, mediaId: media[file]!.id, startTime: k * clipS, duration: clipS, inPoint, outPoint: inPoint + clipS };
          }),
        }));
        const others = project.timeline.tracks.filter((t) => !videoTracks.some((v) => v.id === t.id));
        store().loadProject({ ...project, name: 'Soak', timeline: { ...project.timeline, tracks: [...laid, ...others], duration: (clips / tracks) * tracks * clipS } });
        return { media, fileS };
      },
      { files: mediaFiles, tracks: TRACKS, clips: CLIPS, clipS: CLIP_S },
    );
    const model = new Model();
    for (const clip of await page.evaluate(() => (window as unknown as SoakWindow).__soak.clips())) model.clips.set(clip.id, clip);
    const timelineS = CLIPS * CLIP_S;
    log(`project laid out: ${model.clips.size} clips on ${TRACKS} tracks over ${(timelineS / 3600).toFixed(2)} h, media ${laidOut.media.map((m) => `${(m.duration / 60).toFixed(0)} min`).join(' + ')} | load ${load()}`);
    expect(model.clips.size).toBe(CLIPS);

    // ---- Memory every minute.
    const rss: { minute: number; mb: number; processes: number }[] = [];
    const sample = () => {
      const { mb, processes } = treeRss(page.shell.pid);
      rss.push({ minute: Math.round((Date.now() - began) / 60_000), mb, processes });
      log(`RSS of the shell's tree: ${mb} MB in ${processes} processes | load ${load()}`);
    };
    sample();
    const sampler = setInterval(sample, 60_000);

    const rounds: string[] = [];
    const exports: { file: string; rangeS: number; frames: number; ms: number }[] = [];
    const counts = { plays: 0, seeks: 0, edits: 0, refused: 0, undos: 0, kills: 0 };
    const end = began + MINUTES * 60_000;
    let nextKill = began + KILL_EVERY_S * 1000;
    let longDone = false;
    let nextShortExport = began + 60_000;
    let cycles = 0;

    const compareWithModel = async (when: string) => {
      const clips = await page.evaluate(() => (window as unknown as SoakWindow).__soak.clips());
      const seen = new Map(clips.map((c) => [c.id, c]));
      const wrong: string[] = [];
      for (const [id, want] of model.clips) {
        const got = seen.get(id);
        if (!got) wrong.push(`${id} missing`);
        else if ((['startTime', 'duration', 'inPoint', 'outPoint'] as const).some((k) => Math.abs(got[k] - want[k]) > 1e-6) || got.trackId !== want.trackId || got.mediaId !== want.mediaId)
          wrong.push(`${id}: ${JSON.stringify(got)} where the edits made ${JSON.stringify(want)}`);
      }
      for (const id of seen.keys()) if (!model.clips.has(id)) wrong.push(`${id} not made by the edits`);
      expect(wrong.slice(0, 10), `${when}: ${wrong.length} clips differ from the ${model.edits.length} edits made`).toEqual([]);
      expect(clips.length).toBe(model.clips.size);
    };

    const editBatch = async () => {
      // A few edits, the last one taken back now and then.
      const undoable: { kind: string; before: ClipState[]; madeId?: string }[] = [];
      for (let n = 0; n < 4; n++) {
        const ids = [...model.clips.keys()];
        const clip = model.clips.get(ids[Math.floor(random() * ids.length)]!)!;
        const pick = random();
        let result: Awaited<ReturnType<SoakWindow['__soak']['edit']>>;
        const call = (kind: 'move' | 'trim' | 'split' | 'undo', args: Parameters<SoakWindow['__soak']['edit']>[1]) =>
          page.evaluate(({ kind, args }) => (window as unknown as SoakWindow).__soak.edit(kind, args), { kind, args });
        if (pick < 0.4) {
          const room = model.room(clip);
          const to = r3(Math.min(Math.max(room.from + 0.01, clip.startTime + (random() * 4 - 2)), room.to - clip.duration - 0.01));
          if (to < room.from || to === clip.startTime) continue;
          result = await call('move', { clipId: clip.id, startTime: to });
          if (result.ok) {
            undoable.push({ kind: 'move', before: [{ ...clip }] });
            model.clips.set(clip.id, { ...clip, startTime: to });
            model.edits.push(`move ${clip.id} to ${to}`);
          }
        } else if (pick < 0.7) {
          if (clip.duration < 1.5) continue;
          const inPoint = r3(clip.inPoint + 0.1 + random() * 0.3);
          const outPoint = r3(clip.outPoint - 0.1 - random() * 0.3);
          result = await call('trim', { clipId: clip.id, inPoint, outPoint });
          if (result.ok) {
            undoable.push({ kind: 'trim', before: [{ ...clip }] });
            model.clips.set(clip.id, { ...clip, inPoint, outPoint, duration: outPoint - inPoint });
            model.edits.push(`trim ${clip.id} to ${inPoint}–${outPoint}`);
          }
        } else {
          if (clip.duration < 1) continue;
          const time = r3(clip.startTime + clip.duration * (0.3 + random() * 0.4));
          result = await call('split', { clipId: clip.id, time });
          if (result.ok) {
            const right = result.clips.find((c) => c.id !== clip.id);
            expect(right, `split of ${clip.id} at ${time} made no clip`).toBeDefined();
            const offset = time - clip.startTime;
            undoable.push({ kind: 'split', before: [{ ...clip }], madeId: right!.id });
            model.clips.set(clip.id, { ...clip, duration: offset, outPoint: clip.inPoint + offset });
            model.clips.set(right!.id, { ...clip, id: right!.id, startTime: time, inPoint: clip.inPoint + offset, duration: clip.duration - offset });
            model.edits.push(`split ${clip.id} at ${time} (right part ${right!.id})`);
          }
        }
        if (!result.ok) {
          counts.refused++;
          throw new Error(`an edit the script meant to be allowed was refused: ${result.error}`);
        }
        counts.edits++;
        // What the edit left is what the script expects of it.
        for (const got of result.clips) {
          const want = model.clips.get(got.id)!;
          for (const k of ['startTime', 'duration', 'inPoint', 'outPoint'] as const) expect(got[k], `${model.edits.at(-1)}: ${k}`).toBeCloseTo(want[k], 6);
        }
      }
      if (undoable.length > 0 && random() < 0.5) {
        const last = undoable.pop()!;
        const result = await page.evaluate(() => (window as unknown as SoakWindow).__soak.edit('undo', {}));
        expect(result.ok, `undo of ${last.kind}: ${result.error}`).toBe(true);
        for (const clip of last.before) model.clips.set(clip.id, clip);
        if (last.madeId) model.clips.delete(last.madeId);
        model.edits.push(`undo (${last.kind})`);
        counts.undos++;
      }
    };

    /** Plays from a random moment until the playhead has gone 3 s on (however long it takes to start), then pauses. */
    const stalls: string[] = [];
    const play = async () => {
      const at = r3(random() * (timelineS - 30));
      const started = await page.evaluate(async (from) => {
        const w = window as unknown as SoakWindow;
        const { useTimelineViewStore } = (await w.__import('/src/state/timeline-view-store.ts')) as typeof import('@/state/timeline-view-store');
        const { getPlaybackBridge } = (await w.__import('/src/bridges/playback-bridge.ts')) as typeof import('@/bridges/playback-bridge');
        // As the transport's controls do: through the playback bridge, which moves the preview's clock.
        const bridge = getPlaybackBridge();
        await bridge.seek(from);
        const asked = performance.now();
        await bridge.play();
        (w as unknown as { __playAsked: number }).__playAsked = asked;
        return useTimelineViewStore.getState().playbackState;
      }, at);
      const moved = await page
        .waitForFunction(
          async (from) => {
            const w = window as unknown as SoakWindow;
            const { useTimelineViewStore } = (await w.__import('/src/state/timeline-view-store.ts')) as typeof import('@/state/timeline-view-store');
            return useTimelineViewStore.getState().playheadPosition - from >= 3;
          },
          at,
          { timeout: 240_000 },
        )
        .then(
          () => true,
          () => false,
        );
      const startS = await page.evaluate(async () => {
        const w = window as unknown as SoakWindow;
        const { getPlaybackBridge } = (await w.__import('/src/bridges/playback-bridge.ts')) as typeof import('@/bridges/playback-bridge');
        getPlaybackBridge().pause();
        return (performance.now() - (w as unknown as { __playAsked: number }).__playAsked) / 1000 - 3;
      });
      counts.plays++;
      playStarts.push(startS);
      if (!moved) {
        stalls.push(`playing from ${at} s (state "${started}") did not move the playhead 3 s on within 240 s`);
        log(stalls.at(-1)!);
      }
    };
    const playStarts: number[] = [];

    const seek = async () => {
      for (let i = 0; i < 5; i++) {
        const at = r3(random() * timelineS);
        await page.evaluate(async (to) => {
          const w = window as unknown as SoakWindow;
          const { getPlaybackBridge } = (await w.__import('/src/bridges/playback-bridge.ts')) as typeof import('@/bridges/playback-bridge');
          await getPlaybackBridge().seek(to);
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }, at);
        counts.seeks++;
      }
    };

    const exportRange = async (lengthS: number) => {
      const from = r3(Math.floor(random() * ((timelineS - lengthS) / CLIP_S)) * CLIP_S + random() * CLIP_S);
      const name = `export-${exports.length + 1}-${lengthS}s.mp4`;
      const t0 = Date.now();
      log(`export of ${lengthS} s from ${from} s at ${EXPORT_SIZE.width}×${EXPORT_SIZE.height} begins | load ${load()}`);
      const result = await page.evaluate(({ from, to, name }) => (window as unknown as SoakWindow).__soak.exportRange(from, to, name), { from, to: from + lengthS, name });
      expect(result, `export ${name}`).toMatchObject({ ok: true, error: null });
      exports.push({ file: path.join(outDir, name), rangeS: lengthS, frames: result.frames, ms: Date.now() - t0 });
      log(`export ${name} done in ${((Date.now() - t0) / 1000).toFixed(1)} s (${((lengthS * FPS) / ((Date.now() - t0) / 1000)).toFixed(0)} frames/s) | load ${load()}`);
    };

    const killRound = async () => {
      // The work is on disk first: the round is about the page coming back with it, not about the last
      // half second (the kill rounds of the autosave bench are).
      await page.waitForFunction(() => (window as unknown as SoakWindow).__soak.caughtUp(), undefined, { timeout: 120_000 });
      const killedAt = Date.now();
      expect(page.shell.killWebProcess(), 'no web process to kill').toBeGreaterThan(0);
      counts.kills++;
      await takeRecovery(killedAt, `kill ${counts.kills}`);
    };

    /** After an end of the web process: waits for the page to come back and takes the work it offers. */
    const takeRecovery = async (killedAt: number, what: string) => {
      const offered = await page
        .waitForFunction(() => (window as unknown as SoakWindow).__VEXMOOR_RESTARTED_AFTER_CRASH__ === true && document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 180_000 })
        .then(() => Date.now());
      await page.evaluate(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project');
        if (!button) throw new Error('no "Recover Project" button');
        button.click();
      });
      await page.waitForFunction(() => !document.body.innerText.includes('Recover Your Work') && document.querySelector('[data-testid="editor-interface"]') !== null, undefined, { timeout: 180_000 });
      await installSoak(page);
      await page.evaluate(async () => {
        const { useProjectStore } = (await (window as unknown as SoakWindow).__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        await useProjectStore.getState().mediaRestored();
      });
      const recovered = Date.now();
      await compareWithModel(`after ${what}`);
      const line = `${what} at ${((killedAt - began) / 60_000).toFixed(1)} min: recovery offered after ${((offered - killedAt) / 1000).toFixed(1)} s, work taken after ${((recovered - killedAt) / 1000).toFixed(1)} s, ${model.clips.size} clips as edited (${model.edits.length} edits) | load ${load()}`;
      rounds.push(line);
      log(line);
    };

    /**
     * A step during which the web process ended on its own (not killed by the script): the end is
     * recorded (the soak fails at its end), the page's recovery taken, and the soak goes on.
     */
    const unexpected: string[] = [];
    const survive = async (what: string, run: () => Promise<unknown>) => {
      const at = Date.now();
      try {
        await run();
      } catch (error) {
        if (!/web process ended|page ended|reloaded/i.test(String(error))) throw error;
        unexpected.push(`${what} at ${((at - began) / 60_000).toFixed(1)} min: ${String(error).slice(0, 1500)}`);
        log(`the web process ended on its own during ${what}: ${String(error).slice(0, 300)}`);
        await takeRecovery(Date.now(), `recovery after the web process ended during ${what}`);
      }
    };

    try {
      while (Date.now() < end) {
        if (Date.now() >= nextKill) {
          await killRound();
          nextKill += KILL_EVERY_S * 1000;
          continue;
        }
        const t0 = Date.now();
        await survive('play', play);
        const t1 = Date.now();
        await survive('seeks', seek);
        const t2 = Date.now();
        await survive('edits', editBatch);
        cycles++;
        if (cycles % 5 === 1) log(`cycle ${cycles}: play ${((t1 - t0) / 1000).toFixed(1)} s, 5 seeks ${((t2 - t1) / 1000).toFixed(1)} s, edits ${((Date.now() - t2) / 1000).toFixed(1)} s | load ${load()}`);
        // The long range once, when what is left of the soak holds it (at about 30 frames a second).
        if (!longDone && Date.now() - began > 6 * 60_000 && end - Date.now() > LONG_RANGE_S * 1000) {
          longDone = true;
          await survive(`export of ${LONG_RANGE_S} s`, () => exportRange(LONG_RANGE_S));
        } else if (Date.now() >= nextShortExport) {
          await survive(`export of ${SHORT_RANGE_S} s`, () => exportRange(SHORT_RANGE_S));
          nextShortExport = Date.now() + 3 * 60_000;
        }
      }
    } finally {
      clearInterval(sampler);
    }
    sample();

    // ---- The end: the project as edited, a window that answers, the exports' files.
    await page.waitForFunction(() => (window as unknown as SoakWindow).__soak.caughtUp(), undefined, { timeout: 120_000 });
    await compareWithModel('at the end');
    expect(page.shell.running).toBe(true);
    expect(await page.evaluate(() => document.querySelector('[data-testid="editor-interface"]') !== null)).toBe(true);

    // One save at this size, by the clock around the autosave service's own write.
    const saves = await page.evaluate(() => (window as unknown as SoakWindow).__soak.saves);
    const times = saves.map((s) => s.ms).sort((a, b) => a - b);
    const sizes = saves.map((s) => s.chars).filter((c) => c > 0);
    const checks = exports.map((e) => ({ ...checkExport(e.file, e.rangeS), exportS: e.ms / 1000 }));

    const first = rss.find((s) => s.minute >= 1) ?? rss[0]!;
    const highest = Math.max(...rss.filter((s) => s.minute >= first.minute).map((s) => s.mb));
    const growth = (highest - first.mb) / first.mb;
    console.log(
      [
        `[soak] seed ${SEED}, ${MINUTES} min, ${counts.plays} plays, ${counts.seeks} seeks, ${counts.edits} edits + ${counts.undos} undos, ${counts.kills} web-process kills, ${exports.length} exports | load ${load()}`,
        `[soak] time from play to the playhead moving (s, the 3 s of playing taken off): ${playStarts.map((t) => t.toFixed(1)).join(' ')}`,
        ...unexpected.map((u) => `[soak] the web process ended on its own: ${u}`),
        ...stalls.map((u) => `[soak] stalled: ${u}`),
        '[soak] rounds:',
        ...rounds.map((r) => `[soak]   ${r}`),
        `[soak] RSS (MB) by minute: ${rss.map((s) => `${s.minute}:${s.mb}`).join(' ')}`,
        `[soak] RSS after the first minute: ${first.mb} MB, highest after it ${highest} MB (${(growth * 100).toFixed(1)} %): ${growth <= 0.1 ? 'within' : 'NOT within'} 10 %`,
        `[soak] autosave: ${saves.length} saves, one save median ${times[Math.floor(times.length / 2)]?.toFixed(0)} ms, 90th percentile ${times[Math.floor(times.length * 0.9)]?.toFixed(0)} ms, longest ${times.at(-1)?.toFixed(0)} ms; each save writes the whole record: ${((sizes.at(-1) ?? 0) / 1e6).toFixed(2)} M characters per edit`,
        '[soak] exports: | file | range s | frames (want) | video s | audio s | flashes with their beep within 1.5 frames | median / worst offset ms | export s |',
        ...checks.map((c) => `[soak] | ${c.name} | ${c.rangeS} | ${c.frames} (${c.rangeS * FPS}) | ${c.videoS.toFixed(3)} | ${c.audioS.toFixed(3)} | ${c.matched}/${c.flashes} | ${c.medianOffsetMs} / ${c.worstOffsetMs} | ${c.exportS.toFixed(0)} |`),
        `[soak] the whole ${(timelineS / 3600).toFixed(1)} h timeline was not exported: at the rate measured it does not fit in the soak`,
      ].join('\n'),
    );
    expect(unexpected, 'ends of the web process the script did not cause').toEqual([]);
    expect(stalls, 'plays that did not go').toEqual([]);
    for (const c of checks) {
      expect(c.frames, c.name).toBe(c.rangeS * FPS);
      expect(Math.abs(c.videoS - c.rangeS), c.name).toBeLessThanOrEqual(1 / FPS);
      expect(Math.abs(c.audioS - c.videoS), c.name).toBeLessThanOrEqual(0.05);
      expect(c.flashes, c.name).toBeGreaterThan(c.rangeS * 0.8);
      expect(c.matched / c.flashes, c.name).toBeGreaterThanOrEqual(0.95);
    }
    expect(growth, `RSS series ${JSON.stringify(rss)}`).toBeLessThanOrEqual(0.1);
  }, (MINUTES + 60) * 60_000);
});

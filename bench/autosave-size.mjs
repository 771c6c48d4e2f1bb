// Driven by bench/autosave-size.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const CLIPS = Number(process.env.AUTOSAVE_BENCH_CLIPS ?? 2000);
const TRACKS = 8;
const EDITS = Number(process.env.AUTOSAVE_BENCH_EDITS ?? 120);
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const ms = (v) => `${v.toFixed(1)} ms`;
const kb = (v) => `${(v / 1000).toFixed(1)} k characters`;

const { page, close } = await openBenchPage();
try {
  const loadBefore = load();
  const runs = await page.evaluate(
    async ({ clips, tracks, edits }) => {
      const { AutoSave } = await window.__import('/src/project/storage/auto-save.ts');
      const { createDefaultProject, createDefaultTransform } = await window.__import('/src/project/factory.ts');
      /**
       * A project like the soak's: `clips` clips of one long media file laid out over `tracks` video tracks.
       * @param {string} id
       * @returns {import('../apps/web/src/project/types').FullProject}
       */
      const make = (id) => {
        const base = createDefaultProject('Bench');
        const perTrack = clips / tracks;
        const trackList = Array.from({ length: tracks }, (_, t) => ({
          id: `track-${t}`, type: 'video', name: `Video ${t + 1}`, muted: false, locked: false, visible: true, hidden: false, solo: false, transitions: [],
          clips: Array.from({ length: perTrack }, (_, c) => ({
            id: `clip-${t}-${c}`, mediaId: 'media-long', trackId: `track-${t}`, startTime: c * 3.6, duration: 3.6, inPoint: (t * perTrack + c) * 3.6, outPoint: (t * perTrack + c + 1) * 3.6,
            effects: [], audioEffects: [], transform: createDefaultTransform(), volume: 1, keyframes: [],
          })),
        }));
        return /** @type {any} */ ({
          ...base, id, modifiedAt: 1,
          mediaLibrary: { items: [{ id: 'media-long', name: 'two-hours.mp4', type: 'video', fileHandle: null, blob: null, thumbnailUrl: null, waveformData: null, metadata: { duration: 7200, width: 1920, height: 1080, frameRate: 30, codec: 'avc1', sampleRate: 48000, channels: 2, fileSize: 900_000_000 } }] },
          timeline: { ...base.timeline, tracks: trackList, duration: (clips / tracks) * 3.6 },
          textClips: [], shapeClips: [], svgClips: [], stickerClips: [],
        });
      };
      /** Moves one clip, new records along its path only, as the editor's edits do. */
      const move = (project, n) => {
        const t = n % tracks;
        const c = (n * 37) % (clips / tracks);
        const list = project.timeline.tracks.map((track, k) =>
          k === t ? { ...track, clips: track.clips.map((clip, i) => (i === c ? { ...clip, startTime: clip.startTime + 0.04 } : clip)) } : track,
        );
        return { ...project, modifiedAt: project.modifiedAt + 1, timeline: { ...project.timeline, tracks: list } };
      };
      const results = {};
      for (const incremental of [false, true, false, true]) {
        const service = new AutoSave({ incremental });
        await service.initialize();
        await service.clearAllSaves();
        let written = 0;
        service.on('saved', (saved) => (written = saved.written));
        let project = make(incremental ? 'bench-incremental' : 'bench-whole');
        const first = performance.now();
        await service.forceSave(project);
        const firstMs = performance.now() - first;
        const saves = [];
        for (let n = 1; n <= edits; n++) {
          project = move(project, n);
          const t0 = performance.now();
          await service.forceSave(project);
          saves.push({ ms: performance.now() - t0, written });
        }
        // Recovery on a fresh service, as after a restart: the list, then the newest save read back.
        const restarted = new AutoSave({ incremental });
        await restarted.initialize();
        const r0 = performance.now();
        const [newest] = await restarted.checkForRecovery(project.id);
        const recovered = await restarted.recover(newest.id);
        const recoverMs = performance.now() - r0;
        const exact = !!recovered && JSON.stringify(recovered.timeline.tracks.map((t) => t.clips.map((c) => c.startTime))) === JSON.stringify(project.timeline.tracks.map((t) => t.clips.map((c) => c.startTime)));
        restarted.destroy();
        await service.clearAllSaves();
        service.destroy();
        const key = incremental ? 'incremental' : 'whole';
        (results[key] ??= []).push({ firstMs, whole: JSON.stringify(project).length, saves, recoverMs, exact });
      }
      return results;
    },
    { clips: CLIPS, tracks: TRACKS, edits: EDITS },
  );
  const loadAfter = load();
  // The second run of each mode (the first warms the page up).
  const whole = runs.whole.at(-1);
  const inc = runs.incremental.at(-1);
  const summary = (run) => {
    const times = run.saves.map((s) => s.ms);
    const bytes = run.saves.map((s) => s.written);
    return { median: quantile(times, 0.5), p95: quantile(times, 0.95), max: Math.max(...times), bytesMedian: quantile(bytes, 0.5), bytesMean: bytes.reduce((a, b) => a + b, 0) / bytes.length, bases: bytes.filter((b) => b > run.whole / 2).length };
  };
  const w = summary(whole);
  const i = summary(inc);
  console.log(`autosave on ${CLIPS} clips over ${TRACKS} tracks (project text ${kb(whole.whole)}), ${EDITS} edits of one clip each, one save per edit`);
  console.log(`  whole record : save median ${ms(w.median)}, p95 ${ms(w.p95)}, max ${ms(w.max)}; written per edit median ${kb(w.bytesMedian)}, mean ${kb(w.bytesMean)}; first save ${ms(whole.firstMs)}; recovery ${ms(whole.recoverMs)} (${whole.exact ? 'exact' : 'DIFFERS'})`);
  console.log(`  incremental  : save median ${ms(i.median)}, p95 ${ms(i.p95)}, max ${ms(i.max)}; written per edit median ${kb(i.bytesMedian)}, mean ${kb(i.bytesMean)} (${i.bases} new bases among them); first save ${ms(inc.firstMs)}; recovery ${ms(inc.recoverMs)} (${inc.exact ? 'exact' : 'DIFFERS'})`);
  console.log(`  ratio incremental / whole: save time median ${(i.median / w.median).toFixed(3)}, p95 ${(i.p95 / w.p95).toFixed(3)}; written per edit median ${(i.bytesMedian / w.bytesMedian).toFixed(4)}, mean ${(i.bytesMean / w.bytesMean).toFixed(4)}`);
  console.log(`  load average before ${loadBefore}, after ${loadAfter} (${os.cpus().length} CPUs)`);
} finally {
  await close();
}

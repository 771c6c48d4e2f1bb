// Driven by bench/recovery.sh. The editor is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const CLIPS = Number(process.env.RECOVERY_BENCH_CLIPS ?? 2000);
const TRACKS = 8;
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const s = (v) => `${(v / 1000).toFixed(2)} s`;

const { page, close } = await openBenchPage();
// The store modules are loaded untyped: their types would bring the whole editor into the benchmarks' check.
await page.addInitScript('window.bench = { import: (path) => import(path) };');
try {
  const base = new URL(page.url()).origin;
  const editor = () => page.waitForFunction(() => document.querySelector('[data-testid="editor-interface"]') !== null, undefined, { timeout: 300_000 });
  await page.goto(`${base}/#/editor`);
  await editor();
  const loadBefore = load();
  const projectId = await page.evaluate(
    async ({ clips, tracks }) => {
      const { useProjectStore } = await window.bench.import('/src/state/project-store.ts');
      const { createDefaultProject, createDefaultTransform } = await window.__import('/src/project/factory.ts');
      const base = createDefaultProject('Large Work');
      const perTrack = clips / tracks;
      /** @type {any[]} */
      const trackList = Array.from({ length: tracks }, (_, t) => ({
        id: `track-${t}`, type: 'video', name: `Video ${t + 1}`, muted: false, locked: false, visible: true, hidden: false, solo: false, transitions: [],
        clips: Array.from({ length: perTrack }, (_, c) => ({
          id: `clip-${t}-${c}`, mediaId: 'media-long', trackId: `track-${t}`, startTime: c * 3.6, duration: 3.6, inPoint: (t * perTrack + c) * 3.6, outPoint: (t * perTrack + c + 1) * 3.6,
          effects: [], audioEffects: [], transform: createDefaultTransform(), volume: 1, keyframes: [],
        })),
      }));
      const store = useProjectStore.getState();
      store.loadProject({
        ...base,
        mediaLibrary: { items: [{ id: 'media-long', name: 'two-hours.mp4', type: 'video', fileHandle: null, blob: null, thumbnailUrl: null, waveformData: null, isPlaceholder: true, metadata: { duration: 7200, width: 1920, height: 1080, frameRate: 30, codec: 'avc1', sampleRate: 48000, channels: 2, fileSize: 900_000_000 } }] },
        timeline: { ...base.timeline, tracks: trackList, duration: perTrack * 3.6 },
      });
      await useProjectStore.getState().forceSave();
      return useProjectStore.getState().project.id;
    },
    { clips: CLIPS, tracks: TRACKS },
  );

  await page.reload();
  // From the start of the page: the offer drawn, and the work open in the editor behind it.
  const offered = await page.waitForFunction(
    () => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Recover Project') && performance.now(),
    undefined,
    { timeout: 300_000, polling: 20 },
  );
  const offeredAt = await offered.jsonValue();
  const behind = await page.waitForFunction(
    async (id) => {
      const { useProjectStore } = await window.bench.import('/src/state/project-store.ts');
      return useProjectStore.getState().project.id === id && performance.now();
    },
    projectId,
    { timeout: 300_000, polling: 20 },
  );
  const behindAt = await behind.jsonValue();
  const clickToClosed = await page.evaluate(async () => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project');
    const at = performance.now();
    button?.click();
    while ([...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent?.includes('Recover Your Work'))) await new Promise((r) => setTimeout(r, 5));
    return performance.now() - at;
  });
  // The recovery itself (reading the save, opening it in the editor), as the project switcher runs it.
  const recoverOnly = await page.evaluate(async () => {
    const { useProjectStore } = await window.bench.import('/src/state/project-store.ts');
    const { listAutoSaves } = await window.bench.import('/src/state/app-services.ts');
    const [newest] = await listAutoSaves();
    useProjectStore.getState().createNewProject('Other');
    const at = performance.now();
    await useProjectStore.getState().recoverFromAutoSave(newest.id);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - at;
  });
  // The start's look for saves, by a page that has read none yet, with three saves of the project stored.
  const listing = await page.evaluate(async () => {
    const { useProjectStore } = await window.bench.import('/src/state/project-store.ts');
    const { AutoSave } = await window.__import('/src/project/storage/auto-save.ts');
    for (let n = 0; n < 2; n++) {
      await useProjectStore.getState().renameProject(`Large Work ${n}`);
      await useProjectStore.getState().forceSave();
    }
    const reader = new AutoSave();
    const at = performance.now();
    const saves = await reader.checkForRecovery();
    const took = performance.now() - at;
    reader.destroy();
    return { took, saves: saves.length };
  });
  console.log(`recovery of a ${CLIPS}-clip project (${TRACKS} tracks), Chromium; load average ${loadBefore} → ${load()}`);
  console.log(`  offer drawn ${s(offeredAt)} after the page began; the work open behind it ${s(behindAt)} after`);
  console.log(`  "Recover Project" click to the offer closed: ${clickToClosed.toFixed(0)} ms`);
  console.log(`  a recovery by itself (read, open, first frame): ${s(recoverOnly)}`);
  console.log(`  the look for saves of a page that has read none, ${listing.saves} saves: ${s(listing.took)}`);
} finally {
  await close();
}

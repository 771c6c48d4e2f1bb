// Action engine benchmark: clip moves and their undos on a 500-clip document, measured against a plain
// deep copy of the same document (what copying the whole document before every action would cost).
// Then the same edits through the project store (which also keeps the preview's effects and
// transition bridges in step) at 500, 2,000 and 10,000 clips, against re-writing every clip's
// effects into the bridge with a search for each clip (what every undo and redo once cost).
import os from 'node:os';
import { createAction } from '../apps/web/src/project/actions/create-action';
import { ActionExecutor } from '../apps/web/src/project/actions/executor';
import { ActionHistory } from '../apps/web/src/project/actions/history';
import { makeClip, makeMedia, makeProject } from '../apps/web/src/project/actions/test-fixtures';
import type { Project } from '../apps/web/src/project/types';
import { useProjectStore } from '../apps/web/src/state/project-store';
import { getEffectsBridge } from '../apps/web/src/bridges/effects-bridge';
import { initializeTransitionBridge } from '../apps/web/src/bridges/transition-bridge';

const TRACKS = 20;
const CLIPS_PER_TRACK = 25;
const MOVES = 10_000;

/** Deterministic pseudo-random numbers, so every run does the same work. */
function mulberry32(seed: number): () => number {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function buildProject(tracks = TRACKS, clipsPerTrack = CLIPS_PER_TRACK): Project {
  const media = Array.from({ length: 50 }, (_, i) => makeMedia(`media-${i}`, 30));
  const project = makeProject(
    Array.from({ length: tracks }, (_, t) => ({ id: `track-${t}` })),
    media,
  );
  project.timeline.tracks.forEach((track, t) => {
    track.clips = Array.from({ length: clipsPerTrack }, (_, c) =>
      makeClip(track.id, {
        id: `clip-${t}-${c}`,
        start: c * 4,
        duration: 3,
        mediaId: `media-${(t * clipsPerTrack + c) % 50}`,
        extra: {
          effects: [{ id: `fx-${t}-${c}`, type: 'brightness', params: { value: 0.1 }, enabled: true }],
          keyframes: [
            { id: `kf-${t}-${c}-a`, time: 0, property: 'opacity', value: 0, easing: 'linear' },
            { id: `kf-${t}-${c}-b`, time: 1, property: 'opacity', value: 1, easing: 'linear' },
          ],
        },
      }),
    );
  });
  project.timeline.duration = (clipsPerTrack - 1) * 4 + 3;
  return project;
}

function timeIt(runs: number, body: (i: number) => void): number {
  const start = performance.now();
  for (let i = 0; i < runs; i++) body(i);
  return (performance.now() - start) / runs;
}

function main(): void {
  const project = buildProject();
  const clipIds = project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id));
  const trackIds = project.timeline.tracks.map((t) => t.id);

  // Reference: a plain deep copy of the whole document.
  timeIt(50, () => structuredClone(project));
  const copyMs = timeIt(500, () => structuredClone(project));

  // A clock that moves one second per push keeps every move its own undo step.
  let now = 0;
  const history = new ActionHistory(undefined, { now: () => (now += 1000) });
  const executor = new ActionExecutor(history, project);
  const random = mulberry32(42);
  const actions = Array.from({ length: MOVES }, () =>
    createAction('clip/move', {
      clipId: clipIds[Math.floor(random() * clipIds.length)]!,
      startTime: Math.round(random() * 2000) / 10,
      trackId: random() < 0.5 ? trackIds[Math.floor(random() * trackIds.length)]! : undefined,
    }),
  );

  let failures = 0;
  const moveMs = timeIt(MOVES, (i) => {
    if (!executor.executeSync(actions[i]!).success) failures++;
  });
  const undos = history.getUndoStackSize();
  const undoMs = timeIt(undos, () => {
    if (!executor.undoSync().success) failures++;
  });
  const redoMs = timeIt(undos, () => {
    if (!executor.redoSync().success) failures++;
  });

  const clipCount = project.timeline.tracks.reduce((n, t) => n + t.clips.length, 0);
  const us = (ms: number) => `${(ms * 1000).toFixed(2)} µs`;
  const ratio = (ms: number) => `${(ms / copyMs).toFixed(4)} × reference`;
  console.log(`[bench:actions] ${clipCount} clips on ${TRACKS} tracks, ${MOVES} moves, ${undos} undos and redos; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`[bench:actions] reference: deep copy of the document   ${us(copyMs)}`);
  console.log(`[bench:actions] clip/move (validate, inverse, apply)  ${us(moveMs)} per action  ${ratio(moveMs)}`);
  console.log(`[bench:actions] undo                                  ${us(undoMs)} per undo    ${ratio(undoMs)}`);
  console.log(`[bench:actions] redo                                  ${us(redoMs)} per redo    ${ratio(redoMs)}`);
  if (failures > 0 || clipCount !== TRACKS * CLIPS_PER_TRACK) {
    console.error(`[bench:actions] ${failures} actions failed; ${clipCount} clips at the end`);
    process.exitCode = 1;
  }
}

/** The former bridge sync: every clip's effects re-written, each clip found by a search of the timeline. */
function resyncEveryClip(project: Project): void {
  const bridge = getEffectsBridge();
  for (const track of project.timeline.tracks) {
    for (const { id } of track.clips) {
      let found = undefined;
      for (const t of project.timeline.tracks) for (const c of t.clips) if (c.id === id) found = c;
      if (!found) continue;
      bridge.deserializeEffects(id, {
        effects: found.effects.map((e, order) => ({ id: e.id, type: e.type, enabled: e.enabled, params: e.params, order })),
        colorGrading: {},
      });
    }
  }
}

async function storeCase(clipCount: number): Promise<void> {
  const tracks = 20;
  const project = buildProject(tracks, clipCount / tracks);
  const store = useProjectStore.getState;
  store().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  const clipIds = project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id));
  const random = mulberry32(7);
  const rounds = clipCount >= 10_000 ? 100 : 300;
  let moveMs = 0;
  let undoMs = 0;
  let redoMs = 0;
  let failures = 0;
  for (let i = 0; i < rounds; i++) {
    const clipId = clipIds[Math.floor(random() * clipIds.length)]!;
    let start = performance.now();
    if (!(await store().executeAction(createAction('clip/move', { clipId, startTime: 5000 + i * 4 }))).success) failures++;
    moveMs += performance.now() - start;
    start = performance.now();
    if (!(await store().undo()).success) failures++;
    undoMs += performance.now() - start;
    start = performance.now();
    if (!(await store().redo()).success) failures++;
    redoMs += performance.now() - start;
  }
  const referenceRuns = clipCount >= 10_000 ? 3 : 10;
  const refStart = performance.now();
  for (let i = 0; i < referenceRuns; i++) resyncEveryClip(store().project);
  const referenceMs = (performance.now() - refStart) / referenceRuns;
  const ms = (v: number) => `${(v / rounds).toFixed(3)} ms`;
  const ratio = (v: number) => `${(v / rounds / referenceMs).toFixed(4)} × reference`;
  console.log(`[bench:store] ${clipCount} clips, ${rounds} moves with undo and redo through the project store`);
  console.log(`[bench:store]   reference: re-sync every clip with a search   ${referenceMs.toFixed(3)} ms`);
  console.log(`[bench:store]   move ${ms(moveMs)} (${ratio(moveMs)})  undo ${ms(undoMs)} (${ratio(undoMs)})  redo ${ms(redoMs)} (${ratio(redoMs)})`);
  if (failures > 0) {
    console.error(`[bench:store] ${failures} store operations failed`);
    process.exitCode = 1;
  }
}

async function storeCases(): Promise<void> {
  await getEffectsBridge().initialize();
  initializeTransitionBridge();
  for (const clips of [500, 2_000, 10_000]) await storeCase(clips);
}

main();
await storeCases();

/**
 * Start-up and tear-down of the editor's engines and bridges, in their fixed order: the engine
 * store, then the media, playback, render, effects and transition bridges. Disposal runs playback,
 * media, render, effects, transition. The engine store's engines live as long as the page.
 */
import { disposeMediaBridge, initializeMediaBridge } from '@/bridges/media-bridge';
import { disposePlaybackBridge, initializePlaybackBridge, setPlaybackBridgeDependencies } from '@/bridges/playback-bridge';
import { disposeRenderBridge, initializeRenderBridge, setRenderBridgeDependencies } from '@/bridges/render-bridge';
import { disposeEffectsBridge, initializeEffectsBridge } from '@/bridges/effects-bridge';
import { disposeTransitionBridge, initializeTransitionBridge } from '@/bridges/transition-bridge';
import { syncProjectIntoBridges } from '@/bridges/bridge-sync';
import { setAudioEffectStore } from '@/bridges/audio-effects-bridge';
import { getVideoEffectsEngine } from '@/engines/effects/video-effects-engine';
import { createTransitionEngine } from '@/engines/transitions/transition-engine';
import { engineStore } from './engine-store';
import { projectStore } from './project-store';
import { useTimelineViewStore } from './timeline-view-store';

setPlaybackBridgeDependencies({
  engineStore: () => engineStore.getState(),
  view: () => useTimelineViewStore.getState(),
  project: () => projectStore.getState().project,
  // A replaced document comes with a history of its own.
  subscribeProject: (listener) =>
    projectStore.subscribe((state, previous) => {
      if (state.project !== previous.project) listener(state.project, state.actionHistory !== previous.actionHistory);
    }),
});
// The audio effects bridge is started by the inspector's audio sections; it writes through the store.
setAudioEffectStore(() => projectStore.getState());

export const STARTUP_STATUS = {
  starting: 'Starting...',
  videoEngine: 'Initializing video engine...',
  mediaBridge: 'Initializing media bridge...',
  playbackBridge: 'Initializing playback bridge...',
  renderBridge: 'Initializing render bridge...',
  effectsBridge: 'Initializing effects bridge...',
  transitionBridge: 'Initializing transition bridge...',
} as const;

export interface StartupRun {
  /** False once the run has been superseded (a re-run or an unmount): it then stops without reporting. */
  isCurrent(): boolean;
  /** Shows a status text; a returned promise is awaited before the step runs (so the text gets painted). */
  setStatus(text: string): void | Promise<void>;
}

setRenderBridgeDependencies({
  getEngineStore: () => engineStore.getState(),
  getProject: () => projectStore.getState().project,
  getVideoEffectsEngine,
  createTransitionEngine,
});

/** Waits until the engine store reports `initialized` or an `initError`. */
function engineStoreSettled(): Promise<void> {
  return new Promise((resolve) => {
    const settled = () => {
      const { initialized, initError, initializing } = engineStore.getState();
      return initialized || initError !== null || !initializing;
    };
    if (settled()) {
      resolve();
      return;
    }
    const unsubscribe = engineStore.subscribe(() => {
      if (!settled()) return;
      unsubscribe();
      resolve();
    });
  });
}

/**
 * One start-up run. Resolves true when the bridges are ready, false when superseded; rejects on a
 * failure of the engine store or the media, playback or render bridge. Effects and transition
 * bridge failures are logged and the editor opens without them.
 */
export async function runEditorStartup(run: StartupRun, options: { allowInitialize?: boolean } = {}): Promise<boolean> {
  const engines = engineStore.getState();
  // A store that failed is started again only by a new mount, never by a re-run of the same one.
  const mayStart = options.allowInitialize !== false || engines.initError === null;
  if (!engines.initialized && !engines.initializing && mayStart) {
    await run.setStatus(STARTUP_STATUS.videoEngine);
    await engines.initialize();
  } else if (engines.initializing) {
    await engineStoreSettled();
  }
  if (!run.isCurrent()) return false;
  const after = engineStore.getState();
  if (!after.initialized) throw new Error(after.initError ?? 'Engine initialization failed');

  await run.setStatus(STARTUP_STATUS.mediaBridge);
  await initializeMediaBridge();
  if (!run.isCurrent()) return false;
  await run.setStatus(STARTUP_STATUS.playbackBridge);
  await initializePlaybackBridge();
  if (!run.isCurrent()) return false;
  await run.setStatus(STARTUP_STATUS.renderBridge);
  initializeRenderBridge();
  await Promise.resolve();
  if (!run.isCurrent()) return false;

  const { width, height } = projectStore.getState().project.settings;
  await run.setStatus(STARTUP_STATUS.effectsBridge);
  try {
    await initializeEffectsBridge(width, height);
  } catch (error) {
    console.error('[EditorInterface] EffectsBridge initialization failed:', error);
  }
  if (!run.isCurrent()) return false;
  await run.setStatus(STARTUP_STATUS.transitionBridge);
  try {
    initializeTransitionBridge(width, height);
  } catch (error) {
    console.error('[EditorInterface] TransitionBridge initialization failed:', error);
  }
  if (!run.isCurrent()) return false;
  // The open project's effects, grading and transitions reach the bridges once; edits then sync
  // only what changed.
  syncProjectIntoBridges(projectStore.getState().project);
  return true;
}

/** Disposes the bridges in the fixed order: playback, media, render, effects, transition. */
export function disposeEditorBridges(): void {
  disposePlaybackBridge();
  disposeMediaBridge();
  disposeRenderBridge();
  disposeEffectsBridge();
  disposeTransitionBridge();
}

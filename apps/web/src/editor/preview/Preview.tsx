/**
 * The stage: one canvas shown scaled inside the stage area, with the transport bar under it. While
 * paused it holds the still frame at the playhead at the project's frame size; while playing it is
 * composed at the size it is shown, bounded by the playback resolution (a fraction of the frame,
 * or Auto's choice), and shown scaled up.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Maximize, Maximize2, Minimize, Minimize2, Pause, Play, SkipBack, SkipForward, Volume2, VolumeX } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { getRenderBridge } from '@/bridges/render-bridge';
import { formatTimelineTimecode } from '@/editor/timeline/timeline-logic';
import { getRendererFactory, isWebGPUSupported } from '@/engines/render/renderer-factory';
import type { Renderer } from '@/engines/render/renderer';
import { setLayerRedrawCallback, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { contentEnd } from '@/engines/compositing/layer-composition';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { useUIStore } from '@/state/ui-store';
import { useThemeStore } from '@/services/settings/theme-store';
import { useSettingsStore } from '@/services/settings/settings-store';
import type { TextClip } from '@/project/types';
import { playingStageSize, PREVIEW_ZOOM_PRESETS, progressPercent, progressSeekTime, resizeStage, screenBoxSize } from './stage-geometry';
import { StillFrameScheduler } from './still-frame-scheduler';
import { TransformHandles } from './TransformHandles';
import { ProcessingOverlay } from './ProcessingOverlay';
import { StageMotionPath } from './MotionPathOverlay';
import { StageSubtitle } from './StageSubtitle';
import { StageParticles } from './stage-particles';
import { getParticleEngine } from '@/engines/particles/particle-engine';
import { StageCropEditor } from './CropModeView';
import { StageMaskTools } from './StageMaskTools';
import { usePlaybackDriver } from './playback/use-playback-driver';
import { sameApartFromMix } from './playback/preview-audio';
import { AutoResolution, fixedScale, isPlaybackResolution, KeptSurfaces, PLAYBACK_RESOLUTIONS, scaledFrame, scaleLabel, type ResolutionScale } from './playback/playback-resolution';
import { drawPlaceholderFrame, FrameGrabber, renderSeekFrame, stageCompositionCanvas, type StillScene } from './still-frame';
import { useDrawnDocument } from '../workspace/drawn-document';
import { placedCompoundSound } from '@/engines/audio/timeline-mixdown';

type BadgeType = 'none' | 'webgpu' | 'canvas2d';

function readScreenColor(dark: boolean): string {
  const value = typeof document !== 'undefined' ? getComputedStyle(document.documentElement).getPropertyValue('--screen-bg').trim() : '';
  return value || (dark ? '#000000' : '#ffffff');
}

function useObservedSize(ref: React.RefObject<HTMLElement>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const node = ref.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) setSize({ width: entry.contentRect.width, height: entry.contentRect.height });
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

function ExportOverlay({ progress, phase }: { progress: number; phase: string }) {
  const percent = Math.round(progress);
  return (
    <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-black/70 text-white" data-testid="stage-export-overlay">
      <span className="h-6 w-6 animate-spin rounded-full border-2 border-white border-t-transparent" />
      <p className="text-sm font-semibold">Exporting Video</p>
      <p className="text-xs text-white/70">{phase || 'Preparing...'}</p>
      <div className="flex w-48 justify-between text-xs">
        <span>Export Progress</span>
        <span>{percent}%</span>
      </div>
      <div className="h-1.5 w-48 rounded bg-white/20">
        <div className="h-full rounded bg-primary" style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
      </div>
      <p className="text-xs text-white/70">Please wait while your video is being exported...</p>
    </div>
  );
}

export function Preview() {
  const rootRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // A large document that replaces the current one is drawn in a transition, as on the timeline.
  const project = useDrawnDocument();
  const getMediaItem = useProjectStore((s) => s.getMediaItem);
  const frameRate = useProjectStore((s) => s.project.settings.frameRate);
  const { width, height } = project.settings;
  const titleEngine = useEngineStore((s) => s.getTitleEngine());
  const graphicsEngine = useEngineStore((s) => s.getGraphicsEngine());
  const playhead = useTimelineViewStore((s) => s.playheadPosition);
  const playbackState = useTimelineViewStore((s) => s.playbackState);
  const lockedReason = useTimelineViewStore((s) => s.playbackLockedReason);
  const isScrubbing = useTimelineViewStore((s) => s.isScrubbing);
  const dark = useThemeStore((s) => s.isDark);
  const exportState = useUIStore((s) => s.exportState);
  const playing = playbackState === 'playing';
  const storedResolution = useSettingsStore((s) => s.playbackResolution);
  const resolution = isPlaybackResolution(storedResolution) ? storedResolution : 'auto';
  const resolutionRef = useRef(resolution);
  resolutionRef.current = resolution;
  const autoRef = useRef<AutoResolution>();
  autoRef.current ??= new AutoResolution();
  const [autoScale, setAutoScale] = useState<ResolutionScale>(autoRef.current.scale);
  const [resolutionOpen, setResolutionOpen] = useState(false);

  const [badge, setBadge] = useState<BadgeType>('none');
  const [muted, setMuted] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [maximised, setMaximised] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [zoomOpen, setZoomOpen] = useState(false);
  const area = useObservedSize(areaRef);
  const filling = maximised || fullscreen;
  const box = screenBoxSize(area, { width, height }, zoom, filling);
  // Paused, the stage holds the frame at the project's size (what is read off it, a still, is the
  // frame); playing, at the size it is shown, and no larger than the playback resolution's fraction
  // of the frame.
  const scale = fixedScale(resolution) ?? autoScale;
  const stage = playing ? playingStageSize(box, scaledFrame({ width, height }, scale), window.devicePixelRatio || 1) : { width, height };
  // Each run of playback judges Auto's choice afresh, starting where the last one ended.
  useEffect(() => {
    if (playing) autoRef.current?.restart();
  }, [playing, resolution]);
  // The frame the stage was last sized for: none before its first sizing, when it holds no picture.
  const stageFrameRef = useRef<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    // A new project size is drawn afresh; play and pause scale the picture there is.
    const last = stageFrameRef.current;
    const sameFrame = last !== null && last.width === width && last.height === height;
    stageFrameRef.current = { width, height };
    if (canvasRef.current) resizeStage(canvasRef.current, stage.width, stage.height, sameFrame);
  }, [stage.width, stage.height, width, height]);

  const modifiedAt = project.modifiedAt;
  // The engines' lists are re-read whenever the project's modifiedAt changes.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const texts = useMemo<TextClip[]>(() => titleEngine?.getAllTextClips() ?? [], [titleEngine, modifiedAt]);
  const graphics = useMemo<GraphicClip[]>(
    () => (graphicsEngine ? [...graphicsEngine.getAllShapeClips(), ...graphicsEngine.getAllSVGClips(), ...graphicsEngine.getAllStickerClips()] : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [graphicsEngine, modifiedAt],
  );
  const tracks = project.timeline.tracks;
  // A mixer move (fader, pan, mute, solo) while playing is followed by the sound graph as it plays,
  // not by a restart: the tracks, and the engines' lists re-read for its new modifiedAt, stay as they were.
  const restartKey = useRef({ tracks, texts, graphics });
  const kept = restartKey.current;
  if (kept.tracks === tracks ? kept.texts !== texts || kept.graphics !== graphics : !sameApartFromMix(kept.tracks, tracks)) restartKey.current = { tracks, texts, graphics };
  const compoundInstances = project.compoundInstances;
  const end = contentEnd(tracks, [...texts, ...graphics, ...(compoundInstances ?? [])]);
  const screenColor = useMemo(() => readScreenColor(dark), [dark]);

  // The latest scene, read by renders that outlive a React update.
  const sceneRef = useRef<StillScene>();
  const sceneModifiedAtRef = useRef(0);
  sceneModifiedAtRef.current = modifiedAt;
  // The stage's own particles, drawn into its frames by the compositor.
  const particlesRef = useRef<StageParticles>();
  particlesRef.current ??= new StageParticles();
  const particles = particlesRef.current;
  sceneRef.current = { tracks, texts, graphics, subtitles: project.timeline.subtitles, getMediaItem, dark, screenColor, frame: { width, height }, particles: () => particles.paused };
  const playingRef = useRef(playing);
  playingRef.current = playing;

  const stillRef = useRef<{ scheduler: StillFrameScheduler; grabber: FrameGrabber; playback: KeptSurfaces } | null>(null);
  if (!stillRef.current && typeof OffscreenCanvas !== 'undefined') {
    const grabber = new FrameGrabber();
    // The paused frame and playback compose in canvases of their own: a paused render still running
    // when playback starts would otherwise draw its layers into the playing frame.
    const offscreen = stageCompositionCanvas(width, height);
    const playback = new KeptSurfaces();
    // The canvas says which document and time its paused picture shows ("<modifiedAt>@<time>"), so a
    // reader can wait for the frame of an edit instead of guessing when it is drawn.
    // A seek far from a key frame shows that key frame's picture first ("stillKey", the same form).
    const stamp = (canvas: HTMLCanvasElement, modifiedAt: number, t: number) => void (canvas.dataset.stillFrame = `${modifiedAt}@${t}`);
    const renderAt = (t: number) => {
      const canvas = canvasRef.current;
      const modifiedAt = sceneModifiedAtRef.current;
      if (!canvas) return Promise.resolve(false);
      const keyShown = () => void (canvas.dataset.stillKey = `${modifiedAt}@${t}`);
      return renderSeekFrame(canvas, offscreen, sceneRef.current!, grabber, t, () => !playingRef.current, () => stamp(canvas, modifiedAt, t), keyShown);
    };
    const placeholder = (t: number) => {
      const canvas = canvasRef.current;
      const ctx = canvas?.getContext('2d');
      if (canvas && ctx) {
        drawPlaceholderFrame(ctx, sceneRef.current!, t, canvas.width, canvas.height);
        stamp(canvas, sceneModifiedAtRef.current, t);
      }
    };
    const scheduler = new StillFrameScheduler(
      { render: renderAt, placeholder, releaseCache: () => grabber.release() },
      { playhead: Number.NaN, modifiedAt: Number.NaN },
      () => useTimelineViewStore.getState().playheadPosition,
    );
    stillRef.current = { scheduler, grabber, playback };
  }

  const rendererRef = useRef<() => Renderer | null>(() => null);
  const composedRef = useRef({ width: 0, height: 0 });

  // Mount: canvas to the render bridge, the compositing renderer, the redraw callback, invalidation.
  useEffect(() => {
    const canvas = canvasRef.current;
    const bridge = getRenderBridge();
    bridge.setCanvas(canvas);
    let renderer: Renderer | null = null;
    let disposed = false;
    const renderNow = () => {
      if (!playingRef.current) void stillRef.current?.scheduler.renderDirect(useTimelineViewStore.getState().playheadPosition);
    };
    if (canvas) {
      getRendererFactory()
        .createRenderer({ canvas, width, height, preferredRenderer: isWebGPUSupported() ? 'webgpu' : 'canvas2d' })
        .then((created) => {
          if (disposed) return created.destroy();
          renderer = created;
          setBadge(created.type);
          created.onDeviceLost(() => {
            console.warn('[Preview] GPU device lost, attempting recovery...');
            void created.recreateDevice().then((ok) => {
              if (!ok) {
                console.error('[Preview] Failed to recover GPU device');
                setBadge('canvas2d');
              }
            });
          });
        })
        .catch((error) => {
          console.error('[Preview] Failed to initialize GPU renderer:', error);
          setBadge('canvas2d');
        });
    }
    setLayerRedrawCallback(renderNow);
    // A particle effect added, changed or removed shows on the paused frame.
    const stopParticles = getParticleEngine().onEffectsChange(renderNow);
    window.addEventListener('vexmoor:preview-invalidate', renderNow);
    const onFullscreen = () => setFullscreen(document.fullscreenElement === rootRef.current && !!rootRef.current);
    document.addEventListener('fullscreenchange', onFullscreen);
    rendererRef.current = () => renderer;
    return () => {
      disposed = true;
      bridge.setCanvas(null);
      setLayerRedrawCallback(null);
      stopParticles();
      window.removeEventListener('vexmoor:preview-invalidate', renderNow);
      document.removeEventListener('fullscreenchange', onFullscreen);
      stillRef.current?.scheduler.dispose();
      stillRef.current?.grabber.release();
      stillRef.current?.grabber.decoders.dispose();
      renderer?.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    rendererRef.current()?.resize(width, height);
  }, [width, height]);

  usePlaybackDriver({
    canvas: canvasRef,
    offscreen: () => {
      const canvas = canvasRef.current;
      return canvas ? (stillRef.current?.playback.get(canvas.width, canvas.height) ?? null) : null;
    },
    renderer: () => rendererRef.current(),
    scene: () => ({ ...sceneRef.current!, particles: () => particles.playing, timeline: project.timeline, contentEnd: end, muted, compoundInstances, compoundSound: (trackId: string) => placedCompoundSound(project, trackId) }),
    playing,
    playhead,
    muted,
    frameTime: (ms, intervalMs, composed) => {
      // The size frames are composed at, for a reader of the page, written when it changes.
      const canvas = canvasRef.current;
      const last = composedRef.current;
      if (canvas && (last.width !== composed.width || last.height !== composed.height)) {
        last.width = composed.width;
        last.height = composed.height;
        canvas.dataset.composed = `${composed.width}x${composed.height}`;
      }
      const auto = autoRef.current;
      if (resolutionRef.current === 'auto' && auto?.report(ms, intervalMs)) setAutoScale(auto.scale);
    },
    restartOn: [restartKey.current.tracks, project.timeline.subtitles, restartKey.current.texts, restartKey.current.graphics, end, width, height],
  });

  // The paused frame's decoders stay open for the files on the timeline only.
  useEffect(() => {
    stillRef.current?.grabber.decoders.prune(new Set(tracks.flatMap((track) => track.clips.map((clip) => clip.mediaId))));
  }, [tracks]);

  const draggingRef = useRef(false);
  const onDragEnd = useCallback(() => {
    void stillRef.current?.scheduler.renderDirect(useTimelineViewStore.getState().playheadPosition);
  }, []);

  // Paused: the still frame at the playhead, at once on a move and 150 ms after an edit.
  useEffect(() => {
    stillRef.current?.scheduler.trigger({ playhead, modifiedAt, playing, dragging: draggingRef.current });
  }, [playhead, modifiedAt, playing, isScrubbing, dark, texts, graphics, width, height]);

  useEffect(() => {
    if (!zoomOpen && !resolutionOpen) return;
    const close = () => {
      setZoomOpen(false);
      setResolutionOpen(false);
    };
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [zoomOpen, resolutionOpen]);

  // Escape takes a maximised stage back to its size, as full screen leaves on it.
  useEffect(() => {
    if (!maximised) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setMaximised(false);
      setZoom(1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [maximised]);

  const view = useTimelineViewStore.getState;
  const toggleFullscreen = () => {
    if (!fullscreen) {
      setZoom(1);
      rootRef.current?.requestFullscreen().catch((error) => console.error('Error entering fullscreen:', error));
    } else {
      document.exitFullscreen().catch((error) => console.error('Error exiting fullscreen:', error));
    }
  };
  const badgeLabel = badge === 'none' ? '' : badge.toUpperCase();
  // What the stage composes at: the paused frame is whole; playing, the fraction in use.
  const usedScale: ResolutionScale = playing ? scale : 1;
  const resolutionLabel = resolution === 'auto' && playing ? `Auto ${scaleLabel(usedScale)}` : scaleLabel(usedScale);
  const settingLabel = PLAYBACK_RESOLUTIONS.find((r) => r.value === resolution)!.label;

  return (
    <div ref={rootRef} className="relative flex h-full min-h-0 flex-col bg-background" data-testid="stage-panel" data-tour="preview">
      {!filling && (
        <div className="flex h-8 shrink-0 items-center gap-2 border-b border-border px-3 text-xs font-semibold text-text-secondary">
          Player
          <span className="h-1.5 w-1.5 rounded-full bg-primary" title="Live preview" />
        </div>
      )}
      <div
        ref={areaRef}
        className={mergeClassNames('relative flex min-h-0 flex-1 items-center justify-center', zoom > 1 ? 'overflow-auto' : 'overflow-hidden')}
        data-testid="stage-area"
      >
        <div
          className="relative shrink-0"
          style={{ width: box.width, height: box.height, backgroundColor: screenColor }}
          data-testid="stage-screen"
          data-width={box.width}
          data-height={box.height}
        >
          <canvas ref={canvasRef} className="h-full w-full object-contain" data-testid="stage-canvas" />
          <ProcessingOverlay />
          <StageMotionPath width={width} height={height} playhead={playhead} playing={playing} tracks={tracks} />
          <TransformHandles
            width={width}
            height={height}
            screen={box}
            playing={playing}
            playhead={playhead}
            tracks={tracks}
            texts={texts}
            graphics={graphics}
            getMediaItem={getMediaItem}
            draggingRef={draggingRef}
            onDragEnd={onDragEnd}
          />
          <StageSubtitle width={width} height={height} screen={box} playhead={playhead} playing={playing} subtitles={project.timeline.subtitles ?? []} />
          {exportState.isExporting && <ExportOverlay progress={exportState.progress} phase={exportState.phase} />}
          <StageCropEditor screen={box} playhead={playhead} />
          <StageMaskTools />
        </div>
      </div>
      <div className={mergeClassNames('flex shrink-0 flex-col gap-1 border-t border-border px-3 py-1', filling && 'absolute inset-x-0 bottom-0 bg-background/80')}>
        <div
          className="h-1.5 cursor-pointer rounded bg-background-tertiary"
          data-testid="stage-progress"
          onClick={(event) => {
            const rect = event.currentTarget.getBoundingClientRect();
            view().seekTo(progressSeekTime((event.clientX - rect.left) / (rect.width || 1), end));
          }}
        >
          <div className="h-full rounded bg-primary" style={{ width: `${progressPercent(playhead, end)}%` }} />
        </div>
        <div className="flex h-7 items-center gap-2 text-xs">
          <span className="font-mono text-text-muted" data-testid="stage-time">
            {/* The timeline's timecode, in frames of the project's rate. */}
            {formatTimelineTimecode(playhead, frameRate)} / {formatTimelineTimecode(end, frameRate)}
          </span>
          {badge !== 'none' && (
            <span
              className={mergeClassNames('rounded px-1.5 py-0.5 text-[10px] font-semibold', badge === 'webgpu' ? 'bg-green-600 text-white' : 'bg-zinc-600 text-white')}
              title={`Rendering with ${badgeLabel}`}
              data-testid="renderer-badge"
            >
              {badgeLabel}
            </span>
          )}
          <span
            className="rounded bg-zinc-700 px-1.5 py-0.5 text-[10px] font-semibold text-white"
            title={`Playback resolution: ${settingLabel}; composing at ${scaleLabel(usedScale)}${playing ? '' : ' (paused)'}`}
            data-testid="resolution-badge"
            data-scale={usedScale}
          >
            {resolutionLabel}
          </span>
          <div className="flex flex-1 items-center justify-center gap-1">
            <button type="button" title="Skip back 5s" aria-label="Skip back 5s" onClick={() => view().seekRelative(-5)}>
              <SkipBack className="h-4 w-4" />
            </button>
            <button
              type="button"
              disabled={!!lockedReason}
              title={lockedReason ?? (playing ? 'Pause' : 'Play')}
              aria-label={lockedReason ?? (playing ? 'Pause' : 'Play')}
              onClick={() => view().togglePlayback()}
              data-testid="stage-play"
            >
              {lockedReason ? <span className="inline-block h-3 w-3 animate-spin rounded-full border border-current border-t-transparent" /> : playing ? <Pause className="h-4 w-4" /> : <Play className="h-4 w-4" />}
            </button>
            <button type="button" title="Skip forward 5s" aria-label="Skip forward 5s" onClick={() => view().seekRelative(5)}>
              <SkipForward className="h-4 w-4" />
            </button>
          </div>
          <button type="button" title={muted ? 'Unmute' : 'Mute'} aria-label={muted ? 'Unmute' : 'Mute'} onClick={() => setMuted((m) => !m)}>
            {muted ? <VolumeX className="h-4 w-4" /> : <Volume2 className="h-4 w-4" />}
          </button>
          <div className="relative">
            <button
              type="button"
              title="Playback Resolution"
              aria-label="Playback Resolution"
              aria-haspopup="menu"
              data-testid="stage-resolution"
              onClick={(event) => {
                event.stopPropagation();
                setZoomOpen(false);
                setResolutionOpen((open) => !open);
              }}
            >
              {settingLabel}
            </button>
            {resolutionOpen && (
              <ul className="absolute bottom-full right-0 z-10 rounded border border-border bg-background-secondary py-1" role="menu" aria-label="Playback Resolution">
                {PLAYBACK_RESOLUTIONS.map((option) => (
                  <li key={option.value}>
                    <button
                      type="button"
                      role="menuitemradio"
                      aria-checked={option.value === resolution}
                      className="block w-full whitespace-nowrap px-3 py-1 text-left hover:bg-background-tertiary"
                      onClick={() => {
                        useSettingsStore.getState().setPlaybackResolution(option.value);
                        setResolutionOpen(false);
                      }}
                    >
                      {option.label}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div className="relative">
            <button
              type="button"
              title="Preview Zoom"
              aria-label="Preview Zoom"
              data-testid="stage-zoom"
              onClick={(event) => {
                event.stopPropagation();
                setResolutionOpen(false);
                setZoomOpen((open) => !open);
              }}
            >
              {Math.round(zoom * 100)}%
            </button>
            {zoomOpen && (
              <ul className="absolute bottom-full right-0 z-10 rounded border border-border bg-background-secondary py-1" role="menu">
                {PREVIEW_ZOOM_PRESETS.map((preset) => (
                  <li key={preset.label}>
                    <button
                      type="button"
                      role="menuitem"
                      className="block w-full px-3 py-1 text-left hover:bg-background-tertiary"
                      onClick={() => {
                        setZoom(preset.value);
                        setZoomOpen(false);
                      }}
                    >
                      {preset.label}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <button type="button" title={fullscreen ? 'Exit Full Screen' : 'Full Screen'} aria-label={fullscreen ? 'Exit Full Screen' : 'Full Screen'} onClick={toggleFullscreen}>
            {fullscreen ? <Minimize className="h-4 w-4" /> : <Maximize className="h-4 w-4" />}
          </button>
          <button
            type="button"
            title={maximised ? 'Restore Size' : 'Maximize Preview'}
            aria-label={maximised ? 'Restore Size' : 'Maximize Preview'}
            onClick={() => {
              setMaximised((m) => !m);
              setZoom(1);
            }}
          >
            {maximised ? <Minimize2 className="h-4 w-4" /> : <Maximize2 className="h-4 w-4" />}
          </button>
        </div>
      </div>
    </div>
  );
}

/**
 * The stabilisation section: stabilises the clip's in-to-out range at the chosen strength and keeps
 * the clip's stabilisation settings on the clip. In the desktop shell vid.stab runs in its media
 * worker and the renderers read the clip from its stabilised file while the switch is on; in a plain
 * browser the in-app stabiliser analyses the range and the renderers move each frame onto the
 * smoothed camera path, with the analysis kept in the clip's record.
 */
import { useRef, useState } from 'react';
import { Move } from 'lucide-react';
import { Button, Slider, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { stabilizationOf } from '@/state/slices/properties';
import type { Clip } from '@/project/types';
import { getVidstabEngine, type VidstabStage } from '@/engines/stabilization/vidstab-engine';
import { getStabilizationEngine, openAnalysisFrames, STABILIZATION_ANALYSIS_VERSION, stabilizationProfileOf, type StabilizationConfig } from '@/engines/stabilization/stabilization-engine';
import { SectionHeader } from './section-kit';

export const STAGE_TEXT: Readonly<Record<VidstabStage, string>> = {
  downloading: 'Downloading stabilization engine...',
  detecting: 'Analyzing motion...',
  stabilizing: 'Stabilizing video...',
};

const NOT_STABILIZED_PREFIXES = ['text-', 'shape-', 'svg-', 'sticker-'];

/** Whether the section applies to the clip: media clips, not text or graphics items. */
export function stabilizesClip(clip: Pick<Clip, 'mediaId'>): boolean {
  return !NOT_STABILIZED_PREFIXES.some((prefix) => clip.mediaId.startsWith(prefix));
}

/**
 * Analyses the clip's in-to-out range (the whole file when out ≤ in) with the in-app stabiliser and
 * writes the result into the clip's record, switched on. A failure or a cancel writes nothing.
 */
export async function stabilizeClipInApp(clipId: string, config: Pick<StabilizationConfig, 'strength' | 'cropMode'>, onProgress?: (fraction: number) => void, signal?: AbortSignal): Promise<void> {
  const store = useProjectStore.getState();
  const clip = store.getClip(clipId);
  const media = clip ? store.getMediaItem(clip.mediaId) : undefined;
  if (!clip || !media?.blob) return;
  const frames = await openAnalysisFrames(media.blob);
  try {
    const ranged = clip.outPoint > clip.inPoint;
    const start = ranged ? clip.inPoint : 0;
    const duration = ranged ? clip.outPoint - clip.inPoint : frames.duration;
    const profile = await getStabilizationEngine().analyzeClip(clip.id, frames, duration, start, { ...config, analysisInterval: 1 }, onProgress, signal);
    useProjectStore.getState().updateClipStabilization(clip.id, { enabled: true, analyzed: true, analysisVersion: STABILIZATION_ANALYSIS_VERSION, profile });
  } finally {
    frames.close();
  }
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Stabilization failed');
const isCancel = (error: unknown) => error instanceof Error && error.name === 'AbortError';

export function StabilizationSection({ clip }: { clip: Clip }) {
  const engine = getVidstabEngine();
  const update = useProjectStore((s) => s.updateClipStabilization);
  const [busy, setBusy] = useState(false);
  const [stage, setStage] = useState<VidstabStage | null>(null);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const inApp = useRef<AbortController | null>(null);
  const settings = stabilizationOf(clip);
  const native = engine.isAvailable();
  const stabilized = engine.hasStabilized(clip.id) || stabilizationProfileOf(clip) !== null;
  const strength = settings.strength ?? 50;

  const write = (change: Parameters<typeof update>[1]) => {
    update(clip.id, change);
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };

  const run = async () => {
    const media = useProjectStore.getState().getMediaItem(clip.mediaId);
    if (!media?.blob) return;
    setBusy(true);
    setProgress(0);
    setError(null);
    const report = (p: { stage: VidstabStage; progress: number }) => {
      setStage(p.stage);
      setProgress(Math.round(p.progress * 100));
    };
    const cropMode = settings.cropMode ?? 'auto';
    try {
      if (!native) {
        setStage('detecting');
        const controller = new AbortController();
        inApp.current = controller;
        await stabilizeClipInApp(clip.id, { strength, cropMode }, (fraction) => setProgress(Math.round(fraction * 100)), controller.signal);
        window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
        return;
      }
      setStage('downloading');
      await engine.load(report);
      setStage('detecting');
      setProgress(0);
      await engine.stabilize(clip.id, media.blob, { strength, cropMode, analysisInterval: 1 }, report, {
        inPoint: clip.inPoint,
        outPoint: clip.outPoint,
      });
      write({ enabled: true, analyzed: true });
    } catch (reason) {
      setStage(null);
      if (!isCancel(reason)) {
        console.error('Stabilization failed:', reason);
        setError(messageOf(reason));
      }
    } finally {
      inApp.current = null;
      setBusy(false);
      setStage(null);
    }
  };

  const cancel = () => {
    inApp.current?.abort();
    engine.cancel(clip.id);
  };

  const toggle = (on: boolean) => {
    if (on && !stabilized) void run();
    else write({ enabled: on });
  };

  const changeStrength = (value: number) => {
    if (stabilized) {
      engine.removeStabilized(clip.id);
      getStabilizationEngine().removeProfile(clip.id);
      write({ strength: value, analyzed: false, enabled: false, analysisVersion: undefined, profile: undefined });
    } else {
      write({ strength: value });
    }
  };

  return (
    <div className="space-y-3" data-testid="stabilization-section">
      <SectionHeader
        icon={<Move size={14} />}
        title="Stabilize"
        subtitle="Smooth out camera shake"
        action={<Switch checked={settings.enabled && stabilized} disabled={busy} onCheckedChange={toggle} aria-label="Stabilize" />}
      />
      <div className="space-y-1">
        <div className="flex items-center justify-between text-[11px]">
          <span>Strength</span>
          <span className="font-mono text-text-secondary">{strength}%</span>
        </div>
        <Slider min={10} max={100} step={5} value={[strength]} disabled={busy} onValueChange={([v]) => v !== undefined && changeStrength(v)} aria-label="Strength" />
      </div>
      {busy && stage && (
        <div className="space-y-1" role="status">
          <div className="flex items-center justify-between text-[10px] text-text-secondary">
            <span>{STAGE_TEXT[stage]}</span>
            <span className="font-mono">{progress}%</span>
          </div>
          <div className="h-1 overflow-hidden rounded bg-background-tertiary">
            <div className="h-full bg-primary" style={{ width: `${progress}%` }} />
          </div>
          <Button size="sm" variant="ghost" className="h-6 w-full text-[10px]" onClick={cancel}>
            Cancel
          </Button>
        </div>
      )}
      {error && !busy && <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-[10px] text-red-400">{error}</div>}
      {stabilized && !busy && (
        <Button size="sm" variant="outline" className="h-7 w-full text-[11px]" onClick={() => void run()}>
          Re-stabilize
        </Button>
      )}
    </div>
  );
}

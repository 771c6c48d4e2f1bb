/**
 * One noise-reduction effect on the clip whose sound is heard: presets, analysis, sliders and an A/B
 * preview. It shows the stored effect, its preset by the focus it was made with, after a reload or
 * another selection too; a clip without one shows the defaults, off, "Balanced".
 */
import { useEffect, useMemo, useState } from 'react';
import { ChevronDown, ChevronRight, Loader2, Waves } from 'lucide-react';
import { LabeledSlider, mergeClassNames, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { getAudioBridgeEffects, initializeAudioBridgeEffects } from '@/bridges/audio-effects-bridge';
import { resolveAudibleAudioTarget } from '@/engines/audio/clip-audio';
import { DEFAULT_NOISE_REDUCTION_PARAMS, isNoiseFocus, type NoiseFocus, type NoiseReductionParams } from '@/engines/audio/audio-effect';
import type { AudioEffect } from '@/project/types';
import { getNoiseReductionPreset, NOISE_REDUCTION_PRESETS, type NoiseReductionPreset } from './noise-reduction-presets';
import { getFFmpegFallback } from '@/engines/media/ffmpeg/ffmpeg-fallback';
import { extractClipAudioForAnalysis, extractSegment, recommendationText, recommendForSegment, writeNoiseReduction, type NoiseRecommendation } from './noise-reduction-model';
import { findTimelineClip } from './audio-ducking-model';

type Status = 'idle' | 'learning' | 'applying' | 'ready' | 'success' | 'error';

const invalidate = () => window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function writeDeps() {
  const bridge = getAudioBridgeEffects();
  const store = useProjectStore.getState();
  return {
    applyNoiseReduction: (id: string, p: Partial<NoiseReductionParams>) => bridge.applyNoiseReduction(id, p),
    updateNoiseReduction: (id: string, e: string, p: Partial<NoiseReductionParams>) => bridge.updateNoiseReduction(id, e, p),
    toggleAudioEffect: store.toggleAudioEffect,
    setAudioEffectPreviewBypass: store.setAudioEffectPreviewBypass,
  };
}

/** Decodes the target clip's audio, cuts its in/out range and recommends from it (`NO_CLIP_AUDIO` for media without sound). */
async function analyseClip(targetId: string, progress: (fraction: number, message: string) => void): Promise<NoiseRecommendation> {
  const store = useProjectStore.getState();
  const clip = store.getClip(targetId);
  if (!clip) throw new Error('Clip not found');
  const media = store.getMediaItem(clip.mediaId);
  const report = (f: number, m: string) => progress(Math.min(1, Math.max(0, f)), m);
  report(0.03, 'Preparing clip analysis');
  const context = new AudioContext();
  try {
    const decoder = {
      extractWav: (file: Blob, index: number, onProgress: (fraction: number) => void) =>
        getFFmpegFallback().extractAudioAsWav(file, index, { onProgress: (p) => onProgress(p.progress) }),
      decode: (bytes: ArrayBuffer) => context.decodeAudioData(bytes),
    };
    const decoded = await extractClipAudioForAnalysis(decoder, media, clip.audioTrackIndex ?? 0, report);
    if (!decoded) throw new Error('Failed to decode audio for analysis');
    const start = Math.max(0, clip.inPoint);
    const end = Math.min(decoded.duration, clip.outPoint > start ? clip.outPoint : start + clip.duration);
    if (end <= start) throw new Error('Clip audio range is empty');
    const segment = extractSegment(decoded, start, end, context);
    return recommendForSegment(segment, context, report);
  } finally {
    void context.close().catch(() => undefined);
  }
}

/** The parameters of a stored noise-reduction effect over the defaults; the defaults without one. */
function storedParams(effect: AudioEffect | undefined): NoiseReductionParams {
  return { ...DEFAULT_NOISE_REDUCTION_PARAMS, ...(effect?.params as Partial<NoiseReductionParams> | undefined) };
}

/** The preset a stored effect was made with: its focus, else "balanced". */
function storedFocus(effect: AudioEffect | undefined): NoiseFocus {
  const focus = effect?.params.focus;
  return isNoiseFocus(focus) ? focus : 'balanced';
}

export function NoiseReductionSection({ clipId }: { clipId: string }) {
  const project = useProjectStore((state) => state.project);
  const target = useMemo(() => {
    const clip = findTimelineClip(project, clipId);
    return clip ? resolveAudibleAudioTarget(clip, project.timeline) : undefined;
  }, [project, clipId]);
  const targetId = target?.id ?? clipId;
  const effect = target?.audioEffects.find((e) => e.type === 'noiseReduction');
  /** The id of the target's effect as the store holds it now: an undo may have taken it away since the last drawing. */
  const heldId = () => useProjectStore.getState().getAudioEffects(targetId).find((e) => e.type === 'noiseReduction')?.id ?? null;
  const enabled = effect?.enabled ?? false;
  const bypass = effect?.metadata?.previewBypass === true;
  const [params, setParams] = useState<NoiseReductionParams>(() => storedParams(effect));
  const [presetId, setPresetId] = useState<string>(() => storedFocus(effect));
  const [status, setStatus] = useState<Status>('idle');
  const [error, setError] = useState('');
  const [recommendation, setRecommendation] = useState<NoiseRecommendation | null>(null);
  const [success, setSuccess] = useState('');
  const [progress, setProgress] = useState<{ fraction: number; message: string } | null>(null);
  const [expanded, setExpanded] = useState(true);
  const busy = status === 'learning' || status === 'applying';
  const preset = getNoiseReductionPreset(presetId);

  useEffect(() => {
    void initializeAudioBridgeEffects().catch((caught: unknown) => console.error('Failed to initialize AudioBridgeEffects:', caught));
  }, []);
  const storedSignature = JSON.stringify(target?.audioEffects ?? []);
  // The section shows the target's stored effect (its parameters and focus), or the defaults without one.
  useEffect(() => {
    setParams(storedParams(effect));
    setPresetId(storedFocus(effect));
  }, [storedSignature, targetId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    setRecommendation(null);
    setStatus('idle');
    setError('');
    setSuccess('');
    setProgress(null);
  }, [targetId]);

  const write = (config: NoiseReductionParams) => {
    const id = writeNoiseReduction(writeDeps(), targetId, config, heldId());
    invalidate();
    return id;
  };
  const succeed = (text: string) => {
    setProgress(null);
    setSuccess(text);
    // The outcome stays shown until the next action, however long the user takes to read it.
    setStatus('success');
  };

  const choosePreset = async (p: NoiseReductionPreset) => {
    setError('');
    setRecommendation(null);
    setSuccess('');
    setStatus('applying');
    try {
      const config: NoiseReductionParams = { ...p.config, ...(params.profile ? { profile: params.profile } : {}) };
      setPresetId(p.id);
      setParams(config);
      write(config);
      let text = `${p.label} applied to this clip.`;
      try {
        const analysed = await analyseClip(targetId, (fraction, message) => setProgress({ fraction, message }));
        if (analysed.profile) {
          const learned = { ...p.config, profile: analysed.profile };
          setParams(learned);
          write(learned);
          text = `${p.label} learned and applied to this clip.`;
        }
      } catch {
        // The preset stays applied without a learned profile.
      }
      succeed(text);
    } catch (caught) {
      setStatus('error');
      setError(errorText(caught, 'Failed to apply noise reduction preset'));
    }
  };

  const analyse = async () => {
    setStatus('learning');
    setError('');
    setRecommendation(null);
    setSuccess('');
    setProgress({ fraction: 0.02, message: 'Preparing clip analysis' });
    try {
      setRecommendation(await analyseClip(targetId, (fraction, message) => setProgress({ fraction, message })));
      setProgress(null);
      setStatus('ready');
    } catch (caught) {
      setStatus('error');
      setError(errorText(caught, 'Failed to analyze this clip'));
      setProgress(null);
    }
  };

  const applyRecommendation = () => {
    if (!recommendation) return;
    setStatus('applying');
    setError('');
    try {
      setParams(recommendation.config);
      setPresetId(recommendation.presetId);
      write(recommendation.config);
      setRecommendation(null);
      succeed(`${getNoiseReductionPreset(recommendation.presetId).label} applied to this clip.`);
    } catch (caught) {
      setStatus('error');
      setError(errorText(caught, 'Failed to apply recommended cleanup'));
    }
  };

  const toggle = (on: boolean) => {
    const id = heldId();
    if (on && !id) {
      try {
        write(params);
      } catch (caught) {
        setError(errorText(caught, 'Failed to apply noise reduction'));
      }
      return;
    }
    if (id) {
      useProjectStore.getState().toggleAudioEffect(targetId, id, on);
      invalidate();
    }
  };

  const slide = (change: Partial<NoiseReductionParams>) => {
    const next = { ...params, ...change };
    setParams(next);
    const id = heldId();
    if (id) {
      getAudioBridgeEffects().updateNoiseReduction(targetId, id, next);
      if (enabled) invalidate();
    } else {
      // Set before the effect is switched on, the values are kept on the clip in an effect switched off, heard once it is switched on.
      getAudioBridgeEffects().applySwitchedOff(targetId, 'noiseReduction', next);
    }
  };

  const hear = (original: boolean) => {
    const id = heldId();
    if (!id) return;
    useProjectStore.getState().setAudioEffectPreviewBypass(targetId, id, original);
    invalidate();
  };

  const mainLabel = { learning: 'Analyzing...', applying: 'Applying cleanup...', ready: 'Recommendation Ready', success: 'Cleanup Applied', error: 'Analysis Failed', idle: 'Analyze & Recommend' }[status];
  return (
    <div className={mergeClassNames('flex flex-col gap-2 rounded border p-2 text-[11px]', enabled ? 'border-border' : 'border-border/40 opacity-60')} data-testid="noise-reduction-section">
      <div className="flex items-center gap-1">
        <button type="button" className="flex flex-1 items-center gap-1 font-semibold" onClick={() => setExpanded(!expanded)} aria-expanded={expanded}>
          {expanded ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
          <Waves size={12} aria-hidden />
          Noise Reduction
        </button>
        <Switch checked={enabled} onCheckedChange={toggle} aria-label="Noise Reduction" />
      </div>
      {expanded && (
        <>
          <p className="text-[10px] text-text-muted">Reduce white noise, wind, hum, room tone, and background music while keeping speech or the wanted audio in front.</p>
          <div className="grid grid-cols-2 gap-1">
            {NOISE_REDUCTION_PRESETS.map((p) => (
              <button
                key={p.id}
                type="button"
                data-testid={`noise-preset-${p.id}`}
                disabled={busy}
                aria-pressed={presetId === p.id}
                onClick={() => void choosePreset(p)}
                className={mergeClassNames('rounded border p-1 text-left disabled:opacity-50', presetId === p.id ? 'border-primary bg-primary/10' : 'border-border')}
              >
                <div className="font-medium">{p.label}</div>
                <div className="text-[9px] text-text-muted">{p.description}</div>
              </button>
            ))}
          </div>
          <div className="rounded border border-border p-1.5">
            <div className="flex justify-between">
              <span>Current mode: {preset.label}</span>
              <span>{enabled ? 'Applied' : 'Off'}</span>
            </div>
            <div className="text-[10px] text-text-muted">{preset.description}</div>
            {success && <div className="mt-1 rounded bg-green-500/15 p-1 text-green-400">{success}</div>}
          </div>
          {recommendation && (
            <div className="rounded border border-primary/40 p-1.5">
              <div className="font-medium">Recommendation ready</div>
              <p className="text-[10px]">{recommendationText(getNoiseReductionPreset(recommendation.presetId).label, recommendation)}</p>
              <button type="button" disabled={status === 'applying'} onClick={applyRecommendation} className="mt-1 rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
                {status === 'applying' ? 'Applying...' : 'Apply Recommended Cleanup'}
              </button>
            </div>
          )}
          <div>
            <div className="mb-1 text-[10px] text-text-secondary">A/B Preview</div>
            <div className="flex gap-1">
              <button type="button" disabled={!effect} aria-pressed={bypass} onClick={() => hear(true)} className={mergeClassNames('flex-1 rounded border px-2 py-1 disabled:opacity-50', bypass ? 'border-primary bg-primary/10' : 'border-border')}>
                Hear Original
              </button>
              <button type="button" disabled={!effect} aria-pressed={!bypass} onClick={() => hear(false)} className={mergeClassNames('flex-1 rounded border px-2 py-1 disabled:opacity-50', !bypass ? 'border-primary bg-primary/10' : 'border-border')}>
                Hear Cleaned
              </button>
            </div>
            <p className="text-[10px] text-text-muted">Preview only. Export still uses the cleaned audio effect chain.</p>
          </div>
          <LabeledSlider label="Threshold" unit="dB" min={-80} max={0} step={1} value={params.threshold} onChange={(v) => slide({ threshold: v })} />
          <LabeledSlider label="Reduction" unit="%" min={0} max={100} step={1} value={Math.round(params.reduction * 100)} onChange={(v) => slide({ reduction: v / 100 })} />
          <LabeledSlider label="Attack" unit="ms" min={0} max={100} step={1} value={params.attack ?? 10} onChange={(v) => slide({ attack: v })} />
          <LabeledSlider label="Release" unit="ms" min={0} max={500} step={1} value={params.release ?? 100} onChange={(v) => slide({ release: v })} />
          <button type="button" disabled={busy} onClick={() => void analyse()} className="flex items-center justify-center gap-1 rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
            {busy && <Loader2 size={12} className="animate-spin" aria-hidden />}
            {mainLabel}
          </button>
          {busy && progress && (
            <div>
              <div className="flex justify-between text-[10px]">
                <span>{progress.message}</span>
                <span>{Math.round(progress.fraction * 100)}%</span>
              </div>
              <div className="h-1 rounded bg-background-tertiary">
                <div className="h-1 rounded bg-primary" style={{ width: `${Math.max(6, progress.fraction * 100)}%` }} />
              </div>
            </div>
          )}
          {error && <p className="text-red-400">{error}</p>}
          {params.profile && !recommendation && status !== 'error' && (
            <p className="text-[10px] text-text-muted">
              Learned noise profile is active on this clip.
              <br />
              Auto-tuned with {preset.label.toLowerCase()} and reused for export cleanup.
            </p>
          )}
        </>
      )}
    </div>
  );
}

/**
 * "Beat-Synced Auto-Edit" cuts the first video track to the beats of an audio clip; "Auto Reframe"
 * changes the project's frame to a platform's size.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { Loader2, Monitor, Music, Smartphone, Square } from 'lucide-react';
import { Button, LabeledSlider, Switch, askConfirmation, mergeClassNames, toast } from '@/ui';
import { getBeatDetectionEngine, type BeatAnalysis } from '@/engines/beats/beat-detection-engine';
import { getAutoEditService, type AutoEditCutList, type AutoEditCutMode } from '@/engines/beats/beat-sync';
import { getAutoReframeEngine, initializeAutoReframeEngine } from '@/engines/reframe/auto-reframe-engine';
import { ASPECT_RATIO_PRESETS, PLATFORM_PRESETS, type AspectRatioKey, type PlatformKey } from '@/services/presets/reframe-presets';
import { useProjectStore } from '@/state/project-store';
import { mediaSource } from '@/state/beat-sync-store';
import { applyAutoEdit } from './auto-edit-model';
import { openAnalysisFrames } from '@/engines/stabilization/stabilization-engine';
import { DEFAULT_REFRAME_SETTINGS } from '@/services/presets/reframe-presets';
import { writeAnimatedKeyframes } from './animated-clip';
import { cropPath, findSubjects, reframeKeyframes, sampleTimes, withReframe, type SteeringSettings, type SubjectSamples } from './reframe-model';

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);
const choice = (active: boolean) => mergeClassNames('rounded border px-2 py-1 text-[11px]', active ? 'border-primary bg-primary/15 text-primary' : 'border-border hover:bg-white/5');
const CUT_MODES: AutoEditCutMode[] = ['beats', 'downbeats', 'segments'];

export function AutoEditSection({ onClose }: { onClose: () => void }) {
  const modifiedAt = useProjectStore((s) => s.project.modifiedAt);
  const { audioClips, videoClips } = useMemo(() => {
    const tracks = useProjectStore.getState().project.timeline.tracks;
    return { audioClips: tracks.filter((t) => t.type === 'audio').flatMap((t) => t.clips), videoClips: tracks.filter((t) => t.type === 'video').flatMap((t) => t.clips) };
  }, [modifiedAt]); // eslint-disable-line react-hooks/exhaustive-deps
  const [audioId, setAudioId] = useState(() => audioClips[0]?.id ?? '');
  const [cutMode, setCutMode] = useState<AutoEditCutMode>('beats');
  const [sensitivity, setSensitivity] = useState(0.5);
  const [minClip, setMinClip] = useState(0.5);
  const [analysing, setAnalysing] = useState(false);
  const [result, setResult] = useState<AutoEditCutList | null>(null);
  const [error, setError] = useState<string | null>(null);

  if (audioClips.length === 0) {
    return (
      <div className="flex items-center gap-1.5 text-xs text-text-muted">
        <Music size={14} aria-hidden /> Add an audio track to use auto-edit
      </div>
    );
  }

  const generate = async () => {
    const audio = audioClips.find((c) => c.id === audioId);
    if (!audio || videoClips.length === 0) return;
    setAnalysing(true);
    setError(null);
    setResult(null);
    try {
      const media = useProjectStore.getState().getMediaItem(audio.mediaId);
      const source = await mediaSource(media);
      if (!media || !source) {
        setError('Audio file not loaded');
        return;
      }
      const analysis: BeatAnalysis = await getBeatDetectionEngine().analyzeMedia(media, source);
      setResult(getAutoEditService().generateCuts(analysis, videoClips, { cutMode, minClipDuration: minClip, maxClipDuration: 10, sensitivity }));
    } catch (failure) {
      setError(messageOf(failure, 'Failed to analyze audio'));
    } finally {
      setAnalysing(false);
    }
  };

  const apply = async () => {
    if (!result || result.cuts.length === 0) return;
    const track = useProjectStore.getState().project.timeline.tracks.find((t) => t.type === 'video');
    if (!track) return;
    const question = `Replace the ${track.clips.length} clip(s) of "${track.name}" with ${result.cuts.length} beat-synced cuts? You can undo this.`;
    if (!(await askConfirmation(question, 'Apply Auto-Edit'))) return;
    if (await applyAutoEdit(result, useProjectStore.getState)) onClose();
  };

  return (
    <div className="space-y-2 text-xs" data-testid="auto-edit">
      <div className="font-semibold">Beat-Synced Auto-Edit</div>
      <label className="block">
        Audio Source
        <select className="h-7 w-full rounded border border-border bg-background px-1" value={audioId} onChange={(e) => setAudioId(e.target.value)}>
          {audioClips.map((clip) => (
            <option key={clip.id} value={clip.id}>{`${clip.mediaId} (${clip.duration.toFixed(1)}s)`}</option>
          ))}
        </select>
      </label>
      <div>
        <div className="mb-1">Cut Mode</div>
        <div className="flex gap-1">
          {CUT_MODES.map((mode) => (
            <button key={mode} type="button" className={mergeClassNames(choice(cutMode === mode), 'capitalize')} onClick={() => setCutMode(mode)}>
              {mode}
            </button>
          ))}
        </div>
      </div>
      <LabeledSlider label="Sensitivity" value={Math.round(sensitivity * 100)} min={0} max={100} step={5} unit="%" onChange={(v) => setSensitivity(v / 100)} />
      <LabeledSlider label="Min Clip Duration" value={minClip} min={0.1} max={3} step={0.1} unit="s" onChange={setMinClip} />
      <Button className="w-full" disabled={analysing || videoClips.length === 0} onClick={() => void generate()}>
        {analysing ? (
          <>
            <Loader2 size={12} className="animate-spin" aria-hidden /> Analyzing beats...
          </>
        ) : (
          'Generate Auto-Edit'
        )}
      </Button>
      {error && <p className="text-red-400">{error}</p>}
      {result && (
        <div className="space-y-1 rounded border border-border p-2" data-testid="auto-edit-preview">
          <div className="font-semibold">Preview</div>
          <div>{`Cuts: ${result.cuts.length}`}</div>
          <div>{`Duration: ${result.totalDuration.toFixed(1)}s`}</div>
          <Button className="w-full" onClick={() => void apply()}>
            Apply Auto-Edit
          </Button>
        </div>
      )}
    </div>
  );
}

const PLATFORM_ICONS: Record<PlatformKey, typeof Monitor> = {
  youtube: Monitor,
  facebook: Monitor,
  twitter: Monitor,
  linkedin: Monitor,
  tiktok: Smartphone,
  'instagram-reels': Smartphone,
  'instagram-stories': Smartphone,
  'youtube-shorts': Smartphone,
  'instagram-feed': Square,
};
const RATIO_KEYS = (Object.keys(ASPECT_RATIO_PRESETS) as AspectRatioKey[]).filter((key) => key !== 'custom');
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The first ratio key within 0.01 of the platform's ratio ("16:9" before "custom"). */
export function ratioForPlatform(platform: PlatformKey): AspectRatioKey {
  const ratio = PLATFORM_PRESETS[platform].ratio;
  return (Object.keys(ASPECT_RATIO_PRESETS) as AspectRatioKey[]).find((key) => Math.abs(ASPECT_RATIO_PRESETS[key].ratio - ratio) < 0.01) ?? '16:9';
}

const ANALYSIS_WIDTH = 256;

/** The subjects in the clip's frames, sampled over its in-to-out range (null when its file has no picture to read). */
async function clipSubjects(clipId: string, onProgress: (fraction: number) => void): Promise<SubjectSamples | null> {
  const store = useProjectStore.getState();
  const clip = store.getClip(clipId);
  const media = clip ? store.getMediaItem(clip.mediaId) : undefined;
  if (!clip || !media?.blob) return null;
  const frames = await openAnalysisFrames(media.blob);
  try {
    if (!(frames.videoWidth > 0 && frames.videoHeight > 0)) return null;
    const height = Math.max(2, Math.round((ANALYSIS_WIDTH * frames.videoHeight) / frames.videoWidth));
    const speed = clip.speed !== undefined && clip.speed > 0 ? clip.speed : 1;
    return await findSubjects(sampleTimes(clip.duration), (t) => frames.frameAt(clip.inPoint + t * speed, ANALYSIS_WIDTH, height), onProgress);
  } finally {
    frames.close();
  }
}

/** Writes the crop path for the subjects onto the clip, for an output of the given size. */
function writeReframe(clipId: string, subjects: SubjectSamples, size: { width: number; height: number; ratio: number }, settings: SteeringSettings): boolean {
  const store = useProjectStore.getState();
  const clip = store.getClip(clipId);
  if (!clip) return false;
  const keyframes = reframeKeyframes(cropPath(subjects, size.ratio, settings), subjects, clip.transform, size);
  const next = withReframe(clip.keyframes ?? [], keyframes);
  // The same crop again (a reanalysis of the same clip) is no step of the history.
  const byTime = (list: readonly { time: number }[]) => JSON.stringify([...list].sort((a, b) => a.time - b.time));
  if (byTime(next) === byTime(clip.keyframes ?? [])) return true;
  return writeAnimatedKeyframes(store, clipId, next);
}

export function AutoReframeSection({ clipId }: { clipId: string }) {
  const [settings, setSettings] = useState<SteeringSettings>(() => ({ ...DEFAULT_REFRAME_SETTINGS }));
  /** What the last analysis found, with the output it was written for: a changed setting steers it again. */
  const found = useRef<{ subjects: SubjectSamples; size: { width: number; height: number; ratio: number } } | null>(null);
  const [platform, setPlatform] = useState<PlatformKey | null>('tiktok');
  const [target, setTarget] = useState<AspectRatioKey>('9:16');
  const [ready, setReady] = useState(false);
  const [running, setRunning] = useState(false);
  const [initialising, setInitialising] = useState(false);
  const [progress, setProgress] = useState(0);
  const [message, setMessage] = useState('');
  const [applied, setApplied] = useState(false);

  useEffect(() => {
    const engine = getAutoReframeEngine();
    if (engine) setReady(engine.isInitialized());
    found.current = null;
  }, [clipId]);

  const steer = (change: Partial<SteeringSettings>) => {
    const next = { ...settings, ...change };
    setSettings(next);
    if (applied && found.current && !running) writeReframe(clipId, found.current.subjects, found.current.size, next);
  };

  const size = ASPECT_RATIO_PRESETS[target];
  const run = async () => {
    setRunning(true);
    setProgress(0);
    setMessage('Initializing...');
    try {
      if (!ready) {
        setMessage('Loading AI engine...');
        setProgress(10);
        setInitialising(true);
        try {
          await initializeAutoReframeEngine().initialize((p, m) => {
            setProgress(p);
            setMessage(m);
          });
          setReady(true);
        } catch (failure) {
          console.error('Failed to initialize auto-reframe:', failure);
        } finally {
          setInitialising(false);
        }
      }
      if (!getAutoReframeEngine()) throw new Error('Engine not available');
      setMessage('Configuring reframe settings...');
      setProgress(30);
      await wait(300);
      setMessage('Analyzing video frames...');
      const subjects = await clipSubjects(clipId, (fraction) => setProgress(30 + Math.round(fraction * 30)));
      setMessage('Applying smart crop configuration...');
      setProgress(60);
      await wait(300);
      setMessage('Updating project settings...');
      setProgress(80);
      const store = useProjectStore.getState();
      // The new frame and the crop that fills it are one step of the history.
      store.beginHistoryGroup('Auto reframe');
      try {
        // A frame already of this size is not set again: a step that changes nothing would take an undo of its own.
        const { width, height } = store.project.settings;
        if (width !== size.width || height !== size.height) await store.updateSettings({ width: size.width, height: size.height });
        found.current = subjects ? { subjects, size: { width: size.width, height: size.height, ratio: size.ratio } } : null;
        if (subjects) writeReframe(clipId, subjects, found.current!.size, settings);
      } finally {
        useProjectStore.getState().endHistoryGroup();
      }
      setMessage('Finalizing...');
      setProgress(90);
      await wait(200);
      setProgress(100);
      setMessage('Complete!');
      setApplied(true);
      toast.success('Auto Reframe Applied', `Project resized to ${platform ? PLATFORM_PRESETS[platform].name : target} (${size.width}x${size.height})`);
    } catch (failure) {
      console.error('Auto-reframe failed:', failure);
      toast.error('Auto Reframe Failed', messageOf(failure, 'Unknown error'));
      setApplied(false);
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="space-y-2 text-xs" data-testid="auto-reframe">
      <p className="text-text-muted">
        Changes the project&apos;s frame size to the chosen format, and moves and scales the clip so a crop of that shape follows the subject found in its frames (skin-toned regions).
      </p>
      <div>
        <div className="mb-1">Platform Presets</div>
        <div className="grid grid-cols-3 gap-1">
          {(Object.keys(PLATFORM_PRESETS) as PlatformKey[]).map((key) => {
            const Icon = PLATFORM_ICONS[key];
            return (
              <button
                key={key}
                type="button"
                aria-pressed={platform === key}
                className={mergeClassNames(choice(platform === key), 'flex flex-col items-center gap-0.5')}
                onClick={() => {
                  setPlatform(key);
                  setTarget(ratioForPlatform(key));
                }}
              >
                <Icon size={12} aria-hidden />
                {PLATFORM_PRESETS[key].name}
              </button>
            );
          })}
        </div>
      </div>
      <div>
        <div className="mb-1">Aspect Ratio</div>
        <div className="flex flex-wrap gap-1">
          {RATIO_KEYS.map((key) => (
            <button
              key={key}
              type="button"
              aria-pressed={!platform && target === key}
              className={choice(!platform && target === key)}
              onClick={() => {
                setPlatform(null);
                setTarget(key);
              }}
            >
              {key}
            </button>
          ))}
        </div>
      </div>
      {(
        [
          ['Tracking Speed', 'trackingSpeed'],
          ['Smoothing', 'smoothing'],
          ['Center Bias', 'centerBias'],
        ] as const
      ).map(([label, key]) => (
        <LabeledSlider key={key} label={label} unit="%" min={0} max={100} step={1} value={Math.round(settings[key] * 100)} onChange={(v) => steer({ [key]: v / 100 })} />
      ))}
      <label className="flex items-center justify-between">
        Follow Subject
        <Switch aria-label="Follow Subject" checked={settings.followSubject} onCheckedChange={(on) => steer({ followSubject: on })} />
      </label>
      {running && (
        <div className="space-y-1">
          <div className="flex justify-between">
            <span>{message}</span>
            <span>{`${progress}%`}</span>
          </div>
          <div className="h-1 rounded bg-white/10">
            <div className="h-1 rounded bg-primary" style={{ width: `${progress}%` }} />
          </div>
        </div>
      )}
      <Button className="w-full" disabled={running || initialising} onClick={() => void run()}>
        {initialising ? (
          <>
            <Loader2 size={12} className="animate-spin" aria-hidden /> Initializing...
          </>
        ) : running ? (
          <>
            <Loader2 size={12} className="animate-spin" aria-hidden /> Analyzing...
          </>
        ) : applied ? (
          'Applied - Click to Reanalyze'
        ) : (
          'Analyze & Reframe'
        )}
      </Button>
      <div className="text-text-muted">{`Output: ${size.width} x ${size.height}`}</div>
    </div>
  );
}

/**
 * The AI tab's speech sections: "AI Auto-Captions" turns the clip's speech into captions on the
 * "Captions" track or imports an SRT file; "AI Highlights" asks the cloud worker for the clip's best
 * moments and can cut the clip down to them.
 */
import { useRef, useState, type ChangeEvent } from 'react';
import { create } from 'zustand';
import { Check, Loader2, Play } from 'lucide-react';
import { Button, mergeClassNames, toast } from '@/ui';
import { CAPTION_ANIMATION_STYLES, getAnimationStyleDisplayName, type CaptionAnimationStyle } from '@/engines/subtitles/caption-animations';
import { TranscriptionService, initializeTranscriptionService, cloudTranscriptionEndpoint, type TranscriptionProgress } from '@/engines/transcription/transcription-service';
import { requestAIHighlights, type Highlight } from '@/services/cloud/highlights-client';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { mediaSource } from '@/state/beat-sync-store';
import type { Clip, ProjectSettings } from '@/project/types';
import { mayHaveSound } from '@/project/media-sound';
import { applyHighlights, formatHighlightTime, mediaToTimeline, transcriptWords } from './ai-highlights-model';
import { ExportSRTButton } from '@/editor/export/srt-export';

export const CAPTION_TARGET_LANGUAGES: readonly { code: string; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'es', name: 'Spanish' },
  { code: 'fr', name: 'French' },
  { code: 'de', name: 'German' },
  { code: 'pt', name: 'Portuguese' },
  { code: 'it', name: 'Italian' },
  { code: 'nl', name: 'Dutch' },
  { code: 'ru', name: 'Russian' },
  { code: 'zh', name: 'Chinese' },
  { code: 'ja', name: 'Japanese' },
  { code: 'ko', name: 'Korean' },
  { code: 'ar', name: 'Arabic' },
  { code: 'hi', name: 'Hindi' },
  { code: 'tr', name: 'Turkish' },
  { code: 'pl', name: 'Polish' },
  { code: 'sv', name: 'Swedish' },
];

interface CaptionState {
  progress: TranscriptionProgress | null;
  isTranscribing: boolean;
  targetLanguage: string;
}

/** The caption progress and language outlast selections for as long as the page lives. */
export const useCaptionState = create<CaptionState>()(() => ({ progress: null, isTranscribing: false, targetLanguage: 'none' }));

/**
 * The animation style of the captions generated next is the project's: kept with it, and each choice
 * an undo step. A project without one (or with one this editor does not know) has "word-highlight".
 */
export function captionAnimationStyleOf(settings: ProjectSettings): CaptionAnimationStyle {
  const style = settings.captionAnimationStyle;
  return typeof style === 'string' && (CAPTION_ANIMATION_STYLES as readonly string[]).includes(style) ? (style as CaptionAnimationStyle) : 'word-highlight';
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);
const selectClass = 'h-7 w-full rounded border border-border bg-background px-1 text-xs';

export async function generateCaptions(clipId: string): Promise<void> {
  const captions = useCaptionState.getState();
  if (captions.isTranscribing) return;
  const store = useProjectStore.getState();
  const clip = store.getClip(clipId);
  const media = clip ? store.getMediaItem(clip.mediaId) : undefined;
  if (!media) {
    console.error('[Subtitles] No media item found for clip');
    return;
  }
  const set = useCaptionState.setState;
  // The style shown when the captions were asked for (the choice is locked while they are made).
  const animationStyle = captionAnimationStyleOf(store.project.settings);
  set({ isTranscribing: true, progress: { phase: 'extracting', progress: 0, message: 'Preparing audio...' } });
  const finish = (ms: number) => setTimeout(() => set({ progress: null, isTranscribing: false }), ms);
  try {
    const target = captions.targetLanguage;
    const service = initializeTranscriptionService({ apiEndpoint: cloudTranscriptionEndpoint(), ...(target !== 'none' ? { targetLanguage: target } : {}) });
    if (!clip) throw new Error('Could not find clip data');
    const subtitles = await service.transcribeClip(clip, media, (progress) => set({ progress }));
    // One at a time, as text clips of the "Captions" track (the first makes it, the others find it),
    // each with its word timings and the chosen animation style, by which it is drawn word by word.
    for (const { text, startTime, endTime, style, words } of subtitles) await useProjectStore.getState().addSubtitle({ text, startTime, endTime, style, words, animationStyle });
    set({ progress: { phase: 'complete', progress: 100, message: `Added ${subtitles.length} subtitles` } });
    finish(2000);
  } catch (error) {
    console.error('[Subtitles] Transcription failed:', error);
    set({ progress: { phase: 'error', progress: 0, message: messageOf(error, 'Transcription failed') } });
    finish(3000);
  }
}

export async function importSRTFile(file: File): Promise<void> {
  let content: string;
  try {
    content = await file.text();
  } catch {
    toast.error('SRT import failed', 'Could not read the selected subtitle file.');
    return;
  }
  let result: Awaited<ReturnType<ReturnType<typeof useProjectStore.getState>['importSRT']>>;
  try {
    result = await useProjectStore.getState().importSRT(content);
  } catch (error) {
    toast.error('SRT import failed', error instanceof Error && error.message ? error.message : 'No valid subtitles found.');
    return;
  }
  if (!result.success) toast.error('SRT import failed', result.errors[0] ?? 'No valid subtitles found.');
  else if (result.errors.length > 0) toast.warning('SRT imported with warnings', `${result.errors.length} subtitle segment(s) were skipped.`);
  else toast.success('SRT imported', 'Subtitles were added to the Captions track.');
}

export function AutoCaptionsSection({ clipId }: { clipId: string }) {
  const { progress, isTranscribing, targetLanguage } = useCaptionState();
  const animationStyle = useProjectStore((state) => captionAnimationStyleOf(state.project.settings));
  const input = useRef<HTMLInputElement>(null);
  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    const element = event.target;
    // Emptied whatever the import did, so choosing the same file again imports it again.
    try {
      if (file) await importSRTFile(file);
    } finally {
      element.value = '';
    }
  };
  const barColour = progress?.phase === 'error' ? 'bg-red-500' : progress?.phase === 'complete' ? 'bg-green-500' : 'bg-primary';
  return (
    <div className="space-y-2 text-xs" data-testid="auto-captions">
      <input ref={input} type="file" accept=".srt,text/srt,text/plain" className="hidden" data-testid="srt-input" onChange={(e) => void onFile(e)} />
      <label className="block">
        Animation Style
        <select className={selectClass} value={animationStyle} disabled={isTranscribing} onChange={(e) => void useProjectStore.getState().updateSettings({ captionAnimationStyle: e.target.value })}>
          {CAPTION_ANIMATION_STYLES.map((style) => (
            <option key={style} value={style}>
              {getAnimationStyleDisplayName(style)}
            </option>
          ))}
        </select>
      </label>
      <label className="block">
        Target Language
        <select className={selectClass} value={targetLanguage} disabled={isTranscribing} onChange={(e) => useCaptionState.setState({ targetLanguage: e.target.value })}>
          <option value="none">Original (no translation)</option>
          <optgroup label="Translate to">
            {CAPTION_TARGET_LANGUAGES.map((language) => (
              <option key={language.code} value={language.code}>
                {language.name}
              </option>
            ))}
          </optgroup>
        </select>
      </label>
      {progress ? (
        <div className="space-y-1" data-testid="caption-progress" data-phase={progress.phase}>
          <div className="flex items-center gap-1.5">
            {progress.phase !== 'error' && progress.phase !== 'complete' && <Loader2 size={12} className="animate-spin" aria-hidden />}
            {progress.message}
          </div>
          <div className="h-1 rounded bg-white/10">
            <div className={mergeClassNames('h-1 rounded', barColour)} style={{ width: `${progress.progress}%` }} />
          </div>
        </div>
      ) : (
        <Button className="w-full" disabled={isTranscribing} onClick={() => void generateCaptions(clipId)}>
          Generate Captions
        </Button>
      )}
      <Button variant="outline" className="w-full" disabled={isTranscribing} onClick={() => input.current?.click()}>
        Import SRT File
      </Button>
      <ExportSRTButton disabled={isTranscribing} />
    </div>
  );
}

const scoreColour = (score: number) => (score >= 8 ? 'bg-green-500' : score >= 5 ? 'bg-yellow-500' : 'bg-gray-500');

function findClip(clipId: string): Clip | undefined {
  return useProjectStore.getState().project.timeline.tracks.flatMap((t) => t.clips).find((c) => c.id === clipId);
}

export function AIHighlightsPanel({ clipId }: { clipId: string }) {
  const [clipCount, setClipCount] = useState('5');
  const [maxDuration, setMaxDuration] = useState('60');
  const [highlights, setHighlights] = useState<Highlight[]>([]);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [analysing, setAnalysing] = useState(false);
  const [status, setStatus] = useState('');
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const search = useRef<AbortController | null>(null);

  const find = async () => {
    const clip = findClip(clipId);
    if (!clip) return;
    const media = useProjectStore.getState().getMediaItem(clip.mediaId);
    const controller = new AbortController();
    search.current = controller;
    // A cancelled search ends at once: what its steps answer later is dropped.
    const cancelled = new Promise<never>((_, reject) => controller.signal.addEventListener('abort', () => reject(new DOMException('Cancelled', 'AbortError')), { once: true }));
    cancelled.catch(() => {});
    const step = <T,>(work: Promise<T>) => Promise.race([work, cancelled]);
    setAnalysing(true);
    setError(null);
    setHighlights([]);
    let service: TranscriptionService | null = null;
    try {
      const source = await mediaSource(media);
      if (!media || !source) throw new Error('Media not found or not loaded');
      setStatus('Transcribing audio...');
      setPercent(5);
      // A transcription of its own: at the address set now (not one the captions started earlier, maybe
      // translating), and stopped with the rest of the search by its Cancel, the upload included.
      service = new TranscriptionService({ apiEndpoint: cloudTranscriptionEndpoint() }, { signal: controller.signal });
      const subtitles = await step(service.transcribeClip(clip, media, (p) => !controller.signal.aborted && setPercent(Math.round(p.progress * 0.2))));
      const words = transcriptWords(subtitles, clip);
      // Media without sound have no words (the transcription sends nothing), and the decoder never sees them.
      if (words.length === 0 || !mayHaveSound(media)) throw new Error('No transcript words found');
      setStatus('Decoding audio...');
      setPercent(25);
      const buffer = await step(source.arrayBuffer().then((bytes) => new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes)));
      const parsedCount = Number.parseInt(clipCount, 10);
      const parsedMax = Number.parseInt(maxDuration, 10);
      const found = await requestAIHighlights(
        buffer,
        words,
        { targetClipCount: Number.isFinite(parsedCount) ? parsedCount : 5, maxClipDuration: Number.isFinite(parsedMax) ? parsedMax : 60, minClipDuration: 5 },
        (_step, p, message) => {
          if (controller.signal.aborted) return;
          setStatus(message);
          setPercent(Math.round(25 + p * 0.75));
        },
        controller.signal,
      );
      setHighlights(found);
      setSelected(new Set(found.map((_, i) => i)));
    } catch (failure) {
      if (!controller.signal.aborted) setError(messageOf(failure, 'Analysis failed'));
    } finally {
      service?.dispose();
      if (search.current === controller) search.current = null;
      setAnalysing(false);
      setStatus('');
      setPercent(0);
    }
  };

  const apply = async () => {
    const clip = findClip(clipId);
    if (!clip) return;
    const store = useProjectStore.getState;
    await applyHighlights(
      clip,
      highlights.filter((_, i) => selected.has(i)),
      {
        getTrackClips: (trackId) => store().project.timeline.tracks.find((t) => t.id === trackId)?.clips,
        splitClip: (id, time) => store().splitClip(id, time),
        rippleDeleteClip: (id) => store().rippleDeleteClip(id),
      },
    );
  };

  const toggle = (i: number) => {
    const next = new Set(selected);
    if (next.has(i)) next.delete(i);
    else next.add(i);
    setSelected(next);
  };
  const seek = (h: Highlight) => {
    const clip = findClip(clipId);
    if (clip) useTimelineViewStore.getState().setPlayheadPosition(mediaToTimeline(clip, h.start));
  };

  return (
    <div className="space-y-2 text-xs" data-testid="ai-highlights">
      <div className="flex items-center gap-1.5">
        <label className="flex items-center gap-1">
          Clips
          <input type="number" min={1} max={20} value={clipCount} onChange={(e) => setClipCount(e.target.value)} className="h-7 w-12 rounded border border-border bg-background px-1" />
        </label>
        <label className="flex items-center gap-1">
          Max
          <input type="number" min={1} max={300} value={maxDuration} onChange={(e) => setMaxDuration(e.target.value)} className="h-7 w-14 rounded border border-border bg-background px-1" />
        </label>
        <span>s</span>
      </div>
      <Button className="w-full" disabled={analysing} onClick={() => void find()}>
        {analysing ? (
          <>
            <Loader2 size={12} className="animate-spin" aria-hidden /> {`${status} (${percent}%)`}
          </>
        ) : (
          'Find Highlights'
        )}
      </Button>
      {analysing && (
        <Button variant="outline" className="w-full" onClick={() => search.current?.abort()} data-testid="highlights-cancel">
          Cancel
        </Button>
      )}
      {error && <p className="text-red-400" data-testid="highlights-error">{error}</p>}
      {highlights.map((h, i) => (
        <div key={i} role="button" tabIndex={0} onClick={() => toggle(i)} onKeyDown={(e) => e.key === 'Enter' && toggle(i)} aria-pressed={selected.has(i)} className={mergeClassNames('rounded border p-2', selected.has(i) ? 'border-primary' : 'border-border')} data-testid="highlight-card">
          <div className="flex items-center gap-1.5">
            <span className={mergeClassNames('flex h-6 w-6 items-center justify-center rounded-full text-[10px] font-bold text-white', scoreColour(h.score))}>{h.score}</span>
            <span className="flex-1 font-semibold">{h.title}</span>
            <button
              type="button"
              aria-label="Seek to highlight"
              onClick={(e) => {
                e.stopPropagation();
                seek(h);
              }}
            >
              <Play size={12} aria-hidden />
            </button>
            {selected.has(i) && <Check size={12} aria-label="Selected" />}
          </div>
          <div className="text-text-muted">{`${formatHighlightTime(h.start)} - ${formatHighlightTime(h.end)}`}</div>
          <div className="text-text-muted">{h.reason}</div>
        </div>
      ))}
      {highlights.length > 0 && (
        <Button className="w-full" disabled={selected.size === 0} onClick={() => void apply()}>
          {`Apply ${selected.size} Highlight${selected.size === 1 ? '' : 's'}`}
        </Button>
      )}
    </div>
  );
}

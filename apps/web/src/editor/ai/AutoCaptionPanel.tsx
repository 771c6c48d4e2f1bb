/**
 * Captions from live speech through the browser's speech recognition. Stopping adds the recognised
 * captions to the timeline; the list that stays can add them again. Leaving the panel does not stop
 * recognition: it goes on in the engine, and the panel opened again takes it up with every segment
 * since the start.
 */
import { useEffect, useRef, useState } from 'react';
import { Captions, Mic, Square } from 'lucide-react';
import { Button } from '@/ui';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import { SpeechToTextEngine, type TranscriptSegment, type TranscriptionProgress } from '@/engines/speech-to-text/speech-to-text-engine';

export const CAPTION_STYLE_OPTIONS = [
  { id: 'default', name: 'Default', description: 'White text on dark background' },
  { id: 'modern', name: 'Modern', description: 'Clean, minimal style' },
  { id: 'bold', name: 'Bold', description: 'Large, impactful text' },
  { id: 'cinematic', name: 'Cinematic', description: 'Film-style captions' },
  { id: 'minimal', name: 'Minimal', description: 'Subtle, understated' },
] as const;

/** Adds the segments as subtitles one after another, then the style preset unless it is "default". */
export async function addCaptions(engine: Pick<SpeechToTextEngine, 'segmentsToSubtitles'>, segments: readonly TranscriptSegment[], style: string): Promise<void> {
  const store = useProjectStore.getState();
  for (const subtitle of engine.segmentsToSubtitles(segments)) await store.addSubtitle(subtitle);
  if (style !== 'default') await useProjectStore.getState().applySubtitleStylePreset(style);
}

export function AutoCaptionPanel() {
  const [supported] = useState(() => SpeechToTextEngine.isSupported());
  const [recording, setRecording] = useState(false);
  const [progress, setProgress] = useState<TranscriptionProgress | null>(null);
  const [language, setLanguage] = useState('en-US');
  const [style, setStyle] = useState('default');
  const [segments, setSegments] = useState<TranscriptSegment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const engineRef = useRef<SpeechToTextEngine | null>(null);

  // Recognition started before this panel was opened (then left) goes on here: its segments so far,
  // and those still to come, are this panel's. Leaving again only lets go of the callbacks.
  useEffect(() => {
    let mounted = true;
    if (!supported) return;
    void useEngineStore
      .getState()
      .getSpeechToTextEngine()
      .then((engine) => {
        if (!mounted || !engine.isActive() || engineRef.current) return;
        engineRef.current = engine;
        engine.onProgress(setProgress);
        engine.onSegment((segment) => setSegments((list) => [...list, segment]));
        setSegments(engine.getSegments());
        setRecording(true);
      })
      .catch(() => undefined);
    return () => {
      mounted = false;
      const engine = engineRef.current;
      if (!engine) return;
      engine.onProgress(() => undefined);
      engine.onSegment(() => undefined);
    };
  }, [supported]);

  if (!supported) {
    return (
      <div className="p-4 text-center text-xs">
        <p className="font-semibold">Browser Not Supported</p>
        <p className="text-text-muted">Auto-captions require Chrome or Edge browser with Speech Recognition API support.</p>
      </div>
    );
  }

  const start = async () => {
    setError(null);
    setSegments([]);
    setRecording(true);
    try {
      const engine = await useEngineStore.getState().getSpeechToTextEngine();
      engineRef.current = engine;
      engine.setOptions({ language });
      engine.onProgress(setProgress);
      engine.onSegment((segment) => setSegments((list) => [...list, segment]));
      engine.startLiveTranscription();
    } catch (thrown) {
      setError(thrown instanceof Error && thrown.message ? thrown.message : 'Failed to start transcription');
      setRecording(false);
    }
  };

  const add = async (list: readonly TranscriptSegment[]): Promise<boolean> => {
    const engine = engineRef.current;
    if (!engine || list.length === 0) return false;
    try {
      await addCaptions(engine, list, style);
      return true;
    } catch (thrown) {
      setError(thrown instanceof Error && thrown.message ? thrown.message : 'Failed to add captions');
      return false;
    }
  };

  const stop = async () => {
    const result = engineRef.current?.stopTranscription();
    setRecording(false);
    setProgress(null);
    if (result?.success && result.segments.length > 0) {
      setSegments(result.segments);
      await add(result.segments);
    }
  };

  // "Add to Timeline" adds the listed captions once more and empties the list.
  const addAgain = async () => {
    if (await add(segments)) setSegments([]);
  };

  return (
    <div className="space-y-3 p-3 text-xs" data-testid="auto-caption-panel">
      <div className="flex items-center gap-2">
        <Captions size={16} className="text-purple-400" aria-hidden />
        <div>
          <h3 className="text-sm font-semibold">Auto-Caption</h3>
          <p className="text-[11px] text-text-muted">Generate captions from speech</p>
        </div>
      </div>
      <label className="block space-y-1">
        <span>Language</span>
        <select aria-label="Language" disabled={recording} value={language} onChange={(event) => setLanguage(event.target.value)} className="w-full rounded border border-border bg-background-tertiary px-2 py-1">
          {SpeechToTextEngine.getSupportedLanguages().map((entry) => (
            <option key={entry.code} value={entry.code}>
              {entry.name}
            </option>
          ))}
        </select>
      </label>
      <label className="block space-y-1">
        <span>Caption Style</span>
        <select aria-label="Caption Style" disabled={recording} value={style} onChange={(event) => setStyle(event.target.value)} className="w-full rounded border border-border bg-background-tertiary px-2 py-1">
          {CAPTION_STYLE_OPTIONS.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
        </select>
      </label>
      {error && <p role="alert" className="text-red-400">{error}</p>}
      {recording && progress && (
        <div className="space-y-1 rounded border border-border p-2">
          <div className="flex justify-between">
            <span>Status</span>
            <span className="flex items-center gap-1">
              <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" aria-hidden /> Recording
            </span>
          </div>
          <div className="flex justify-between">
            <span>Segments Found</span>
            <span>{progress.segmentsFound}</span>
          </div>
        </div>
      )}
      {!recording && segments.length > 0 && (
        <div className="space-y-1">
          <p className="font-medium">
            {segments.length} caption{segments.length === 1 ? '' : 's'} detected
          </p>
          <div className="max-h-40 space-y-0.5 overflow-y-auto">
            {segments.map((segment, index) => (
              <p key={index} className="text-[11px]">
                [{segment.startTime.toFixed(1)}s - {segment.endTime.toFixed(1)}s] {segment.text}
              </p>
            ))}
          </div>
          <Button size="sm" variant="outline" onClick={() => void addAgain()}>
            Add to Timeline
          </Button>
        </div>
      )}
      <Button size="sm" className="w-full" onClick={() => void (recording ? stop() : start())}>
        {recording ? <Square size={12} className="mr-1" /> : <Mic size={12} className="mr-1" />}
        {recording ? 'Stop Recording' : 'Start Recording'}
      </Button>
      <p className="text-[11px] text-text-muted">Speak clearly into your microphone. Captions will be generated in real-time.</p>
    </div>
  );
}

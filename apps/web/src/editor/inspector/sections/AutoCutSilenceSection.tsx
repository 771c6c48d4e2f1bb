/** Finds the selected clip's silent stretches and cuts them out in one undoable step. */
import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { LabeledSlider, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { DEFAULT_SILENCE_OPTIONS, getSilenceService, type SilenceAnalysis, type SilenceOptions } from '@/state/silence-service';

const errorText = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Unknown error');

export function AutoCutSilenceSection({ clipId }: { clipId: string }) {
  const media = useProjectStore((state) => {
    const clip = state.getClip(clipId);
    return clip ? state.getMediaItem(clip.mediaId) : undefined;
  });
  const [settings, setSettings] = useState<SilenceOptions>({ ...DEFAULT_SILENCE_OPTIONS });
  const [analysing, setAnalysing] = useState(false);
  const [cutting, setCutting] = useState(false);
  const [analysis, setAnalysis] = useState<SilenceAnalysis | null>(null);
  const [progress, setProgress] = useState({ percent: 0, message: '' });
  useEffect(() => setAnalysis(null), [clipId]);
  if (!media || (media.type !== 'audio' && media.type !== 'video')) return null;

  const edit = (change: Partial<SilenceOptions>) => {
    setSettings((current) => ({ ...current, ...change }));
    setAnalysis(null);
  };
  const report = (percent: number, message: string) => setProgress({ percent, message });

  const analyse = async () => {
    setAnalysing(true);
    report(0, 'Initializing...');
    try {
      const result = await getSilenceService().analyzeClip(clipId, settings, report);
      setAnalysis(result);
      if (result.silentRegions.length === 0) toast.info('No Silence Detected');
    } catch (error) {
      console.error('Silence analysis failed:', error);
      toast.error('Analysis Failed', errorText(error));
    } finally {
      setAnalysing(false);
    }
  };

  const cut = async () => {
    if (!analysis || analysis.silentRegions.length === 0) return;
    setCutting(true);
    report(0, 'Preparing...');
    try {
      const result = await getSilenceService().cutSilence(clipId, analysis.silentRegions, report);
      if (result.success) {
        const n = analysis.silentRegions.length;
        toast.success('Silence Removed', `Removed ${n}${n === 1 ? ' silent section' : ' silent sections'}`);
        setAnalysis(null);
      } else {
        toast.error('Cut Failed', result.error ?? 'Unknown error');
      }
    } catch (error) {
      console.error('Cut silence failed:', error);
      toast.error('Cut Failed', errorText(error));
    } finally {
      setCutting(false);
    }
  };

  const regions = analysis?.silentRegions.length ?? 0;
  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="auto-cut-silence-section">
      <LabeledSlider label="Silence Threshold" unit="dB" min={-80} max={-20} step={1} value={settings.threshold} onChange={(v) => edit({ threshold: v })} />
      <LabeledSlider label="Min Duration" unit="s" min={0.1} max={2} step={0.1} value={settings.minSilenceDuration} onChange={(v) => edit({ minSilenceDuration: v })} />
      <p className="text-[10px] text-text-muted">Minimum silence length to detect</p>
      <div className="grid grid-cols-2 gap-2">
        <LabeledSlider label="Pad Before" unit="s" min={0} max={2} step={0.05} value={settings.paddingBefore} onChange={(v) => edit({ paddingBefore: v })} />
        <LabeledSlider label="Pad After" unit="s" min={0} max={2} step={0.05} value={settings.paddingAfter} onChange={(v) => edit({ paddingAfter: v })} />
      </div>
      {analysis && (
        <div className="rounded border border-border p-2" data-testid="silence-result">
          <div className="flex justify-between">
            <span>Silent Sections Found</span>
            <span>{regions}</span>
          </div>
          <div className="flex justify-between">
            <span>Total Silence</span>
            <span>
              {analysis.totalSilenceDuration.toFixed(1)}s of {analysis.clipDuration.toFixed(1)}s (
              {analysis.clipDuration > 0 ? Math.round((analysis.totalSilenceDuration / analysis.clipDuration) * 100) : 0}%)
            </span>
          </div>
        </div>
      )}
      {(analysing || cutting) && (
        <div>
          <div className="flex justify-between text-[10px]">
            <span>{progress.message}</span>
            <span>{progress.percent}%</span>
          </div>
          <div className="h-1 rounded bg-background-tertiary">
            <div className="h-1 rounded bg-primary" style={{ width: `${progress.percent}%` }} />
          </div>
        </div>
      )}
      <div className="flex gap-1">
        <button type="button" disabled={analysing || cutting} onClick={() => void analyse()} className="flex-1 rounded border border-border px-2 py-1 disabled:opacity-50">
          {analysing ? (
            <span className="inline-flex items-center gap-1">
              <Loader2 size={12} className="animate-spin" aria-hidden />
              Analyzing...
            </span>
          ) : analysis ? (
            'Re-analyze'
          ) : (
            'Analyze'
          )}
        </button>
        {regions > 0 && (
          <button type="button" disabled={cutting} onClick={() => void cut()} className="flex-1 rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
            {cutting ? (
              <span className="inline-flex items-center gap-1">
                <Loader2 size={12} className="animate-spin" aria-hidden />
                Cutting...
              </span>
            ) : (
              `Cut ${regions}`
            )}
          </button>
        )}
      </div>
      <p className="text-[10px] text-text-muted">Tip: Use Ctrl+Z to undo all cuts at once</p>
    </div>
  );
}

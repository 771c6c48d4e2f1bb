/**
 * Text behind subject: one switch that sets the text clip's `behindSubject` flag, so that people in the
 * video below are drawn in front of the text. The person segmentation model the frames draw with is
 * loaded before the flag goes on; a model that cannot be loaded leaves the flag off and says so.
 */
import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { Switch } from '@/ui';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import { isSubjectMaskerLoaded, loadSubjectMasker } from '@/engines/compositing/layer-composition';

export const MODEL_LOAD_FAILED = 'Failed to load AI model. Check your connection.';

export function TextBehindSubjectSection({ clipId }: { clipId: string }) {
  const modifiedAt = useProjectStore((s) => s.project.modifiedAt);
  const read = () => useEngineStore.getState().getTitleEngine()?.getTextClip(clipId)?.behindSubject === true;
  const [on, setOn] = useState(read);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => setOn(read()), [clipId, modifiedAt]); // eslint-disable-line react-hooks/exhaustive-deps

  const write = (value: boolean) => {
    useProjectStore.getState().updateTextBehindSubject(clipId, value);
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };

  const change = async (value: boolean) => {
    if (!useEngineStore.getState().getTitleEngine()) return;
    setError(null);
    setOn(value);
    if (!value) {
      write(false);
      return;
    }
    if (!isSubjectMaskerLoaded()) {
      setLoading(true);
      try {
        await loadSubjectMasker();
      } catch (reason) {
        console.error('The person segmentation model could not be loaded:', reason);
        setError(MODEL_LOAD_FAILED);
        write(false);
        setOn(false);
        setLoading(false);
        return;
      }
      setLoading(false);
    }
    write(true);
  };

  return (
    <div className="space-y-2" data-testid="text-behind-subject-section">
      <div className="flex items-center justify-between gap-2">
        <div>
          <div className="text-[11px] font-semibold">Place Behind Subject</div>
          <div className="text-[10px] text-text-muted">Text appears behind people in the video</div>
        </div>
        {loading ? <Loader2 size={14} className="animate-spin" aria-label="Loading" /> : <Switch checked={on} onCheckedChange={(v) => void change(v)} aria-label="Place Behind Subject" />}
      </div>
      {loading && <div className="text-[10px] text-text-secondary">Loading AI model...</div>}
      {error && <div className="text-[10px] text-red-400">{error}</div>}
    </div>
  );
}

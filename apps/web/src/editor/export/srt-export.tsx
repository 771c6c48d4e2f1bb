/**
 * Saving the timeline's captions and subtitles as an SRT file: the project store writes the cues,
 * the save dialog (or the download, where there is none) takes the file, named after the project.
 * Without captions nothing is asked and the user is told so; a dismissed dialog ends silently.
 */
import { Captions } from 'lucide-react';
import { Button, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { SRTExportResult } from '@/state/slices/text';
import { createSaveTarget, exportFileName, mimeTypeFor, type SaveTarget } from './save-target';

export type SubtitleExportOutcome =
  | { kind: 'saved'; fileName: string; cueCount: number }
  | { kind: 'empty'; message: string }
  | { kind: 'dismissed' }
  | { kind: 'failed'; message: string };

export interface SubtitleExportDeps {
  exportSRT(): SRTExportResult;
  projectName(): string;
  createSaveTarget(fileName: string, extension: string): Promise<SaveTarget>;
}

const storeDeps: SubtitleExportDeps = {
  exportSRT: () => useProjectStore.getState().exportSRT(),
  projectName: () => useProjectStore.getState().project.name,
  createSaveTarget,
};

const isAbortError = (error: unknown) => typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';

export async function exportSubtitles(deps: SubtitleExportDeps = storeDeps): Promise<SubtitleExportOutcome> {
  const written = deps.exportSRT();
  if (!written.success) return { kind: 'empty', message: written.error.message };
  const fileName = exportFileName(deps.projectName(), 'srt');
  let target: SaveTarget;
  try {
    target = await deps.createSaveTarget(fileName, 'srt');
  } catch (error) {
    if (isAbortError(error)) return { kind: 'dismissed' };
    return { kind: 'failed', message: error instanceof Error && error.message ? error.message : 'The subtitles could not be saved.' };
  }
  try {
    await target.saveBlob(new Blob([written.srt], { type: mimeTypeFor('srt') }));
  } catch (error) {
    await target.abort().catch(() => undefined);
    return { kind: 'failed', message: error instanceof Error && error.message ? error.message : 'The subtitles could not be saved.' };
  }
  return { kind: 'saved', fileName: target.savedName ?? fileName, cueCount: written.cueCount };
}

/** Runs the subtitle export and tells the user how it went (a dismissed dialog says nothing). */
export async function exportSubtitlesWithNotice(deps?: SubtitleExportDeps): Promise<SubtitleExportOutcome> {
  const outcome = await exportSubtitles(deps);
  if (outcome.kind === 'empty') toast.info('No subtitles to export', outcome.message);
  else if (outcome.kind === 'failed') toast.error('Subtitle export failed', outcome.message);
  else if (outcome.kind === 'saved') toast.success('Subtitles exported', `${outcome.cueCount} subtitle${outcome.cueCount === 1 ? '' : 's'} saved to ${outcome.fileName}`);
  return outcome;
}

/** The "Export SRT File" button, placed beside "Import SRT File". */
export function ExportSRTButton({ disabled }: { disabled?: boolean }) {
  return (
    <Button variant="outline" className="w-full" disabled={disabled} data-testid="srt-export" onClick={() => void exportSubtitlesWithNotice()}>
      <Captions size={12} aria-hidden /> Export SRT File
    </Button>
  );
}

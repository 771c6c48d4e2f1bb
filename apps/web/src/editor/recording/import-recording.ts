/**
 * A finished recording joins the library: "Screen_<stamp>" and, with a webcam that recorded
 * something, "Webcam_<stamp>", each named ".mp4" when the recorder wrote MP4 and ".webm" otherwise.
 * The user hears of it once: one toast for what came in, or one for what failed.
 */
import { projectStore } from '@/state/project-store';
import { toast } from '@/ui/toast';

/** The present time as ISO text cut to seconds without "-" and ":": 2026-03-14T10:15:00Z gives "20260314T101500". */
export function recordingStamp(date = new Date()): string {
  return date.toISOString().slice(0, 19).replace(/[-:]/g, '');
}

export function recordingFile(blob: Blob, prefix: 'Screen' | 'Webcam', stamp: string): File {
  const type = blob.type.split(';')[0]!.trim() || 'video/webm';
  // Where the web view records MP4 only, the name says so.
  return new File([blob], `${prefix}_${stamp}.${type === 'video/mp4' ? 'mp4' : 'webm'}`, { type });
}

export async function importRecording(screenBlob: Blob | null | undefined, webcamBlob?: Blob | null): Promise<void> {
  if (!screenBlob || screenBlob.size === 0) {
    toast.error('Recording failed', 'No video data was captured. Please try again.');
    return;
  }
  const stamp = recordingStamp();
  const withWebcam = webcamBlob !== undefined && webcamBlob !== null && webcamBlob.size > 0;
  const parts: { file: File; fallback: string }[] = [{ file: recordingFile(screenBlob, 'Screen', stamp), fallback: 'Failed to import screen recording' }];
  if (withWebcam) parts.push({ file: recordingFile(webcamBlob, 'Webcam', stamp), fallback: 'Failed to import webcam recording' });
  let imported = 0;
  const failures: string[] = [];
  for (const { file, fallback } of parts) {
    try {
      const result = await projectStore.getState().importMedia(file);
      if (result.success) imported++;
      else failures.push(result.error?.message || fallback);
    } catch (error) {
      failures.push(error instanceof Error && error.message ? error.message : fallback);
    }
  }
  if (imported > 0) {
    toast.success(`${imported} recording${imported === 1 ? '' : 's'} imported!`, withWebcam ? 'Screen and webcam added to assets. Use the timeline to composite them.' : 'Screen recording added to assets.');
  } else {
    toast.error('Import failed', failures.join('. '));
  }
}

/** A finished recording joins the library as files do: "Screen_<stamp>.webm" and, with a webcam, "Webcam_<stamp>.webm". */
import { importMediaFilesWithNotices } from '../media/import-media';

export function recordingStamp(date = new Date()): string {
  return date.toISOString().replace(/[:.]/g, '-').replace('T', '_').slice(0, 19);
}

export async function importRecording(screenBlob: Blob, webcamBlob?: Blob): Promise<void> {
  const stamp = recordingStamp();
  const file = (blob: Blob, prefix: string) => {
    const type = blob.type.split(';')[0] || 'video/webm';
    // Where the web view records MP4 only, the name says so.
    return new File([blob], `${prefix}_${stamp}.${type === 'video/mp4' ? 'mp4' : 'webm'}`, { type });
  };
  await importMediaFilesWithNotices([file(screenBlob, 'Screen'), ...(webcamBlob ? [file(webcamBlob, 'Webcam')] : [])]);
}

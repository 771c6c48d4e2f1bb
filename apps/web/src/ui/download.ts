/**
 * Saving a file from the page: a temporary link with a download attribute, clicked and removed. The
 * object address stays valid for a minute, because a web view may read the blob only after the click
 * has returned (in the desktop shell the native save dialog answers first).
 */
const DOWNLOAD_URL_LIFETIME_MS = 60_000;

export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

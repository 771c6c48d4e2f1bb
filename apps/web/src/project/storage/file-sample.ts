/**
 * What tells the desktop shell which file a page's `File` stands for, with its name and size: the digest
 * of its two ends. The page never names a path; the shell compares this with the files the user chose.
 */

/** Bytes from each end of a file that make its sample. */
export const SAMPLE_BYTES = 64 * 1024;

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]!);
  return btoa(binary);
}

/** The Base64 SHA-256 digest of the file's first and last SAMPLE_BYTES (the whole file when shorter than both). */
export async function sampleDigest(file: Blob): Promise<string> {
  const head = Math.min(file.size, SAMPLE_BYTES);
  const tail = Math.max(head, file.size - SAMPLE_BYTES);
  const sample = await new Blob([file.slice(0, head), file.slice(tail)]).arrayBuffer();
  return base64(new Uint8Array(await crypto.subtle.digest('SHA-256', sample)));
}

/**
 * Addresses read from project documents (sticker pictures, crop sources) may only point at
 * data the document carries or the app serves itself: data: and blob: addresses and the app's
 * own origin. Anything else would let a shared project or template make the editor fetch
 * arbitrary remote or local-network addresses, so it is treated as missing.
 */
function appOrigin(): string | null {
  return typeof location !== 'undefined' && location.origin && location.origin !== 'null' ? location.origin : null;
}

export function isLoadableDocumentUrl(url: unknown, origin: string | null = appOrigin()): url is string {
  if (typeof url !== 'string' || url.trim() === '') return false;
  const text = url.trim();
  if (/^data:/i.test(text) || /^blob:/i.test(text)) return true;
  if (!origin) return false;
  try {
    return new URL(text, origin).origin === origin;
  } catch {
    return false;
  }
}

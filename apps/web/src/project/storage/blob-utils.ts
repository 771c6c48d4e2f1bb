/**
 * True for file data (a Blob or File). The JSON forms of a project turn blobs into empty records,
 * which are not file data.
 */
export function isRealBlob(value: unknown): value is Blob {
  if (typeof Blob !== 'undefined' && value instanceof Blob) return true;
  if (typeof value !== 'object' || value === null) return false;
  const candidate = value as { size?: unknown; type?: unknown; slice?: unknown; arrayBuffer?: unknown };
  return (
    typeof candidate.size === 'number' &&
    typeof candidate.type === 'string' &&
    typeof candidate.slice === 'function' &&
    typeof candidate.arrayBuffer === 'function'
  );
}

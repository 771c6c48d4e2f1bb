/** One record per id: at the place of its first occurrence, with the content of its last. */
export function mergeById<T extends { id: string }>(records: readonly T[]): T[] {
  const order: string[] = [];
  const latest = new Map<string, T>();
  for (const record of records) {
    if (!latest.has(record.id)) order.push(record.id);
    latest.set(record.id, record);
  }
  return order.map((id) => latest.get(id) as T);
}

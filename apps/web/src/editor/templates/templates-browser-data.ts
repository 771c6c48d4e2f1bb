// Lists of the editor's template browser: the engine's templates merged with the cloud's.
import { mergeById } from '@/services/templates/merge-by-id';

export interface TemplateSummaryLike {
  id: string;
  name: string;
  category: string;
  thumbnailUrl: string | null;
  placeholderCount: number;
  duration: number;
}

export type TemplateEntry = TemplateSummaryLike & { source: 'local' | 'cloud' };

export interface TemplateListSources {
  listLocal: () => Promise<TemplateSummaryLike[]>;
  listCloud: () => Promise<TemplateSummaryLike[]>;
}

/** Engine templates (built-ins, then saved ones) first, then the cloud's; one entry per id. */
export async function loadTemplateEntries(sources: TemplateListSources): Promise<TemplateEntry[]> {
  const local = await sources.listLocal();
  const cloud = await sources.listCloud();
  return mergeById<TemplateEntry>([
    ...local.map((entry) => ({ ...entry, source: 'local' as const })),
    ...cloud.map((entry) => ({ ...entry, source: 'cloud' as const })),
  ]);
}

export function entriesInCategory<T extends { category: string }>(entries: readonly T[], category: string): T[] {
  return category === 'all' ? [...entries] : entries.filter((entry) => entry.category === category);
}

export { makeKindId } from '@/project/random-id';

/** Stands in an inverse's params for the id that the undone add created. */
export const LAST_ADDED_MARKER = '__LAST_ADDED__';

/** The domain of an action type: the text before its first "/". */
export function domainOf(type: string): string {
  const slash = type.indexOf('/');
  return slash === -1 ? type : type.slice(0, slash);
}

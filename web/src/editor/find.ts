// The find bar's rules: what counts as a match (the query literally, in any
// letter case) and how the "N of M" counter moves.
import { SearchQuery } from '@codemirror/search';

export function findQuery(text: string): SearchQuery {
  return new SearchQuery({ search: text, caseSensitive: false, literal: true });
}

/** Occurrences of `query` in `content`, literally and without regard to case, not overlapping. */
export function countMatches(content: string, query: string): number {
  if (!query) return 0;
  const haystack = content.toLowerCase();
  const needle = query.toLowerCase();
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) count++;
  return count;
}

/** The counter after next (+1) or previous (-1): it wraps from the count to 1 and back. */
export function stepMatch(current: number, count: number, direction: 1 | -1): number {
  if (count <= 0) return 0;
  if (direction === 1) return current >= count ? 1 : current + 1;
  return current <= 1 ? count : current - 1;
}

/** The counter's text; null while the query is empty (the counter is hidden). */
export function counterText(query: string, current: number, count: number, noResults: string): string | null {
  if (!query) return null;
  if (count === 0) return noResults;
  return `${current} of ${count}`;
}

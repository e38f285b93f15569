// A large file of the page's own fetched a part at a time. WebKit hands the
// page an answer of our scheme in small pieces, each one a message its main
// thread handles: the PDF engine's 10 MB in one answer stopped the page for a
// few hundred milliseconds. Between parts the page draws.

type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+)$/;

/**
 * The bytes at `url`, asked for `partSize` bytes at a time, one part after
 * another. A server that ignores the range answers with the whole file, which
 * is taken as it is. Rejects on any other answer or a part that does not fit.
 */
export async function fetchInParts(url: string, partSize: number, fetcher: Fetcher = fetch): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let next = 0;
  let total = Number.POSITIVE_INFINITY;
  while (next < total) {
    const response = await fetcher(url, { headers: { Range: `bytes=${next}-${next + partSize - 1}` } });
    if (response.status === 200) return new Uint8Array(await response.arrayBuffer());
    if (response.status !== 206) throw new Error(`${url}: status ${response.status}`);
    const range = CONTENT_RANGE.exec(response.headers.get('Content-Range') ?? '');
    const part = new Uint8Array(await response.arrayBuffer());
    if (!range || Number(range[1]) !== next || Number(range[2]) - next + 1 !== part.length || part.length === 0) {
      throw new Error(`${url}: a part that does not follow (${response.headers.get('Content-Range')})`);
    }
    total = Number(range[3]);
    parts.push(part);
    next += part.length;
  }
  const bytes = new Uint8Array(next);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

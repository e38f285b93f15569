// The revision of PDF bytes: their SHA-1 as 40 lower-case hex digits, the same
// token the host gives files. It keys the document cache, so a recompile that
// keeps the byte length still shows the new PDF, and it tells the host which
// build a forward search is about. Remembered per buffer: hashing a large PDF
// once is enough.

const known = new WeakMap<object, string>();

type Bytes = Uint8Array | ArrayBuffer;

function identity(bytes: Bytes): object {
  if (bytes instanceof ArrayBuffer) return bytes;
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes;
}

export function hex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Records a revision the host already computed for these bytes. */
export function rememberPdfRevision(bytes: Bytes, revision: string): void {
  if (/^[0-9a-f]{40}$/.test(revision)) known.set(identity(bytes), revision);
}

export function knownPdfRevision(bytes: Bytes): string | undefined {
  return known.get(identity(bytes));
}

export async function pdfRevision(bytes: Bytes): Promise<string> {
  const key = identity(bytes);
  const cached = known.get(key);
  if (cached) return cached;
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  const revision = hex(await crypto.subtle.digest('SHA-1', view as Uint8Array<ArrayBuffer>));
  known.set(key, revision);
  return revision;
}

const buffers = new WeakMap<Uint8Array, ArrayBuffer>();

/** The buffer of a byte array that spans it whole, else a copy; the same array always gives the same buffer. */
export function toArrayBuffer(bytes: Uint8Array): ArrayBuffer {
  const seen = buffers.get(bytes);
  if (seen) return seen;
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer;
  const buffer = whole ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  buffers.set(bytes, buffer);
  const revision = known.get(identity(bytes));
  if (revision) known.set(buffer, revision);
  return buffer;
}

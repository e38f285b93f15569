// Parsed chat Markdown by text: one long-lived worker parses, the page keeps
// the last trees and hands them to every message that shows the same text.
// Requests wait in a queue and the newest goes first (it is the one the user
// just scrolled to); a request nobody waits for any more is dropped unsent.
// Texts about to be shown are parsed ahead, after every text being waited for,
// so a message mounts with its tree.
// Without workers (or after the worker failed) the text is parsed in place.
import type { Root } from 'hast';
import { createLogger } from '@/entry/log';
import { parseMarkdown } from './markdownParse';

export const TREES_KEPT = 600;
/** Requests in the worker at once: enough to keep it busy, few enough to reorder the rest. */
const IN_FLIGHT = 2;

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: unknown) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

type Listener = (tree: Root) => void;

export function createMarkdownClient(start: (() => WorkerLike) | null, onFailure: (error: unknown) => void = () => {}) {
  const trees = new Map<string, Root>();
  const waiting = new Map<string, Set<Listener>>();
  const queue: string[] = [];
  // Texts to parse ahead, nearest to the view last.
  let ahead = new Set<string>();
  const inFlight = new Map<number, string>();
  let worker: WorkerLike | null = null;
  let failed = start === null;
  let nextId = 1;

  function keep(text: string, tree: Root) {
    trees.delete(text);
    trees.set(text, tree);
    while (trees.size > TREES_KEPT) trees.delete(trees.keys().next().value as string);
    const listeners = waiting.get(text);
    waiting.delete(text);
    listeners?.forEach((listener) => listener(tree));
  }

  function inPlace(text: string) {
    try {
      keep(text, parseMarkdown(text));
    } catch (error) {
      onFailure(error);
      keep(text, { type: 'root', children: [{ type: 'text', value: text }] });
    }
  }

  function fail(error: unknown) {
    onFailure(error);
    failed = true;
    worker?.terminate();
    worker = null;
    ahead = new Set();
    const lost = [...inFlight.values(), ...queue.splice(0).reverse()];
    inFlight.clear();
    for (const text of lost) if (waiting.has(text)) inPlace(text);
  }

  function ensureWorker(): WorkerLike | null {
    if (worker || failed || !start) return worker;
    try {
      worker = start();
    } catch (error) {
      fail(error);
      return null;
    }
    worker.onmessage = (event) => {
      const data = (event.data ?? {}) as { id?: number; tree?: Root; error?: string };
      const text = inFlight.get(data.id ?? -1);
      if (text === undefined) return;
      inFlight.delete(data.id as number);
      if (data.tree) keep(text, data.tree);
      else if (waiting.has(text)) inPlace(text);
      pump();
    };
    worker.onerror = (event) => fail(event);
    return worker;
  }

  function popAhead(): string | undefined {
    const text = [...ahead].pop();
    if (text !== undefined) ahead.delete(text);
    return text;
  }

  function pump() {
    while (inFlight.size < IN_FLIGHT && (queue.length > 0 || ahead.size > 0)) {
      const waited = queue.length > 0;
      const text = (waited ? queue.pop() : popAhead()) as string;
      if ((waited && !waiting.has(text)) || trees.has(text) || (!waited && [...inFlight.values()].includes(text))) continue;
      const target = ensureWorker();
      if (!target) {
        if (waiting.has(text)) inPlace(text);
        continue;
      }
      const id = nextId++;
      inFlight.set(id, text);
      try {
        target.postMessage({ id, text });
      } catch (error) {
        fail(error);
      }
    }
  }

  return {
    /** The tree of a text already parsed, or undefined. */
    cached(text: string): Root | undefined {
      const tree = trees.get(text);
      if (tree) {
        trees.delete(text);
        trees.set(text, tree);
      }
      return tree;
    },
    /**
     * Parses these texts ahead of their being shown, nearest to the view last,
     * in place of what was asked ahead before; never on the page's thread.
     */
    prefetch(texts: readonly string[]): void {
      if (failed || !start) return;
      const inWorker = new Set(inFlight.values());
      ahead = new Set(texts.filter((text) => !trees.has(text) && !inWorker.has(text)));
      pump();
    },
    /**
     * Calls `listener` once the text is parsed (at once, in place, when there
     * is no worker); returns the function that stops waiting.
     */
    request(text: string, listener: Listener): () => void {
      const tree = trees.get(text);
      if (tree) {
        listener(tree);
        return () => {};
      }
      let listeners = waiting.get(text);
      if (!listeners) {
        listeners = new Set();
        waiting.set(text, listeners);
      }
      listeners.add(listener);
      if (failed) inPlace(text);
      else {
        const at = queue.indexOf(text);
        if (at >= 0) queue.splice(at, 1);
        if (![...inFlight.values()].includes(text)) queue.push(text);
        pump();
      }
      return () => {
        const set = waiting.get(text);
        set?.delete(listener);
        if (set && set.size === 0) {
          waiting.delete(text);
          const at = queue.indexOf(text);
          if (at >= 0) queue.splice(at, 1);
        }
      };
    },
  };
}

const log = createLogger('chat');

export const markdownClient = createMarkdownClient(
  typeof Worker === 'undefined'
    ? null
    : () => new Worker(new URL('../workers/markdown.worker.ts', import.meta.url), { type: 'module', name: 'chat-markdown' }) as unknown as WorkerLike,
  (error) => log.warn(`Markdown parsed on the page: ${error instanceof Error ? error.message : String(error)}`),
);

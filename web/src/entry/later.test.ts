import { createElement, Suspense } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { createLater, laterModule } from './later';

// A paint the test ends by hand, and chunks whose loading it sees and ends.
function harness() {
  let paint: (() => void) | null = null;
  const later = createLater((fn) => void (paint = fn));
  const events: string[] = [];
  const pending = new Map<string, { resolve: () => void; reject: (e: Error) => void }>();
  const chunk = (name: string) => () =>
    new Promise<void>((resolve, reject) => {
      events.push(`start ${name}`);
      pending.set(name, {
        resolve: () => (events.push(`end ${name}`), resolve()),
        reject: (e) => (events.push(`fail ${name}`), reject(e)),
      });
    });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { later, events, pending, chunk, settle, paint: () => paint?.() };
}

describe('loading after the first paint', () => {
  it('loads nothing before the first screen has painted, then one chunk at a time in order', async () => {
    const h = harness();
    h.later.load(h.chunk('settings'));
    h.later.load(h.chunk('workspace'));
    h.later.firstScreenShown();
    await h.settle();
    expect(h.events).toEqual([]);
    expect(h.later.painted()).toBe(false);

    h.paint();
    await h.settle();
    expect(h.events).toEqual(['start settings']);
    h.pending.get('settings')!.resolve();
    await h.settle();
    expect(h.events).toEqual(['start settings', 'end settings', 'start workspace']);
  });

  it('goes on past a chunk that fails, and loads one registered later at once', async () => {
    const h = harness();
    h.later.load(h.chunk('a'));
    h.later.load(h.chunk('b'));
    h.later.firstScreenShown();
    h.paint();
    await h.settle();
    h.pending.get('a')!.reject(new Error('offline'));
    await h.settle();
    h.pending.get('b')!.resolve();
    await h.settle();
    h.later.load(h.chunk('c'));
    await h.settle();
    expect(h.events).toEqual(['start a', 'fail a', 'start b', 'end b', 'start c']);
  });

  it('tells its listeners once the paint is past, and waits for one paint however often it is told', async () => {
    const h = harness();
    let told = 0;
    h.later.subscribe(() => void told++);
    let paints = 0;
    const later = createLater((fn) => {
      paints += 1;
      fn();
    });
    later.firstScreenShown();
    later.firstScreenShown();
    expect(paints).toBe(1);
    expect(later.painted()).toBe(true);

    h.later.firstScreenShown();
    expect(told).toBe(0);
    h.paint();
    expect(told).toBe(1);
    expect(h.later.painted()).toBe(true);
  });
});

describe('a module the first screen renders from', () => {
  function moduleHarness() {
    const h = harness();
    let loads = 0;
    let finish: (m: { text: string }) => void = () => {};
    const read = laterModule(() => {
      loads += 1;
      return new Promise<{ text: string }>((resolve) => (finish = resolve));
    }, h.later);
    const Reader = () => createElement('b', null, read.read().text);
    // What shows: the server renderer's markers of the boundary left out.
    const page = () =>
      renderToString(createElement(Suspense, { fallback: createElement('i', null, 'waiting') }, createElement(Reader))).replace(
        /<!--.*?-->|<template[^>]*><\/template>/gs,
        '',
      );
    // A view with a stand-in of its own.
    const Waiting = () => createElement('b', null, read.useLoaded()?.text ?? 'stand-in');
    const standIn = () => renderToString(createElement(Waiting));
    return { h, page, standIn, finish: (text: string) => finish({ text }), loads: () => loads };
  }

  it('shows the fallback while it loads, then renders from it at once, and loads it once', async () => {
    const m = moduleHarness();
    expect(m.page()).toBe('<i>waiting</i>');
    expect(m.loads()).toBe(1);
    m.finish('menu');
    await m.h.settle();
    expect(m.page()).toBe('<b>menu</b>');
    // The paint that follows finds it loaded already.
    m.h.later.firstScreenShown();
    m.h.paint();
    await m.h.settle();
    expect(m.loads()).toBe(1);
  });

  it('loads after the first paint when nothing asked for it before; a view with a stand-in does not hurry it', async () => {
    const m = moduleHarness();
    expect(m.standIn()).toBe('<b>stand-in</b>');
    m.h.later.firstScreenShown();
    await m.h.settle();
    expect(m.loads()).toBe(0);
    m.h.paint();
    await m.h.settle();
    expect(m.loads()).toBe(1);
    m.finish('menu');
    await m.h.settle();
    expect(m.page()).toBe('<b>menu</b>');
    expect(m.standIn()).toBe('<b>menu</b>');
  });
});

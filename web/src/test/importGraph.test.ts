import { describe, expect, it } from 'vitest';
import { fileURLToPath } from 'node:url';
import { buildGraph, dynamicImportCount, importCycles, ineffectiveDynamicImports, readSources } from './importGraph';

const page = buildGraph(readSources(fileURLToPath(new URL('..', import.meta.url))));

describe("the page's module graph", () => {
  it('has no import cycle', () => {
    expect(importCycles(page)).toEqual([]);
  });

  it('loads nothing through import() that another module imports statically', () => {
    expect(ineffectiveDynamicImports(page)).toEqual([]);
  });

  it('keeps its dynamic imports to the chunks loaded later', () => {
    // The home screen's later chunks (the workspace, its editor, the debug page,
    // the skills onboarding, vim mode, the automation hooks, the overlays shown
    // after the first paint, the settings, a new project, the sync import), the
    // Chinese texts, and the Radix parts of the first screen's dialogs,
    // drop-downs and language menu: a new one is a decision, counted here.
    expect(dynamicImportCount(page)).toBe(15);
  });

  it('sees the stores import only downward: the lock and the review below the chat, the session above all', () => {
    const imports = (m: string) => [...(page.imports.get(m) ?? [])];
    expect(imports('stores/projectLock.ts').filter((m) => m.startsWith('stores/') || m.startsWith('review/'))).toEqual([]);
    expect(imports('stores/document.ts')).not.toContain('stores/chat.ts');
    expect(imports('review/reviewStore.ts')).not.toContain('stores/chat.ts');
    expect(imports('stores/chat.ts')).toContain('review/reviewStore.ts');
    for (const [from, targets] of page.imports) if (targets.has('session/session.ts')) expect(from.startsWith('stores/') || from === 'review/reviewStore.ts').toBe(false);
  });
});

describe('the import check', () => {
  const graphOf = (files: Record<string, string>) => buildGraph(new Map(Object.entries(files)));

  it.each([
    ['two stores that import each other', { 'stores/a.ts': "import { b } from './b';", 'stores/b.ts': "import { a } from '@/stores/a';" }, [['stores/a.ts', 'stores/b.ts']]],
    ['a cycle through three modules', { 'a.ts': "import './b';", 'b.ts': "export { x } from './c';", 'c.ts': "import { a } from './a';" }, [['a.ts', 'b.ts', 'c.ts']]],
    ['a module that imports itself', { 'a/index.ts': "import { y } from '@/a';" }, [['a/index.ts']]],
    ['a type-only import back', { 'a.ts': "import { b } from './b';", 'b.ts': "import type { A } from './a';" }, []],
    ['an inline type import back, which stays', { 'a.ts': "import { b } from './b';", 'b.ts': "import { type A } from './a';" }, [['a.ts', 'b.ts']]],
    ['an import back in a comment', { 'a.ts': "import { b } from './b';", 'b.ts': "// import { a } from './a';\n/* import './a'; */" }, []],
    ['a package import', { 'a.ts': "import { create } from 'zustand';" }, []],
  ])('refuses %s', (_name, files, cycles) => {
    expect(importCycles(graphOf(files))).toEqual(cycles);
  });

  it('names a dynamic import of a module imported statically elsewhere, and counts all of them', () => {
    const graph = graphOf({
      'stores/chat.ts': "const docs = () => import('./document');\nconst later = () => import('@/workspace/Workspace');",
      'stores/document.ts': '',
      'App.tsx': "import { documentStore } from '@/stores/document';",
      'workspace/Workspace.tsx': '',
    });
    expect(ineffectiveDynamicImports(graph)).toEqual(['stores/chat.ts -> stores/document.ts']);
    expect(dynamicImportCount(graph)).toBe(2);
  });
});

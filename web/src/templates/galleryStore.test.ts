// The gallery store: filters that exclude each other, and refreshes whose late
// answers never overwrite a newer one.
import { describe, expect, it } from 'vitest';
import type { TemplateLibrary } from '@/api/types';
import { createTemplateGalleryStore } from './galleryStore';

const library = (...folders: string[]): TemplateLibrary => ({
  root: '/home/u/.dazazuridur/templates',
  templates: folders.map((f) => ({
    id: `private:${f}`,
    name: f,
    description: 'Lab notes',
    category: 'academic',
    tags: ['lab'],
    mainFile: 'main.tex',
    revision: `rev-${f}`,
  })),
  issues: [{ folder: 'broken', message: 'No .tex document' }],
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe('the template gallery store', () => {
  it('starts with the 13 built-ins and filters by query, category and "My Templates"', async () => {
    let forgot = 0;
    const store = createTemplateGalleryStore({ listTemplates: async () => library('notes'), forgetPrivateFailures: () => forgot++ });
    expect(store.getState().templates).toHaveLength(13);
    await store.getState().refresh();
    expect(forgot).toBe(1);
    const s = store.getState();
    expect(s.templates.map((t) => t.id).slice(-1)).toEqual(['private:notes']);
    expect(s.libraryRoot).toBe('/home/u/.dazazuridur/templates');
    expect(s.issues).toEqual([{ folder: 'broken', message: 'No .tex document' }]);

    s.setSearchQuery('  IEEE   conference ');
    expect(store.getState().filteredTemplates.map((t) => t.id)).toEqual(['paper-ieee']);
    s.setSearchQuery('');
    s.setOnlyPrivate(true);
    expect(store.getState().filteredTemplates.map((t) => t.id)).toEqual(['private:notes']);
    s.setSelectedCategory('creative');
    expect(store.getState().onlyPrivate).toBe(false);
    expect(store.getState().filteredTemplates.map((t) => t.id)).toEqual(['book-standard', 'newsletter']);
    s.setOnlyPrivate(true);
    expect(store.getState().selectedCategory).toBeNull();
  });

  it('drops the answer of a refresh overtaken by another refresh or a reset', async () => {
    const answers = [deferred<TemplateLibrary>(), deferred<TemplateLibrary>()];
    let call = 0;
    const store = createTemplateGalleryStore({ listTemplates: () => answers[call++]!.promise, forgetPrivateFailures: () => undefined });
    const older = store.getState().refresh();
    const newer = store.getState().refresh();
    answers[1]!.resolve(library('new'));
    await newer;
    answers[0]!.resolve(library('old'));
    await older;
    expect(store.getState().templates.map((t) => t.id)).toContain('private:new');
    expect(store.getState().templates.map((t) => t.id)).not.toContain('private:old');

    const third = deferred<TemplateLibrary>();
    const store2 = createTemplateGalleryStore({ listTemplates: () => third.promise, forgetPrivateFailures: () => undefined });
    const running = store2.getState().refresh();
    store2.getState().reset();
    third.reject('Permission denied');
    await running;
    expect(store2.getState().libraryError).toBeNull();
    expect(store2.getState().loading).toBe(false);
  });

  it('keeps the built-ins and the open preview when the list fails; closes a preview whose template went away', async () => {
    let next: () => Promise<TemplateLibrary> = async () => library('notes');
    const store = createTemplateGalleryStore({ listTemplates: () => next(), forgetPrivateFailures: () => undefined });
    await store.getState().refresh();
    store.getState().openPreview('private:notes');
    next = async () => {
      throw 'Permission denied';
    };
    await store.getState().refresh();
    expect(store.getState().libraryError).toBe('Permission denied');
    expect(store.getState().templates).toHaveLength(14);
    expect(store.getState().previewTemplateId).toBe('private:notes');
    next = async () => library();
    await store.getState().refresh();
    expect(store.getState().libraryError).toBeNull();
    expect(store.getState().previewTemplateId).toBeNull();
    store.getState().openPreview('paper-acm');
    await store.getState().refresh();
    expect(store.getState().previewTemplateId).toBe('paper-acm');
  });
});

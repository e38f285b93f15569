// The gallery's state: every template (built-in first, then the private ones
// the host lists), the filters and the open preview. Reset and refreshed each
// time the gallery mounts; nothing of it is kept elsewhere.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { TemplateIssue, TemplateLibrary } from '@/api/types';
import { invokeCommand } from '@/entry/commands';
import { errorText } from '@/lib/errors';
import type { TemplateCategory } from './catalogue';
import { filterTemplates, galleryTemplates, type GalleryTemplate } from './gallery';
import { templatePreviewLoader } from './previewLoader';

export interface TemplateGalleryState {
  searchQuery: string;
  selectedCategory: TemplateCategory | null;
  onlyPrivate: boolean;
  previewTemplateId: string | null;
  templates: GalleryTemplate[];
  filteredTemplates: GalleryTemplate[];
  libraryRoot: string;
  issues: TemplateIssue[];
  libraryError: string | null;
  loading: boolean;
  setSearchQuery(query: string): void;
  setSelectedCategory(category: TemplateCategory | null): void;
  setOnlyPrivate(onlyPrivate: boolean): void;
  openPreview(id: string): void;
  closePreview(): void;
  refresh(): Promise<void>;
  reset(): void;
}

export interface GalleryDeps {
  listTemplates(): Promise<TemplateLibrary>;
  forgetPrivateFailures(): void;
}

const defaultDeps: GalleryDeps = {
  listTemplates: () => invokeCommand('template_list'),
  forgetPrivateFailures: () => templatePreviewLoader().forgetPrivateFailures(),
};

type Data = Pick<
  TemplateGalleryState,
  | 'searchQuery'
  | 'selectedCategory'
  | 'onlyPrivate'
  | 'previewTemplateId'
  | 'templates'
  | 'filteredTemplates'
  | 'libraryRoot'
  | 'issues'
  | 'libraryError'
  | 'loading'
>;

function initial(): Data {
  const templates = galleryTemplates();
  return {
    searchQuery: '',
    selectedCategory: null,
    onlyPrivate: false,
    previewTemplateId: null,
    templates,
    filteredTemplates: templates,
    libraryRoot: '',
    issues: [],
    libraryError: null,
    loading: false,
  };
}

const filtered = (s: Pick<Data, 'templates' | 'searchQuery' | 'selectedCategory' | 'onlyPrivate'>) =>
  filterTemplates(s.templates, { query: s.searchQuery, category: s.selectedCategory, onlyPrivate: s.onlyPrivate });

export function createTemplateGalleryStore(deps: GalleryDeps = defaultDeps): StoreApi<TemplateGalleryState> {
  // Bumped by every refresh and reset: a list answer of an older one is dropped.
  let generation = 0;
  return createStore<TemplateGalleryState>((set, get) => ({
    ...initial(),
    setSearchQuery: (searchQuery) => set((s) => ({ searchQuery, filteredTemplates: filtered({ ...s, searchQuery }) })),
    setSelectedCategory: (selectedCategory) =>
      set((s) => ({ selectedCategory, onlyPrivate: false, filteredTemplates: filtered({ ...s, selectedCategory, onlyPrivate: false }) })),
    setOnlyPrivate: (onlyPrivate) =>
      set((s) => ({ onlyPrivate, selectedCategory: null, filteredTemplates: filtered({ ...s, onlyPrivate, selectedCategory: null }) })),
    openPreview: (previewTemplateId) => set({ previewTemplateId }),
    closePreview: () => set({ previewTemplateId: null }),
    async refresh() {
      const mine = ++generation;
      deps.forgetPrivateFailures();
      set({ loading: true, libraryError: null });
      try {
        const library = await deps.listTemplates();
        if (mine !== generation) return;
        const templates = galleryTemplates(library.templates);
        const open = get().previewTemplateId;
        set((s) => ({
          templates,
          libraryRoot: library.root,
          issues: library.issues,
          loading: false,
          filteredTemplates: filtered({ ...s, templates }),
          previewTemplateId: open !== null && templates.some((t) => t.id === open) ? open : null,
        }));
      } catch (error) {
        if (mine !== generation) return;
        set({ loading: false, libraryError: errorText(error) });
      }
    },
    reset() {
      generation++;
      set(initial());
    },
  }));
}

let shared: StoreApi<TemplateGalleryState> | null = null;

export function templateGalleryStore(): StoreApi<TemplateGalleryState> {
  shared ??= createTemplateGalleryStore();
  return shared;
}

export function useTemplateGallery<T>(selector: (s: TemplateGalleryState) => T): T {
  return useStore(templateGalleryStore(), selector);
}

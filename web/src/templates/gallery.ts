import type { PrivateTemplate } from '@/api/types';
import { BuiltinTemplates, type BuiltinTemplate } from './catalogue';

/** A template as the gallery shows it: a built-in entry or a private one. */
export interface GalleryTemplate extends Omit<BuiltinTemplate, 'category' | 'content'> {
  /** One of the four categories for built-ins; whatever the folder says for a private one. */
  category: string;
  source: 'builtin' | 'private';
  /** Built-ins only: the sample document. */
  content?: string;
  /** Private only: the revision the host listed, checked again before a copy. */
  revision?: string;
}

export function fromBuiltin(template: BuiltinTemplate): GalleryTemplate & BuiltinTemplate {
  return { ...template, source: 'builtin' };
}

export function fromPrivate(template: PrivateTemplate): GalleryTemplate {
  return {
    id: template.id,
    name: template.name,
    description: template.description,
    category: template.category,
    subcategory: 'blank',
    tags: template.tags,
    icon: 'FileText',
    documentClass: 'Local template',
    mainFileName: template.mainFile,
    accentColor: '#64748b',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: [],
    source: 'private',
    revision: template.revision,
  };
}

/** The built-in templates first, then the host's private ones in its order. */
export function galleryTemplates(privateTemplates: readonly PrivateTemplate[] = []): GalleryTemplate[] {
  return [...BuiltinTemplates.map(fromBuiltin), ...privateTemplates.map(fromPrivate)];
}

/** A private template's key carries its revision, so an edited template is a new preview. */
export function previewKey(template: GalleryTemplate): string {
  return template.source === 'private' ? `${template.id}:${template.revision ?? ''}` : template.id;
}

export interface TemplateFilter {
  query: string;
  category: string | null;
  onlyPrivate: boolean;
}

/** The templates the gallery shows, in their order: every search term must occur somewhere. */
export function filterTemplates(templates: readonly GalleryTemplate[], filter: TemplateFilter): GalleryTemplate[] {
  const terms = filter.query.toLowerCase().trim().split(/\s+/).filter(Boolean);
  return templates.filter((t) => {
    if (filter.onlyPrivate && t.source !== 'private') return false;
    if (filter.category !== null && t.category !== filter.category) return false;
    if (terms.length === 0) return true;
    const text = [t.name, t.description, t.documentClass, ...t.tags, t.category, t.subcategory]
      .join(' ')
      .toLowerCase();
    return terms.every((term) => text.includes(term));
  });
}

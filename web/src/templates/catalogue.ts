import paperStandard from './content/paper-standard.tex?raw';
import paperIeee from './content/paper-ieee.tex?raw';
import paperAcm from './content/paper-acm.tex?raw';
import thesisStandard from './content/thesis-standard.tex?raw';
import presentationBeamer from './content/presentation-beamer.tex?raw';
import posterAcademic from './content/poster-academic.tex?raw';
import cvModern from './content/cv-modern.tex?raw';
import letterFormal from './content/letter-formal.tex?raw';
import reportTechnical from './content/report-technical.tex?raw';
import bookStandard from './content/book-standard.tex?raw';
import newsletter from './content/newsletter.tex?raw';
import reportScientific from './content/report-scientific.tex?raw';
import blank from './content/blank.tex?raw';

export type TemplateCategory = 'academic' | 'professional' | 'creative' | 'starter';

/** Gallery order of the categories. */
export const TEMPLATE_CATEGORIES: readonly TemplateCategory[] = ['academic', 'professional', 'creative', 'starter'];

/** Category labels: the same English words in every language. */
export const CATEGORY_LABELS: Readonly<Record<TemplateCategory, string>> = {
  academic: 'Academic',
  professional: 'Professional',
  creative: 'Creative',
  starter: 'Starter',
};

export interface TemplatePackage {
  name: string;
  description: string;
}

export interface BuiltinTemplate {
  id: string;
  name: string;
  description: string;
  category: TemplateCategory;
  subcategory: string;
  tags: string[];
  icon: string;
  /** A label of the document kind; not necessarily the class `content` loads. */
  documentClass: string;
  mainFileName: string;
  accentColor: string;
  hasBibliography: boolean;
  aspectRatio: string;
  packages: TemplatePackage[];
  /** A complete sample document; a new project receives only its preamble. */
  content: string;
}

const PACKAGE_DESCRIPTIONS: Readonly<Record<string, string>> = {
  amsmath: 'AMS mathematical typesetting',
  graphicx: 'Enhanced graphics support',
  geometry: 'Page layout customization',
  hyperref: 'Hyperlinks and PDF metadata',
  booktabs: 'Professional table formatting',
  natbib: 'Bibliography management',
  cite: 'Citation sorting and compression',
  algorithmic: 'Algorithm typesetting',
  setspace: 'Line spacing control',
  multicol: 'Multi-column layouts',
  xcolor: 'Color support',
  enumitem: 'List customization',
  titlesec: 'Section title formatting',
  listings: 'Source code typesetting',
  fancyhdr: 'Custom headers and footers',
  tcolorbox: 'Colored boxes for highlights',
  siunitx: 'SI units formatting',
};

function packages(...names: string[]): TemplatePackage[] {
  return names.map((name) => {
    const description = PACKAGE_DESCRIPTIONS[name];
    if (description === undefined) throw new Error(`no description for package ${name}`);
    return { name, description };
  });
}

type Row = Omit<BuiltinTemplate, 'mainFileName'>;

function entry(row: Row): BuiltinTemplate {
  const { id, name, description, category, subcategory, tags, icon, documentClass } = row;
  return {
    id,
    name,
    description,
    category,
    subcategory,
    tags,
    icon,
    documentClass,
    mainFileName: 'main.tex',
    accentColor: row.accentColor,
    hasBibliography: row.hasBibliography,
    aspectRatio: row.aspectRatio,
    packages: row.packages,
    content: row.content,
  };
}

/** The 13 built-in templates, in catalogue order. */
export const BuiltinTemplates: readonly BuiltinTemplate[] = [
  entry({
    id: 'paper-standard',
    name: 'Research Paper',
    description: 'Academic paper with abstract, sections, and references',
    category: 'academic',
    subcategory: 'papers',
    tags: ['article', 'research', 'journal', 'academic', 'science', 'abstract', 'bibliography'],
    icon: 'FileText',
    documentClass: 'article',
    accentColor: '#3b82f6',
    hasBibliography: true,
    aspectRatio: '3/4',
    packages: packages('amsmath', 'graphicx', 'geometry', 'hyperref', 'booktabs', 'natbib'),
    content: paperStandard,
  }),
  entry({
    id: 'paper-ieee',
    name: 'IEEE Conference Paper',
    description: 'Two-column IEEE conference format with standard sections',
    category: 'academic',
    subcategory: 'papers',
    tags: ['ieee', 'conference', 'two-column', 'engineering', 'computer science'],
    icon: 'FileText',
    documentClass: 'IEEEtran',
    accentColor: '#2563eb',
    hasBibliography: true,
    aspectRatio: '3/4',
    packages: packages('amsmath', 'graphicx', 'hyperref', 'cite', 'algorithmic'),
    content: paperIeee,
  }),
  entry({
    id: 'paper-acm',
    name: 'ACM Conference Paper',
    description: 'ACM SIGCONF format for computing conferences',
    category: 'academic',
    subcategory: 'papers',
    tags: ['acm', 'conference', 'computing', 'sigconf', 'computer science'],
    icon: 'FileText',
    documentClass: 'acmart',
    accentColor: '#1d4ed8',
    hasBibliography: true,
    aspectRatio: '3/4',
    packages: packages('amsmath', 'graphicx', 'booktabs'),
    content: paperAcm,
  }),
  entry({
    id: 'thesis-standard',
    name: 'Thesis',
    description: 'Dissertation or thesis with chapters and front matter',
    category: 'academic',
    subcategory: 'theses',
    tags: ['thesis', 'dissertation', 'phd', 'masters', 'chapters', 'academic'],
    icon: 'GraduationCap',
    documentClass: 'report',
    accentColor: '#8b5cf6',
    hasBibliography: true,
    aspectRatio: '3/4',
    packages: packages('amsmath', 'graphicx', 'geometry', 'hyperref', 'booktabs', 'natbib', 'setspace'),
    content: thesisStandard,
  }),
  entry({
    id: 'presentation-beamer',
    name: 'Presentation (Beamer)',
    description: 'Slide deck for talks, lectures, and conferences',
    category: 'academic',
    subcategory: 'presentations',
    tags: ['beamer', 'slides', 'talk', 'lecture', 'conference', 'presentation'],
    icon: 'Monitor',
    documentClass: 'beamer',
    accentColor: '#f59e0b',
    hasBibliography: false,
    aspectRatio: '16/10',
    packages: packages('amsmath', 'graphicx'),
    content: presentationBeamer,
  }),
  entry({
    id: 'poster-academic',
    name: 'Academic Poster',
    description: 'Conference or research poster with multi-column layout',
    category: 'academic',
    subcategory: 'posters',
    tags: ['poster', 'conference', 'research', 'a0', 'a1', 'multi-column'],
    icon: 'Layout',
    documentClass: 'a0poster',
    accentColor: '#ec4899',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('amsmath', 'graphicx', 'multicol', 'geometry', 'xcolor'),
    content: posterAcademic,
  }),
  entry({
    id: 'cv-modern',
    name: 'CV / Resume',
    description: 'Clean, professional curriculum vitae layout',
    category: 'professional',
    subcategory: 'cv',
    tags: ['cv', 'resume', 'curriculum vitae', 'job', 'career', 'professional'],
    icon: 'User',
    documentClass: 'article',
    accentColor: '#10b981',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('geometry', 'hyperref', 'enumitem', 'titlesec'),
    content: cvModern,
  }),
  entry({
    id: 'letter-formal',
    name: 'Formal Letter',
    description: 'Professional or cover letter with standard formatting',
    category: 'professional',
    subcategory: 'letters',
    tags: ['letter', 'formal', 'cover letter', 'business', 'correspondence'],
    icon: 'Mail',
    documentClass: 'letter',
    accentColor: '#06b6d4',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('geometry', 'hyperref'),
    content: letterFormal,
  }),
  entry({
    id: 'report-technical',
    name: 'Technical Report',
    description: 'Structured report with table of contents and sections',
    category: 'professional',
    subcategory: 'reports',
    tags: ['report', 'technical', 'business', 'documentation', 'sections'],
    icon: 'ClipboardList',
    documentClass: 'report',
    accentColor: '#6366f1',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('geometry', 'graphicx', 'hyperref', 'booktabs', 'listings', 'xcolor'),
    content: reportTechnical,
  }),
  entry({
    id: 'book-standard',
    name: 'Book',
    description: 'Multi-chapter book or manuscript with front/back matter',
    category: 'creative',
    subcategory: 'books',
    tags: ['book', 'manuscript', 'chapters', 'novel', 'textbook', 'publishing'],
    icon: 'Book',
    documentClass: 'book',
    accentColor: '#d946ef',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('geometry', 'graphicx', 'hyperref'),
    content: bookStandard,
  }),
  entry({
    id: 'newsletter',
    name: 'Newsletter',
    description: 'Multi-column newsletter with header and styled sections',
    category: 'creative',
    subcategory: 'newsletters',
    tags: ['newsletter', 'column', 'publication', 'magazine', 'bulletin'],
    icon: 'Newspaper',
    documentClass: 'article',
    accentColor: '#f97316',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: packages('geometry', 'multicol', 'graphicx', 'xcolor', 'titlesec', 'fancyhdr'),
    content: newsletter,
  }),
  entry({
    id: 'report-scientific',
    name: 'Scientific Report',
    description:
      'Professional scientific report with structured sections, statistical commands, and bibliography',
    category: 'academic',
    subcategory: 'reports',
    tags: ['scientific', 'report', 'research', 'lab', 'experiment', 'data', 'analysis', 'academic'],
    icon: 'FlaskConical',
    documentClass: 'report',
    accentColor: '#10b981',
    hasBibliography: true,
    aspectRatio: '3/4',
    packages: packages(
      'amsmath',
      'graphicx',
      'geometry',
      'hyperref',
      'booktabs',
      'natbib',
      'xcolor',
      'tcolorbox',
      'siunitx',
    ),
    content: reportScientific,
  }),
  entry({
    id: 'blank',
    name: 'Blank Document',
    description: 'Minimal template to start from scratch',
    category: 'starter',
    subcategory: 'blank',
    tags: ['blank', 'empty', 'minimal', 'scratch', 'custom'],
    icon: 'File',
    documentClass: 'article',
    accentColor: '#71717a',
    hasBibliography: false,
    aspectRatio: '3/4',
    packages: [],
    content: blank,
  }),
];

/** The built-in template with this id, if any. */
export function builtinTemplate(id: string): BuiltinTemplate | undefined {
  return BuiltinTemplates.find((t) => t.id === id);
}

/** Where the page finds an entry's pre-rendered preview among its own assets. */
export function builtinPreviewUrl(id: string): string {
  return `/examples/${id}/main.pdf`;
}

const BEGIN_DOCUMENT = '\\begin{document}';
const PLACEHOLDER_LINE = '\\mbox{} % Placeholder \u2014 content will be generated based on your description.';

/**
 * The main file of a project made from a template: the sample's preamble and an
 * empty body whose invisible box still gives the first compile one page.
 */
export function starterSource(template: Pick<BuiltinTemplate, 'content'>): string {
  const at = template.content.indexOf(BEGIN_DOCUMENT);
  if (at < 0) return template.content;
  const preamble = template.content.slice(0, at).trimEnd();
  return `${preamble}\n\n${BEGIN_DOCUMENT}\n\n${PLACEHOLDER_LINE}\n\n\\end{document}\n`;
}

/** The `references.bib` of a project made from a template with a bibliography. */
export const emptyBibliography = [
  '% Add your references here',
  '% Example:',
  '% @article{key,',
  '%   author  = {Author Name},',
  '%   title   = {Article Title},',
  '%   journal = {Journal Name},',
  '%   year    = {2024},',
  '% }',
]
  .map((line) => `${line}\n`)
  .join('');

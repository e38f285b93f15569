// The lower panel of the project sidebar: the active file's sections. A click
// moves the editor to the line and, for a .tex file, the PDF to its place.
import { startTransition, useEffect, useState } from 'react';
import { ListTree } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { activeContent, documentStore, watchActiveContent } from '@/stores/document';
import { navigationStore } from '@/stores/navigation';
import { lineOffset, parseOutline, type OutlineEntry } from './outline';
import { SectionHeading } from './SectionHeading';

export const OUTLINE_DELAY_MS = 250;

export function jumpToOutlineEntry(entry: OutlineEntry): void {
  const docs = documentStore.getState();
  const file = docs.files.find((f) => f.id === docs.activeFileId);
  const content = file?.content ?? '';
  docs.requestJumpToPosition(lineOffset(content, entry.line));
  if (docs.projectRoot && file?.type === 'tex') {
    navigationStore.getState().navigate({
      projectRoot: docs.projectRoot,
      filePath: file.relativePath,
      line: entry.line,
      sourceLine: content.split('\n')[entry.line - 1] ?? '',
    });
  }
}

export function DocumentOutline() {
  const { t } = useI18n();
  // Made after the file is shown, and while typing once the typing pauses; the
  // rows are rendered as a transition, so a long file's hundreds of sections
  // never hold the page in the task that shows it. The text is followed by a
  // subscription, so a key typed renders nothing here, and the text the
  // outline was made from is not read again.
  const [outline, setOutline] = useState<{ of: string | null; entries: OutlineEntry[] }>({ of: null, entries: [] });
  useEffect(() => {
    let madeFrom: string | null = null;
    let pending: string | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = (text: string | undefined) => {
      const content = text ?? '';
      // Another file's change leaves a wait for this text running.
      if (content === pending) return;
      clearTimeout(timer);
      pending = null;
      if (content === madeFrom) return;
      pending = content;
      timer = setTimeout(
        () => {
          madeFrom = content;
          pending = null;
          startTransition(() => setOutline({ of: content, entries: parseOutline(content) }));
        },
        madeFrom === null ? 0 : OUTLINE_DELAY_MS,
      );
    };
    follow(activeContent(documentStore.getState()));
    const stop = watchActiveContent(follow);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, []);
  const entries = outline.entries;

  return (
    <div className="flex min-h-0 flex-col" data-testid="document-outline">
      <SectionHeading icon={<ListTree />}>{t('sidebar.outline')}</SectionHeading>
      <div className="min-h-0 overflow-y-auto px-1.5 pb-2">
        {outline.of === null ? null : entries.length === 0 ? (
          <div className="px-2 py-1 text-xs text-muted-foreground">{t('sidebar.noSections')}</div>
        ) : (
          entries.map((e, i) => (
            <button
              key={`${e.line}:${i}`}
              type="button"
              onClick={() => jumpToOutlineEntry(e)}
              data-testid="outline-entry"
              data-line={e.line}
              className="flex h-7 w-full items-center gap-1.5 rounded-md pr-2 text-left text-[13px] hover:bg-sidebar-accent"
              style={{ paddingLeft: 8 + 12 * Math.max(0, e.level - 1) }}
            >
              {e.number && <span className="shrink-0 text-[11px] tabular-nums text-muted-foreground">{e.number}</span>}
              <span className="min-w-0 truncate">{e.title}</span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}

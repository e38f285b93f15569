// The find bar over the editor: literal, case-insensitive, "N of M", wrapping.
import { useEffect, useRef } from 'react';
import { ChevronDown, ChevronUp, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { counterText } from './find';

export interface EditorSearchBarProps {
  query: string;
  current: number;
  count: number;
  /** Bumped to put the focus back in the field with its text selected. */
  focusToken: number;
  onQueryChange(query: string): void;
  /** `fromField`: Enter and Shift+Enter keep the focus in the field. */
  onStep(direction: 1 | -1, fromField: boolean): void;
  onClose(): void;
}

export function EditorSearchBar({ query, current, count, focusToken, onQueryChange, onStep, onClose }: EditorSearchBarProps) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [focusToken]);
  const counter = counterText(query, current, count, t('editor.noResults'));
  const disabled = !query || count === 0;
  return (
    <div className="flex shrink-0 items-center gap-1 border-b bg-muted/40 px-2 py-1" data-testid="editor-search-bar">
      <input
        ref={input}
        value={query}
        placeholder={t('editor.searchPlaceholder')}
        onChange={(e) => onQueryChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (query) onStep(e.shiftKey ? -1 : 1, true);
            input.current?.select();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
        data-testid="editor-search-input"
        className="h-7 w-56 rounded-md border border-border bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
      />
      {counter !== null && (
        <span className="min-w-16 px-1 text-xs tabular-nums text-muted-foreground" data-testid="editor-search-count">
          {counter}
        </span>
      )}
      <TooltipIconButton label={t('editor.previousMatch')} side="bottom" disabled={disabled} onClick={() => onStep(-1, false)} data-testid="editor-search-prev">
        <ChevronUp />
      </TooltipIconButton>
      <TooltipIconButton label={t('editor.nextMatch')} side="bottom" disabled={disabled} onClick={() => onStep(1, false)} data-testid="editor-search-next">
        <ChevronDown />
      </TooltipIconButton>
      <TooltipIconButton label={t('common.close')} side="bottom" onClick={onClose} data-testid="editor-search-close">
        <X />
      </TooltipIconButton>
    </div>
  );
}

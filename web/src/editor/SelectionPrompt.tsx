// The prompt box under a selection in the editor: a typed request or
// "Proofread", sent to the chat with the selected text attached.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Send, SpellCheck, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from '@/components/ui/tooltip';

export interface SelectionPromptProps {
  label: string;
  left: number;
  /** The top edge for the box's own height (it is measured before it shows). */
  top(height: number): number;
  onSend(text: string): void;
  onProofread(): void;
  onDismiss(): void;
}

export function SelectionPrompt({ label, left, top, onSend, onProofread, onDismiss }: SelectionPromptProps) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (box.current) setHeight(box.current.offsetHeight);
  }, []);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onDismiss();
    };
    // Armed a moment later, so the press that made the selection does not dismiss it.
    const timer = setTimeout(() => document.addEventListener('mousedown', onDown), 100);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onDown);
    };
  }, [onDismiss]);
  const send = () => text.trim() && onSend(text.trim());
  return (
    <div
      ref={box}
      style={{ left, top: height === null ? 0 : top(height), visibility: height === null ? 'hidden' : undefined }}
      className="absolute z-20 w-64 rounded-lg border bg-popover p-2 text-popover-foreground shadow-lg"
      data-testid="selection-prompt"
    >
      <div className="mb-1.5 flex items-center gap-1">
        <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-muted-foreground" title={label}>
          {label}
        </span>
        <TooltipIconButton label={t('common.close')} onClick={onDismiss} className="size-5">
          <X />
        </TooltipIconButton>
      </div>
      <button type="button" onClick={onProofread} className="mb-1.5 flex w-full items-center gap-1.5 rounded px-1.5 py-1 text-left text-xs hover:bg-accent" data-testid="selection-proofread">
        <SpellCheck className="size-3.5" />
        {t('editor.proofread')}
      </button>
      <div className="flex items-center gap-1">
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') send();
            if (e.key === 'Escape') onDismiss();
          }}
          placeholder={t('selection.promptPlaceholder')}
          className="h-7 min-w-0 flex-1 rounded-md border border-border bg-background px-2 text-xs outline-none"
        />
        <TooltipIconButton label={t('selection.send')} onClick={send} disabled={!text.trim()}>
          <Send />
        </TooltipIconButton>
      </div>
    </div>
  );
}

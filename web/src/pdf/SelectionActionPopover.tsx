// A floating box over a text selection: a prompt about it for the agent chat,
// and a list of actions (proofread, navigate to the source).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowUp } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';

export const POPOVER_WIDTH = 256;
export const DISMISS_ARM_MS = 100;

export interface PopoverAction {
  id: string;
  label: string;
  icon: ReactNode;
  hint?: string;
}

export interface SelectionActionPopoverProps {
  position: { top: number; left: number };
  contextLabel: string;
  actions: PopoverAction[];
  onSendPrompt(text: string): void;
  onAction(id: string): void;
  onDismiss(): void;
}

/** Left edge of the popover inside a pane: at least 8 px, never past the pane's right edge. */
export function popoverLeft(selectionLeft: number, paneLeft: number, paneWidth: number): number {
  return Math.max(8, Math.min(selectionLeft - paneLeft, paneWidth - (POPOVER_WIDTH + 16)));
}

export function SelectionActionPopover({ position, contextLabel, actions, onSendPrompt, onAction, onDismiss }: SelectionActionPopoverProps) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const boxRef = useRef<HTMLDivElement>(null);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  useEffect(() => {
    // Armed a moment later, so the gesture that opened the popover does not close it.
    let armed = false;
    const timer = setTimeout(() => (armed = true), DISMISS_ARM_MS);
    const onPress = (e: MouseEvent) => {
      if (armed && boxRef.current && !boxRef.current.contains(e.target as Node)) dismissRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (armed && e.key === 'Escape') dismissRef.current();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const send = () => {
    const value = text.trim();
    if (!value) return;
    setText('');
    onSendPrompt(value);
  };

  return (
    <div
      ref={boxRef}
      data-testid="selection-popover"
      className="absolute z-40 flex w-64 flex-col overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-xl"
      style={{ top: position.top, left: position.left }}
    >
      <div className="flex items-center gap-1 border-b p-1.5">
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            } else if (e.key === 'Escape') onDismiss();
          }}
          placeholder={t('selection.promptPlaceholder')}
          className="h-7 min-w-0 flex-1 bg-transparent px-1.5 text-sm outline-none placeholder:text-muted-foreground"
          data-testid="selection-prompt"
        />
        <button
          type="button"
          aria-label={t('selection.send')}
          disabled={!text.trim()}
          onClick={send}
          className="flex size-6 shrink-0 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-40"
        >
          <ArrowUp className="size-3.5" />
        </button>
      </div>
      <div className="flex flex-col p-1">
        {actions.map((a) => (
          <button
            key={a.id}
            type="button"
            onClick={() => onAction(a.id)}
            data-testid={`selection-action-${a.id}`}
            className={cn('flex h-7 items-center gap-2 rounded-md px-2 text-left text-sm hover:bg-accent [&_svg]:size-3.5 [&_svg]:text-muted-foreground')}
          >
            {a.icon}
            <span className="flex-1 truncate">{a.label}</span>
            {a.hint && <span className="text-xs text-muted-foreground">{a.hint}</span>}
          </button>
        ))}
      </div>
      <div className="truncate border-t px-2.5 py-1 font-mono text-[11px] text-muted-foreground" data-testid="selection-context">
        {contextLabel}
      </div>
    </div>
  );
}

// The composer: its resize handle, the attachments of the next prompt, the
// message field (Enter sends, Shift+Enter continues a Markdown list), files
// to attach, model and effort, stop and send, and a line on what sending does.
import { Popover } from 'radix-ui';
import { Paperclip, Send, Square, Upload, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { chatStore, type ChatAttachment, type ChatTab } from '@/stores/chat';
import type { readOnlyReason } from '@/editor/readOnly';
import { continueMarkdownList } from './activity';
import type { AgentModel } from './agentStatus';
import type { AttachFiles } from './useAttachFiles';
import { MIN_INPUT, type ComposerHeight } from './useComposerHeight';

export interface ChatComposerProps {
  tab: ChatTab;
  restoring: boolean;
  /** Changes of the legacy review wait to be kept or discarded. */
  legacyPending: boolean;
  locked: boolean;
  lockReason: ReturnType<typeof readOnlyReason>;
  agentReady: boolean;
  canSend: boolean;
  send(): void;
  height: ComposerHeight;
  attach: AttachFiles;
  /** The project's file paths, offered to attach. */
  paths: readonly string[];
  pending: ChatAttachment[];
  shownAttachments: ChatAttachment[];
  models: AgentModel[];
  /** The model chosen, or else the agent's default. */
  model: AgentModel | undefined;
  selectedModel: string;
  effortLevel: string;
  onOpenConnection(): void;
}

export function ChatComposer(props: ChatComposerProps) {
  const { t } = useI18n();
  const { tab, restoring, legacyPending, locked, lockReason, agentReady, canSend, send, paths, pending, shownAttachments, models, model, selectedModel, effortLevel } = props;
  const { input, setManualHeight, clampHeight } = props.height;
  const { attachOpen, setAttachOpen, addingFiles, search, setSearch, pinFile, uploadFromComputer } = props.attach;

  const hint = (() => {
    if (addingFiles) return <span>{t('chat.addingFiles')}</span>;
    if (legacyPending) return <span>{t('chat.keepPendingChanges')}</span>;
    if (locked) return <span data-testid="chat-lock-hint">{t(lockReason === 'changes-waiting' ? 'chat.editingPausedForReview' : 'chat.editingPaused')}</span>;
    if (!agentReady)
      return (
        <button type="button" className="underline" onClick={props.onOpenConnection} data-testid="chat-connect">
          {t('chat.connectToStart')}
        </button>
      );
    return <span>{t('chat.contextIncluded')}</span>;
  })();
  const matching = paths.filter((path) => path.toLowerCase().includes(search.toLowerCase()));

  return (
    <div className="shrink-0 border-t px-2 pb-2 pt-1" data-composer>
      <div
        role="separator"
        aria-label={t('chat.resizeInput')}
        title={t('chat.resizeInputHint')}
        tabIndex={0}
        className="mx-auto mb-1 h-1 w-10 cursor-ns-resize rounded bg-border"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          const startY = e.clientY;
          const startH = input.current?.offsetHeight ?? MIN_INPUT;
          const move = (ev: PointerEvent) => setManualHeight(clampHeight(startH + startY - ev.clientY));
          const up = () => {
            window.removeEventListener('pointermove', move);
            window.removeEventListener('pointerup', up);
          };
          window.addEventListener('pointermove', move);
          window.addEventListener('pointerup', up);
        }}
        onKeyDown={(e) => {
          const h = input.current?.offsetHeight ?? MIN_INPUT;
          if (e.key === 'ArrowUp') setManualHeight(clampHeight(h + 24));
          if (e.key === 'ArrowDown') setManualHeight(clampHeight(h - 24));
        }}
        onDoubleClick={() => setManualHeight(null)}
      />
      {shownAttachments.length > 0 && (
        <div className="mb-1 flex flex-wrap gap-1">
          {shownAttachments.map((a) => (
            <span key={a.label} title={a.filePath} className="flex items-center gap-1 rounded-md border bg-muted/50 px-1.5 py-0.5 text-xs" data-testid="chat-attachment">
              {a.imageDataUrl ? <img src={a.imageDataUrl} alt={t('chat.attachedCapture')} className="h-5 w-auto rounded" /> : <Paperclip className="size-3" />}
              {a.label.split('/').pop()}
              <button type="button" aria-label={t('chat.removeAttachment', { label: a.label })} onClick={() => chatStore.getState().requestPinnedContextRemoval([a.label])}>
                <X className="size-3" />
              </button>
            </span>
          ))}
        </div>
      )}
      <textarea
        ref={input}
        rows={2}
        aria-label={t('chat.messageCodex')}
        disabled={restoring}
        value={tab.draft}
        placeholder={tab.isStreaming ? t('chat.guideCurrentTurn') : legacyPending ? t('chat.keepPendingChanges') : t('chat.askCodex')}
        onChange={(e) => chatStore.getState().setDraft(tab.id, e.target.value)}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing || e.key !== 'Enter') return;
          if (e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
            const el = e.currentTarget;
            const edit = continueMarkdownList(el.value, el.selectionStart, el.selectionEnd);
            if (!edit) return;
            e.preventDefault();
            const next = el.value.slice(0, edit.from) + edit.insert + el.value.slice(edit.to);
            chatStore.getState().setDraft(tab.id, next);
            const caret = edit.from + edit.insert.length;
            requestAnimationFrame(() => el.setSelectionRange(caret, caret));
            return;
          }
          if (!e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
        className="w-full resize-none rounded-md border bg-transparent px-2.5 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/40"
        data-testid="chat-input"
      />
      <div className="mt-1 flex items-center gap-1">
        <Popover.Root open={attachOpen} onOpenChange={setAttachOpen}>
          <Popover.Trigger asChild>
            <Button variant="ghost" size="icon-sm" aria-label={t('chat.attachFiles')} disabled={locked || addingFiles} className="text-muted-foreground" data-testid="chat-attach">
              <Paperclip />
            </Button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content align="start" sideOffset={6} className="z-50 flex w-72 flex-col gap-1 rounded-md border bg-popover p-2 text-sm shadow-md">
              <button
                type="button"
                className="flex flex-col items-start rounded px-1.5 py-1 text-left hover:bg-accent"
                onClick={() => void uploadFromComputer()}
                data-testid="chat-upload"
              >
                <span className="flex items-center gap-1.5 font-medium">
                  <Upload className="size-3.5" />
                  {t('chat.uploadFromComputer')}
                </span>
                <span className="text-xs text-muted-foreground">{t('chat.filesCopied')}</span>
              </button>
              <Input aria-label={t('chat.searchProjectFiles')} placeholder={t('chat.searchProjectFilesEllipsis')} value={search} onChange={(e) => setSearch(e.target.value)} />
              <div className="max-h-56 overflow-auto">
                {matching.length === 0 && <p className="p-1 text-muted-foreground">{t('chat.noMatchingFiles')}</p>}
                {matching.map((path) => {
                  const attached = pending.some((a) => a.filePath === path);
                  return (
                    <button
                      key={path}
                      type="button"
                      disabled={attached}
                      data-testid="chat-project-file"
                      data-path={path}
                      className="block w-full truncate rounded px-1.5 py-1 text-left hover:bg-accent disabled:opacity-50"
                      onClick={() => {
                        pinFile(path);
                        setAttachOpen(false);
                        input.current?.focus();
                      }}
                    >
                      {attached ? '✓ ' : ''}
                      {path}
                    </button>
                  );
                })}
              </div>
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <select
          aria-label={t('chat.model')}
          value={selectedModel}
          onChange={(e) => chatStore.setState({ selectedModel: e.target.value, effortLevel: '' })}
          className="h-7 max-w-36 rounded-md border bg-transparent px-1 text-xs dark:bg-input/30"
        >
          <option value="">{model?.displayName ?? t('chat.codexDefault')}</option>
          {models.map((m) => (
            <option key={m.id} value={m.model}>
              {m.displayName}
            </option>
          ))}
        </select>
        <select
          aria-label={t('chat.reasoningEffort')}
          value={effortLevel}
          onChange={(e) => chatStore.setState({ effortLevel: e.target.value })}
          className="h-7 max-w-28 rounded-md border bg-transparent px-1 text-xs dark:bg-input/30"
        >
          <option value="">{t('chat.effort')}</option>
          {(model?.supportedReasoningEfforts ?? []).map((x) => (
            <option key={x.reasoningEffort} value={x.reasoningEffort}>
              {x.reasoningEffort}
            </option>
          ))}
        </select>
        <span className="flex-1" />
        {tab.isStreaming && (
          <Button size="sm" variant="outline" onClick={() => void chatStore.getState().cancelExecution()} data-testid="chat-stop">
            <Square className="size-3" /> {t('chat.stopCodex')}
          </Button>
        )}
        <TooltipIconButton
          label={tab.isStreaming ? t('chat.guideCurrentTurnShort') : t('chat.sendMessage')}
          variant="default"
          disabled={!canSend}
          onClick={send}
          className="text-primary-foreground hover:text-primary-foreground"
          data-testid="chat-send"
        >
          <Send />
        </TooltipIconButton>
      </div>
      <div className="mt-1 flex items-center justify-between gap-2 text-[11px] text-muted-foreground">
        {hint}
        <span className="truncate">{t('chat.composerHint')}</span>
      </div>
    </div>
  );
}

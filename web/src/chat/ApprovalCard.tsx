// A question or permission request of the agent, answered in place.
import { useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import type { TranslationKey } from '@/i18n/translations';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { cn } from '@/lib/cn';
import { chatStore, type AgentRequest } from '@/stores/chat';
import { ENGLISH_REPAIR_NOTES, projectRelative, repairNoteLabels, shownPath, type RepairNoteLabels } from './activity';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const PERMISSIONS = 'item/permissions/requestApproval';
const FILE_CHANGE = 'item/fileChange/requestApproval';

export interface DetailLabels extends RepairNoteLabels {
  workingDirectory: string;
  requestedAccess: string;
}

const ENGLISH_LABELS: DetailLabels = { workingDirectory: 'Working directory: ', requestedAccess: 'Requested access: ', ...ENGLISH_REPAIR_NOTES };

/**
 * The lines of detail an approval card shows, absent and empty ones left out;
 * paths inside the agent's copy of the project read project-relative.
 */
export function requestDetails(params: Obj, labels: DetailLabels = ENGLISH_LABELS): string[] {
  const lines: string[] = [];
  const add = (value: unknown, prefix = '') => {
    if (value === undefined || value === null || value === '') return;
    lines.push(prefix + shownPath(typeof value === 'string' ? value : JSON.stringify(value, null, 2), labels));
  };
  add(params.reason);
  add(params.command);
  add(params.cwd, labels.workingDirectory);
  add(params.grantRoot, labels.requestedAccess);
  if (params.permissions !== undefined && params.permissions !== null) lines.push(shownPath(JSON.stringify(params.permissions, null, 2), labels));
  add(params.message);
  return lines;
}

export interface FileChangeShown {
  path: string;
  kind: string;
  lines: { text: string; mark: 'added' | 'removed' | 'context' }[];
}

/**
 * The changes a file-change approval is about, from the fileChange item the
 * request names: project-relative paths and their diff lines. A new file's
 * diff is its whole text, a deleted file's its old text.
 */
export function fileChangesOf(item: Obj | undefined): FileChangeShown[] {
  const changes = item && Array.isArray(item.changes) ? item.changes.filter(isObject) : [];
  return changes.map((change) => {
    const kind = isObject(change.kind) ? String(change.kind.type ?? '') : String(change.kind ?? '');
    const diff = typeof change.diff === 'string' ? change.diff : '';
    const body = diff.endsWith('\n') ? diff.slice(0, -1) : diff;
    const lines = (body === '' ? [] : body.split('\n')).map((text) => {
      if (kind === 'add') return { text: `+${text}`, mark: 'added' as const };
      if (kind === 'delete') return { text: `-${text}`, mark: 'removed' as const };
      const mark = text.startsWith('+') && !text.startsWith('+++') ? 'added' : text.startsWith('-') && !text.startsWith('---') ? 'removed' : 'context';
      return { text, mark: mark as 'added' | 'removed' | 'context' };
    });
    return { path: projectRelative(String(change.path ?? '')), kind, lines };
  });
}

/**
 * How Deny answers: "decline" where the request offers it (the agent skips
 * the action and goes on), else "cancel" (it skips it and stops the turn).
 * A request that lists no choices takes "decline".
 */
export function denyDecision(params: Obj): 'decline' | 'cancel' {
  const offered = params.availableDecisions;
  if (!Array.isArray(offered) || offered.includes('decline') || !offered.includes('cancel')) return 'decline';
  return 'cancel';
}

/** The result object of an approval answer. */
export function approvalResult(method: string, params: Obj, allow: boolean): Obj {
  if (method === PERMISSIONS) return { permissions: allow ? params.permissions : {}, scope: 'turn' };
  return { decision: allow ? 'accept' : denyDecision(params) };
}

export interface ChangedFile {
  path: string;
  outside: boolean;
}

/**
 * The files a file change writes, as the host names them (project-relative
 * inside the chat's workspace), and why Allow is refused: "outside" (a file
 * lies outside the workspace), "unknown" (the change named no files), or null.
 */
export function changedFiles(params: Obj): { files: ChangedFile[]; refusal: 'outside' | 'unknown' | null } {
  const described = isObject(params.lumora) ? params.lumora : {};
  const files = (Array.isArray(described.files) ? described.files.filter(isObject) : []).map((f) => ({
    path: String(f.display ?? f.path ?? ''),
    outside: f.outside === true,
  }));
  const refusal = described.refusal === 'outside' || described.refusal === 'unknown' ? described.refusal : null;
  return { files, refusal };
}

/** What the card says each button does. */
export function buttonHints(method: string, params: Obj): { allow: TranslationKey; deny: TranslationKey } {
  const allow: TranslationKey =
    method === PERMISSIONS ? 'chat.hintAllowPermissions' : method === FILE_CHANGE ? 'chat.hintAllowFileChange' : 'chat.hintAllowCommand';
  const deny: TranslationKey = method !== PERMISSIONS && denyDecision(params) === 'cancel' ? 'chat.hintDenyStop' : 'chat.hintDenyContinue';
  return { allow, deny };
}

export function ApprovalCard({ request }: { request: AgentRequest }) {
  const { t } = useI18n();
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const respond = (result: unknown) => void chatStore.getState().respond(request, result);
  const params = request.params ?? {};
  // The item a file-change request is about came before it, in the same thread.
  const item = useStore(chatStore, (s) => {
    const tab = s.tabs.find((x) => x.sessionId !== null && x.sessionId === params.threadId);
    return tab?.messages.find((m) => m.id === String(params.itemId ?? ''))?.activity;
  });

  if (request.method === 'item/tool/requestUserInput') {
    const questions = Array.isArray(params.questions) ? params.questions.filter(isObject) : [];
    return (
      <div className="my-2 flex flex-col gap-2 rounded-lg border bg-card p-3 text-sm" data-testid="approval-card">
        {questions.map((q) => {
          const id = String(q.id);
          const options = Array.isArray(q.options) ? q.options.filter(isObject) : [];
          return (
            <div key={id} className="flex flex-col gap-1.5" data-testid="question" data-question={id}>
              <p>{String(q.question ?? '')}</p>
              <Input value={answers[id] ?? ''} onChange={(e) => setAnswers((a) => ({ ...a, [id]: e.target.value }))} data-testid="question-input" />
              <div className="flex flex-wrap gap-1">
                {options.map((o) => (
                  <Button
                    key={String(o.label)}
                    size="sm"
                    variant="outline"
                    onClick={() => setAnswers((a) => ({ ...a, [id]: String(o.label) }))}
                    data-testid="question-option"
                  >
                    {String(o.label)}
                  </Button>
                ))}
              </div>
            </div>
          );
        })}
        <div className="flex justify-end">
          <Button
            size="sm"
            onClick={() => respond({ answers: Object.fromEntries(Object.entries(answers).map(([id, text]) => [id, { answers: [text] }])) })}
            data-testid="question-answer"
          >
            {t('chat.answer')}
          </Button>
        </div>
      </div>
    );
  }

  const approval = request.method.endsWith('/requestApproval');
  const details = requestDetails(params, {
    workingDirectory: t('chat.workingDirectory'),
    requestedAccess: t('chat.requestedAccess'),
    ...repairNoteLabels(t),
  });
  const change = request.method === FILE_CHANGE ? changedFiles(params) : null;
  // The diffs the change writes, known once its item has arrived.
  const diffs = change ? fileChangesOf(item) : [];
  const hints = buttonHints(request.method, params);
  const refused = change?.refusal ?? null;
  return (
    <div className="my-2 flex flex-col gap-2 rounded-lg border border-amber-500/40 bg-amber-500/5 p-3 text-sm" data-testid="approval-card">
      <p className="font-medium">{approval ? t('chat.permissionRequested') : t('chat.interactionRequested')}</p>
      {change && change.files.length > 0 && (
        <div className="flex flex-col gap-0.5" data-testid="approval-files">
          <span className="text-xs text-muted-foreground">{t('chat.changedFiles')}</span>
          <ul className="max-h-32 overflow-auto rounded bg-muted/60 p-2 font-mono text-xs">
            {change.files.map((file) => (
              <li key={file.path} className={file.outside ? 'break-all text-destructive' : 'break-all'} data-outside={file.outside || undefined}>
                {file.path}
                {file.outside && <span className="font-sans"> — {t('chat.outsideWorkspace')}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
      {diffs.length > 0 && (
        <div className="flex flex-col gap-1" data-testid="approval-changes">
          {diffs.map((diff, i) => (
            <div key={`${diff.path}-${i}`} className="rounded border bg-background" data-testid="approval-change" data-path={diff.path}>
              <p className="border-b px-2 py-0.5 font-mono text-xs font-medium">{diff.path}</p>
              <div className="max-h-48 overflow-auto font-mono text-xs" data-testid="approval-diff">
                {diff.lines.map((line, n) => (
                  <div
                    key={n}
                    className={cn(
                      'whitespace-pre px-2',
                      line.mark === 'added' && 'bg-green-500/10 text-green-700 dark:text-green-400',
                      line.mark === 'removed' && 'bg-red-500/10 text-red-700 dark:text-red-400',
                    )}
                    data-kind={line.mark}
                  >
                    {line.text || ' '}
                  </div>
                ))}
              </div>
            </div>
          ))}
        </div>
      )}
      {(details.length > 0 || (!change?.files.length && diffs.length === 0)) && (
        <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-words rounded bg-muted/60 p-2 font-mono text-xs" data-testid="approval-details">
          {details.length ? details.join('\n') : t('chat.needsPermission')}
        </pre>
      )}
      <p className="text-xs text-muted-foreground">{t('chat.outsideUndoHint')}</p>
      {refused && (
        <p className="text-xs text-destructive" role="note" data-testid="approval-refusal">
          {refused === 'outside' ? t('chat.allowRefusedOutside') : t('chat.allowRefusedUnknown')}
        </p>
      )}
      {approval && (
        <ul className="flex flex-col gap-0.5 text-xs text-muted-foreground" data-testid="approval-hints">
          {!refused && <li>{t(hints.allow)}</li>}
          <li>{t(hints.deny)}</li>
        </ul>
      )}
      <div className="flex justify-end gap-2">
        {approval ? (
          <>
            <Button size="sm" variant="outline" onClick={() => respond(approvalResult(request.method, params, false))} data-testid="approval-deny">
              {t('chat.deny')}
            </Button>
            <Button
              size="sm"
              disabled={refused !== null}
              onClick={() => respond(approvalResult(request.method, params, true))}
              data-testid="approval-allow"
            >
              {t('chat.allowOnce')}
            </Button>
          </>
        ) : (
          <Button size="sm" variant="outline" onClick={() => respond({ action: 'cancel', content: null })}>
            {t('chat.cancelUnsupported')}
          </Button>
        )}
      </div>
    </div>
  );
}

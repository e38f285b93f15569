// A button that puts a text on the clipboard and says so for a moment: with
// its label (commands, addresses) or as an icon alone (chat messages, code).
import { useEffect, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { copyText } from '@/lib/clipboard';
import { cn } from '@/lib/cn';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';

const COPIED_MS = 1500;

export function CopyButton({ text, testId, label, iconOnly = false, className }: { text: string; testId?: string; label?: string; iconOnly?: boolean; className?: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () =>
    copyText(text).then(
      () => setCopied(true),
      (error) => notify.error(errorText(error)),
    );
  if (iconOnly) {
    const said = copied ? t('chat.copied') : (label ?? t('envwiz.copy'));
    return (
      <button
        type="button"
        className={cn('inline-flex size-6 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground', className)}
        aria-label={said}
        title={said}
        onClick={() => void copy()}
        data-testid={testId}
      >
        {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
      </button>
    );
  }
  return (
    <Button variant="ghost" size="sm" className={cn('h-7 shrink-0 px-2 text-xs', className)} data-testid={testId} onClick={() => void copy()}>
      {copied ? <Check /> : <Copy />}
      {copied ? t('envwiz.copied') : (label ?? t('envwiz.copy'))}
    </Button>
  );
}

// The about box: the product, its version and the licences of what it ships
// with. The PDF engine is MuPDF under the AGPL, which the user must be told.
import type { ReactNode } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { Dialog, DialogContent } from '@/components/ui/dialog';

export interface ThirdParty {
  name: string;
  licence: string;
  holder: string;
}

export const THIRD_PARTY: readonly ThirdParty[] = [
  { name: 'MuPDF (mupdf.js)', licence: 'AGPL-3.0-or-later', holder: 'Artifex Software, Inc.' },
  { name: 'React', licence: 'MIT', holder: 'Meta Platforms, Inc.' },
  { name: 'Radix UI', licence: 'MIT', holder: 'WorkOS' },
  { name: 'zustand', licence: 'MIT', holder: 'Paul Henschel' },
  { name: 'lucide', licence: 'ISC', holder: 'Lucide Contributors' },
  { name: 'WebKitGTK', licence: 'LGPL-2.1 / BSD', holder: 'The WebKitGTK team' },
];

export function AboutDialog({ open, onOpenChange, version, children }: { open: boolean; onOpenChange(open: boolean): void; version: string; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent testId="about-dialog" title={t('about.title')} description={`Lumora v${version}`}>
        <p className="text-sm text-muted-foreground" data-testid="about-mupdf">
          {t('about.mupdfNotice')}
        </p>
        <div className="flex flex-col gap-1">
          <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">{t('about.thirdParty')}</div>
          <ul className="flex flex-col divide-y rounded-md border text-sm">
            {THIRD_PARTY.map((p) => (
              <li key={p.name} className="flex items-center justify-between gap-3 px-3 py-1.5">
                <span className="truncate">{p.name}</span>
                <span className="shrink-0 font-mono text-xs text-muted-foreground">{p.licence}</span>
              </li>
            ))}
          </ul>
        </div>
        {children}
      </DialogContent>
    </Dialog>
  );
}

import type { ReactNode } from 'react';

/** The small upper-case heading of a sidebar panel, with its icon. */
export function SectionHeading({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-8 shrink-0 items-center gap-1.5 px-3 text-xs font-medium uppercase tracking-wide text-muted-foreground [&_svg]:size-3.5">
      {icon}
      {children}
    </div>
  );
}

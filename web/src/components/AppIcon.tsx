import { cn } from '@/lib/cn';

/** The application icon, in the variant that stands out on the current theme's surfaces. */
export function AppIcon({ className }: { className?: string }) {
  return (
    <>
      <img src="./icon-192.png" alt="" className={cn('dark:hidden', className)} data-testid="app-icon" data-variant="light" />
      <img src="./icon-192-dark.png" alt="" className={cn('hidden dark:block', className)} data-testid="app-icon" data-variant="dark" />
    </>
  );
}

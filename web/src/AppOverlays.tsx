// The views over every screen that show only after a check or an event: the
// environment wizard, the onboarding and the toasts. They load after the first
// screen has painted (the checks that open the wizards start as they mount).
import { useEffect } from 'react';
import { useTheme } from 'next-themes';
import { toast, Toaster } from 'sonner';
import { CircleAlert, CircleCheck, Info, Loader2, TriangleAlert } from 'lucide-react';
import { toastsMounted } from '@/lib/notify';
import { OnboardingDialog } from '@/chat/Onboarding';
import { EnvironmentWizard } from '@/environment/EnvironmentWizard';

export function AppOverlays() {
  const { resolvedTheme } = useTheme();
  // After the toaster's own effect: it listens from then on.
  useEffect(() => toastsMounted(toast), []);
  return (
    <>
      <EnvironmentWizard />
      <OnboardingDialog />
      <Toaster
        theme={resolvedTheme === 'dark' ? 'dark' : 'light'}
        position="bottom-right"
        closeButton
        icons={{
          success: <CircleCheck className="size-4" />,
          info: <Info className="size-4" />,
          warning: <TriangleAlert className="size-4" />,
          error: <CircleAlert className="size-4" />,
          loading: <Loader2 className="size-4 animate-spin" />,
        }}
        toastOptions={{
          style: {
            background: 'var(--popover)',
            color: 'var(--popover-foreground)',
            border: '1px solid var(--border)',
            borderRadius: 'var(--radius)',
          },
        }}
      />
    </>
  );
}

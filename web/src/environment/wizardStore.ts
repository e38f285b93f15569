// Opens and closes the environment wizard, which is mounted once for the
// page's life; and carries the wizard's request that the home screen show its
// agent provider settings.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface EnvironmentWizardState {
  open: boolean;
  startStep: number;
  providerRequested: boolean;
  openWizard(startStep?: number): void;
  close(): void;
  requestProviderSettings(): void;
  clearProviderRequest(): void;
}

export function createEnvironmentWizardStore() {
  return createStore<EnvironmentWizardState>((set) => ({
    open: false,
    startStep: 0,
    providerRequested: false,
    openWizard: (startStep = 0) => set({ open: true, startStep }),
    close: () => set({ open: false, startStep: 0 }),
    requestProviderSettings: () => set({ providerRequested: true }),
    clearProviderRequest: () => set({ providerRequested: false }),
  }));
}

export const environmentWizardStore = createEnvironmentWizardStore();

export function useEnvironmentWizard<T>(selector: (s: EnvironmentWizardState) => T): T {
  return useStore(environmentWizardStore, selector);
}

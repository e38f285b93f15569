// What the home screen shows: the projects or the settings (at a section).
// The environment wizard's "Open agent settings" opens the provider section
// whenever the home screen shows.
import { useEffect, useState } from 'react';
import { environmentWizardStore, useEnvironmentWizard } from '@/environment/wizardStore';

export type HomeView = 'projects' | 'settings';
export type SettingsSection = 'provider' | 'environment' | 'sync';

export interface HomeViewState {
  view: HomeView;
  setView(view: HomeView): void;
  section: SettingsSection;
  setSection(section: SettingsSection): void;
}

export function useHomeView(): HomeViewState {
  const [view, setView] = useState<HomeView>('projects');
  const [section, setSection] = useState<SettingsSection>('provider');
  const providerRequested = useEnvironmentWizard((s) => s.providerRequested);
  useEffect(() => {
    if (!providerRequested) return;
    setView('settings');
    setSection('provider');
    environmentWizardStore.getState().clearProviderRequest();
  }, [providerRequested]);
  return { view, setView, section, setSection };
}

// What the home screen asks for each time it shows: the agent's status, the
// app's version, the folders searched for projects, and the projects found
// in the default folders since.
import { useEffect, useRef, useState } from 'react';
import { agentStatusStore } from '@/chat/agentStatus';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { appVersion } from '@/lib/shell';
import { errorText } from '@/lib/notify';
import { projectsStore } from '@/stores/projects';
import { searchedFolders } from './searchedFolders';

const log = createLogger('app');

export function useAgentStatusCheck(): void {
  useEffect(() => {
    void agentStatusStore.getState().checkStatus();
  }, []);
}

export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, (error) => log.warn('Could not read the app version', { error: errorText(error) }));
  }, []);
  return version;
}

/** Where projects turn up on their own, for the empty screen to say. */
export function useSearchedFolders(): string[] {
  const [lookedIn, setLookedIn] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    searchedFolders().then(
      (folders) => live && setLookedIn(folders),
      (error) => log.warn('Could not read the default project folders', { error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return lookedIn;
}

/**
 * Each time the home screen is shown (every start among them), the default
 * project folders are looked at again: a project put there since appears;
 * one the user removed from the list stays away.
 */
export function useDefaultProjects(): void {
  const askedDefaults = useRef(false);
  useEffect(() => {
    if (askedDefaults.current) return;
    askedDefaults.current = true;
    invokeCommand('list_default_projects').then(
      (candidates) => {
        if (!Array.isArray(candidates)) return;
        projectsStore().getState().addDiscoveredProjects(candidates.map((c) => c.path));
      },
      (error) => console.warn('Failed to discover default projects:', error),
    );
  }, []);
}

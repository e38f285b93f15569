// Automatic compile 15 s after the last edit, while the setting is on and the
// pane shows the project's own build.
import { useEffect, useRef } from 'react';
import { documentStore } from '@/stores/document';
import { createAutoRecompile, type AutoRecompileInput } from './compilePipeline';

/** The edits' generation is read from the store, not taken as a prop: a key typed renders no pane. */
export function useAutoRecompile(compile: () => void, input: Omit<AutoRecompileInput, 'generation'>): void {
  const auto = useRef(createAutoRecompile(compile));
  useEffect(() => () => auto.current.dispose(), []);
  const latest = useRef(input);
  latest.current = input;
  const { enabled, documentKey, busy } = input;
  useEffect(() => {
    auto.current.update({ enabled, documentKey, busy, generation: documentStore.getState().contentGeneration });
  }, [enabled, documentKey, busy]);
  useEffect(
    () =>
      documentStore.subscribe((next, prev) => {
        if (next.contentGeneration === prev.contentGeneration) return;
        auto.current.update({ ...latest.current, generation: next.contentGeneration });
      }),
    [],
  );
}

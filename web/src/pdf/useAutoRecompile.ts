// Automatic compile 15 s after the last edit, while the setting is on and the
// pane shows the project's own build.
import { useEffect, useRef } from 'react';
import { createAutoRecompile } from './compilePipeline';

export interface AutoRecompileInput {
  enabled: boolean;
  documentKey: string | null;
  generation: number;
  busy: boolean;
}

export function useAutoRecompile(compile: () => void, input: AutoRecompileInput): void {
  const auto = useRef(createAutoRecompile(compile));
  useEffect(() => () => auto.current.dispose(), []);
  const { enabled, documentKey, generation, busy } = input;
  useEffect(() => {
    auto.current.update({ enabled, documentKey, generation, busy });
  }, [enabled, documentKey, generation, busy]);
}

// The root file's TeX engine: the one its magic comment names, the engines
// this computer has, and switching (which rewrites the comment and compiles).
import { useEffect, useState } from 'react';
import { documentStore, type ProjectFile } from '@/stores/document';
import { applyTexEngine, detectTexEngine, detectTexlive, TEX_ENGINES, type TexEngine, type TexStatus } from './latexApi';

export interface TexEngineChoice {
  engine: TexEngine;
  engines: readonly TexEngine[];
  /** TeX Live was found without the root file's engine. */
  engineMissing: boolean;
  changeEngine(next: TexEngine): void;
}

export function useTexEngine(rootFile: ProjectFile | null, compile: (force: boolean, fromDisplayedRoot: boolean) => void): TexEngineChoice {
  const [tex, setTex] = useState<TexStatus | null>(null);
  useEffect(() => {
    detectTexlive().then(setTex, () => setTex(null));
  }, []);
  const engine: TexEngine = detectTexEngine(rootFile?.content ?? '');
  const engines: readonly TexEngine[] = tex?.engines?.length ? tex.engines : TEX_ENGINES;
  const engineMissing = tex !== null && !tex.engines.includes(engine);
  const changeEngine = (next: TexEngine) => {
    if (!rootFile) return;
    documentStore.getState().updateFileContent(rootFile.id, applyTexEngine(rootFile.content ?? '', next));
    compile(true, true);
  };
  return { engine, engines, engineMissing, changeEngine };
}

// The root file's TeX engine: the one its magic comment names, the engines
// this computer has, and switching (which rewrites the comment and compiles).
import { useEffect, useState } from 'react';
import { documentStore, useDocument } from '@/stores/document';
import { applyTexEngine, detectTexEngine, detectTexlive, TEX_ENGINES, type TexEngine, type TexStatus } from './latexApi';

export interface TexEngineChoice {
  engine: TexEngine;
  engines: readonly TexEngine[];
  /** TeX Live was found without the root file's engine. */
  engineMissing: boolean;
  changeEngine(next: TexEngine): void;
}

/** `rootId` names the root file; its engine is selected alone, so typing elsewhere in it renders nothing. */
export function useTexEngine(rootId: string, compile: (force: boolean, fromDisplayedRoot: boolean) => void): TexEngineChoice {
  const [tex, setTex] = useState<TexStatus | null>(null);
  useEffect(() => {
    detectTexlive().then(setTex, () => setTex(null));
  }, []);
  const engine: TexEngine = useDocument((s) => detectTexEngine(s.files.find((f) => f.id === rootId)?.content ?? ''));
  const engines: readonly TexEngine[] = tex?.engines?.length ? tex.engines : TEX_ENGINES;
  const engineMissing = tex !== null && !tex.engines.includes(engine);
  const changeEngine = (next: TexEngine) => {
    const rootFile = documentStore.getState().files.find((f) => f.id === rootId);
    if (!rootFile) return;
    documentStore.getState().updateFileContent(rootFile.id, applyTexEngine(rootFile.content ?? '', next));
    compile(true, true);
  };
  return { engine, engines, engineMissing, changeEngine };
}

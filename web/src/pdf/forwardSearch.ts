// Forward search: the box of the PDF that a requested source line produced,
// through SyncTeX for the compiled document. A newer run voids an older one.
import { useEffect, useState } from 'react';
import { invokeCommand } from '@/entry/commands';
import { useNavigation, type NavigationRequest } from '@/stores/navigation';
import { pdfRevision } from './revision';

export interface SourceBox {
  file: string;
  line: number;
  page: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ForwardSearchInput {
  projectRoot: string | null;
  mainFile: string | null;
  activeFilePath: string | null;
  data: Uint8Array | null;
  enabled: boolean;
}

export async function forwardSearch(request: NavigationRequest | null, input: ForwardSearchInput): Promise<SourceBox | null> {
  const { projectRoot, mainFile, activeFilePath, data, enabled } = input;
  if (!enabled || !request || request.projectRoot !== projectRoot || request.filePath !== activeFilePath || !data || !mainFile) {
    return null;
  }
  try {
    const revision = await pdfRevision(data);
    return (await invokeCommand('synctex_view', {
      projectDir: projectRoot,
      mainFile,
      filePath: request.filePath,
      line: request.line,
      sourceLine: request.sourceLine,
      pdfRevision: revision,
    })) ?? null;
  } catch {
    return null;
  }
}

export function useForwardSearch(input: ForwardSearchInput): SourceBox | null {
  const request = useNavigation((s) => s.request);
  const [box, setBox] = useState<SourceBox | null>(null);
  const { projectRoot, mainFile, activeFilePath, data, enabled } = input;
  useEffect(() => {
    let live = true;
    setBox(null);
    void forwardSearch(request, { projectRoot, mainFile, activeFilePath, data, enabled }).then((found) => {
      if (live) setBox(found);
    });
    return () => {
      live = false;
    };
  }, [request, projectRoot, mainFile, activeFilePath, data, enabled]);
  return box;
}

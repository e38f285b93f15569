import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { KATEX_FACES, preloadKatexFonts } from './katexFonts';

// The faces KaTeX's stylesheet declares, as "style weight family".
const declared = new Set(
  [...readFileSync(createRequire(import.meta.url).resolve('katex/dist/katex.min.css'), 'utf8').matchAll(/@font-face\{([^}]*)\}/g)].map(([, body]) => {
    const get = (name: string) => new RegExp(`${name}:([^;]+)`).exec(body)?.[1];
    return `${get('font-style')} ${get('font-weight')} ${get('font-family')}`;
  }),
);

describe('KaTeX faces fetched ahead', () => {
  it('are faces KaTeX declares', () => {
    for (const face of KATEX_FACES) {
      const [style, weight, , family] = face.startsWith('italic') ? face.split(' ') : ['normal', ...face.split(' ')];
      expect(declared, face).toContain(`${style} ${weight} ${family}`);
    }
  });

  it('load once scheduled, and a face that fails is left to load when needed', async () => {
    const asked: string[] = [];
    let run: (() => void) | undefined;
    const fonts = {
      load: (face: string) => {
        asked.push(face);
        return face.includes('AMS') ? Promise.reject(new Error('no such file')) : Promise.resolve([]);
      },
    } as unknown as FontFaceSet;
    preloadKatexFonts(fonts, (r) => (run = r));
    expect(asked).toEqual([]);
    run?.();
    expect(asked).toEqual(KATEX_FACES);
    await new Promise((r) => setTimeout(r, 0));
    preloadKatexFonts(undefined, () => {
      throw new Error('scheduled without fonts');
    });
  });
});

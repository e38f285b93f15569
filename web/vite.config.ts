import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import type { OutputChunk } from 'rolldown';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Packages whose browser build needs a document and whose "worker" build is index.js.
const workerBuilds = ['hast-util-from-html-isomorphic', 'decode-named-character-reference'];

// The entry loads the application chunk with import() (a failure to load it
// then still ends on the error screen); the page names it and the chunks it
// imports as module preloads, so that they are fetched and compiled while the
// entry script runs rather than after it.
const preloadAppChunk = (): Plugin => ({
  name: 'preload-app-chunk',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler(html, context) {
      const bundle = context.bundle;
      if (!bundle) return html;
      const app = Object.values(bundle).find(
        (item): item is OutputChunk => item.type === 'chunk' && !!item.facadeModuleId?.endsWith('/src/App.tsx'),
      );
      if (!app) return html;
      const files = new Set<string>();
      const add = (file: string) => {
        const chunk = bundle[file];
        if (files.has(file) || !chunk || chunk.type !== 'chunk' || chunk.isEntry) return;
        files.add(file);
        chunk.imports.forEach(add);
      };
      add(app.fileName);
      const links = [...files].map((file) => `<link rel="modulepreload" crossorigin href="./${file}">`).join('\n    ');
      return html.replace('</head>', `  ${links}\n  </head>`);
    },
  },
});

// The host serves dist/ from lumora://app/, so every asset path is relative and
// nothing is fetched from outside the bundle (the content security policy forbids it).
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), preloadAppChunk()],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '@geist-fonts': fileURLToPath(new URL('./node_modules/geist/dist/fonts', import.meta.url)),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  // The MuPDF worker is a module worker: the engine is an ES module with top-level await.
  // Workers have no document: the Markdown worker takes the builds of these
  // packages that need none (their "worker" exports) instead of the browser ones.
  worker: {
    format: 'es',
    plugins: () => [
      {
        name: 'worker-exports',
        enforce: 'pre',
        resolveId: (id: string) =>
          workerBuilds.includes(id) ? fileURLToPath(new URL(`./node_modules/${id}/index.js`, import.meta.url)) : null,
      },
    ],
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});

import { readFileSync } from 'node:fs';
import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Packages whose browser build needs a document and whose "worker" build is index.js.
const workerBuilds = ['hast-util-from-html-isomorphic', 'decode-named-character-reference'];

// No module preload of the application chunk: WebKitGTK fetches a chunk
// again when import() asks for it, so the preload only added a second fetch
// and compile to the start.

// The page keeps tailwind-merge's results across starts under its version.
const tailwindMergeVersion = (
  JSON.parse(readFileSync(new URL('./node_modules/tailwind-merge/package.json', import.meta.url), 'utf8')) as { version: string }
).version;

// The host serves dist/ from lumora://app/, so every asset path is relative and
// nothing is fetched from outside the bundle (the content security policy forbids it).
export default defineConfig({
  base: './',
  define: { __TAILWIND_MERGE_VERSION__: JSON.stringify(tailwindMergeVersion) },
  plugins: [react(), tailwindcss()],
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

import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The host serves dist/ from lumora://app/, so every asset path is relative and
// nothing is fetched from outside the bundle (the content security policy forbids it).
export default defineConfig({
  base: './',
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
  // Workers have no DOMParser: KaTeX's HTML is read with the parser that needs no document.
  worker: {
    format: 'es',
    plugins: () => [
      {
        name: 'worker-html-parser',
        enforce: 'pre',
        resolveId: (id: string) =>
          id === 'hast-util-from-html-isomorphic' ? fileURLToPath(new URL('./node_modules/hast-util-from-html-isomorphic/index.js', import.meta.url)) : null,
      },
    ],
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});

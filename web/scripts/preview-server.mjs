#!/usr/bin/env node
// Serves web/dist on 127.0.0.1 with a fake desktop host injected before the
// page's own script, so the built page can be looked at in a plain browser.
//
//   node scripts/preview-server.mjs [port]
//   http://127.0.0.1:<port>/?theme=dark&lang=zh-CN&projects=3&open=1
//
// Query parameters: theme (light|dark|system), lang (en|zh-CN), projects (how
// many sample projects), open (1 opens the first project), click (test ids to
// click in turn), type (testid:text to type), event (a window
// event to dispatch, e.g. toggle-debug-panel), nohost (1 leaves
// window.__LUMORA__ out, to see the start-up error screen).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const port = Number(process.argv[2] ?? 4173);

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
};

const fakeHost = String.raw`
(() => {
  const q = new URLSearchParams(location.search);
  localStorage.clear();
  if (q.get('theme')) localStorage.setItem('theme', q.get('theme'));
  if (q.get('lang')) localStorage.setItem('codex-lumora-language', q.get('lang'));
  if (q.get('nohost') === '1') return;
  const samples = [
    ['thesis', ['\\documentclass[12pt]{report}', '\\usepackage{amsmath,graphicx}', '\\title{Sparse Attention for Long Documents}', '\\author{Ada Lovelace}', '\\begin{document}', '\\maketitle', '\\chapter{Introduction}', 'Long documents challenge transformer models because attention grows quadratically with the sequence length.', '\\input{chapters/related}', '\\end{document}']],
    ['grant-proposal', ['\\documentclass{article}', '\\usepackage[margin=1in]{geometry}', '\\begin{document}', '\\section*{Project Summary}', 'We propose a three-year programme to study the stability of numerical schemes.', '\\end{document}']],
    ['conference-paper', ['\\documentclass[conference]{IEEEtran}', '\\begin{document}', '\\title{Fast SyncTeX Lookups}', '\\maketitle', '\\begin{abstract}', 'We show how to answer forward searches in microseconds.', '\\end{abstract}', '\\end{document}']],
    ['lecture-notes', ['\\documentclass{book}', '\\begin{document}', '\\part{Linear Algebra}', '\\chapter{Vector spaces}', 'A vector space over a field F is a set V with two operations.', '\\end{document}']],
    ['cv', []],
    ['poster-2026', ['\\documentclass[a0paper]{tikzposter}', '\\title{Measuring Writing Speed}', '\\begin{document}', '\\maketitle', '\\end{document}']],
  ];
  const count = Math.min(samples.length, Number(q.get('projects') ?? 6));
  const home = '/home/ada';
  const roots = new Map();
  const projects = samples.slice(0, count).map(([name, lines], i) => ({ path: home + '/Documents/Lumora/' + name, name, lines, last_modified: 1765000000000 - i * 86400000 }));
  const byPath = new Map(projects.map((p) => [p.path, p]));
  const enc = (s) => Array.from(new TextEncoder().encode(s));
  const listeners = new Map();
  const invoke = async (command, args = {}) => {
    switch (command) {
      case 'js_log': console.log('[host] [js] ' + args.msg); return null;
      case 'list_default_projects': return projects.map(({ path, name, last_modified }) => ({ path, name, last_modified, has_main_tex: true }));
      case 'project_register': {
        const p = byPath.get(args.root);
        if (!p) throw 'Project must be a directory';
        roots.set('id-' + p.name, p);
        return { id: 'id-' + p.name, root: p.path, name: p.name };
      }
      case 'allow_project_directory': return null;
      case 'project_list': {
        const p = roots.get(args.projectId);
        const files = p.lines.length ? [{ path: 'main.tex', size: 400, changeToken: '1' }, { path: 'chapters/related.tex', size: 80, changeToken: '1' }, { path: 'refs.bib', size: 120, changeToken: '1' }, { path: 'figures/plot.png', size: 4, changeToken: '1' }] : [];
        return { files, folders: ['chapters', 'figures'] };
      }
      case 'project_read': {
        const p = roots.get(args.projectId);
        const text = args.path === 'main.tex' ? p.lines.join('\n') : args.path.endsWith('.png') ? '' : '% ' + args.path;
        return { bytes: args.path.endsWith('.png') ? [137, 80, 78, 71] : enc(text), revision: 'a'.repeat(40) };
      }
      case 'project_service': {
        const p = roots.get(args.projectId);
        if (args.operation === 'project_preview') {
          const i = projects.indexOf(p);
          return { createdAt: p.last_modified, pdfs: [], texFiles: p.lines.length ? ['main.tex'] : [] };
        }
        return null;
      }
      case 'scrivora_sync_meta': return args.projectRoot.endsWith('grant-proposal') ? { serverUrl: 'https://sync.example.org', projectId: 'x', name: 'grant', baseLastModified: 0, syncedAt: 0 } : null;
      case 'get_system_info': return { os: 'linux', os_version: '6.1.0-28-amd64', arch: 'x86_64', app_version: '1.7.0' };
      case 'set_native_window_theme': return null;
      default: throw 'Command ' + command + ' not found';
    }
  };
  const shell = async (op, args = {}) => {
    switch (op) {
      case 'app.version': return '1.7.0';
      case 'path.home': return home;
      case 'fs.exists': return false;
      case 'dialog.open': return null;
      default: return null;
    }
  };
  window.__LUMORA__ = {
    label: 'main',
    invoke,
    shell,
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler); listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  // click=a,b clicks the elements with those test ids in turn; type=id:text fills a field.
  const steps = [];
  if (q.get('open') === '1') steps.push(['click', 'project-list-item']);
  for (const id of (q.get('click') ?? '').split(',').filter(Boolean)) steps.push(['click', id]);
  if (q.get('type')) steps.push(['type', q.get('type')]);
  if (q.get('event')) steps.push(['event', q.get('event')]);
  window.addEventListener('load', () => {
    let delay = 300;
    for (const [kind, arg] of steps) {
      setTimeout(() => {
        if (kind === 'event') {
          window.dispatchEvent(new Event(arg));
        } else if (kind === 'click') {
          const el = document.querySelector('[data-testid="' + arg + '"]');
          el?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
          el?.click();
        } else {
          const [id, text] = arg.split(':');
          const el = document.querySelector('[data-testid="' + id + '"]');
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          setter.call(el, text);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, delay);
      delay += 300;
    }
  });
})();
`;

const server = createServer(async (req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  let path = decodeURIComponent(url.pathname);
  if (path === '/' || path === '') path = '/index.html';
  const file = normalize(join(dist, path));
  if (!file.startsWith(dist)) {
    res.writeHead(403).end();
    return;
  }
  try {
    let body = await readFile(file);
    if (path === '/index.html') {
      body = Buffer.from(body.toString('utf8').replace('<head>', `<head>\n<script>${fakeHost}</script>`));
    }
    res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end('not found');
  }
});

server.listen(port, '127.0.0.1', () => console.log(`preview on http://127.0.0.1:${port}/`));

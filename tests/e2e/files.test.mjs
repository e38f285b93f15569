// The page's file operations stay inside the file scope: a folder outside it
// is refused until it is registered as a project and allowed, links cannot
// lead out, and a path picked in a dialog is granted for that use.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, stopCleanly } from './lib/app.mjs';

let app;
let paper;
before(async () => {
  app = await startApp('files');
  // Outside the application's home and temporary folders.
  paper = path.join(app.outside, 'paper');
  fs.mkdirSync(paper, { recursive: true });
  fs.writeFileSync(path.join(app.outside, 'secret.txt'), 'secret');
});
after(async () => {
  if (app) await stopCleanly(app);
});

const outside = (target) => ({ ok: false, error: `Path is outside the allowed scope: ${target}` });

test('a folder outside the scope is refused, then works once registered and allowed', async () => {
  const file = path.join(paper, 'main.tex');
  assert.deepEqual(await app.shell('fs.writeTextFile', { path: file, text: 'x' }), outside(file));
  assert.deepEqual(await app.shell('fs.exists', { path: file }), outside(file));
  assert.equal(fs.existsSync(file), false);

  const unregistered = await app.invoke('allow_project_directory', { rootPath: paper });
  assert.deepEqual(unregistered, {
    ok: false,
    error: `Failed to allow project directory: Not a registered project: ${paper}`,
  });

  const project = await app.invoke('project_register', { root: paper });
  assert.equal(project.ok, true, JSON.stringify(project));
  assert.equal(project.value.root, fs.realpathSync(paper));
  assert.deepEqual(await app.invoke('allow_project_directory', { rootPath: paper }), { ok: true, value: null });

  const text = '\\documentclass{article}\n\\begin{document}caf\u00e9\\end{document}\n';
  assert.deepEqual(await app.shell('fs.writeTextFile', { path: file, text }), { ok: true, value: null });
  assert.equal(fs.readFileSync(file, 'utf8'), text);
  assert.deepEqual(await app.shell('fs.exists', { path: file }), { ok: true, value: true });
  const read = await app.shell('fs.readFile', { path: file });
  assert.equal(Buffer.from(read.value, 'base64').toString('utf8'), text);
  assert.deepEqual(await app.shell('fs.mkdir', { path: path.join(paper, 'figures', 'a'), recursive: true }), {
    ok: true,
    value: null,
  });
  assert.ok(fs.statSync(path.join(paper, 'figures', 'a')).isDirectory());
});

test('links and .. cannot lead out of an allowed project', async () => {
  fs.symlinkSync(app.outside, path.join(paper, 'escape'));
  const viaLink = path.join(paper, 'escape', 'secret.txt');
  assert.deepEqual(await app.shell('fs.readFile', { path: viaLink }), outside(viaLink));
  const viaDots = path.join(paper, '..', 'secret.txt');
  assert.deepEqual(await app.shell('fs.readFile', { path: viaDots }), outside(viaDots));
  assert.equal(fs.readFileSync(path.join(app.outside, 'secret.txt'), 'utf8'), 'secret');
});

test('the file system root and the home folder are never granted, nor registered as projects', async () => {
  assert.equal((await app.invoke('allow_project_directory', { rootPath: '/' })).ok, false);
  assert.equal((await app.invoke('allow_project_directory', { rootPath: app.home })).ok, false);
  assert.deepEqual(await app.invoke('project_register', { root: app.home }), {
    ok: false,
    error: 'Your home folder cannot be a project. Choose or create a folder inside it for your project.',
  });
  assert.deepEqual(await app.invoke('project_register', { root: '/' }), { ok: false, error: 'The file system root cannot be a project' });
});

test('a path picked in a dialog is granted for that use', async () => {
  const target = path.join(app.outside, 'export.pdf');
  assert.deepEqual(await app.shell('fs.writeFile', { path: target, base64: 'JVBERi0=' }), outside(target));
  await app.invoke('test_queue_dialog_answers', { answers: [target, null, true] });
  assert.deepEqual(await app.shell('dialog.save', { title: 'Export', defaultPath: target }), {
    ok: true,
    value: target,
  });
  assert.deepEqual(await app.shell('fs.writeFile', { path: target, base64: 'JVBERi0=' }), { ok: true, value: null });
  assert.equal(fs.readFileSync(target, 'latin1'), '%PDF-');
  // Only that file: its neighbour stays out of reach.
  const neighbour = path.join(app.outside, 'secret.txt');
  assert.deepEqual(await app.shell('fs.readFile', { path: neighbour }), outside(neighbour));
  // A cancelled dialog answers null; an ask answers its boolean.
  assert.deepEqual(await app.shell('dialog.open', { directory: true }), { ok: true, value: null });
  assert.deepEqual(await app.shell('dialog.ask', { message: 'Open link?' }), { ok: true, value: true });
});

test('files in the home and temporary folders need no grant; hidden ones stay out', async () => {
  const note = path.join(app.home, 'Documents', 'Lumora', 'note.txt');
  assert.deepEqual(await app.shell('fs.mkdir', { path: path.dirname(note), recursive: true }), { ok: true, value: null });
  assert.deepEqual(await app.shell('fs.writeTextFile', { path: note, text: 'n' }), { ok: true, value: null });
  const scratch = path.join(app.tmp, 'scratch.txt');
  assert.deepEqual(await app.shell('fs.writeTextFile', { path: scratch, text: 's' }), { ok: true, value: null });
  const hidden = path.join(app.home, '.ssh', 'id_ed25519');
  assert.deepEqual(await app.shell('fs.exists', { path: hidden }), outside(hidden));
});

test('opening with the system accepts web addresses and scoped paths only', async () => {
  const refused = await app.shell('opener.open', { target: path.join(app.outside, 'secret.txt') });
  assert.deepEqual(refused, outside(path.join(app.outside, 'secret.txt')));
  const script = await app.shell('opener.open', { target: 'javascript:alert(1)' });
  assert.equal(script.ok, false);
  assert.match(script.error, /^Only http, https and mailto addresses/);
});

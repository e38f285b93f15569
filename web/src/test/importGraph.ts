// The page's module graph as its sources spell it: which module imports which,
// statically or through import(). The test command refuses cycles in it (a
// store imports only the stores below it) and a dynamic import of a module
// that is imported statically elsewhere (the bundler cannot move it into a
// chunk of its own, so the import() only hides a cycle).
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative } from 'node:path';

export interface ModuleGraph {
  /**
   * Module to the modules it imports statically. Type-only imports are left
   * out: they are gone once compiled, so they neither load a module nor order
   * the loading.
   */
  imports: Map<string, Set<string>>;
  /** Module to the modules it imports through import(). */
  dynamic: Map<string, Set<string>>;
}

const EXTENSIONS = ['.ts', '.tsx', '/index.ts', '/index.tsx'];
// `import … from '…'`, `export … from '…'` and a bare `import '…'` (group 1:
// what is imported, group 2: from where); comments are stripped first.
const STATIC = /(?:^|[;\s])(?:import|export)\s+([\w*${}\s,]+?\s+from\s+)?['"]([^'"]+)['"]/g;
const DYNAMIC = /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

function stripComments(source: string): string {
  return source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

/**
 * `import type … from` / `export type … from`: gone once compiled. (Under
 * verbatimModuleSyntax, `import { type A }` stays as an import of the module.)
 */
function typeOnly(clause: string): boolean {
  return /^type\s/.test(clause.trim());
}

/** The module a specifier names, among `modules` (paths relative to src, with extension), or null for a package. */
function resolve(from: string, specifier: string, modules: ReadonlySet<string>): string | null {
  let base: string;
  if (specifier.startsWith('@/')) base = specifier.slice(2);
  else if (specifier.startsWith('.')) base = posix.normalize(posix.join(posix.dirname(from), specifier));
  else return null;
  if (modules.has(base)) return base;
  for (const ext of EXTENSIONS) if (modules.has(base + ext)) return base + ext;
  return null;
}

/** The graph of `sources` (path relative to src to its text). */
export function buildGraph(sources: ReadonlyMap<string, string>): ModuleGraph {
  const modules = new Set(sources.keys());
  const imports = new Map<string, Set<string>>();
  const dynamic = new Map<string, Set<string>>();
  for (const [path, text] of sources) {
    const code = stripComments(text);
    const found = new Set<string>();
    for (const m of code.matchAll(STATIC)) {
      const target = m[1] && typeOnly(m[1]) ? null : resolve(path, m[2]!, modules);
      if (target) found.add(target);
    }
    imports.set(path, found);
    const loaded = new Set<string>();
    for (const m of code.matchAll(DYNAMIC)) {
      const target = resolve(path, m[1]!, modules);
      if (target) loaded.add(target);
    }
    dynamic.set(path, loaded);
  }
  return { imports, dynamic };
}

/** Every cycle of static imports, one per strongly connected set of modules, each listed in order. */
export function importCycles(graph: ModuleGraph): string[][] {
  // Tarjan's algorithm, iterative so a deep graph cannot overflow the stack.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const cycles: string[][] = [];
  let next = 0;
  for (const start of [...graph.imports.keys()].sort()) {
    if (index.has(start)) continue;
    const work: { node: string; edges: string[]; at: number }[] = [];
    const enter = (node: string) => {
      index.set(node, next);
      low.set(node, next);
      next++;
      stack.push(node);
      onStack.add(node);
      work.push({ node, edges: [...(graph.imports.get(node) ?? [])].sort(), at: 0 });
    };
    enter(start);
    while (work.length > 0) {
      const frame = work[work.length - 1]!;
      if (frame.at < frame.edges.length) {
        const to = frame.edges[frame.at++]!;
        if (!index.has(to)) enter(to);
        else if (onStack.has(to)) low.set(frame.node, Math.min(low.get(frame.node)!, index.get(to)!));
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.node, Math.min(low.get(parent.node)!, low.get(frame.node)!));
      if (low.get(frame.node) !== index.get(frame.node)) continue;
      const members: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        members.push(member);
      } while (member !== frame.node);
      const selfImport = graph.imports.get(frame.node)?.has(frame.node) ?? false;
      if (members.length > 1 || selfImport) cycles.push(members.sort());
    }
  }
  return cycles;
}

/** Dynamic imports that another module's static import makes useless: "importer -> module". */
export function ineffectiveDynamicImports(graph: ModuleGraph): string[] {
  const imported = new Set<string>();
  for (const targets of graph.imports.values()) for (const t of targets) imported.add(t);
  const found: string[] = [];
  for (const [from, targets] of graph.dynamic) for (const t of targets) if (imported.has(t)) found.push(`${from} -> ${t}`);
  return found.sort();
}

export function dynamicImportCount(graph: ModuleGraph): number {
  let count = 0;
  for (const targets of graph.dynamic.values()) count += targets.size;
  return count;
}

/** The page's own modules (tests left out), read from `srcDir`. */
export function readSources(srcDir: string): Map<string, string> {
  const sources = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) {
        sources.set(relative(srcDir, path).split('\\').join('/'), readFileSync(path, 'utf8'));
      }
    }
  };
  walk(srcDir);
  return sources;
}

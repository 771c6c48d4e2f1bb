// The import graph of the front end's source files (src/**/*.ts, *.tsx): which file names which,
// and how (a value import or re-export, a type-only one, or an `import()` expression). The cycle
// rule (no-import-cycle.js) reads it; `node eslint-rules/import-graph.js` prints the cycles it finds.
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const EXTENSIONS = ['.ts', '.tsx'];

/** Whether a path is a source file of the graph: TypeScript, not a declaration file. */
export function isSourceFile(file) {
  return EXTENSIONS.includes(path.extname(file)) && !file.endsWith('.d.ts');
}

/** The src folder that holds `file`, or null. */
export function srcRootOf(file) {
  const parts = path.resolve(file).split(path.sep);
  const src = parts.lastIndexOf('src');
  return src < 0 ? null : parts.slice(0, src + 1).join(path.sep);
}

/**
 * The source file a specifier names, seen from `file` in the tree under `srcRoot`, or null for
 * packages, assets (a `?url` or `?worker` import among them) and anything else that is not one of
 * the tree's TypeScript files.
 */
export function resolveSpecifier(specifier, file, srcRoot) {
  let base;
  if (specifier.startsWith('@/')) base = path.join(srcRoot, specifier.slice(2));
  else if (specifier.startsWith('.')) base = path.resolve(path.dirname(file), specifier);
  else return null;
  const candidates = [base, ...EXTENSIONS.map((ext) => base + ext), ...EXTENSIONS.map((ext) => path.join(base, 'index' + ext))];
  if (/\.js$/.test(base)) candidates.push(...EXTENSIONS.map((ext) => base.slice(0, -3) + ext));
  for (const candidate of candidates) {
    if (isSourceFile(candidate) && isFile(candidate)) return candidate;
  }
  return null;
}

const fileChecks = new Map();

function isFile(file) {
  let known = fileChecks.get(file);
  if (known === undefined) {
    try {
      known = fs.statSync(file).isFile();
    } catch {
      known = false;
    }
    fileChecks.set(file, known);
  }
  return known;
}

/**
 * The imports a source text makes: `{ specifier, kind, line, loc }` with kind `value` (a value import,
 * a side-effect import or a re-export of values), `type` (`import type`, an import whose every
 * name is a type, `export type … from`, an `import('…')` type) or `lazy` (an `import()` call).
 */
export function importsOfText(text, file) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found = [];
  const add = (literal, kind) => {
    if (!literal || !ts.isStringLiteralLike(literal)) return;
    const at = (pos) => {
      const { line, character } = source.getLineAndCharacterOfPosition(pos);
      return { line: line + 1, column: character };
    };
    const start = at(literal.getStart(source));
    found.push({ specifier: literal.text, kind, line: start.line, loc: { start, end: at(literal.getEnd()) } });
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node)) {
      add(node.moduleSpecifier, importDeclarationKind(node));
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier) {
      const allTypes = node.isTypeOnly || (node.exportClause && ts.isNamedExports(node.exportClause) && node.exportClause.elements.length > 0 && node.exportClause.elements.every((e) => e.isTypeOnly));
      add(node.moduleSpecifier, allTypes ? 'type' : 'value');
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      add(node.moduleReference.expression, node.isTypeOnly ? 'type' : 'value');
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      add(node.arguments[0], 'lazy');
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      add(node.argument.literal, 'type');
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function importDeclarationKind(node) {
  const clause = node.importClause;
  if (!clause) return 'value';
  if (clause.isTypeOnly) return 'type';
  if (clause.name) return 'value';
  const bindings = clause.namedBindings;
  if (!bindings || ts.isNamespaceImport(bindings)) return 'value';
  return bindings.elements.length > 0 && bindings.elements.every((e) => e.isTypeOnly) ? 'type' : 'value';
}

/** The edges of one file: `{ to, kind, line, specifier }` for each import that names a source file. */
export function edgesOfText(text, file, srcRoot) {
  const edges = [];
  for (const imp of importsOfText(text, file)) {
    const to = resolveSpecifier(imp.specifier, file, srcRoot);
    if (to && to !== file) edges.push({ ...imp, to });
  }
  return edges;
}

function listSourceFiles(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) listSourceFiles(full, out);
    else if (isSourceFile(full)) out.push(full);
  }
  return out;
}

/**
 * The whole graph under `srcRoot`: a Map from each source file to its edges. `texts`, when given,
 * receives each file's text as read.
 */
export function buildGraph(srcRoot, texts = null) {
  const graph = new Map();
  for (const file of listSourceFiles(srcRoot).sort()) {
    const text = fs.readFileSync(file, 'utf8');
    texts?.set(file, text);
    graph.set(file, edgesOfText(text, file, srcRoot));
  }
  return graph;
}

/**
 * The strongly connected components of the graph with more than one file (Tarjan's algorithm,
 * iterative), following only edges whose kind is in `kinds`. Returns a Map from each file in such a
 * component to the component (a sorted array of files).
 */
export function cyclicComponents(graph, kinds) {
  const index = new Map();
  const low = new Map();
  const onStack = new Set();
  const stack = [];
  const result = new Map();
  let counter = 0;
  const next = (file) => (graph.get(file) ?? []).filter((e) => kinds.has(e.kind) && graph.has(e.to)).map((e) => e.to);
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work = [{ file: root, targets: next(root), i: 0 }];
    index.set(root, counter);
    low.set(root, counter++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const frame = work[work.length - 1];
      if (frame.i < frame.targets.length) {
        const to = frame.targets[frame.i++];
        if (!index.has(to)) {
          index.set(to, counter);
          low.set(to, counter++);
          stack.push(to);
          onStack.add(to);
          work.push({ file: to, targets: next(to), i: 0 });
        } else if (onStack.has(to)) {
          low.set(frame.file, Math.min(low.get(frame.file), index.get(to)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1].file;
        low.set(parent, Math.min(low.get(parent), low.get(frame.file)));
      }
      if (low.get(frame.file) === index.get(frame.file)) {
        const component = [];
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          component.push(member);
        } while (member !== frame.file);
        if (component.length > 1) {
          component.sort();
          for (const f of component) result.set(f, component);
        }
      }
    }
  }
  return result;
}

/**
 * The shortest way back from `to` to `from` (breadth first, edges of `kinds`), as a list of files
 * starting at `to` and ending at `from`, or null when there is none.
 */
export function pathBack(graph, from, to, kinds) {
  const previous = new Map([[to, null]]);
  const queue = [to];
  while (queue.length > 0) {
    const file = queue.shift();
    if (file === from) {
      const route = [];
      for (let f = from; f !== null; f = previous.get(f)) route.unshift(f);
      return route;
    }
    for (const edge of graph.get(file) ?? []) {
      if (!kinds.has(edge.kind) || previous.has(edge.to) || !graph.has(edge.to)) continue;
      previous.set(edge.to, file);
      queue.push(edge.to);
    }
  }
  return null;
}

// `node eslint-rules/import-graph.js [src] [--values]`: the cycles of the tree, one component a block.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcRoot = path.resolve(process.argv.slice(2).find((a) => !a.startsWith('--')) ?? 'src');
  const kinds = new Set(process.argv.includes('--values') ? ['value', 'lazy'] : ['value', 'type', 'lazy']);
  const graph = buildGraph(srcRoot);
  const seen = new Set();
  const out = [];
  for (const component of cyclicComponents(graph, kinds).values()) {
    if (seen.has(component)) continue;
    seen.add(component);
    out.push(`${component.length} files:`);
    for (const file of component) {
      const inside = (graph.get(file) ?? []).filter((e) => component.includes(e.to) && kinds.has(e.kind));
      out.push(`  ${path.relative(srcRoot, file)}`);
      for (const e of inside) out.push(`      -> ${path.relative(srcRoot, e.to)} (${e.kind}, line ${e.line})`);
    }
  }
  process.stdout.write((seen.size === 0 ? 'no cycles' : out.join('\n')) + '\n');
}

// No import cycle among the front end's source files: a file may not reach itself again through
// the files it imports. Every way a module names another counts, as in the layer rule: value and
// type-only imports, re-exports, `import()` expressions and `import('…')` types (a type-only loop
// ties the files together as much as a value one, and becomes one with the first value it needs).
// An import with a query (`?worker`, `?url`) names an asset, not a module of the page: no edge.
//
// The rule reads the whole tree under src once per process (import-graph.js) and takes the linted
// file's own imports from the text being linted, so an edit in that file is seen at once.
import path from 'node:path';
import { buildGraph, cyclicComponents, edgesOfText, isSourceFile, pathBack, srcRootOf } from './import-graph.js';

const EVERY_KIND = new Set(['value', 'type', 'lazy']);

/** Per src folder: its graph, the text each file's edges come from, and (while the graph is unchanged) its cyclic components. */
const trees = new Map();

function treeOf(srcRoot) {
  let tree = trees.get(srcRoot);
  if (!tree) {
    const texts = new Map();
    tree = { graph: buildGraph(srcRoot, texts), texts, components: null };
    trees.set(srcRoot, tree);
  }
  return tree;
}

const sameEdges = (a, b) => !!a && a.length === b.length && a.every((e, i) => e.to === b[i].to && e.kind === b[i].kind);

const shown = (srcRoot, file) => path.relative(srcRoot, file).split(path.sep).join('/');

export default {
  meta: {
    type: 'problem',
    docs: { description: 'No import cycle among the source files.' },
    schema: [],
    messages: { cycle: 'Import cycle: {{route}}. Move what both sides need into the lower file, or pass it in.' },
  },
  create(context) {
    const file = path.resolve(context.filename ?? context.getFilename());
    const srcRoot = srcRootOf(file);
    if (!srcRoot || !isSourceFile(file) || !file.startsWith(srcRoot + path.sep)) return {};
    const tree = treeOf(srcRoot);
    const text = (context.sourceCode ?? context.getSourceCode()).text;
    let edges = tree.graph.get(file);
    if (tree.texts.get(file) !== text) {
      const fresh = edgesOfText(text, file, srcRoot);
      tree.texts.set(file, text);
      if (!sameEdges(edges, fresh)) tree.components = null;
      tree.graph.set(file, fresh);
      edges = fresh;
    }
    tree.components ??= cyclicComponents(tree.graph, EVERY_KIND);
    const component = tree.components.get(file);
    if (!component) return {};
    return {
      Program() {
        for (const edge of edges) {
          if (!component.includes(edge.to)) continue;
          const back = pathBack(tree.graph, file, edge.to, EVERY_KIND) ?? [edge.to];
          const route = [file, ...back].map((f) => shown(srcRoot, f)).join(' → ');
          context.report({ loc: edge.loc, messageId: 'cycle', data: { route } });
        }
      },
    };
  },
};

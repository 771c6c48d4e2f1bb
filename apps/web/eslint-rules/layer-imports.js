// Imports point one way between the front end's folders (src/README.md): from the interface (app,
// editor, ui) through application state, bridges, engines and services down to the project model;
// engines may use services, services never use engines.
// Every way a module can name another counts: value and type-only imports, re-exports, `import()`
// expressions and `import('…')` types.
import path from 'node:path';

/** Which folders each folder may import (besides itself). */
export const LAYERS = {
  app: ['editor', 'ui', 'state', 'bridges', 'engines', 'services', 'project'],
  editor: ['ui', 'state', 'bridges', 'engines', 'services', 'project'],
  ui: [],
  state: ['bridges', 'engines', 'services', 'project'],
  bridges: ['engines', 'services', 'project'],
  engines: ['services', 'project'],
  services: ['project'],
  project: [],
};

const FOLDERS = Object.keys(LAYERS);

/** The src folder a file path lies in, or null. */
function folderOfPath(file) {
  const parts = file.split(/[\\/]/);
  const src = parts.lastIndexOf('src');
  if (src < 0) return null;
  const folder = parts[src + 1];
  return FOLDERS.includes(folder) && src + 2 < parts.length ? folder : null;
}

/** The src folder an import specifier names, seen from `file`, or null for packages and other places. */
export function folderOfSpecifier(specifier, file) {
  if (specifier.startsWith('@/')) {
    const folder = specifier.slice(2).split('/')[0];
    return FOLDERS.includes(folder) ? folder : null;
  }
  if (specifier.startsWith('.')) return folderOfPath(path.resolve(path.dirname(file), specifier) + '/x');
  return null;
}

function literalOf(node) {
  if (!node) return null;
  if (node.type === 'Literal' && typeof node.value === 'string') return node.value;
  if (node.type === 'TemplateLiteral' && node.expressions.length === 0) return node.quasis[0].value.cooked;
  return null;
}

export default {
  meta: {
    type: 'problem',
    docs: { description: 'Imports point from the interface down to the project model.' },
    schema: [],
    messages: { wrongWay: 'src/{{from}} may not import src/{{to}}{{how}}: imports point from the interface down to the project model.' },
  },
  create(context) {
    const file = context.filename ?? context.getFilename();
    const from = folderOfPath(file);
    if (!from) return {};
    const check = (node, source, how = '') => {
      const specifier = literalOf(source);
      if (specifier === null) return;
      const to = folderOfSpecifier(specifier, file);
      if (!to || to === from || LAYERS[from].includes(to)) return;
      context.report({ node, messageId: 'wrongWay', data: { from, to, how } });
    };
    return {
      ImportDeclaration: (node) => check(node, node.source, node.importKind === 'type' ? ' (not even for types)' : ''),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source),
      ExportAllDeclaration: (node) => check(node, node.source),
      ImportExpression: (node) => check(node, node.source, ' (not even on demand)'),
      TSImportType: (node) => check(node, node.argument?.type === 'TSLiteralType' ? node.argument.literal : node.argument, ' (not even for types)'),
    };
  },
};

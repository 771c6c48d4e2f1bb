// The import-cycle rule on small trees written to a temporary folder: each way a module can name
// another closes a cycle, the report names the files around it, and imports that close none pass.
import { afterAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Linter } from 'eslint';
import tseslint from 'typescript-eslint';
import noImportCycle from '../../eslint-rules/no-import-cycle.js';

const config = [
  {
    files: ['**/*.ts', '**/*.tsx'],
    languageOptions: { parser: tseslint.parser as Linter.Parser },
    plugins: { layers: { rules: { 'no-import-cycle': noImportCycle } } },
    rules: { 'layers/no-import-cycle': 'error' as const },
  },
];

const roots: string[] = [];
afterAll(() => roots.forEach((root) => fs.rmSync(root, { recursive: true, force: true })));

/** Writes the files under a fresh src folder and lints `file` there, as on disk or as `text`. */
function lint(files: Record<string, string>, file: string, text?: string) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'cycles-'));
  roots.push(root);
  for (const [name, code] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, 'src', name)), { recursive: true });
    fs.writeFileSync(path.join(root, 'src', name), code);
  }
  const filename = path.join(root, 'src', file);
  return new Linter({ configType: 'flat', cwd: root }).verify(text ?? files[file] ?? '', config, { filename }).map((m) => ({ message: m.message, line: m.line }));
}

const loop = (back: string) => ({
  'state/a.ts': "import { b } from './b';\nexport const a = b;",
  'state/b.ts': "export { c as b } from '@/engines/c';",
  'engines/c.ts': back,
});

describe('import cycles', () => {
  it.each([
    { case: 'a value import', back: "import { a } from '@/state/a';\nexport const c = a;" },
    { case: 'a type-only import', back: "import type { A } from '../state/a';\nexport const c = 1;" },
    { case: 'a type-only named specifier', back: "import { type A } from '@/state/a';\nexport const c = 1;" },
    { case: 'an import() expression', back: "export const c = () => import('@/state/a');" },
    { case: "an import('…') type", back: "export type C = import('@/state/a').A;\nexport const c = 1;" },
    { case: 'an export-all', back: "export * from '@/state/a';\nexport const c = 1;" },
  ])('closes a loop through $case, named file by file', ({ back }) => {
    expect(lint(loop(back), 'state/a.ts')).toEqual([{ message: expect.stringContaining('Import cycle: state/a.ts → state/b.ts → engines/c.ts → state/a.ts.'), line: 1 }]);
    expect(lint(loop(back), 'engines/c.ts')).toEqual([expect.objectContaining({ message: expect.stringContaining('Import cycle: engines/c.ts → state/a.ts → state/b.ts → engines/c.ts.') })]);
  });

  it.each([
    { case: 'a chain without a way back', back: 'export const c = 1;' },
    { case: 'a package of the same name', back: "import { a } from 'state/a';\nexport const c = a;" },
  ])('lets $case through', ({ back }) => {
    expect(lint(loop(back), 'state/a.ts')).toEqual([]);
  });

  it('reports only the imports inside the loop, and nothing in a file that only leads into one', () => {
    const files = {
      'project/a.ts': "import { b } from './b';\nimport { c } from './c';\nexport const a = b + c;",
      'project/b.ts': "import type { A } from './a';\nexport const b = 1;",
      'project/c.ts': "import { d } from './d/index';\nexport const c = d;",
      'project/d/index.ts': "import { c } from '../c';\nexport const d = c;",
      'project/e.ts': "import { a } from './a';\nexport const e = a;",
    };
    // a ↔ b and c ↔ d are two loops; a → c joins them one way only.
    expect(lint(files, 'project/a.ts')).toEqual([{ message: expect.stringContaining('project/a.ts → project/b.ts → project/a.ts'), line: 1 }]);
    expect(lint(files, 'project/d/index.ts')).toEqual([{ message: expect.stringContaining('project/d/index.ts → project/c.ts → project/d/index.ts'), line: 1 }]);
    expect(lint(files, 'project/e.ts')).toEqual([]);
  });

  it('follows the text being linted, not the file on disk', () => {
    const files = loop('export const c = 1;');
    expect(lint(files, 'engines/c.ts', "import { a } from '@/state/a';\nexport const c = a;")).toHaveLength(1);
    expect(lint(loop("import { a } from '@/state/a';\nexport const c = a;"), 'engines/c.ts', 'export const c = 1;')).toEqual([]);
  });
});

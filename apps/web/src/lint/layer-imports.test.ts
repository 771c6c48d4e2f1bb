// The import-direction rule on small modules: each way a module can name another is caught when it
// points up, and passes when it points down or stays in its folder.
import { describe, expect, it } from 'vitest';
import path from 'node:path';
import { Linter } from 'eslint';
import tseslint from 'typescript-eslint';
import layerImports from '../../eslint-rules/layer-imports.js';

const linter = new Linter({ configType: 'flat' });
const config = [
  {
    files: ['**/*.ts', '**/*.tsx'],
    languageOptions: { parser: tseslint.parser as Linter.Parser },
    plugins: { layers: { rules: { 'import-direction': layerImports } } },
    rules: { 'layers/import-direction': 'error' as const },
  },
];

const lint = (file: string, code: string) => linter.verify(code, config, { filename: path.join(process.cwd(), 'src', file) }).map((m) => m.message);

describe('import direction', () => {
  it.each([
    { case: 'value import, engines → state', file: 'engines/video/a.ts', code: "import { useProjectStore } from '@/state/project-store';", to: 'state' },
    { case: 'type-only import, project → engines', file: 'project/types-user.ts', code: "import type { VideoEngine } from '@/engines/video/video-engine';", to: 'engines' },
    { case: 'type-only named specifier, bridges → state', file: 'bridges/b.ts', code: "import { type EngineStore } from '@/state/engine-store';", to: 'state' },
    { case: 'dynamic import, services → bridges', file: 'services/s.ts', code: "export const load = () => import('@/bridges/media-bridge');", to: 'bridges' },
    { case: 'import() type, engines → state', file: 'engines/e.ts', code: "export type S = import('@/state/ui-store').UIStore;", to: 'state' },
    { case: 'editor → app', file: 'editor/topbar/Bar.tsx', code: "import { navigateTo } from '@/app/router/use-hash-router';", to: 'app' },
    { case: 'relative path, state → editor', file: 'state/slices/x.ts', code: "import { a } from '../../editor/timeline/model';", to: 'editor' },
    { case: 're-export, ui → state', file: 'ui/index.ts', code: "export * from '@/state/ui-store';", to: 'state' },
    { case: 'services → engines', file: 'services/cloud/client.ts', code: "import { analyse } from '@/engines/analysis/analyse';", to: 'engines' },
  ])('refuses a wrong-way $case', ({ file, code, to }) => {
    const messages = lint(file, code);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toContain(`may not import src/${to}`);
  });

  it.each([
    { case: 'app → editor, on demand', file: 'app/tools/Dialog.tsx', code: "const m = () => import('@/editor/assets/MediaLibraryTab');" },
    { case: 'editor → state', file: 'editor/a.tsx', code: "import { useProjectStore } from '@/state/project-store';" },
    { case: 'state → project types', file: 'state/s.ts', code: "import type { Project } from '@/project/types';" },
    { case: 'engines → services', file: 'engines/e.ts', code: "import { serviceAddress } from '@/services/settings/service-settings';" },
    { case: 'inside its own folder', file: 'engines/video/a.ts', code: "import { b } from '../media/b';" },
    { case: 'a package', file: 'project/p.ts', code: "import { v4 } from 'uuid';" },
    { case: 'an import() with a computed name', file: 'project/p.ts', code: 'export const load = (name: string) => import(name);' },
  ])('lets $case through', ({ file, code }) => {
    expect(lint(file, code)).toEqual([]);
  });
});

import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'static/**', 'public/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  // Imports point one way: interface (app, editor, ui) -> application state (state) -> bridges ->
  // engines and services -> the project model (project). Type-only imports may cross downwards to
  // where a record type lives. src/README.md describes the layers.
  ...layerRules(),
);

function layerRules() {
  const folders = ['app', 'editor', 'ui', 'state', 'bridges', 'engines', 'services', 'project'];
  const layer = (name, mayImport, extra = []) => {
    const forbidden = folders.filter((f) => f !== name && !mayImport.includes(f));
    return {
      files: [`src/${name}/**/*.{ts,tsx}`],
      rules: {
        '@typescript-eslint/no-restricted-imports': [
          'error',
          {
            paths: extra,
            patterns: forbidden.map((f) => ({
              group: [`@/${f}`, `@/${f}/**`, `../**/${f}`, `../**/${f}/**`],
              allowTypeImports: true,
              message: `src/${name} may not import src/${f}: imports point from the interface down to the project model.`,
            })),
          },
        ],
      },
    };
  };
  const noReact = [{ name: 'react', message: 'Engines, services and the project model stay free of React.' }];
  return [
    layer('ui', []),
    layer('state', ['bridges', 'engines', 'services', 'project']),
    layer('bridges', ['engines', 'services', 'project']),
    layer('engines', ['services', 'project'], noReact),
    layer('services', ['engines', 'project'], noReact),
    layer('project', [], noReact),
  ];
}

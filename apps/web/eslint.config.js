import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import layerImports from './eslint-rules/layer-imports.js';
import noImportCycle from './eslint-rules/no-import-cycle.js';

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
  // engines -> services -> the project model (project), for value, type-only and on-demand imports
  // alike, and no source file reaches itself again through its imports. src/README.md describes
  // the layers.
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { layers: { rules: { 'import-direction': layerImports, 'no-import-cycle': noImportCycle } } },
    rules: { 'layers/import-direction': 'error', 'layers/no-import-cycle': 'error' },
  },
  ...['engines', 'services', 'project'].map((folder) => ({
    files: [`src/${folder}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': ['error', { paths: [{ name: 'react', message: 'Engines, services and the project model stay free of React.' }] }],
    },
  })),
);

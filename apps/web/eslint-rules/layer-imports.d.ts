import type { Rule } from 'eslint';

export declare const LAYERS: Record<string, readonly string[]>;
export declare function folderOfSpecifier(specifier: string, file: string): string | null;
declare const rule: Rule.RuleModule;
export default rule;

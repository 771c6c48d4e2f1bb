export { ProjectJsonDialog, type ProjectJsonDialogProps, type ProjectJsonStore } from './ProjectJsonDialog';
export { ToolSearchPalette, type ToolSearchPaletteProps } from './ToolSearchPalette';
export * from './searchable-tools';
export * from './project-json-file';

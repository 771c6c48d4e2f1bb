export * from './custom-font-registry';
export * from './font-catalogue';
export { useCustomFonts } from './use-custom-fonts';

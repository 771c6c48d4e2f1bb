export * from './custom-font-registry';
export * from './font-catalogue';


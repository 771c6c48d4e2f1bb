export * from './filter-presets';
export * from './particle-presets';
export * from './speed-curve-presets';
export * from './svg-animation-presets';
export * from './reframe-presets';
export * from './sound-library-presets';
export * from './blend-modes';

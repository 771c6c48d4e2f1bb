// The ffmpeg.wasm wrapper's worker, bundled with the front end so that it is served from the page's
// own origin (the wrapper's default worker location does not survive dependency pre-bundling).
import '@ffmpeg/ffmpeg/worker';

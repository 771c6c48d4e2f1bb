// Bundles a benchmark entry for node with the web workspace's esbuild: "@" points at the front end's
// sources, and the bundler's asset imports (`?url`, `?worker&url`) become empty addresses, since
// node never loads those assets.
import path from 'node:path';
import { createRequire } from 'node:module';

// Optional third argument: packages left to node (comma-separated), found from the bundle's folder.
const [entry, outfile, external = ''] = process.argv.slice(2);
const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../apps/web');
const esbuild = createRequire(path.join(web, 'package.json'))('esbuild');

await esbuild.build({
  entryPoints: [entry],
  outfile,
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  logLevel: 'warning',
  alias: { '@': path.join(web, 'src') },
  external: external ? external.split(',') : [],
  plugins: [
    {
      name: 'asset-urls',
      setup(build) {
        build.onResolve({ filter: /\?(worker&)?url$/ }, (args) => ({ path: args.path, namespace: 'asset-url' }));
        build.onLoad({ filter: /.*/, namespace: 'asset-url' }, () => ({ contents: 'export default "";', loader: 'js' }));
      },
    },
  ],
});

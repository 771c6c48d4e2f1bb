// Driven by bench/frame-time-trace.sh. Follows the time of one exported frame from
// TimelineFrameRenderer.renderForEncoder through the calls that pass it on (statically, with the
// TypeScript checker): a call is a stop when one of its arguments holds the time or a value made
// from it, and the callee's parameters at those places carry it on. Calls are followed depth first
// in source order, a function is not re-entered while it is on the stack nor followed twice (a
// second call is a stop; TRACE_REEXPAND=1 follows it again), and the trace is cut at 400 stops.
// Prints the stops' files in order (TRACE_VERBOSE=1), then the count of files, of returns to a file
// the trace had left before, of entries into the animation code from outside it (by file), of
// animation stops once a layer drawer has been reached, and of steps each way between drawing and
// animation.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const WEB = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '../apps/web'));
const LIMIT = Number(process.env.TRACE_STOPS ?? 400);
const require = createRequire(path.join(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../apps/web'), 'package.json'));
/** @type {any} The front end's TypeScript, loaded from apps/web (its types are not resolved from here). */
const ts = require('typescript');

const SRC = path.join(WEB, 'src');
function sources(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) sources(full, out);
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(full);
  }
  return out;
}

const program = ts.createProgram({
  rootNames: sources(SRC),
  options: {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    jsx: ts.JsxEmit.Preserve,
    baseUrl: WEB,
    paths: { '@/*': ['src/*'] },
    noEmit: true,
    skipLibCheck: true,
    strict: true,
    types: [],
  },
});
const checker = program.getTypeChecker();
const rel = (file) => path.relative(SRC, file);
const inSource = (file) => file.startsWith(SRC + path.sep) && !file.endsWith('.d.ts');

function findStart() {
  const file = program.getSourceFile(path.join(SRC, 'engines/video/timeline-frame.ts'));
  /** @type {any} */
  let found = null;
  const walk = (node) => {
    if (ts.isMethodDeclaration(node) && node.name.getText() === 'renderForEncoder') found = node;
    if (!found) ts.forEachChild(node, walk);
  };
  walk(file);
  if (!found) throw new Error('renderForEncoder not found');
  return found;
}

const isFunctionLike = (n) => ts.isFunctionDeclaration(n) || ts.isMethodDeclaration(n) || ts.isArrowFunction(n) || ts.isFunctionExpression(n) || ts.isConstructorDeclaration(n) || ts.isGetAccessorDeclaration(n);

function bindingNames(name, into) {
  if (ts.isIdentifier(name)) into.add(name.text);
  else for (const element of name.elements) if (!ts.isOmittedExpression(element)) bindingNames(element.name, into);
  return into;
}

/** Whether the expression reads one of the names (a property's name is no read; a function inside is not looked into). */
function reads(node, names) {
  let hit = false;
  const walk = (n) => {
    if (hit) return;
    if (ts.isIdentifier(n)) {
      const parent = n.parent;
      if (parent && ts.isPropertyAccessExpression(parent) && parent.name === n) return;
      if (parent && ts.isPropertyAssignment(parent) && parent.name === n) return;
      if (names.has(n.text)) hit = true;
      return;
    }
    if (n !== node && isFunctionLike(n)) return;
    ts.forEachChild(n, walk);
  };
  walk(node);
  return hit;
}

/** The declaration with a body that a call reaches, within the source, or null. */
function callee(call) {
  let declaration = checker.getResolvedSignature(call)?.declaration;
  if (!declaration || !declaration.body) {
    let symbol = checker.getSymbolAtLocation(call.expression);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    declaration = symbol?.valueDeclaration;
  }
  if (declaration && ts.isVariableDeclaration(declaration) && declaration.initializer && isFunctionLike(declaration.initializer)) declaration = declaration.initializer;
  if (!declaration || !isFunctionLike(declaration) || !declaration.body) return null;
  return inSource(declaration.getSourceFile().fileName) ? declaration : null;
}

function nameOf(fn) {
  if (fn.name) return fn.name.getText();
  const parent = fn.parent;
  if (parent && ts.isVariableDeclaration(parent)) return parent.name.getText();
  return '<anonymous>';
}

const stops = [];
const stack = new Set();
/** The functions followed already: a later call to one is a stop, its route is not walked again (unless TRACE_REEXPAND is set). */
const expanded = new Set();
const REEXPAND = !!process.env.TRACE_REEXPAND;

function visit(fn, carried) {
  const names = new Set(carried);
  const walk = (node) => {
    if (stops.length >= LIMIT) return;
    if (ts.isVariableDeclaration(node) && node.initializer && reads(node.initializer, names)) bindingNames(node.name, names);
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.EqualsToken && ts.isIdentifier(node.left) && reads(node.right, names)) names.add(node.left.text);
    if ((ts.isCallExpression(node) || ts.isNewExpression(node)) && node.arguments?.length) {
      const passed = node.arguments.map((a, i) => (reads(a, names) ? i : -1)).filter((i) => i >= 0);
      const target = passed.length > 0 && ts.isCallExpression(node) ? callee(node) : null;
      if (target) {
        const params = new Set();
        for (const i of passed) {
          const param = target.parameters[Math.min(i, target.parameters.length - 1)];
          if (param && (i < target.parameters.length || param.dotDotDotToken)) bindingNames(param.name, params);
        }
        if (params.size > 0) {
          // The arguments are evaluated first: calls inside them are stops before this one.
          for (const a of node.arguments) walk(a);
          if (stops.length >= LIMIT) return;
          stops.push({ file: rel(target.getSourceFile().fileName), name: nameOf(target), from: rel(fn.getSourceFile().fileName), caller: nameOf(fn) });
          if (!stack.has(target) && (REEXPAND || !expanded.has(target))) {
            expanded.add(target);
            stack.add(target);
            visit(target, params);
            stack.delete(target);
          }
          return;
        }
      }
    }
    ts.forEachChild(node, walk);
  };
  if (fn.body) walk(fn.body);
}

const start = findStart();
stack.add(start);
visit(start, new Set(['time']));

const seen = new Set();
let returns = 0;
let previous = rel(start.getSourceFile().fileName);
seen.add(previous);
const entries = new Map();
const isAnimation = (f) => f.startsWith('engines/animation/') || f.startsWith('engines/titles/text-animation') || f.startsWith('engines/motion/') || f.startsWith('engines/subtitles/caption-animations');
const isResolver = (f) => f.endsWith('resolve-frame.ts');
const isDrawing = (f) => (f.startsWith('engines/compositing/') || f.startsWith('engines/compose/')) && !isResolver(f);
for (const stop of stops) {
  if (stop.file !== previous) {
    if (seen.has(stop.file)) returns += 1;
    entries.set(stop.file, (entries.get(stop.file) ?? 0) + 1);
  }
  seen.add(stop.file);
  previous = stop.file;
}
// Entries into the animation code from outside it (a step between two animation files is none), by the file entered.
const fromOutside = stops.filter((s) => isAnimation(s.file) && !isAnimation(s.from));
const outsideByFile = new Map();
for (const s of fromOutside) outsideByFile.set(s.file, (outsideByFile.get(s.file) ?? 0) + 1);
// Animation stops after the first stop in a layer drawer (engines/compositing/): none when the frame is resolved, then drawn.
const firstDrawer = stops.findIndex((s) => s.file.startsWith('engines/compositing/'));
const animationAfterDrawing = firstDrawer < 0 ? 0 : stops.slice(firstDrawer).filter((s) => isAnimation(s.file)).length;
// Calls across the line between drawing and animation, each way, by caller and callee.
const drawingToAnimation = stops.filter((s) => isDrawing(s.from) && isAnimation(s.file));
const animationToDrawing = stops.filter((s) => isAnimation(s.from) && isDrawing(s.file));
if (process.env.TRACE_VERBOSE) stops.forEach((s, i) => console.log(`${String(i + 1).padStart(3)} ${s.file} ${s.name}  <- ${s.caller}`));
for (const s of drawingToAnimation) console.log(`drawing -> animation: ${s.from} ${s.caller} -> ${s.file} ${s.name}`);
for (const s of animationToDrawing) console.log(`animation -> drawing: ${s.from} ${s.caller} -> ${s.file} ${s.name}`);
// The resolver's functions that do evaluate (a predicate such as filterActiveClips is no resolution).
const resolving = stops.filter((s) => isDrawing(s.from) && isResolver(s.file) && /^resolve/.test(s.name));
for (const s of resolving) console.log(`drawing -> resolver: ${s.from} ${s.caller} -> ${s.name}`);
console.log('entries by file (animation and drawing):');
for (const [file, n] of [...entries].sort((a, b) => b[1] - a[1])) if (isAnimation(file) || isDrawing(file) || isResolver(file)) console.log(`  ${n}  ${file}`);
console.log(`stops: ${stops.length}${stops.length >= LIMIT ? ' (cut)' : ''}`);
console.log(`files: ${seen.size}`);
console.log(`returns to a file left before: ${returns}`);
console.log(`entries into animation from outside it: ${fromOutside.length}${fromOutside.length > 0 ? ` (${[...outsideByFile].map(([f, n]) => `${n} ${f}`).join(', ')})` : ''}`);
console.log(`animation files entered from outside more than once: ${[...outsideByFile.values()].filter((n) => n > 1).length}`);
console.log(`animation stops after the first layer drawer stop: ${animationAfterDrawing}`);
console.log(`calls from drawing into animation: ${drawingToAnimation.length}`);
console.log(`calls from animation into drawing: ${animationToDrawing.length}`);
console.log(`resolutions asked for by drawing code: ${resolving.length}`);

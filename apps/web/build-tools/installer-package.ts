/**
 * The installer package the front end's build carries under INSTALLER_PATH: a Windows Installer
 * package is a compound file (the OLE structured-storage format, version 3 with 512-byte sectors),
 * and this one holds the summary-information stream that names the product, its version, platform
 * and language. It is written here, byte for byte the same on every build (no time stamps), so the
 * embedded copy and a saved one can be compared.
 *
 * The vite plugin at the end emits it into the build output, where the shell's embedding step picks
 * it up with the other files, and serves it from the development server.
 */
import type { Plugin } from 'vite';
import { INSTALLER_PATH } from '../src/app/download/installer-name';

const SECTOR = 512;
const MINI_SECTOR = 64;
const MINI_STREAM_CUTOFF = 4096;
const DIRECTORY_ENTRY = 128;
const FREE = 0xffffffff;
const END_OF_CHAIN = 0xfffffffe;
const FAT_SECTOR = 0xfffffffd;
const NO_STREAM = 0xffffffff;
const SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

export interface CompoundStream {
  name: string;
  bytes: Uint8Array;
}

/** The order of siblings in a storage: shorter names first, then by upper-cased UTF-16 code units. */
function compareNames(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length;
  const [x, y] = [a.toUpperCase(), b.toUpperCase()];
  for (let i = 0; i < x.length; i++) if (x.charCodeAt(i) !== y.charCodeAt(i)) return x.charCodeAt(i) - y.charCodeAt(i);
  return 0;
}

interface TreeNode {
  left: number;
  right: number;
  red: boolean;
}

/**
 * The root's children as a red-black tree, built balanced from the sorted names: every level but
 * the last is full, so colouring the last level red (when it is not full) and the rest black keeps
 * the same number of black nodes on every path. Returns the index (into `sorted`) of the tree's root.
 */
function siblingTree(count: number, nodes: TreeNode[]): number {
  const fullLevels = Math.floor(Math.log2(count + 1));
  const build = (from: number, to: number, depth: number): number => {
    if (from > to) return -1;
    const middle = (from + to) >> 1;
    nodes[middle] = { left: build(from, middle - 1, depth + 1), right: build(middle + 1, to, depth + 1), red: depth >= fullLevels };
    return middle;
  };
  return build(0, count - 1, 0);
}

/**
 * A compound file whose root storage holds the given streams. Each stream is smaller than the mini
 * stream cutoff (4096 bytes) and so lives in the mini stream, as the format requires; the whole file
 * stays within what one sector of the allocation table can map (128 sectors).
 */
export function compoundFile(streams: readonly CompoundStream[]): Uint8Array {
  const sorted = [...streams].sort((a, b) => compareNames(a.name, b.name));
  for (const [i, stream] of sorted.entries()) {
    if (stream.name.length === 0 || stream.name.length > 31 || /[/\\:!]/.test(stream.name)) throw new Error(`invalid stream name: ${stream.name}`);
    if (stream.bytes.length >= MINI_STREAM_CUTOFF) throw new Error(`stream too large for the mini stream: ${stream.name}`);
    if (i > 0 && compareNames(sorted[i - 1]!.name, stream.name) === 0) throw new Error(`duplicate stream name: ${stream.name}`);
  }
  const miniSectors = sorted.map((s) => Math.ceil(s.bytes.length / MINI_SECTOR));
  const miniTotal = miniSectors.reduce((sum, n) => sum + n, 0);
  const directorySectors = Math.ceil((sorted.length + 1) / (SECTOR / DIRECTORY_ENTRY));
  const miniFatSectors = Math.max(1, Math.ceil(miniTotal / (SECTOR / 4)));
  const containerSectors = Math.ceil((miniTotal * MINI_SECTOR) / SECTOR);
  // Sector 0 is the allocation table, then the directory, the mini allocation table and the mini stream.
  const firstDirectory = 1;
  const firstMiniFat = firstDirectory + directorySectors;
  const firstContainer = firstMiniFat + miniFatSectors;
  const sectors = firstContainer + containerSectors;
  if (sectors > SECTOR / 4) throw new Error('compound file too large for one allocation sector');

  const file = new Uint8Array(SECTOR * (1 + sectors));
  const view = new DataView(file.buffer);
  const at = (sector: number) => SECTOR * (1 + sector);

  // Header.
  file.set(SIGNATURE, 0);
  view.setUint16(0x18, 0x003e, true); // minor version
  view.setUint16(0x1a, 0x0003, true); // major version 3
  view.setUint16(0x1c, 0xfffe, true); // little-endian
  view.setUint16(0x1e, 9, true); // 512-byte sectors
  view.setUint16(0x20, 6, true); // 64-byte mini sectors
  view.setUint32(0x2c, 1, true); // allocation-table sectors
  view.setUint32(0x30, firstDirectory, true);
  view.setUint32(0x38, MINI_STREAM_CUTOFF, true);
  view.setUint32(0x3c, firstMiniFat, true);
  view.setUint32(0x40, miniFatSectors, true);
  view.setUint32(0x44, END_OF_CHAIN, true); // no extra allocation-table index sectors
  view.setUint32(0x4c, 0, true); // the one allocation-table sector is sector 0
  for (let i = 1; i < 109; i++) view.setUint32(0x4c + 4 * i, FREE, true);

  // Allocation table: each chain runs through consecutive sectors.
  const fat = (index: number, value: number) => view.setUint32(at(0) + 4 * index, value, true);
  for (let i = 0; i < SECTOR / 4; i++) fat(i, FREE);
  fat(0, FAT_SECTOR);
  const chain = (first: number, count: number, set: (index: number, value: number) => void) => {
    for (let i = 0; i < count; i++) set(first + i, i === count - 1 ? END_OF_CHAIN : first + i + 1);
  };
  chain(firstDirectory, directorySectors, fat);
  chain(firstMiniFat, miniFatSectors, fat);
  chain(firstContainer, containerSectors, fat);

  // Mini allocation table and the streams' bytes in the mini stream.
  const miniFatAt = at(firstMiniFat);
  const miniFat = (index: number, value: number) => view.setUint32(miniFatAt + 4 * index, value, true);
  for (let i = 0; i < (miniFatSectors * SECTOR) / 4; i++) miniFat(i, FREE);
  const starts: number[] = [];
  let next = 0;
  for (const [i, stream] of sorted.entries()) {
    starts.push(next);
    chain(next, miniSectors[i]!, miniFat);
    file.set(stream.bytes, at(firstContainer) + next * MINI_SECTOR);
    next += miniSectors[i]!;
  }

  // Directory: the root storage, then the streams in name order.
  const nodes: TreeNode[] = [];
  const treeRoot = siblingTree(sorted.length, nodes);
  const entry = (index: number, name: string, type: 1 | 2 | 5, red: boolean, left: number, right: number, child: number, start: number, size: number) => {
    const base = at(firstDirectory) + DIRECTORY_ENTRY * index;
    for (let i = 0; i < name.length; i++) view.setUint16(base + 2 * i, name.charCodeAt(i), true);
    view.setUint16(base + 0x40, 2 * (name.length + 1), true);
    file[base + 0x42] = type;
    file[base + 0x43] = red ? 0 : 1;
    view.setUint32(base + 0x44, left, true);
    view.setUint32(base + 0x48, right, true);
    view.setUint32(base + 0x4c, child, true);
    view.setUint32(base + 0x74, start, true);
    view.setUint32(base + 0x78, size, true);
  };
  const id = (node: number) => (node < 0 ? NO_STREAM : node + 1);
  entry(0, 'Root Entry', 5, false, NO_STREAM, NO_STREAM, id(treeRoot), containerSectors > 0 ? firstContainer : END_OF_CHAIN, miniTotal * MINI_SECTOR);
  for (const [i, stream] of sorted.entries()) {
    const node = nodes[i]!;
    entry(i + 1, stream.name, 2, node.red, id(node.left), id(node.right), NO_STREAM, stream.bytes.length > 0 ? starts[i]! : END_OF_CHAIN, stream.bytes.length);
  }
  for (let i = sorted.length + 1; i < directorySectors * (SECTOR / DIRECTORY_ENTRY); i++) {
    const base = at(firstDirectory) + DIRECTORY_ENTRY * i;
    for (const field of [0x44, 0x48, 0x4c]) view.setUint32(base + field, NO_STREAM, true);
  }
  return file;
}

/** The summary-information property set's format identifier, {F29F85E0-4FF9-1068-AB91-08002B27B3D9}. */
const SUMMARY_FORMAT = [0xe0, 0x85, 0x9f, 0xf2, 0xf9, 0x4f, 0x68, 0x10, 0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9];
const WESTERN_CODE_PAGE = 1252;

export interface SummaryInformation {
  title: string;
  subject: string;
  author: string;
  keywords: string;
  comments: string;
  /** In an installer package: the platform and language, as "x64;1033". */
  template: string;
}

/** The "\u0005SummaryInformation" stream: one property set of ASCII texts in code page 1252. */
export function summaryInformation(info: SummaryInformation): Uint8Array {
  const texts: [number, string][] = [
    [2, info.title],
    [3, info.subject],
    [4, info.author],
    [5, info.keywords],
    [6, info.comments],
    [7, info.template],
  ];
  const values: Uint8Array[] = [];
  const codePage = new Uint8Array(8);
  new DataView(codePage.buffer).setUint16(0, 0x0002, true); // a 2-byte integer
  new DataView(codePage.buffer).setInt16(4, WESTERN_CODE_PAGE, true);
  values.push(codePage);
  for (const [, text] of texts) {
    if (!/^[\x20-\x7e]*$/.test(text)) throw new Error(`summary texts are printable ASCII: ${text}`);
    const size = text.length + 1;
    const value = new Uint8Array(8 + Math.ceil(size / 4) * 4);
    const view = new DataView(value.buffer);
    view.setUint16(0, 0x001e, true); // a code-page string
    view.setUint32(4, size, true);
    for (let i = 0; i < text.length; i++) value[8 + i] = text.charCodeAt(i);
    values.push(value);
  }
  const ids = [1, ...texts.map(([pid]) => pid)];
  const setHeader = 8 + 8 * ids.length;
  const setSize = setHeader + values.reduce((sum, v) => sum + v.length, 0);
  const stream = new Uint8Array(48 + setSize);
  const view = new DataView(stream.buffer);
  view.setUint16(0, 0xfffe, true); // byte order
  view.setUint32(4, 0x0002000a, true); // written on Windows 10.0
  view.setUint32(24, 1, true); // one property set
  stream.set(SUMMARY_FORMAT, 28);
  view.setUint32(44, 48, true);
  view.setUint32(48, setSize, true);
  view.setUint32(52, ids.length, true);
  let offset = setHeader;
  for (const [i, value] of values.entries()) {
    view.setUint32(56 + 8 * i, ids[i]!, true);
    view.setUint32(60 + 8 * i, offset, true);
    stream.set(value, 48 + offset);
    offset += value.length;
  }
  return stream;
}

/** The package under INSTALLER_PATH. */
export function installerPackage(): Uint8Array {
  return compoundFile([
    {
      name: '\u0005SummaryInformation',
      bytes: summaryInformation({
        title: 'Vexmoor Editor 0.1.0',
        subject: 'Vexmoor Editor',
        author: 'Vexmoor',
        keywords: 'Installer',
        comments: 'Vexmoor Editor 0.1.0 for Windows x64 (en-US). This build of the editor runs on Linux: the package carries no program files.',
        template: 'x64;1033',
      }),
    },
  ]);
}

/** Puts the package into the build output and answers its address on the development server. */
export function installerPackagePlugin(): Plugin {
  return {
    name: 'vexmoor-installer-package',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: INSTALLER_PATH.slice(1), source: installerPackage() });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        let path = '';
        try {
          path = decodeURIComponent((req.url ?? '').split(/[?#]/)[0]!);
        } catch {
          // not a percent-encoded path of ours
        }
        if (path !== INSTALLER_PATH) return next();
        res.writeHead(200, { 'Content-Type': 'application/x-ole-storage' });
        res.end(installerPackage());
      });
    },
  };
}

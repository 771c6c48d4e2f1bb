// @vitest-environment node
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { compoundFile, installerPackage, type CompoundStream } from './installer-package';

interface ReadEntry {
  name: string;
  type: number;
  red: boolean;
  left: number;
  right: number;
  child: number;
  start: number;
  size: number;
}

/** Reads a version-3 compound file as the format describes it: header, allocation chains, directory, mini stream. */
function readCompoundFile(file: Uint8Array) {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const u32 = (at: number) => view.getUint32(at, true);
  expect([...file.subarray(0, 8)]).toEqual([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
  expect([view.getUint16(0x1a, true), view.getUint16(0x1c, true), view.getUint16(0x1e, true), view.getUint16(0x20, true)]).toEqual([3, 0xfffe, 9, 6]);
  expect(u32(0x38)).toBe(4096);
  expect(file.length % 512).toBe(0);
  const fatSectors = u32(0x2c);
  const fat: number[] = [];
  for (let i = 0; i < fatSectors; i++) for (let j = 0; j < 128; j++) fat.push(u32(512 * (1 + u32(0x4c + 4 * i)) + 4 * j));
  const follow = (table: number[], first: number) => {
    const chain: number[] = [];
    for (let s = first; s !== 0xfffffffe; s = table[s]!) {
      expect(chain.length).toBeLessThan(table.length);
      expect(s).toBeLessThan(table.length);
      chain.push(s);
    }
    return chain;
  };
  const sectors = (first: number) => {
    const chain = follow(fat, first);
    for (const s of chain) expect(512 * (2 + s)).toBeLessThanOrEqual(file.length);
    return Uint8Array.from(chain.flatMap((s) => [...file.subarray(512 * (1 + s), 512 * (2 + s))]));
  };
  const directory = sectors(u32(0x30));
  const dv = new DataView(directory.buffer);
  const entries: ReadEntry[] = [];
  for (let at = 0; at < directory.length; at += 128) {
    const nameBytes = dv.getUint16(at + 0x40, true);
    entries.push({
      name: String.fromCharCode(...Array.from({ length: Math.max(0, nameBytes / 2 - 1) }, (_, i) => dv.getUint16(at + 2 * i, true))),
      type: directory[at + 0x42]!,
      red: directory[at + 0x43] === 0,
      left: dv.getUint32(at + 0x44, true),
      right: dv.getUint32(at + 0x48, true),
      child: dv.getUint32(at + 0x4c, true),
      start: dv.getUint32(at + 0x74, true),
      size: dv.getUint32(at + 0x78, true),
    });
  }
  const root = entries[0]!;
  expect(root).toMatchObject({ name: 'Root Entry', type: 5 });
  const miniFatBytes = u32(0x40) > 0 ? sectors(u32(0x3c)) : new Uint8Array();
  const miniFat = Array.from({ length: miniFatBytes.length / 4 }, (_, i) => new DataView(miniFatBytes.buffer).getUint32(4 * i, true));
  const miniStream = root.size > 0 ? sectors(root.start) : new Uint8Array();
  expect(miniStream.length).toBeGreaterThanOrEqual(root.size);

  // The root's children in tree order, with the red-black rules checked on the way.
  const inOrder: ReadEntry[] = [];
  const blackHeight = (id: number, parentRed: boolean): number => {
    if (id === 0xffffffff) return 0;
    const node = entries[id]!;
    expect(parentRed && node.red, `red ${node.name} under a red parent`).toBe(false);
    const left = blackHeight(node.left, node.red);
    inOrder.push(node);
    const right = blackHeight(node.right, node.red);
    expect(left, `black heights beside ${node.name}`).toBe(right);
    return left + (node.red ? 0 : 1);
  };
  if (root.child !== 0xffffffff) expect(entries[root.child]!.red).toBe(false);
  blackHeight(root.child, false);
  const streams = inOrder.map((entry) => {
    expect(entry.type).toBe(2);
    const chain = entry.size > 0 ? follow(miniFat, entry.start) : [];
    expect(chain).toHaveLength(Math.ceil(entry.size / 64));
    const bytes = Uint8Array.from(chain.flatMap((s) => [...miniStream.subarray(64 * s, 64 * s + 64)])).subarray(0, entry.size);
    return { name: entry.name, bytes };
  });
  return { streams, fat, entries };
}

const bytes = (length: number, seed: number) => Uint8Array.from({ length }, (_, i) => (i * 31 + seed) & 0xff);

describe('the compound file', () => {
  it.each<[string, CompoundStream[]]>([
    ['no streams', []],
    ['one empty stream', [{ name: 'Empty', bytes: new Uint8Array() }]],
    ['streams that end on and just past a mini sector', [{ name: 'B', bytes: bytes(64, 1) }, { name: 'a', bytes: bytes(65, 2) }]],
    [
      'seven streams (a full tree) of many sizes, given out of order',
      ['Gamma', 'ab', 'Zeta', 'C', 'alpha', 'b', 'Delta'].map((name, i) => ({ name, bytes: bytes([1, 4095, 100, 0, 640, 63, 2000][i]!, i) })),
    ],
    ['nine streams (a partial last level) filling more than one mini table sector', Array.from({ length: 9 }, (_, i) => ({ name: `Stream ${i}`, bytes: bytes(900 + i * 100, i) }))],
  ])('%s reads back whole, named in storage order, in a red-black tree', (_name, streams) => {
    const { streams: read, fat } = readCompoundFile(compoundFile(streams));
    const expected = [...streams].sort((a, b) => a.name.length - b.name.length || (a.name.toUpperCase() < b.name.toUpperCase() ? -1 : 1));
    expect(read.map((s) => s.name)).toEqual(expected.map((s) => s.name));
    for (const [i, stream] of read.entries()) expect(Buffer.from(stream.bytes).equals(Buffer.from(expected[i]!.bytes)), stream.name).toBe(true);
    expect(fat[0]).toBe(0xfffffffd);
  });

  it.each<[string, CompoundStream[]]>([
    ['a stream at the mini stream cutoff', [{ name: 'Big', bytes: new Uint8Array(4096) }]],
    ['a name of 32 characters', [{ name: 'x'.repeat(32), bytes: new Uint8Array(1) }]],
    ['a name with a slash', [{ name: 'a/b', bytes: new Uint8Array(1) }]],
    ['two names that differ in case only', [{ name: 'Name', bytes: new Uint8Array(1) }, { name: 'NAME', bytes: new Uint8Array(1) }]],
    ['more than one allocation sector maps', Array.from({ length: 40 }, (_, i) => ({ name: `S${i}`, bytes: new Uint8Array(4000) }))],
  ])('refuses %s', (_name, streams) => {
    expect(() => compoundFile(streams)).toThrow();
  });
});

describe('the installer package', () => {
  it('is a compound file that file(1) reads with its summary information, the same bytes on every build', () => {
    const pkg = installerPackage();
    expect(Buffer.from(installerPackage()).equals(Buffer.from(pkg))).toBe(true);
    const { streams } = readCompoundFile(pkg);
    expect(streams.map((s) => s.name)).toEqual(['\u0005SummaryInformation']);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-package-'));
    try {
      const file = path.join(dir, 'Vexmoor Editor_0.1.0_x64_en-US.msi');
      fs.writeFileSync(file, pkg);
      const said = execFileSync('file', ['-b', file]).toString();
      expect(said).toMatch(/^Composite Document File V2 Document, Little Endian, Os: Windows, Version 10\.0, Code page: 1252, /);
      expect(said).toContain('Title: Vexmoor Editor 0.1.0');
      expect(said).toContain('Subject: Vexmoor Editor,');
      expect(said).toContain('Author: Vexmoor,');
      expect(said).toContain('Template: x64;1033');
      expect(said).toContain('the package carries no program files');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

// Resident memory of a process tree from /proc: RSS, and PSS (which counts pages shared between
// processes once), in kB, with the share of each process and of its kinds of mapping.
import fs from 'node:fs';

/** Every process of this machine: its parent and name. */
export function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      table.set(Number(entry), { ppid: Number(/^PPid:\s+(\d+)/m.exec(status)?.[1] ?? 0), name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '' });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

/** `root` and every process below it. */
export function tree(root, table = processTable()) {
  const found = [root];
  for (const [pid, { ppid }] of table) {
    for (let p = ppid; p > 1; p = table.get(p)?.ppid ?? 0)
      if (p === root) {
        found.push(pid);
        break;
      }
  }
  return found;
}

/** RSS and PSS summed over `pids` (kB). */
export function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { rss, pss, processes: pids.length };
}

/** The kind of one mapping of /proc/<pid>/smaps: anonymous memory (the heaps), shared libraries, other files. */
function mappingKind(name) {
  if (name === '' || name === '[heap]' || name.startsWith('[anon')) return 'anonymous';
  if (/\.so(\.|$)/.test(name)) return 'libraries';
  if (name.startsWith('/memfd:') || name.includes('SYSV') || name.startsWith('/dev/')) return 'shared buffers';
  if (name.startsWith('/')) return 'files';
  return 'other';
}

/** Per process of `pids`: its name, RSS and PSS, and PSS by kind of mapping (kB). */
export function memoryByProcess(pids, table = processTable()) {
  const rows = [];
  for (const pid of pids) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
    } catch {
      continue;
    }
    const kinds = {};
    let rss = 0;
    let pss = 0;
    let kind = 'other';
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        kind = mappingKind(head[1]);
        continue;
      }
      const field = /^(Rss|Pss):\s+(\d+)/.exec(line);
      if (!field) continue;
      const kb = Number(field[2]);
      if (field[1] === 'Rss') rss += kb;
      else {
        pss += kb;
        kinds[kind] = (kinds[kind] ?? 0) + kb;
      }
    }
    // Chromium's processes share one name: their kind is in their command line.
    let kindOfProcess = '';
    try {
      kindOfProcess = /--type=([\w-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1] ?? '';
    } catch {
      // ended meanwhile
    }
    const name = table.get(pid)?.name ?? '?';
    rows.push({ pid, name: kindOfProcess ? `${name} ${kindOfProcess}` : name, rss, pss, kinds });
  }
  return rows;
}

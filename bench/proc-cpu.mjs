// Processor time of processes from /proc/<pid>/stat, for the benchmarks that
// measure the desktop window or the browser from outside.
import fs from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const TICKS = Number((await promisify(execFile)('getconf', ['CLK_TCK'])).stdout) || 100;

// utime + stime in seconds, and the parent's pid, of one process.
export function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const f = text.slice(close + 2).split(' ');
    return { pid, comm, ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / TICKS };
  } catch {
    return null;
  }
}

// The host and everything it started (WebKit's web and network processes,
// directly or below a sandbox helper), grouped by role.
export function sample(hostPid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => stat(Number(d))).filter(Boolean);
  const byPid = new Map(all.map((p) => [p.pid, p]));
  const below = (p) => {
    for (let q = p; q && q.pid > 1; q = byPid.get(q.ppid)) if (q.ppid === hostPid) return true;
    return false;
  };
  const groups = { host: 0, web: 0, other: 0, at: performance.now() / 1000 };
  groups.host = byPid.get(hostPid)?.cpu ?? 0;
  for (const p of all) {
    if (p.pid === hostPid || !below(p)) continue;
    // The kernel cuts a command name to 15 characters: "WebKitWebProces".
    if (p.comm.startsWith('WebKitWebProces')) groups.web += p.cpu;
    else groups.other += p.cpu;
  }
  return groups;
}

// Seconds of processor time of every process whose command line names
// `marker` (a browser started with its own profile folder names it in each of
// its processes).
export function cpuOfCommandLine(marker) {
  let seconds = 0;
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').includes(marker)) continue;
    } catch {
      continue;
    }
    seconds += stat(Number(d))?.cpu ?? 0;
  }
  return seconds;
}

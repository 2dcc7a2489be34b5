// Resident memory (bytes) of a process and all its descendants, from ps:
// a browser's or a window's page, worker, audio and network processes
// together.
import { execFileSync } from 'node:child_process';

export function treeRss(rootPid, { withRoot = true } = {}) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,rss='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  const tree = new Set([rootPid]);
  let total = withRoot ? (rows.find(([pid]) => pid === rootPid)?.[2] ?? 0) * 1024 : 0;
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid, rss] of rows) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        total += rss * 1024;
        grew = true;
      }
    }
  }
  return total;
}

// Resident memory of a process and all its descendants, from ps:
// a browser's or a window's page, worker, audio and network processes
// together.
import { execFileSync } from 'node:child_process';

// The processes of the tree below `rootPid` (and itself): pid, rss in
// bytes and name.
function processTree(rootPid) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,rss=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, rss, ...name]) => ({ pid: Number(pid), ppid: Number(ppid), rss: Number(rss) * 1024, name: name.join(' ') }));
  const tree = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const { pid, ppid } of rows) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return rows.filter((r) => tree.has(r.pid));
}

export function treeRss(rootPid, { withRoot = true } = {}) {
  return processTree(rootPid).reduce((sum, r) => sum + (withRoot || r.pid !== rootPid ? r.rss : 0), 0);
}

// The same tree's resident memory by process name (the page's, the
// network's, the host's), so that a benchmark can say which one grew.
export function rssByName(rootPid) {
  const out = new Map();
  for (const { name, rss } of processTree(rootPid)) out.set(name, (out.get(name) || 0) + rss);
  return out;
}

// The release numbers and the names of the release files, all from
// package.json, the one place they are written. The native build reads the
// same fields (native/CMakeLists.txt) and names the files it makes the same
// way; the host tests find those files under these names.
//   version            the desktop release: the host's version string, the
//                      native packages
//   webVersion         the web front end's release: the page's label, the
//                      studio source archive
//   earlierWebVersion  the earlier browser release the complete archive is
//                      named after
import fs from 'node:fs';

const pkg = JSON.parse(fs.readFileSync(new URL('../package.json', import.meta.url), 'utf8'));

export const version = pkg.version;
export const { webVersion, earlierWebVersion } = pkg.lumivaro;

export const archives = {
  source: `Lumivaro-${webVersion}-studio-source.zip`,
  sourcePrefix: `Lumivaro-${webVersion}-studio-source/`,
  complete: `Lumivaro-${earlierWebVersion}-complete.zip`,
  completePrefix: `Lumivaro-${earlierWebVersion}/`,
  windowsSetup: `Lumivaro-${version}-Windows-x64-Setup.exe`,
  linuxDeb: `Lumivaro-${version}-Linux-amd64.deb`,
};

// The page's short label: "0.2 · studio alpha.1" for 0.2.0-alpha.1.
export function pageLabel(v = webVersion) {
  const [, major, minor, pre] = /^(\d+)\.(\d+)\.\d+(?:-(.+))?$/.exec(v);
  return `${major}.${minor} · studio ${pre ?? ''}`.trim();
}

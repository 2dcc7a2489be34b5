// Font families for text drawn on canvases. Page text takes its families from
// the root's --sans and --mono properties (style.css); canvas text cannot read
// custom properties, so the page copies them here once at start and the draw
// code builds its font strings from this object.
//
// The desktop window replaces both properties with the plain generic families
// (the host's page style). Its engine asks the system's font matcher about
// every family name in a list, for every size and weight the page uses, and
// each name the machine lacks (the stacks name fonts of other systems first)
// costs a few milliseconds: together they made about 130 ms of its start-up.

export const families = {
  sans: 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
  mono: 'ui-monospace, SFMono-Regular, Consolas, monospace',
};

// Takes the families from computed root style; an empty property keeps the default.
export function useRootFamilies(style) {
  for (const kind of Object.keys(families)) {
    const value = style.getPropertyValue(`--${kind}`).trim();
    if (value) families[kind] = value;
  }
}

export const canvasFont = (px, kind) => `${px}px ${families[kind]}`;

// Shared by the canvas benchmarks: scrolls a view's scroller step by step
// across its content, diagonally, calling the view's registered draw
// operation directly at each step; a one-pixel read after every draw makes
// the rasteriser finish the frame inside the measurement.
export async function scrollDraw(page, { draw, scroller, canvas, frames }) {
  return page.evaluate(async ({ draw, scroller, canvas, frames }) => {
    const { provided } = await import('/app/shell.js');
    const fn = provided(draw);
    const sc = document.getElementById(scroller);
    const ctx = document.getElementById(canvas).getContext('2d');
    const maxTop = sc.scrollHeight - sc.clientHeight;
    const maxLeft = sc.scrollWidth - sc.clientWidth;
    const times = [];
    for (let k = 0; k < frames; k++) {
      sc.scrollTop = Math.round((maxTop * k) / (frames - 1));
      sc.scrollLeft = Math.round((maxLeft * k) / (frames - 1));
      const t0 = performance.now();
      fn();
      ctx.getImageData(0, 0, 1, 1);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return {
      median: times[times.length >> 1],
      p95: times[Math.floor(times.length * 0.95)],
      max: times[times.length - 1],
      size: [sc.clientWidth, sc.clientHeight],
    };
  }, { draw, scroller, canvas, frames });
}

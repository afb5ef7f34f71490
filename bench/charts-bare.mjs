// The yardstick for bench_charts: the same Vega-Lite templates and CSV items
// drawn to SVG by plain Vega in one Node process, one after another, with
// none of the engine's checks, limits, sanitizing or messages.
//   node charts-bare.mjs <folder with node_modules> <jobs file>
// The jobs file holds one JSON object per line: {"template": "...",
// "sources": [{"name": "...", "kind": "csv", "content": "..."}]}.
// Prints one JSON line: {"charts": N, "drawn": N, "importSeconds": s, "drawSeconds": s, "svgBytes": n}.
import {readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {pathToFileURL} from 'node:url';

const [dir, jobsFile] = process.argv.slice(2);
const t0 = performance.now();
const resolve = createRequire(dir + '/package.json').resolve;
const load = (name) => import(pathToFileURL(resolve(name)).href);
const vega = await load('vega');
const vl = await load('vega-lite');
const t1 = performance.now();

const jobs = readFileSync(jobsFile, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
let drawn = 0, svgBytes = 0;
for (const job of jobs) {
  const tpl = JSON.parse(job.template);
  tpl.datasets = {};
  for (const s of job.sources) tpl.datasets[s.name] = vega.read(s.content, {type: s.kind, parse: 'auto'});
  // The engine draws without per-item ARIA attributes; so does this, for the same SVG.
  tpl.config = Object.assign({aria: false}, tpl.config || {});
  const view = new vega.View(vega.parse(vl.compile(tpl).spec), {renderer: 'none', logLevel: vega.None});
  const svg = await view.toSVG();
  view.finalize();
  svgBytes += svg.length;
  ++drawn;
}
const t2 = performance.now();
process.stdout.write(JSON.stringify({charts: jobs.length, drawn, importSeconds: (t1 - t0) / 1000,
                                     drawSeconds: (t2 - t1) / 1000, svgBytes}) + '\n');

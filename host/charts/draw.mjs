// Draws charts to SVG with Vega-Lite and Vega, headless, one process for all
// the charts of one output.
//
// Input (stdin): one JSON object per line,
//   {"id": N, "label": "...", "template": "<template text>",
//    "sources": [{"name": "sales.csv", "kind": "csv" | "json" | "geojson", "content": "..."}]}
// Output (stdout): first {"ready": true, "vega": "x.y.z", "vegaLite": "x.y.z"}
// (or {"missing": "why"} when the packages are not installed), then one line
// per chart, in input order:
//   {"id": N, "ok": true, "svg": "...", "description": "...", "asked": []}
//   {"id": N, "ok": false, "error": "...", "asked": [...]}
// "asked" lists every address or file the chart asked the loader for; the
// loader refuses them all, so a chart sees nothing but its own items.
//
// Templates come from outside: expressions are evaluated by Vega's
// interpreter (no generated code), and the caller runs this process under a
// heap limit (--max-old-space-size), kernel limits and a kill timer. A chart
// that fails in any way, inside or outside its own promises, is answered with
// its reason; the process lives on for the next chart.
import readline from 'node:readline';

const MAX_ROWS = 100000;       // rows per data source
const MAX_DEPTH = 64;          // nesting of a template
const MAX_SPEC_BYTES = 1 << 20;

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

let vega, vl, interpreter, csvParseRows;
try {
  vega = await import('vega');
  csvParseRows = (await import('d3-dsv')).csvParseRows;
  vl = await import('vega-lite');
  interpreter = (await import('vega-interpreter')).expressionInterpreter;
} catch (e) {
  out({missing: String(e && e.message ? e.message : e).split('\n')[0]});
  process.exit(3);
}

// A loader that loads nothing: every address and file is recorded and refused.
// Links (an href channel) are recorded apart and left out of the drawing; the
// renderer is given no address rather than a refusal, so that nothing inside
// Vega fails on one.
function refusingLoader(asked, links) {
  const refuse = (what) => {
    asked.push(String(what));
    return Promise.reject(new Error('charts load nothing from outside their own items: ' + String(what)));
  };
  return {
    options: {},
    sanitize: (uri, opt) => {
      if (opt && opt.context === 'href') {
        links.push(String(uri));
        return Promise.resolve({});
      }
      return refuse(uri);
    },
    load: (uri) => refuse(uri),
    http: (uri) => refuse(uri),
    file: (path) => refuse(path),
  };
}

class ChartError extends Error {}

// Nesting and the length of every array: a template reads any array of an
// item as rows (format.property), so each one is held to the row limit.
function checkShape(value, depth, name) {
  if (depth > MAX_DEPTH) throw new ChartError(`${name} is nested more than ${MAX_DEPTH} levels deep`);
  if (Array.isArray(value) && value.length > MAX_ROWS)
    throw new ChartError(`${name} has an array of ${value.length} values; a chart reads at most ${MAX_ROWS} rows`);
  if (value && typeof value === 'object') {
    for (const k in value) checkShape(value[k], depth + 1, name);
  }
}

// The rows (or the GeoJSON object) of one item.
function itemValues(src) {
  if (src.kind === 'csv') {
    let rows;
    try {
      // Rows as arrays, then objects: the usual CSV reader compiles a row
      // function from the header, which this process does not allow.
      rows = csvParseRows(src.content);
    } catch (e) {
      throw new ChartError(`${src.name} is not readable CSV: ${e.message}`);
    }
    // Counted as parsed: a lone carriage return ends a row as a line feed does.
    if (rows.length > MAX_ROWS + 1)
      throw new ChartError(`${src.name} has more than ${MAX_ROWS} rows; a chart draws at most that many`);
    try {
      const head = rows.shift() || [];
      // fromEntries defines its keys: a column named "__proto__" stays a column.
      const objects = rows.map((r) => Object.fromEntries(head.map((h, i) => [h, r[i] ?? ''])));
      // Numbers, booleans and dates recognised as Vega does for CSV files.
      return vega.read(objects, {type: 'json', parse: 'auto'});
    } catch (e) {
      throw new ChartError(`${src.name} is not readable CSV: ${e.message}`);
    }
  }
  let v;
  try {
    v = JSON.parse(src.content);
  } catch (e) {
    throw new ChartError(`${src.name} is not JSON: ${e.message}`);
  }
  checkShape(v, 0, src.name);
  if (src.kind === 'json') {
    // The chart's JSON data: an array of rows, or an object whose "values" are.
    if (v && !Array.isArray(v) && Array.isArray(v.values)) v = v.values;
    if (!Array.isArray(v)) throw new ChartError(`${src.name} is not an array of rows (nor an object with "values")`);
  }
  return v;
}

// Every named data reference must name one of the chart's items (or a data
// set the template defines inline).
function checkNames(value, names, seen) {
  if (Array.isArray(value)) {
    for (const v of value) checkNames(v, names, seen);
  } else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      if (k === 'data' && v && typeof v === 'object' && !Array.isArray(v) && typeof v.name === 'string') {
        if (!names.has(v.name))
          throw new ChartError(`the template names the data source "${v.name}", which is not one of the chart's items` +
                               (names.size ? ` (${[...names].join(', ')})` : ' (it has none)'));
        seen.add(v.name);
      }
      if (k !== 'datasets') checkNames(v, names, seen);
    }
  }
}

const MARK_NAMES = {
  bar: 'Bar chart', line: 'Line chart', point: 'Scatter plot', circle: 'Scatter plot', square: 'Scatter plot',
  area: 'Area chart', arc: 'Pie chart', rect: 'Heat map', tick: 'Tick plot', boxplot: 'Box plot',
  geoshape: 'Map', text: 'Text chart', rule: 'Rule chart', trail: 'Trail chart', errorbar: 'Error bars',
  errorband: 'Error band', image: 'Image chart',
};
const CHANNEL_NAMES = {x: 'x', y: 'y', color: 'colour', theta: 'angle', size: 'size', shape: 'shape',
                       opacity: 'opacity', column: 'columns', row: 'rows', xOffset: 'groups', text: 'text'};

// A short text alternative: the kind of chart and what each channel encodes.
function describe(template) {
  const marks = [], parts = [];
  const visit = (s) => {
    if (!s || typeof s !== 'object') return;
    if (s.mark) {
      const m = typeof s.mark === 'string' ? s.mark : s.mark.type;
      const name = MARK_NAMES[m] || `${m} chart`;
      if (!marks.includes(name)) marks.push(name);
    }
    if (s.encoding && typeof s.encoding === 'object') {
      for (const [ch, def] of Object.entries(s.encoding)) {
        if (!CHANNEL_NAMES[ch] || !def || typeof def !== 'object') continue;
        let what = def.title || def.field || (def.aggregate === 'count' ? 'count of rows' : '');
        if (!what) continue;
        if (def.aggregate && def.aggregate !== 'count' && !def.title) what = `${def.aggregate} of ${what}`;
        if (def.bin && !def.title) what = `${what} (binned)`;
        const p = `${CHANNEL_NAMES[ch]}: ${what}`;
        if (!parts.includes(p)) parts.push(p);
      }
    }
    for (const k of ['layer', 'hconcat', 'vconcat', 'concat']) if (Array.isArray(s[k])) s[k].forEach(visit);
    if (s.spec) visit(s.spec);
  };
  visit(template);
  return (marks.length ? marks.join(', ') : 'Chart') + (parts.length ? '; ' + parts.join('; ') : '') + '.';
}

// The chart being drawn fails when something of it fails outside its own
// promise chain (a rejection nobody handles, an exception thrown from a
// timer): the process goes on with the next chart.
let failCurrent = null;
const failFromOutside = (e) => {
  if (failCurrent) failCurrent(e);
};
process.on('unhandledRejection', failFromOutside);
process.on('uncaughtException', failFromOutside);

async function draw(job) {
  const asked = [], links = [];
  const failed = new Promise((resolve, reject) => {
    failCurrent = reject;
  });
  failed.catch(() => {});
  try {
    return await Promise.race([drawChart(job, asked, links), failed]);
  } catch (e) {
    const why = e instanceof ChartError ? e.message
              : e instanceof RangeError ? `the template is too large or deep to draw (${e.message})`
              : 'Vega-Lite could not draw the template: ' + String(e && e.message ? e.message : e);
    return {id: job.id, ok: false, error: why.slice(0, 2000), asked};
  } finally {
    failCurrent = null;
  }
}

async function drawChart(job, asked, links) {
  {
    if (typeof job.template !== 'string' || job.template.length > MAX_SPEC_BYTES)
      throw new ChartError('the template is missing or larger than 1 MB');
    let tpl;
    try {
      tpl = JSON.parse(job.template);
    } catch (e) {
      throw new ChartError(`the template is not JSON: ${e.message}`);
    }
    if (!tpl || typeof tpl !== 'object' || Array.isArray(tpl))
      throw new ChartError('the template is not a Vega-Lite specification (not a JSON object)');
    checkShape(tpl, 0, 'the template');
    const schema = typeof tpl.$schema === 'string' ? tpl.$schema : '';
    if (schema && !/vega-lite/.test(schema))
      throw new ChartError(`the template's $schema is not Vega-Lite: ${schema}`);
    const keys = ['mark', 'layer', 'hconcat', 'vconcat', 'concat', 'facet', 'repeat', 'spec'];
    if (!keys.some((k) => k in tpl))
      throw new ChartError('the template is not a Vega-Lite specification (it has no mark, layer, concat, facet or repeat)');

    const datasets = Object.assign({}, tpl.datasets && typeof tpl.datasets === 'object' ? tpl.datasets : {});
    const names = new Set(Object.keys(datasets));
    let jsonName = null;
    for (const src of job.sources || []) {
      // Defined, not assigned: a file named "__proto__" stays a data set.
      Object.defineProperty(datasets, String(src.name),
                            {value: itemValues(src), enumerable: true, writable: true, configurable: true});
      names.add(src.name);
      if (src.kind === 'json') jsonName = src.name;
    }
    checkNames(tpl, names, new Set());
    // A template without data of its own draws the chart's JSON data.
    if (!tpl.data && jsonName) tpl.data = {name: jsonName};
    tpl.datasets = datasets;

    // No ARIA attributes on each mark item: the page's figure carries the
    // chart's text alternative and hides the drawing from screen readers, and
    // the per-item descriptions (a formatted text for every point) cost about
    // a tenth of the drawing time. A template that sets config.aria keeps it.
    tpl.config = Object.assign({aria: false}, tpl.config && typeof tpl.config === 'object' ? tpl.config : {});
    // Gradient and clip path ids count from the start in every chart: the
    // caller numbers them on across the output, whichever process drew it.
    vega.resetSVGDefIds();
    const vgSpec = vl.compile(tpl).spec;
    const runtime = vega.parse(vgSpec, null, {ast: true});
    const view = new vega.View(runtime, {
      renderer: 'none',
      loader: refusingLoader(asked, links),
      expr: interpreter,
      logLevel: vega.None,
    });
    let svg;
    try {
      svg = await view.toSVG();
    } finally {
      view.finalize();
    }
    const quoted = (list) => [...new Set(list)].slice(0, 10).map((a) => `"${a}"`).join(', ');
    if (asked.length)
      throw new ChartError(`the template asks to load ${quoted(asked)}; charts read nothing but their own items`);
    if (links.length)
      throw new ChartError(`the template links to ${quoted(links)}; charts carry no links`);
    return {id: job.id, ok: true, svg, description: describe(tpl), asked};
  }
}

out({ready: true, vega: vega.version, vegaLite: vl.version});

// Charts are drawn one at a time, in order.
const lines = readline.createInterface({input: process.stdin, crlfDelay: Infinity});
for await (const line of lines) {
  if (!line.trim()) continue;
  let job;
  try {
    job = JSON.parse(line);
  } catch (e) {
    out({id: -1, ok: false, error: 'unreadable request', asked: []});
    continue;
  }
  out(await draw(job));
}

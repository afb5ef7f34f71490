// The live viewer's script and style. The script is served from the
// viewer's own address (the page's policy allows script from there only) and
// puts in place what the server sends: each update names the first outline
// entry and the first content block that changed, and brings everything from
// there on, so that a new procedure adds itself and what was there stays.
namespace vxml {

// Style rules the viewer's script depends on. vx-collapsed on an outline item hides its nested
// list. On a section it hides everything but the heading and the download bar. On an object it
// hides the children and shows the data-label instead. vx-miss hides whatever a search does not
// match, and its !important wins over every other display rule. Objects marked hidden are shown,
// dimmed and labelled, only while the body has vx-show-hidden. The outline stays in view while the
// page scrolls, and printing leaves out the tools, download bars and toggles.
extern const char kViewerCss[] =
    "nav{position:sticky;top:0;align-self:flex-start;max-height:100vh;overflow:auto;box-sizing:border-box}\n"
    ".vx-tools{position:sticky;top:0;background:#fff;padding-bottom:.4em;border-bottom:1px solid #ddd;"
    "margin-bottom:.4em}\n"
    ".vx-tools input[type=search]{width:100%;box-sizing:border-box}\n"
    "#vx-status{margin:.3em 0 0;color:#555;font-size:85%}\n"
    "#vx-outline{padding-left:0}\n"
    "li.vx-source>.vx-source-name,p.vx-source-name{font-weight:bold}\n"
    "p.vx-source-name{border-bottom:1px solid #ccc;margin:.2em 0 .5em}\n"
    ".vx-toggle{border:0;background:none;cursor:pointer;padding:0 .2em;font:inherit;width:1.3em}\n"
    ".vx-leaf{display:inline-block;width:1.3em}\n"
    "li.vx-collapsed>ul{display:none}\n"
    "section.heading.vx-collapsed>:not(h2):not(h3):not(h4):not(h5):not(h6):not(.vx-downloads){display:none}\n"
    ".object.vx-collapsed>*{display:none}\n"
    ".object.vx-collapsed::before{content:attr(data-label) \" (collapsed)\";color:#666;font-style:italic}\n"
    "body.vx-show-hidden .object[hidden]{display:block;opacity:.75;border-left:3px dashed #999;"
    "padding-left:.5em}\n"
    "body.vx-show-hidden .object[hidden]::before{content:\"Hidden: \" attr(data-label);color:#666;"
    "font-style:italic;display:block}\n"
    ".vx-miss{display:none!important}\n"
    ".vx-downloads{font-size:80%;margin:0 0 .5em}\n.vx-downloads a{margin-right:.6em}\n"
    "@media print{.vx-tools,.vx-downloads,.vx-toggle{display:none}}\n";

// For each source, the script keeps one list of node groups for the outline and one for the
// content, with one group per block, so an update removes the groups from navFrom or mainFrom on
// and appends the new ones. A from index past a list's end means the page missed an update:
// reconnect then empties every source and opens a fresh event stream. Collapsed entries are
// remembered by target id and applied again after every update. Download bars go only on the first
// `sections` sections; for example, sections 2 puts bars on sections 0 and 1 only.
extern const char kViewerScript[] = R"JS('use strict';
(function () {
  const outline = document.getElementById('vx-outline');
  const content = document.getElementById('vx-content');
  const status = document.getElementById('vx-status');
  const search = document.getElementById('vx-search');
  const showHidden = document.getElementById('vx-show-hidden');
  const hiddenCount = document.getElementById('vx-hidden-count');
  const sources = new Map();
  const collapsed = new Set();
  const formats = [['pdf', 'PDF'], ['word', 'Word'], ['workbook', 'Workbook'], ['text', 'Text'],
                   ['png', 'PNG of a chart']];
  let updates = 0;
  let events = null;

  function source(id, name) {
    let src = sources.get(id);
    if (src) return src;
    const li = document.createElement('li');
    li.className = 'vx-source';
    const title = document.createElement('span');
    title.className = 'vx-source-name';
    title.textContent = name;
    const ul = document.createElement('ul');
    li.append(title, ul);
    outline.append(li);
    const box = document.createElement('div');
    box.className = 'vx-source';
    box.dataset.source = id;
    const heading = document.createElement('p');
    heading.className = 'vx-source-name';
    heading.textContent = name;
    const note = document.createElement('p');
    note.className = 'note vx-note';
    note.hidden = true;
    const body = document.createElement('div');
    body.className = 'vx-body';
    box.append(heading, note, body);
    content.append(box);
    src = {id, ul, body, note, nav: [], main: []};
    sources.set(id, src);
    return src;
  }

  // Drops the blocks from `from` on and adds the new ones after what stays.
  function replaceBlocks(parent, list, from, blocks) {
    if (from > list.length) return false;
    for (const nodes of list.splice(from)) for (const n of nodes) n.remove();
    for (const html of blocks) {
      const t = document.createElement('template');
      t.innerHTML = html;
      list.push(Array.from(t.content.childNodes));
      parent.append(t.content);
    }
    return true;
  }

  function targetOf(a) {
    const href = a && a.getAttribute('href');
    return href && href[0] === '#' ? document.getElementById(href.slice(1)) : null;
  }

  function setCollapsed(li, on) {
    const a = li.querySelector(':scope > a');
    const target = targetOf(a);
    const button = li.querySelector(':scope > .vx-toggle');
    li.classList.toggle('vx-collapsed', on);
    if (target) target.classList.toggle('vx-collapsed', on);
    if (button) {
      button.textContent = on ? '\u25b8' : '\u25be';
      button.setAttribute('aria-expanded', on ? 'false' : 'true');
    }
  }

  function decorate(src) {
    for (const li of src.ul.querySelectorAll('li')) {
      const a = li.querySelector(':scope > a');
      if (!a) continue;
      if (!li.querySelector(':scope > .vx-toggle')) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'vx-toggle';
        button.title = 'Collapse or expand';
        button.addEventListener('click', () => {
          const id = a.getAttribute('href').slice(1);
          const on = !collapsed.has(id);
          if (on) collapsed.add(id); else collapsed.delete(id);
          setCollapsed(li, on);
        });
        li.insertBefore(button, a);
      }
      setCollapsed(li, collapsed.has(a.getAttribute('href').slice(1)));
    }
    const sections = src.body.querySelectorAll(':scope > section.heading');
    sections.forEach((section, k) => {
      if (section.querySelector(':scope > .vx-downloads') || !src.sections || k >= src.sections) return;
      const bar = document.createElement('p');
      bar.className = 'vx-downloads';
      bar.append('Download: ');
      // A picture only where the procedure has a chart or a tree to draw.
      const drawn = section.querySelector('figure.chart, img') !== null;
      for (const [fmt, label] of formats) {
        if (fmt === 'png' && !drawn) continue;
        const link = document.createElement('a');
        link.href = 'export?s=' + src.id + '&sec=' + k + '&fmt=' + fmt;
        link.setAttribute('download', '');
        link.dataset.format = fmt;
        link.textContent = label;
        bar.append(link);
      }
      const h = section.querySelector(':scope > h2, :scope > h3, :scope > h4, :scope > h5, :scope > h6');
      if (h) h.after(bar); else section.prepend(bar);
    });
  }

  function applySearch() {
    const term = search.value.trim().toLowerCase();
    const has = (el) => el.textContent.toLowerCase().includes(term);
    for (const el of content.querySelectorAll('.vx-body .object, .vx-body section.heading'))
      el.classList.toggle('vx-miss', term !== '' && !has(el));
    for (const li of outline.querySelectorAll('li')) {
      if (li.classList.contains('vx-source')) continue;
      const target = targetOf(li.querySelector(':scope > a'));
      li.classList.toggle('vx-miss', term !== '' && !has(li) && !(target && has(target)));
    }
  }

  function countHidden() {
    const n = content.querySelectorAll('.object[hidden]').length;
    hiddenCount.textContent = n ? '(' + n + ')' : '';
  }

  function apply(u) {
    const src = source(u.s, u.name);
    src.sections = u.sections;
    if (!replaceBlocks(src.ul, src.nav, u.navFrom, u.nav) ||
        !replaceBlocks(src.body, src.main, u.mainFrom, u.main)) {
      reconnect();  // out of step: start again from what the server has
      return;
    }
    src.note.textContent = u.note;
    src.note.hidden = !u.note;
    decorate(src);
    countHidden();
    applySearch();
    updates += 1;
    const procedures = content.querySelectorAll('.vx-body > section.heading').length;
    document.body.dataset.updates = String(updates);
    document.body.dataset.procedures = String(procedures);
    status.textContent = 'Live: ' + procedures + (procedures === 1 ? ' procedure' : ' procedures') +
                         ', updated ' + new Date().toLocaleTimeString();
  }

  function connect() {
    events = new EventSource('events');
    events.addEventListener('update', (e) => apply(JSON.parse(e.data)));
    events.addEventListener('dropped', () => { status.textContent = 'Fell behind; catching up...'; });
    events.addEventListener('open', () => { status.textContent = 'Connected.'; });
    events.addEventListener('error', () => { status.textContent = 'Connection lost; trying again...'; });
  }

  function reconnect() {
    if (events) events.close();
    for (const src of sources.values()) {
      replaceBlocks(src.ul, src.nav, 0, []);
      replaceBlocks(src.body, src.main, 0, []);
    }
    connect();
  }

  search.addEventListener('input', applySearch);
  showHidden.addEventListener('change', () => {
    document.body.classList.toggle('vx-show-hidden', showHidden.checked);
  });
  connect();
})();
)JS";

}  // namespace vxml

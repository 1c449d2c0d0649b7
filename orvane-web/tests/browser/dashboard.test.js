// The dashboard in Debian's chromium: a manifest of hostile names must stay inert text, the
// page's own script runs under its policy, the event stream connects, nothing it asks for is
// missing, every card keeps its text inside its column at a desktop and a phone width, failed
// routes say why in their cards; the built-in pictures are readable; and a content provider's
// page with a script stays inert.
//   node dashboard.test.js path/to/orvane
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('SKIP: node_modules missing here (run scripts/setup): ' + e.message);
  process.exit(0);
}
const browserPath = '/usr/bin/chromium';
if (!fs.existsSync(browserPath)) {
  console.log('SKIP: ' + browserPath + ' is not installed');
  process.exit(0);
}
const binary = process.argv[2] && path.resolve(process.argv[2]);
if (!binary || !fs.existsSync(binary)) {
  console.error('usage: node dashboard.test.js path/to/orvane');
  process.exit(2);
}

const hostile = '<img src=x onerror="window.__pwned=1">';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-dash-'));
fs.mkdirSync(path.join(dir, 'rt'));
fs.writeFileSync(path.join(dir, 'ecosystem_manifest.toml'),
  '[ecosystem]\nwave = 2\nposture = ' + JSON.stringify(hostile) + '\n' +
  '[gates."' + hostile.replace(/"/g, '\\"') + '"]\nenrollment = "enrolled"\nrole = ' + JSON.stringify('<b>CI</b>') + '\n' +
  'zone = "lab"\nvashtel_layer = "cytoplasm"\n');

const env = { HOME: dir, XDG_RUNTIME_DIR: path.join(dir, 'rt'), XDG_DATA_HOME: path.join(dir, 'data'),
  XDG_CONFIG_HOME: path.join(dir, 'cfg'), QUENMAR_RUNTIME_DIR: path.join(dir, 'rt'), PATH: process.env.PATH,
  ECOSYSTEM_MANIFEST_PATH: path.join(dir, 'ecosystem_manifest.toml') };
const server = spawn(binary, ['web', '--bind', '127.0.0.1:0'], { cwd: dir, env, stdio: ['ignore', 'ignore', 'pipe'] });
const failures = [];
function check(ok, what) { if (!ok) failures.push(what); }

// The address an `orvane web` child logs once it listens.
function listeningOn(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no listening line:\n' + text)), 20000);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', () => reject(new Error('ended:\n' + text)));
  });
}

// The built-in pictures read as a person would: every text against what is drawn under it
// (4.5:1 at least), no text over another, and no text crossed by a straight line of the
// picture (axes, ticks, links, relay steps). Opened first in a fresh session, each picture
// names an icon that loads, so the browser asks for no "/favicon.ico".
async function picturesAreReadable(browser, base) {
  const slugs = ['vashtel-topology', 'sorvenne-composition', 'gate-mesh', 'marrasol-ic50', 'marrasol-pk-decay',
    'marrasol-hormesis', 'marrasol-tissue-lattice'];
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  const missing = [];
  page.on('console', (m) => { if (m.type() === 'error') missing.push(m.text()); });
  page.on('response', (r) => { if (r.status() >= 400) missing.push(r.status() + ' ' + r.url()); });
  try {
    for (const slug of slugs) {
      await page.goto(base + '/viz/' + slug);
      const icon = await page.evaluate(async () => {
        const link = document.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'link')[0];
        if (!link || link.rel !== 'icon') return 'no icon declared';
        const img = new Image();
        img.src = link.href;
        return img.decode().then(() => '', () => 'the icon does not load: ' + link.href);
      });
      if (icon) failures.push('/viz/' + slug + ': ' + icon);
      const found = await page.evaluate(async () => {
        const svg = document.documentElement;
        const [, , w, h] = svg.getAttribute('viewBox').split(/\s+/).map(Number);
        // The picture without its texts, drawn at twice its size, is the ground each text sits on.
        const bare = svg.cloneNode(true);
        bare.querySelectorAll('text').forEach((t) => t.remove());
        bare.setAttribute('width', 2 * w);
        bare.setAttribute('height', 2 * h);
        const img = new Image();
        img.src = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(bare)], { type: 'image/svg+xml' }));
        await img.decode();
        const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
        canvas.width = 2 * w;
        canvas.height = 2 * h;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const lum = ([r, g, b]) => {
          const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
          return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
        };
        const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
        const texts = [...svg.querySelectorAll('text')].map((t) => ({ t, box: t.getBBox(), text: t.textContent }));
        const out = [];
        for (const { t, box, text } of texts) {
          const fill = getComputedStyle(t).fill.match(/\d+/g).slice(0, 3).map(Number);
          const x0 = Math.max(0, Math.floor(2 * box.x)), y0 = Math.max(0, Math.floor(2 * box.y));
          const x1 = Math.min(2 * w, Math.ceil(2 * (box.x + box.width))), y1 = Math.min(2 * h, Math.ceil(2 * (box.y + box.height)));
          if (x1 <= x0 || y1 <= y0) { out.push(text + ': outside the picture'); continue; }
          const data = ctx.getImageData(x0, y0, x1 - x0, y1 - y0).data;
          // Grounds that cover a tenth of the text's box or more; thin strokes under it do not count.
          const counts = new Map();
          for (let i = 0; i < data.length; i += 4) {
            const key = data[i] + ',' + data[i + 1] + ',' + data[i + 2];
            counts.set(key, (counts.get(key) || 0) + 1);
          }
          const n = data.length / 4;
          for (const [key, c] of counts) {
            if (c < n / 10) continue;
            const r = ratio(fill, key.split(',').map(Number));
            if (r < 4.5) out.push(text + ': contrast ' + r.toFixed(2) + ' on rgb(' + key + ')');
          }
        }
        const inset = (b) => ({ x0: b.x + 1, y0: b.y + 1, x1: b.x + b.width - 1, y1: b.y + b.height - 1 });
        for (let i = 0; i < texts.length; i++) {
          const a = inset(texts[i].box);
          for (let j = i + 1; j < texts.length; j++) {
            const b = inset(texts[j].box);
            if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) out.push(texts[i].text + ' overlaps ' + texts[j].text);
          }
        }
        // Straight segments: every polyline of two points.
        const segments = [...svg.querySelectorAll('polyline')].map((p) => p.getAttribute('points').trim().split(/\s+/))
          .filter((pts) => pts.length === 2).map((pts) => pts.map((q) => q.split(',').map(Number)));
        const crosses = (b, [[ax, ay], [bx, by]]) => {
          // Clip the segment to the box (Liang-Barsky).
          let t0 = 0, t1 = 1;
          const dx = bx - ax, dy = by - ay;
          for (const [p, q] of [[-dx, ax - b.x0], [dx, b.x1 - ax], [-dy, ay - b.y0], [dy, b.y1 - ay]]) {
            if (p === 0) { if (q < 0) return false; continue; }
            const r = q / p;
            if (p < 0) t0 = Math.max(t0, r); else t1 = Math.min(t1, r);
            if (t0 > t1) return false;
          }
          return true;
        };
        for (const { box, text } of texts) {
          const b = inset(box);
          for (const s of segments) if (crosses(b, s)) { out.push(text + ' is crossed by the line ' + JSON.stringify(s)); break; }
        }
        return out;
      });
      for (const f of found) failures.push('/viz/' + slug + ': ' + f);
    }
    check(missing.length === 0, 'the pictures ask for nothing missing: ' + missing.join(', '));
  } finally {
    await page.close();
  }
}

// A route that fails (an error status with a text body, or no answer at all) leaves its
// failure and the reason in its card instead of the placeholder.
async function failedRoutesSayWhy(browser, base) {
  const page = await browser.newPage();
  try {
    await page.route('**/api/coord/heads', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'store unreadable' }));
    await page.route('**/api/coord/depot', (r) => r.abort('connectionrefused'));
    await page.route('**/api/coord/blurbs', (r) => r.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad Gateway</h1>' }));
    await page.route('**/api/veltan-health', (r) => r.abort('timedout'));
    await page.goto(base + '/');
    const cards = { heads: 'Gate HEADs unavailable (HTTP 500: store unreadable)', depot: 'Depot status unavailable (',
      'wave-preview': 'Wave status unavailable (HTTP 502: <h1>Bad Gateway</h1>)', 'health-rows': 'Veltan health unavailable (' };
    for (const [id, text] of Object.entries(cards)) {
      await page.waitForFunction((i) => !document.getElementById(i).textContent.includes('Loading'), id, { timeout: 10000 })
        .catch(() => {});
      const card = await page.evaluate((i) => document.getElementById(i).closest('.card').textContent, id);
      check(card.includes(text) && !card.includes('Loading'), 'the ' + id + ' card says why it is empty: ' + card);
    }
    check(await page.$('#wave-preview h1') === null, 'an error page is shown as text');
  } finally {
    await page.close();
  }
}

// Without a manifest the gate picture says why it is empty, and the entity graph, which needs
// its data file, says so too.
async function emptyMeshSaysWhy(browser) {
  const edir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-empty-'));
  fs.mkdirSync(path.join(edir, 'rt'));
  const eenv = { HOME: edir, XDG_RUNTIME_DIR: path.join(edir, 'rt'), XDG_DATA_HOME: path.join(edir, 'data'),
    XDG_CONFIG_HOME: path.join(edir, 'cfg'), QUENMAR_RUNTIME_DIR: path.join(edir, 'rt'), PATH: process.env.PATH,
    ECOSYSTEM_MANIFEST_PATH: path.join(edir, 'absent.toml') };
  const web = spawn(binary, ['web', '--bind', '127.0.0.1:0'], { cwd: edir, env: eenv, stdio: ['ignore', 'ignore', 'pipe'] });
  const page = await browser.newPage();
  try {
    const base = await listeningOn(web);
    await page.goto(base + '/');
    await page.waitForFunction(() => document.querySelector('#mesh-viz svg') !== null, null, { timeout: 10000 });
    const viz = await page.textContent('#mesh-viz');
    check(viz.includes('No gates to show') && !viz.includes('Enrolled'), 'the empty picture says why and has no legend: ' + viz);
    check((await page.textContent('#gate-rows')).includes('No gate data'), 'the gate table has no rows');
    const answer = await page.goto(base + '/viz/entity-graph');
    const body = await page.textContent('body');
    check(answer.status() === 404 && body.includes("visualization 'entity-graph' not found: ") &&
      body.includes('graph/entity-graph.json'), 'the entity graph says which file it needs: ' + body);
  } finally {
    await page.close();
    web.kill('SIGINT');
    fs.rmSync(edir, { recursive: true, force: true });
  }
}

// A page whose HTML comes from a content provider runs no script of its own.
async function providerPageIsInert() {
  const fake = path.join(__dirname, '..', '..', '..', 'tests', 'e2e', 'content_provider_fake.py');
  const pdir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-provider-'));
  fs.mkdirSync(path.join(pdir, 'root'));
  fs.mkdirSync(path.join(pdir, 'rt'));
  fs.writeFileSync(path.join(pdir, 'root', 'page.html'),
    '<p id="p">provider page</p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">');
  const seed = 'browser family seed';
  const sock = path.join(pdir, 'p.sock');
  const provider = spawn('/usr/bin/python3', [fake, sock, path.join(pdir, 'root'), path.join(pdir, 'log')],
    { env: { PATH: '/usr/bin:/bin', MIRL_FAMILY_SEED: seed }, stdio: ['ignore', 'ignore', 'pipe'] });
  let web, browser;
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the fake provider did not start')), 20000);
      provider.stderr.on('data', (c) => { if (String(c).includes('listening')) { clearTimeout(timer); resolve(); } });
    });
    const wenv = { HOME: pdir, XDG_RUNTIME_DIR: path.join(pdir, 'rt'), XDG_DATA_HOME: path.join(pdir, 'data'),
      XDG_CONFIG_HOME: path.join(pdir, 'cfg'), QUENMAR_RUNTIME_DIR: path.join(pdir, 'rt'), PATH: process.env.PATH,
      CONTENT_BACKEND_SOCKET: sock, MIRL_FAMILY_SEED: seed };
    web = spawn(binary, ['web', '--bind', '127.0.0.1:0', '--backend', 'content-provider'],
      { cwd: pdir, env: wenv, stdio: ['ignore', 'ignore', 'pipe'] });
    const base = await listeningOn(web);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const page = await browser.newPage();
    await page.goto(base + '/page.html');
    await page.waitForSelector('#p');
    await page.waitForTimeout(300);
    check((await page.textContent('#p')) === 'provider page', 'the provider page is shown');
    check(!(await page.evaluate(() => window.__ran)), 'no script of the provider page ran');
  } finally {
    if (browser) await browser.close();
    if (web) web.kill('SIGINT');
    provider.kill('SIGINT');
    fs.rmSync(pdir, { recursive: true, force: true });
  }
}

(async () => {
  let browser;
  try {
    const base = await listeningOn(server);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const page = await browser.newPage();
    const violations = [];
    const missing = [];
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
      // The browser's own requests (its icon) show only here.
      if (/status of 404/.test(m.text())) missing.push(m.text());
    });
    page.on('dialog', (d) => { failures.push('a dialog opened: ' + d.message()); d.dismiss(); });
    page.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); });
    await page.goto(base + '/');
    await page.waitForFunction(() => !document.getElementById('gate-rows').textContent.includes('Loading'), null, { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById('conn').textContent === 'live', null, { timeout: 10000 });
    const gateText = await page.textContent('#gate-rows');
    check(gateText.includes(hostile), 'the hostile gate name is shown as text: ' + gateText);
    check(await page.$('#gate-rows img') === null, 'no element was made from a gate name');
    check(await page.$('#gate-rows b') === null, 'no element was made from a role');
    check(!(await page.evaluate(() => window.__pwned)), 'no injected handler ran');
    const halvessa = await page.textContent('#halvessa');
    check(halvessa.includes('Wave 2 — ' + hostile), 'the posture is shown as text: ' + halvessa);
    const viz = await page.textContent('#mesh-viz');
    check((await page.$('#mesh-viz svg')) !== null, 'the picture card shows the SVG: ' + viz);
    // The legend counts the gates in each state and claims no composition count.
    check(viz.includes('Enrolled (1)') && !viz.includes('13/13'), 'the legend counts the one enrolled gate: ' + viz);
    check(violations.length === 0, 'the page ran under its policy: ' + violations.join('; '));
    check((await page.textContent('#st-mode')) === 'mode: web', 'the status bar shows the mode');
    for (const id of ['heads', 'depot']) {
      await page.waitForFunction((i) => !document.getElementById(i).textContent.includes('Loading'), id, { timeout: 10000 });
      const card = await page.evaluate((i) => document.getElementById(i).closest('.card').textContent, id);
      check(!card.includes('Loading'), 'the ' + id + ' card has no text left outside its table: ' + card);
    }
    await page.waitForFunction(() => !document.getElementById('store').textContent.includes('Querying'), null, { timeout: 10000 });
    check(missing.length === 0, 'nothing the page asks for is missing: ' + missing.join(', '));
    for (const width of [1400, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(200);
      const layout = await page.evaluate(() => {
        const view = document.documentElement.clientWidth;
        const name = (c) => (c.querySelector('h3') || c).textContent.slice(0, 40);
        const out = [...document.querySelectorAll('.card')]
          .filter((c) => c.getBoundingClientRect().right > view + 0.5)
          .map(name);
        // A card stays inside its column, and what it holds inside the card.
        const spill = [...document.querySelectorAll('.card')].filter((c) => {
          const column = c.parentElement.getBoundingClientRect(), own = c.getBoundingClientRect();
          return own.right > column.right + 0.5 || c.scrollWidth > c.clientWidth + 1;
        }).map((c) => name(c) + ' (' + c.scrollWidth + ' > ' + c.clientWidth + ')');
        return { scroll: document.documentElement.scrollWidth, view, out, spill };
      });
      check(layout.scroll <= layout.view, 'no horizontal scroll at ' + width + ' px: ' + layout.scroll + ' > ' + layout.view);
      check(layout.out.length === 0, 'every card fits at ' + width + ' px: ' + layout.out.join(', '));
      check(layout.spill.length === 0, 'every card holds its content in its column at ' + width + ' px: ' + layout.spill.join(', '));
      if (process.env.ORVANE_SHOTS) await page.screenshot({ path: path.join(process.env.ORVANE_SHOTS, 'dashboard-' + width + '.png'), fullPage: true });
    }
    await failedRoutesSayWhy(browser, base);
    await picturesAreReadable(browser, base);
    await emptyMeshSaysWhy(browser);
  } catch (e) {
    failures.push(String(e && e.stack || e));
  } finally {
    if (browser) await browser.close();
    server.kill('SIGINT');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  try {
    await providerPageIsInert();
  } catch (e) {
    failures.push(String(e && e.stack || e));
  }
  if (failures.length) {
    console.error('FAIL\n' + failures.join('\n'));
    process.exit(1);
  }
  console.log('PASS: dashboard in chromium');
})();

/*
 * Supplies, as one string, the JavaScript that looks up elements inside a document and reads or
 * acts on them. Evaluated in a document, the script leaves a single global object whose run
 * function picks an operation by name and hands it one argument. Operations on an element take a
 * spec from that argument: the spec is resolved from the outermost scope inwards, each query
 * searching within its parent's first match, and the result is then narrowed by first_match and
 * index. No match is kept between calls, so every operation sees the document as it stands at that
 * moment. The script therefore has to be evaluated in a document before run is used there.
 */
#include "platform/browser/query_script.h"

namespace moravel::platform::browser {

// Evaluating the script again just replaces the global object, as it keeps no other state.
// firstVisible and lastVisible answer with a position in the match list, or -1; with matches
// hidden, shown, shown they give 1 and 2, and that number works as the index of the same spec. An
// index past the end gives no match rather than an error. clickPoint needs two coordinate systems:
// for a 40 wide element at left 10, in a frame at left 100 with a 2 pixel border and no padding,
// the hit test uses x 30 in the frame's own document, while the returned x is 132.
const std::string& query_library() {
    static const std::string text = R"JS(
(() => {
  const SKIP = new Set(['script', 'style', 'noscript', 'template', 'head', 'title', 'meta', 'link']);
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const textOf = (el) => {
    let t = (typeof el.innerText === 'string') ? el.innerText : '';
    if (!t) t = el.textContent || '';
    return norm(t);
  };
  const docOrder = (a, b) => (a === b ? 0 : (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const isVisible = (el) => {
    if (!el || !el.isConnected || el.nodeType !== 1) return false;
    if (typeof el.checkVisibility === 'function') {
      // Without options it needs no style of the element: an element under
      // display:none is refused at that cost, so many hidden matches stay cheap.
      if (!el.checkVisibility() || !el.checkVisibility({visibilityProperty: true})) return false;
    } else {
      const st = getComputedStyle(el);
      if (st.visibility === 'hidden' || st.visibility === 'collapse') return false;
    }
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const roleOf = (el) => {
    const explicit = el.getAttribute('role');
    if (explicit && explicit.trim()) return explicit.trim().split(/\s+/)[0].toLowerCase();
    const tag = el.localName;
    if (tag === 'button') return 'button';
    if (tag === 'input') {
      const t = (el.getAttribute('type') || 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].includes(t)) return 'button';
      if (t === 'checkbox' || t === 'radio') return t;
      if (['text', 'search', 'email', 'tel', 'url', ''].includes(t)) return 'textbox';
      return '';
    }
    if (tag === 'a' && el.hasAttribute('href')) return 'link';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'select') return 'combobox';
    return '';
  };
  const nameOf = (el) => {
    const aria = el.getAttribute('aria-label');
    if (aria && aria.trim()) return norm(aria);
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const t = norm(by.split(/\s+/).map((id) => { const e = el.ownerDocument.getElementById(id); return e ? textOf(e) : ''; }).join(' '));
      if (t) return t;
    }
    if (el.localName === 'input') {
      const t = (el.type || '').toLowerCase();
      if (['button', 'submit', 'reset'].includes(t)) return norm(el.value || (t === 'submit' ? 'Submit' : t === 'reset' ? 'Reset' : ''));
      if (t === 'image') return norm(el.alt || el.value || '');
    }
    if (el.labels && el.labels.length) return norm([...el.labels].map(textOf).join(' '));
    const t = textOf(el);
    if (t) return t;
    return norm(el.getAttribute('title') || '');
  };
  const find = (root, q) => {
    const doc = root.ownerDocument || root;
    const scoped = root.nodeType === 1;
    const all = () => [...(scoped ? [root] : []), ...root.querySelectorAll('*')];
    switch (q.kind) {
      case 'css': {
        let sel = String(q.query);
        const visibleOnly = sel.includes(':visible');
        if (visibleOnly) sel = sel.split(':visible').join('');
        // A static list, read only as far as the caller needs.
        const list = root.querySelectorAll(sel);
        return visibleOnly ? Array.prototype.filter.call(list, isVisible) : list;
      }
      case 'xpath': {
        let expr = String(q.query);
        if (scoped && expr.startsWith('//')) expr = '.' + expr;
        const snap = doc.evaluate(expr, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
        const out = [];
        for (let i = 0; i < snap.snapshotLength; i++) {
          const n = snap.snapshotItem(i);
          if (n && n.nodeType === 1) out.push(n);
        }
        return out;
      }
      case 'role': {
        const want = String(q.query).toLowerCase();
        let re = null;
        if (q.pattern) re = new RegExp(String(q.pattern), 'i');
        const name = q.name == null ? null : norm(q.name);
        return all().filter((el) => {
          if (roleOf(el) !== want) return false;
          if (re) return re.test(nameOf(el));
          if (name === null || name === '') return true;
          const n = nameOf(el);
          if (q.ignore_case) return q.exact ? n.toLowerCase() === name.toLowerCase() : n.toLowerCase().includes(name.toLowerCase());
          return q.exact ? n === name : n.includes(name);
        });
      }
      case 'label': {
        const want = norm(q.query);
        const hit = (t) => (q.exact ? t === want : t.toLowerCase().includes(want.toLowerCase()));
        const out = new Set();
        for (const l of root.querySelectorAll('label')) if (hit(textOf(l)) && l.control) out.add(l.control);
        for (const el of root.querySelectorAll('[aria-label]')) if (hit(norm(el.getAttribute('aria-label')))) out.add(el);
        return [...out].sort(docOrder);
      }
      case 'placeholder': {
        const want = norm(q.query);
        return [...root.querySelectorAll('[placeholder]')].filter((el) => {
          const t = norm(el.getAttribute('placeholder'));
          return q.exact ? t === want : t.toLowerCase().includes(want.toLowerCase());
        });
      }
      case 'text': {
        const want = norm(q.query).toLowerCase();
        if (!want) return [];
        const has = (el) => !SKIP.has(el.localName) && norm(el.textContent).toLowerCase().includes(want);
        return all().filter((el) => has(el) && ![...el.children].some(has));
      }
    }
    throw new Error('unknown query kind ' + q.kind);
  };
  const resolve = (spec) => {
    let root = document;
    if (spec.scope) {
      const parents = resolve(spec.scope);
      if (!parents.length) return [];
      root = parents[0];
    }
    let out = find(root, spec.q);
    if (spec.q.first_match) out = out.length ? [out[0]] : [];
    if (spec.index != null && spec.index >= 0) out = out[spec.index] ? [out[spec.index]] : [];
    return out;
  };
  const one = (spec) => {
    const el = resolve(spec)[0];
    if (!el) throw new Error('no element matches ' + describe(spec));
    return el;
  };
  const describe = (spec) => (spec.scope ? describe(spec.scope) + ' >> ' : '') + spec.q.kind + '=' + String(spec.q.query) +
      (spec.q.name ? ' name=' + spec.q.name : '') + (spec.q.pattern ? ' /' + spec.q.pattern + '/' : '') +
      (spec.index != null && spec.index >= 0 ? ' #' + spec.index : '');
  // The element's centre in the top page's coordinates (same-origin frames added up).
  const pagePoint = (el) => {
    const r = el.getBoundingClientRect();
    let x = r.left + r.width / 2, y = r.top + r.height / 2;
    let w = el.ownerDocument.defaultView;
    try {
      while (w && w.frameElement) {
        const fr = w.frameElement.getBoundingClientRect();
        const cs = getComputedStyle(w.frameElement);
        x += fr.left + (parseFloat(cs.borderLeftWidth) || 0) + (parseFloat(cs.paddingLeft) || 0);
        y += fr.top + (parseFloat(cs.borderTopWidth) || 0) + (parseFloat(cs.paddingTop) || 0);
        w = w.parent;
      }
    } catch (e) {}
    return {x, y, local: {x: r.left + r.width / 2, y: r.top + r.height / 2}};
  };
  const inViewport = (el) => {
    const r = el.getBoundingClientRect();
    const w = el.ownerDocument.defaultView;
    return r.bottom > 0 && r.right > 0 && r.top < w.innerHeight && r.left < w.innerWidth;
  };
  const editable = (el) => {
    if (el.disabled) return 'disabled';
    if (el.localName === 'input' || el.localName === 'textarea') return el.readOnly ? 'readonly' : 'ok';
    if (el.isContentEditable) return 'ok';
    return 'not an input';
  };
  const ops = {
    count: (a) => resolve(a.spec).length,
    firstVisible: (a) => { const m = resolve(a.spec); for (let i = 0; i < m.length; i++) if (isVisible(m[i])) return i; return -1; },
    lastVisible: (a) => { const m = resolve(a.spec); for (let i = m.length - 1; i >= 0; i--) if (isVisible(m[i])) return i; return -1; },
    visible: (a) => { const el = resolve(a.spec)[0]; return !!el && isVisible(el); },
    exists: (a) => resolve(a.spec).length > 0,
    scroll: (a) => { const el = one(a.spec); if (!isVisible(el)) return 'hidden'; if (!inViewport(el)) el.scrollIntoView({block: 'center', inline: 'center'}); return 'ok'; },
    clickPoint: (a) => {
      const el = resolve(a.spec)[0];
      if (!el) return {state: 'no element'};
      if (!isVisible(el)) return {state: 'not visible'};
      if (el.disabled) return {state: 'disabled'};
      if (!inViewport(el)) el.scrollIntoView({block: 'center', inline: 'center'});
      const p = pagePoint(el);
      const hit = el.ownerDocument.elementFromPoint(p.local.x, p.local.y);
      if (hit && hit !== el && !el.contains(hit)) {
        const tag = hit.localName + (hit.id ? '#' + hit.id : '');
        return {state: 'covered by <' + tag + '>'};
      }
      return {state: 'ok', x: p.x, y: p.y};
    },
    forceClick: (a) => {
      const el = one(a.spec);
      const p = pagePoint(el).local;
      const init = {bubbles: true, cancelable: true, view: el.ownerDocument.defaultView, clientX: p.x, clientY: p.y, button: 0};
      el.dispatchEvent(new MouseEvent('mousedown', init));
      if (typeof el.focus === 'function') el.focus();
      el.dispatchEvent(new MouseEvent('mouseup', init));
      el.dispatchEvent(new MouseEvent('click', init));
      return true;
    },
    focus: (a) => { const el = one(a.spec); el.focus(); return el.ownerDocument.activeElement === el; },
    prepareFill: (a) => {
      const el = resolve(a.spec)[0];
      if (!el) return 'no element';
      if (!isVisible(el)) return 'not visible';
      const state = editable(el);
      if (state !== 'ok') return state;
      el.focus();
      if (typeof el.select === 'function') el.select();
      else { const r = el.ownerDocument.createRange(); r.selectNodeContents(el); const s = el.ownerDocument.getSelection(); s.removeAllRanges(); s.addRange(r); }
      return 'ok';
    },
    isPassword: (a) => { const el = resolve(a.spec)[0]; return !!el && el.localName === 'input' && (el.type || '').toLowerCase() === 'password'; },
    clearValue: (a) => { const el = one(a.spec); el.value = ''; el.dispatchEvent(new Event('input', {bubbles: true})); el.dispatchEvent(new Event('change', {bubbles: true})); return true; },
    value: (a) => { const el = one(a.spec); if (!('value' in el)) throw new Error('not an input'); return String(el.value); },
    valueLoose: (a) => { const el = one(a.spec); if (el.value != null) return String(el.value); return el.getAttribute('value') || ''; },
    attr: (a) => { const el = one(a.spec); return el.getAttribute(String(a.name)); },
    text: (a) => { const el = one(a.spec); return (typeof el.innerText === 'string') ? el.innerText : (el.textContent || ''); },
    setValueEvents: (a) => {
      const el = one(a.spec);
      el.value = String(a.value);
      el.dispatchEvent(new Event('input', {bubbles: true}));
      el.dispatchEvent(new Event('change', {bubbles: true}));
      el.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true}));
      return true;
    },
    clearReadonly: (a) => { const el = one(a.spec); el.removeAttribute('readonly'); el.readOnly = false; return true; },
    clickAncestor: (a) => {
      const el = one(a.spec);
      const target = el.closest("button, input[type='submit'], input[type='button'], a, [onclick]") || el;
      if (typeof target.click === 'function') target.click();
      else if (typeof el.click === 'function') el.click();
      el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
      return true;
    },
    submitForm: (a) => {
      const el = one(a.spec);
      const target = el.closest("button, input[type='submit'], input[type='button'], a, [onclick]") || el;
      const form = target.form || target.closest('form') || el.ownerDocument.forms[0] || null;
      if (typeof target.click === 'function') { target.click(); return true; }
      if (form) { if (typeof form.requestSubmit === 'function') form.requestSubmit(); else form.submit(); return true; }
      return false;
    },
    bodyText: () => (document.body ? (document.body.innerText || document.body.textContent || '') : ''),
    content: () => {
      const root = document.documentElement.cloneNode(true);
      for (const el of root.querySelectorAll('input')) if ((el.getAttribute('type') || '').toLowerCase() === 'password') el.removeAttribute('value');
      const dt = document.doctype ? '<!DOCTYPE ' + document.doctype.name + '>\n' : '';
      return dt + root.outerHTML;
    },
    // The result cell whose text equals the target, else the first that contains it (visible ones only).
    resultCell: (a) => {
      const cells = [...document.querySelectorAll(String(a.selector))];
      const target = String(a.target);
      const shown = (el) => {
        const st = getComputedStyle(el);
        if (st.display === 'none' || st.visibility === 'hidden') return false;
        if (st.opacity !== '' && Number(st.opacity) === 0) return false;
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0;
      };
      let contains = -1;
      for (let i = 0; i < cells.length; i++) {
        const t = textOf(cells[i]).toUpperCase();
        if (!t.includes(target) || !shown(cells[i])) continue;
        if (t === target) return i;
        if (contains < 0) contains = i;
      }
      return contains;
    },
    overview: (a) => {
      const out = {};
      for (const f of a.fields) {
        let v = '';
        for (const id of f.ids) {
          const el = document.getElementById(id);
          if (!el) continue;
          if (f.selected_option) {
            const opt = el.selectedOptions && el.selectedOptions[0];
            v = opt ? norm(opt.text) : '';
          } else {
            v = String(el.value == null ? (el.getAttribute('value') || '') : el.value).trim();
          }
          if (v) break;
        }
        out[f.key] = v;
      }
      return out;
    },
    reportDialogCloser: () => {
      const host = [...document.querySelectorAll('div, td, section')].find((el) => (el.innerText || '').includes('Report Attributes'));
      if (!host) return false;
      const closer = host.querySelector("[class*='k-i-close'], [class*='close'], [title*='Close']");
      if (!closer) return false;
      closer.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
      if (typeof closer.click === 'function') closer.click();
      return true;
    },
  };
  globalThis.__moravelQueries = {
    run: (op, arg) => {
      const f = ops[op];
      if (!f) throw new Error('unknown operation ' + op);
      return f(arg || {});
    },
    element: (spec) => resolve(spec)[0] || null,
    describe,
  };
  return true;
})()
)JS";
    // The static is built on the first call, which C++ makes safe across threads, and lives until
    // the program ends, so callers may keep the reference. The raw string ends at the first
    // closing parenthesis followed by JS and a double quote, so the script must not contain that
    // sequence. Operations report a missing element differently: those going through one() throw,
    // while clickPoint and prepareFill return a state text a caller can poll on. resultCell
    // upper-cases only the cell text, so its target must arrive in upper case; for cells AB12 X
    // and AB12, both shown, target AB12 gives 1, the exact match winning over the earlier partial
    // one.
    return text;
}

}  // namespace moravel::platform::browser

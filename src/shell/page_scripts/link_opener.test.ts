import { describe, expect, it } from 'vitest';
import { openPage } from './testPage';

const HTML = `
  <a id="web-new" href="https://example.org/paper?id=3" target="_blank"><span id="web-new-inner">站外</span></a>
  <a id="web" href="https://example.org/paper">站外</a>
  <a id="mail" href="mailto:teacher@school.cn" target="_blank">信</a>
  <a id="tel" href="tel:+8610123" target="_blank">电话</a>
  <a id="ftp" href="ftp://example.org/a" target="_blank">ftp</a>
  <a id="own-new" href="/reviews/7?tab=q#q3" target="_blank">讲评</a>
  <a id="own" href="/reviews/7">讲评</a>
  <a id="here" href="/reviews/5" target="_blank">本页</a>
  <a id="download" href="blob:velmora://app/1" download="讲评.json" target="_blank">下载</a>
  <a id="no-href" target="_blank">空</a>
  <span id="text">正文</span>`;

type Click = {
  type?: 'click' | 'auxclick';
  button?: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  cancelledByPage?: boolean;
};

function click(target: string, init: Click = {}) {
  const page = openPage({ html: HTML, host: () => ({ ok: true, value: null }) });
  const w = page.window;
  const pops: string[] = [];
  w.addEventListener('popstate', () => pops.push(w.location.href));
  const historyBefore = w.history.length;
  if (init.cancelledByPage) w.document.body.addEventListener(init.type ?? 'click', (e) => e.preventDefault());
  const { type = 'click', cancelledByPage: _, ...mouse } = init;
  // Last to hear the click: note whether it was taken, then keep the stand-in web view from
  // following it, so what the page shows afterwards is the script's doing alone.
  let prevented: boolean | undefined;
  w.addEventListener(type, (e) => {
    prevented = e.defaultPrevented;
    e.preventDefault();
  });
  const event = new w.MouseEvent(type, { bubbles: true, cancelable: true, button: type === 'auxclick' ? 1 : 0, ...mouse });
  w.document.getElementById(target)!.dispatchEvent(event);
  return {
    opened: page.posted.map((p) => [p.message.cmd, p.message.args]),
    prevented,
    location: w.location.href,
    pushed: w.history.length - historyBefore,
    pops,
  };
}

const START = 'velmora://app/reviews/5';
const open = (url: string) => [['plugin:opener|open_url', { url }]];

describe('link opener', () => {
  it.each<[string, string, Click, unknown[]]>([
    ['a new-window link to the web', 'web-new', {}, open('https://example.org/paper?id=3')],
    ['a press on what the link holds', 'web-new-inner', {}, open('https://example.org/paper?id=3')],
    ['Ctrl on a plain link', 'web', { ctrlKey: true }, open('https://example.org/paper')],
    ['Shift on a plain link', 'web', { shiftKey: true }, open('https://example.org/paper')],
    ['a middle click', 'web', { type: 'auxclick' }, open('https://example.org/paper')],
    ['mailto:', 'mail', {}, open('mailto:teacher@school.cn')],
    ['tel:', 'tel', {}, open('tel:+8610123')],
  ])('%s goes to the system', (_name, target, init, opened) => {
    const r = click(target, init);
    expect(r.opened).toEqual(opened);
    expect(r.prevented).toBe(true);
    expect([r.location, r.pushed, r.pops]).toEqual([START, 0, []]);
  });

  it.each<[string, string, Click, string, number]>([
    ['a new-window link of ours', 'own-new', {}, 'velmora://app/reviews/7?tab=q#q3', 1],
    ['Ctrl on a link of ours', 'own', { ctrlKey: true }, 'velmora://app/reviews/7', 1],
    ['a middle click on a link of ours', 'own', { type: 'auxclick' }, 'velmora://app/reviews/7', 1],
    ['a new-window link to this very page', 'here', {}, START, 0],
  ])('%s moves this page through its history', (_name, target, init, location, pushed) => {
    const r = click(target, init);
    expect(r.opened).toEqual([]);
    expect(r.prevented).toBe(true);
    // The interface's router listens for popstate; it hears of the move once.
    expect([r.location, r.pushed, r.pops]).toEqual([location, pushed, [location]]);
  });

  it.each<[string, string, Click]>([
    ['a plain click on a link to the web', 'web', {}],
    ['a plain click on a link of ours', 'own', {}],
    ['a scheme of no handler', 'ftp', {}],
    ['a download through a temporary link', 'download', {}],
    ['a middle click on a download', 'download', { type: 'auxclick' }],
    ['a link without an address', 'no-href', {}],
    ['no link at all', 'text', { ctrlKey: true }],
    ['Meta', 'web-new', { metaKey: true }],
    ['Alt', 'web-new', { altKey: true }],
    ['the secondary button', 'web-new', { type: 'auxclick', button: 2 }],
    ['a click the page cancelled', 'web-new', { cancelledByPage: true }],
    ['a middle click the page cancelled', 'own', { type: 'auxclick', cancelledByPage: true }],
  ])('%s is left to the web view', (_name, target, init) => {
    const r = click(target, init);
    expect(r.opened).toEqual([]);
    expect(r.prevented).toBe(init.cancelledByPage === true);
    expect([r.location, r.pushed, r.pops]).toEqual([START, 0, []]);
  });
});

import { describe, expect, it } from 'vitest';
import { openPage } from './testPage';

// A title bar as the interface draws one, and marks of every kind around clickable elements.
const HTML = `
  <header id="bar" data-velmora-drag-region>
    <span id="title">Velmora英语讲评工作台</span>
    <button id="close"><svg id="close-icon"></svg></button>
  </header>
  <div id="marked-true" data-velmora-drag-region="true"></div>
  <div id="deep" data-velmora-drag-region="deep">
    <span><b id="deep-inner">讲评</b></span>
    <button id="deep-button"><i id="deep-button-inner"></i></button>
    <a id="link" href="/reviews">l</a> <input id="input"> <select id="select"></select>
    <textarea id="textarea"></textarea> <label id="label">l</label>
    <details><summary id="summary">s</summary></details>
    <span id="editable" contenteditable="true"></span> <span id="not-editable" contenteditable="false"></span>
    <span id="tab-stop" tabindex="0"></span> <span id="no-tab-stop" tabindex="-1"></span>
    <span id="role-tab" role="tab"></span> <span id="role-switch" role="switch"></span>
    <span id="role-note" role="note"></span>
    <div data-velmora-drag-region="false"><span id="off-inner"></span></div>
    <div id="clickable-mark" role="button" data-velmora-drag-region="true"></div>
  </div>
  <div id="plain"><span id="plain-inner"></span></div>`;

const MOVE = 'plugin:window|start_dragging';
const MAXIMIZE = 'plugin:window|toggle_maximize';

function press(target: string, init: { button?: number; detail?: number } = {}) {
  const page = openPage({ html: HTML, host: () => ({ ok: true, value: null }) });
  const w = page.window;
  let reachedWindow = false;
  w.addEventListener('mousedown', () => (reachedWindow = true));
  const event = new w.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, ...init });
  w.document.getElementById(target)!.dispatchEvent(event);
  return { sent: page.posted.map((p) => p.message.cmd), prevented: event.defaultPrevented, reachedWindow };
}

describe('drag region', () => {
  it.each([
    // [pressed element, what the window does]
    ['bar', MOVE],
    ['marked-true', MOVE],
    ['title', null], // a bare mark counts only on the pressed element itself
    ['close', null],
    ['close-icon', null],
    ['deep', MOVE],
    ['deep-inner', MOVE],
    ['deep-button', null],
    ['deep-button-inner', null],
    ['link', null],
    ['input', null],
    ['select', null],
    ['textarea', null],
    ['label', null],
    ['summary', null],
    ['editable', null],
    ['not-editable', MOVE],
    ['tab-stop', null],
    ['no-tab-stop', MOVE],
    ['role-tab', null],
    ['role-switch', null],
    ['role-note', MOVE],
    ['off-inner', null],
    ['clickable-mark', MOVE], // the mark outranks the element's own role
    ['plain', null],
    ['plain-inner', null],
  ])('a press on #%s: %s', (target, command) => {
    const { sent, prevented, reachedWindow } = press(target);
    expect(sent).toEqual(command ? [command] : []);
    // A drag takes the press: the page neither selects text nor sees it.
    expect(prevented).toBe(command !== null);
    expect(reachedWindow).toBe(command === null);
  });

  it.each([
    [{ detail: 2 }, [MAXIMIZE]],
    [{ detail: 3 }, []],
    [{ detail: 0 }, []],
    [{ button: 1 }, []],
    [{ button: 2 }, []],
    [{ button: 2, detail: 2 }, []],
  ])('a press %j on the bar sends %j', (init, commands) => {
    const { sent, prevented } = press('bar', init);
    expect(sent).toEqual(commands);
    expect(prevented).toBe(commands.length > 0);
  });

  it('a refused move is not the page’s error', async () => {
    const page = openPage({ html: HTML, host: () => ({ ok: false, error: 'no window' }) });
    const w = page.window;
    const event = new w.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 });
    w.document.getElementById('bar')!.dispatchEvent(event);
    expect(page.posted.map((p) => p.message.cmd)).toEqual([MOVE]);
    // An unhandled rejection would fail the run; the refusal is swallowed on the page.
    await Promise.resolve();
  });
});

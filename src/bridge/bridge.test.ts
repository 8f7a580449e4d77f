import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL_PLATFORM, getBridge, hasShellParam, isDesktopHost, markDesktopPage, type Bridge } from './bridge';
import { nextTurn } from './turn.fixture';

type Win = { lumoraDesktop?: unknown; __velmora?: unknown };
const win = window as unknown as Win;

/** The shell's channel cannot run here; this one records commands and answers from a table. */
function fakeChannel(answers: Record<string, () => Promise<unknown>> = {}) {
  const sent: [string, unknown][] = [];
  win.__velmora = {
    invoke(cmd: string, args: unknown) {
      sent.push([cmd, args]);
      return (answers[cmd] ?? (() => Promise.resolve(null)))();
    },
  };
  return sent;
}

function at(search: string) {
  history.replaceState(null, '', `/${search}`);
}

beforeEach(() => at(''));
afterEach(() => {
  delete win.lumoraDesktop;
  delete win.__velmora;
  document.documentElement.className = '';
});

describe('shell query parameter', () => {
  it.each([
    ['?shell=1', true],
    ['?a=2&shell=1', true],
    ['?shell=10', true],
    ['?shell=0', false],
    ['?xshell=1', false],
    ['?a=shell=1', false],
    ['', false],
  ])('%j → %s', (search, want) => expect(hasShellParam(search)).toBe(want));
});

describe('getBridge', () => {
  it('prefers an injected host object, used unchanged', () => {
    const injected = { isDesktop: true, platform: 'darwin' };
    win.lumoraDesktop = injected;
    fakeChannel();
    at('?shell=1');
    expect(getBridge()).toBe(injected);
  });

  it('builds a new channel adapter when only the channel exists', () => {
    fakeChannel();
    const a = getBridge();
    expect(a).toMatchObject({ isDesktop: true, platform: CHANNEL_PLATFORM });
    expect(a).not.toBe(getBridge());
    expect(CHANNEL_PLATFORM).not.toBe('darwin');
  });

  it('falls back to the inert stub with shell=1, and to none in a plain browser', async () => {
    expect(getBridge()).toBeNull();
    expect(isDesktopHost()).toBe(false);
    at('?shell=1');
    const stub = getBridge()!;
    expect(isDesktopHost()).toBe(true);
    expect(stub.platform).toBe('');
    expect([stub.minimize(), stub.close(), stub.toggleMaximize(), stub.isMaximized()]).toEqual([undefined, undefined, undefined, false]);
    expect(await stub.info()).toEqual({ version: '', platform: '' });
    expect(
      await Promise.all([
        stub.review.list(),
        stub.review.read('a'),
        stub.review.write('a', 'b'),
        stub.review.remove('a'),
        stub.review.reveal(),
        stub.pickFile(),
      ]),
    ).toEqual([[], null, '', false, undefined, null]);
  });
});

describe('channel adapter', () => {
  const adapter = () => getBridge() as Bridge;

  it('maps every operation onto its host command and arguments', async () => {
    const sent = fakeChannel({
      review_list: async () => ['a.json'],
      review_read: async () => '{"t":1}',
      review_write: async () => '/r/a.json',
      window_toggle_maximize: async () => true,
    });
    const b = adapter();
    expect(await b.review.list()).toEqual(['a.json']);
    expect(await b.review.read('a.json')).toBe('{"t":1}');
    expect(await b.review.write('a.json', '{}')).toBe('/r/a.json');
    await b.review.remove('a.json');
    await b.review.reveal();
    expect(await b.toggleMaximize()).toBe(true);
    b.minimize();
    b.close();
    await vi.waitFor(() => expect(sent).toHaveLength(8));
    expect(sent.map(([c]) => c)).toEqual([
      'review_list',
      'review_read',
      'review_write',
      'review_delete',
      'review_reveal',
      'window_toggle_maximize',
      'window_minimize',
      'window_close',
    ]);
    expect(sent.slice(1, 4).map(([, a]) => a)).toEqual([{ name: 'a.json' }, { name: 'a.json', content: '{}' }, { name: 'a.json' }]);
  });

  it('answers isMaximized, info and pickFile without asking the shell', async () => {
    const sent = fakeChannel();
    const b = adapter();
    expect(b.isMaximized()).toBe(false);
    expect(await b.info()).toEqual({ version: '', platform: CHANNEL_PLATFORM });
    expect(await b.pickFile()).toBeNull();
    expect(sent).toEqual([]);
  });

  it('reads a null maximize answer as false, passes refusals of waiting calls on, drops the others', async () => {
    let refuse = false;
    const sent = fakeChannel({
      window_toggle_maximize: () => (refuse ? Promise.reject('Command window_toggle_maximize not allowed by ACL') : Promise.resolve(null)),
      review_read: () => Promise.reject('missing.json 不存在'),
      window_minimize: () => Promise.reject('nope'),
      window_close: () => Promise.reject('nope'),
    });
    const b = adapter();
    expect(await b.toggleMaximize()).toBe(false);
    refuse = true;
    await expect(b.toggleMaximize()).rejects.toBe('Command window_toggle_maximize not allowed by ACL');
    await expect(b.review.read('missing.json')).rejects.toBe('missing.json 不存在');
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    b.minimize();
    b.close();
    await vi.waitFor(() => expect(sent.map(([cmd]) => cmd).slice(-2)).toEqual(['window_minimize', 'window_close']));
    await nextTurn();
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe('page marks', () => {
  it.each<[string, () => void, string[]]>([
    ['a plain browser', () => {}, []],
    ['shell=1', () => at('?shell=1'), ['is-desktop']],
    ['the command channel', () => fakeChannel(), ['is-desktop']],
    ['a macOS host object', () => (win.lumoraDesktop = { isDesktop: true, platform: 'darwin' }), ['is-desktop', 'is-mac']],
    ['a host object without platform', () => (win.lumoraDesktop = { isDesktop: true }), ['is-desktop']],
  ])('%s → %j', (_name, arrange, marks) => {
    arrange();
    markDesktopPage();
    expect([...document.documentElement.classList]).toEqual(marks);
  });
});

import { describe, expect, it } from 'vitest';
import { channelOf, KEY, openPage } from './testPage';

describe('command channel', () => {
  it('posts the command signed with the key, with {} for absent arguments', () => {
    const page = openPage();
    const channel = channelOf(page);
    void channel.invoke('review_read', { name: '讲评.json' });
    void channel.invoke('app_info');
    expect(page.posted.map((p) => p.message)).toEqual([
      { key: KEY, cmd: 'review_read', args: { name: '讲评.json' } },
      { key: KEY, cmd: 'app_info', args: {} },
    ]);
  });

  it('gives each call its own answer when answers come back in another order', async () => {
    const page = openPage();
    const channel = channelOf(page);
    const calls = ['a.json', 'b.json', 'c.json'].map((name) => channel.invoke('review_read', { name }));
    for (const p of [...page.posted].reverse()) {
      p.answer({ ok: true, value: `content of ${(p.message.args as { name: string }).name}` });
    }
    expect(await Promise.all(calls)).toEqual(['content of a.json', 'content of b.json', 'content of c.json']);
  });

  it.each([
    ['a value', { ok: true, value: { version: '1.0.0' } }, { resolves: { version: '1.0.0' } }],
    ['false is a value', { ok: true, value: false }, { resolves: false }],
    ['no value is null', { ok: true }, { resolves: null }],
    ['an unknown command', { ok: false, error: 'Command review_nothing not found' }, { rejects: 'Command review_nothing not found' }],
    [
      'a command outside the list',
      { ok: false, error: 'Command plugin:shell|execute not allowed by ACL' },
      { rejects: 'Command plugin:shell|execute not allowed by ACL' },
    ],
    ['a refusal that is not a string', { ok: false, error: { code: 2 } }, { rejects: { code: 2 } }],
    ['an answer without ok', {}, { rejects: undefined }],
  ])('%s', async (_name, reply, outcome) => {
    const page = openPage({ host: () => reply });
    const call = channelOf(page).invoke('x', {});
    if ('resolves' in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toEqual(outcome.rejects);
  });

  it('rejects arguments that cannot be sent without posting anything', async () => {
    const page = openPage();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(channelOf(page).invoke('review_write', cyclic)).rejects.toMatch(/circular/i);
    await expect(channelOf(page).invoke('review_write', { n: 1n })).rejects.toMatch(/BigInt/);
    expect(page.posted).toEqual([]);
  });

  it('rejects an answer that is not JSON', async () => {
    const page = openPage({ host: () => '<html>' });
    await expect(channelOf(page).invoke('x', {})).rejects.toMatchObject({ name: 'SyntaxError' });
  });

  it('cannot be replaced by the page, nor by running the script again', () => {
    const page = openPage();
    const first = channelOf(page);
    page.window.eval('try { window.__velmora = { invoke: function () {} }; } catch (e) {}');
    page.window.eval('try { window.__velmora.invoke = function () {}; } catch (e) {}');
    page.injectChannelAgain();
    expect(channelOf(page)).toBe(first);
    void channelOf(page).invoke('app_info');
    expect(page.posted).toHaveLength(1);
  });
});

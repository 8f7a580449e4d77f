import { describe, expect, it } from 'vitest';
import { openedFile, openLaunched } from './openedFiles';

const handle = (name: string, text: string) => ({ kind: 'file', getFile: async () => new File([text], name) });

describe('files the desktop opened with the app', () => {
  it('reads each, keeps it by name, and answers the first', async () => {
    const good = JSON.stringify({ format: 'velmora-review', title: '期中讲评', passages: [], questions: [] });
    const first = await openLaunched({ files: [handle('期中.json', good), handle('坏的.json', '{"title": ')] });
    expect(first).toBe('期中.json');
    const f = openedFile('期中.json');
    expect(f?.ok && f.review.title).toBe('期中讲评');
    expect(openedFile('坏的.json')).toEqual({ name: '坏的.json', ok: false, reason: '不是 JSON 文件，无法打开' });
  });

  it('a file that cannot be read is said so, not thrown', async () => {
    const broken = { kind: 'file', getFile: async () => Promise.reject(new Error('gone')) };
    expect(await openLaunched({ files: [broken] })).toBe('讲评文件');
    expect(openedFile('讲评文件')).toMatchObject({ ok: false, reason: '读取失败：文件打不开' });
    expect(await openLaunched({})).toBeNull();
  });
});

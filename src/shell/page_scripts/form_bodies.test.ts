import { describe, expect, it } from 'vitest';
import { openPage, type Page } from './testPage';

// Bytes a text decoder would mangle: NUL, a lone 0xFF, CR LF inside the data, and UTF-8.
const BINARY = new Uint8Array([0, 255, 13, 10, 45, 45, 0xe8, 0xae, 0xb2, 1]);

type Part = { headers: string; body: Uint8Array };

function indexOf(bytes: Uint8Array, what: Uint8Array, from: number): number {
  outer: for (let i = from; i + what.length <= bytes.length; i++) {
    for (let k = 0; k < what.length; k++) if (bytes[i + k] !== what[k]) continue outer;
    return i;
  }
  return -1;
}

// Reads a multipart body as a server does: by its boundary, byte for byte.
function multipart(bytes: Uint8Array, contentType: string): Part[] {
  const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(contentType)?.[1];
  if (!boundary) throw new Error(`not multipart: ${contentType}`);
  const enc = new TextEncoder();
  const dec = new TextDecoder();
  const delimiter = enc.encode(`--${boundary}`);
  const parts: Part[] = [];
  let at = indexOf(bytes, delimiter, 0);
  expect(at).toBe(0);
  for (;;) {
    at += delimiter.length;
    if (dec.decode(bytes.subarray(at, at + 4)) === '--\r\n') {
      expect(at + 4).toBe(bytes.length);
      return parts;
    }
    const next = indexOf(bytes, enc.encode(`\r\n--${boundary}`), at);
    const headEnd = indexOf(bytes, enc.encode('\r\n\r\n'), at);
    parts.push({ headers: dec.decode(bytes.subarray(at + 2, headEnd)), body: bytes.subarray(headEnd + 4, next) });
    at = next + 2;
  }
}

async function send(page: Page, input: unknown, init: RequestInit) {
  const fetch = page.window.fetch as unknown as (input: unknown, init: RequestInit) => Promise<Response>;
  await fetch(input, init);
  expect(page.fetched).toHaveLength(1);
  return page.fetched[0];
}

describe('bodies the web view cannot send', () => {
  it('a form holding files reaches the service as multipart bytes, names and types intact', async () => {
    const page = openPage();
    const w = page.window;
    const form = new w.FormData();
    form.append('title', '第一次月考\n讲评');
    form.append(
      'paper',
      new w.File([BINARY], '讲评 "期中".docx', { type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' }),
    );
    form.append('photo', new w.File([new Uint8Array([1, 2, 3])], 'scan.png'));
    form.append('odd"\nname', 'x');
    const sent = await send(page, '/api/reviews/3/source', { method: 'POST', body: form as unknown as BodyInit });

    expect(sent.input).toBe('/api/reviews/3/source');
    expect(sent.init!.method).toBe('POST');
    expect(sent.init!.body).toBeInstanceOf(w.Uint8Array);
    const type = new w.Headers(sent.init!.headers as never).get('Content-Type')!;
    const parts = multipart(sent.init!.body as Uint8Array, type);
    expect(parts.map((p) => p.headers)).toEqual([
      'Content-Disposition: form-data; name="title"',
      'Content-Disposition: form-data; name="paper"; filename="讲评 %22期中%22.docx"\r\n' +
        'Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      'Content-Disposition: form-data; name="photo"; filename="scan.png"\r\nContent-Type: application/octet-stream',
      'Content-Disposition: form-data; name="odd%22%0Aname"',
    ]);
    expect(new TextDecoder().decode(parts[0].body)).toBe('第一次月考\r\n讲评');
    expect([...parts[1].body]).toEqual([...BINARY]);
    expect([...parts[2].body]).toEqual([1, 2, 3]);
    expect(new TextDecoder().decode(parts[3].body)).toBe('x');
  });

  it('two forms get different boundaries', async () => {
    const types: string[] = [];
    for (let i = 0; i < 2; i++) {
      const page = openPage();
      const form = new page.window.FormData();
      form.append('f', new page.window.File(['a'], 'a.txt'));
      const sent = await send(page, '/api/x', { method: 'POST', body: form as unknown as BodyInit });
      types.push(new page.window.Headers(sent.init!.headers as never).get('Content-Type')!);
    }
    expect(types[0]).not.toBe(types[1]);
  });

  it.each([
    ['its own type', 'text/markdown', undefined, 'text/markdown'],
    ['the caller’s type first', 'text/markdown', { 'Content-Type': 'text/plain; charset=utf-8' }, 'text/plain; charset=utf-8'],
    ['no type at all', '', undefined, null],
  ])('a Blob goes as its bytes with %s', async (_name, blobType, headers, expected) => {
    const page = openPage();
    const w = page.window;
    const blob = new w.Blob([BINARY], { type: blobType });
    const sent = await send(page, 'velmora://app/api/reviews/import', {
      method: 'PUT',
      body: blob as unknown as BodyInit,
      headers: { Authorization: 'Bearer t', ...headers },
    });
    expect([...(sent.init!.body as Uint8Array)]).toEqual([...BINARY]);
    const h = new w.Headers(sent.init!.headers as never);
    expect([h.get('Content-Type'), h.get('Authorization')]).toEqual([expected, 'Bearer t']);
  });

  it('a Request of our origin counts as ours', async () => {
    const page = openPage();
    const w = page.window;
    const request = new w.Request('velmora://app/api/upload');
    const sent = await send(page, request, { method: 'POST', body: new w.Blob(['a']) as unknown as BodyInit });
    expect(sent.input).toBe(request);
    expect(sent.init!.body).toBeInstanceOf(w.Uint8Array);
  });

  it.each([
    ['another origin', 'https://example.org/upload', () => 'file'],
    [
      'a form of texts only',
      '/api/x',
      (w: Page['window']) => {
        const form = new w.FormData();
        form.append('a', 'b');
        return form;
      },
    ],
    ['a text body', '/api/x', () => '{"a":1}'],
    ['bytes already', '/api/x', (w: Page['window']) => new w.Uint8Array([1])],
    ['no body', '/api/x', () => undefined],
  ])('%s goes to the web view as it is', async (_name, input, body) => {
    const page = openPage();
    const made = body(page.window);
    const init = { method: 'POST', body: (made === 'file' ? new page.window.Blob(['a']) : made) as unknown as BodyInit };
    const sent = await send(page, input, init);
    expect(sent.input).toBe(input);
    expect(sent.init).toBe(init);
  });
});

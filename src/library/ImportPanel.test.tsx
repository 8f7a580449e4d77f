import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScriptedService } from '../client/scriptedService.fixture';
import { ToastProvider } from '../frame/toast';
import { ImportPanel } from './ImportPanel';

const svc = new ScriptedService();
beforeAll(() => svc.startAsPageOrigin());
afterAll(() => svc.stop());
beforeEach(() => svc.reset());
afterEach(cleanup);

const DRAFT = {
  passages: [{ id: 'p1', label: '七选五', type: 'seven_five', content: 'A passage with __36__ in it.' }],
  questions: [
    {
      numberLabel: '36',
      type: 'seven_five',
      stem: '',
      options: [
        { label: 'A', text: 'first' },
        { label: 'B', text: 'second' },
      ],
      answer: 'B',
      passageId: 'p1',
      sourceStart: 14,
      sourceEnd: 20,
    },
    { numberLabel: '37', type: 'seven_five', stem: 'Which one?', options: [], passageId: 'p1' },
  ],
  notes: '第 38 题没有找到答案',
};
const REVIEW = { id: 7, title: 't', passages: [], questions: [] };
const PAPER = '七选五\n36. ______ A. first B. second';

function mount(hasContent = false, progressEveryMs?: number) {
  const onDone = vi.fn();
  const onClose = vi.fn();
  const view = render(
    <ToastProvider>
      <ImportPanel reviewId={7} hasContent={hasContent} onClose={onClose} onDone={onDone} progressEveryMs={progressEveryMs} />
    </ToastProvider>,
  );
  return { ...view, onDone, onClose };
}

const toasts = () => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.className.replace('toast toast-', '')]);
const body = (path: string) => JSON.parse(svc.seen.find((s) => s.path === path)!.body);
const paste = (text: string) => {
  fireEvent.click(screen.getByRole('button', { name: '粘贴文字' }));
  fireEvent.input(screen.getByPlaceholderText(/把整份试卷的文字粘贴进来/), { target: { value: text } });
};
const held = () => {
  let release!: () => void;
  const after = new Promise<void>((r) => (release = r));
  return { after, release };
};

describe('the import panel', () => {
  it('opens on the upload tab; splitting there with an empty paste box sends nothing', async () => {
    mount();
    expect(screen.getByRole('button', { name: '上传文件' }).className).toContain('btn-primary');
    expect(screen.getByRole('button', { name: '粘贴文字' }).className).toContain('btn-ghost');
    expect(screen.getByText('文件在讲评服务上转成文字，不会发给第三方。')).toBeTruthy();
    expect(document.querySelector('input[type=file]')!.getAttribute('accept')).toBe('.md,.markdown,.txt,.docx,.pdf,.png,.jpg,.jpeg,.webp');
    expect([...document.querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      '自动判断',
      '完形填空',
      '阅读理解',
      '七选五',
      '语法填空',
    ]);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    await waitFor(() => expect(toasts()).toEqual([['请先提供试卷内容', 'bad']]));
    expect(svc.seen).toEqual([]);
  });

  it('splits the trimmed text with the preferred type, applies the whole draft and hands over the review', async () => {
    svc.on('POST /api/reviews/7/split', { body: { draft: DRAFT } }).on('POST /api/reviews/7/apply', { body: { review: REVIEW } });
    const { onDone } = mount();
    paste(`\n\n  ${PAPER}  \n\n`);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'seven_five' } });
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(REVIEW));
    expect(body('/api/reviews/7/split')).toEqual({ text: PAPER, type: 'seven_five' });
    expect(body('/api/reviews/7/apply')).toEqual({ passages: DRAFT.passages, questions: DRAFT.questions });
    expect(toasts()).toEqual([['已导入 1 篇原文、2 道题', 'ok']]);
  });

  it('shows the busy text on the button and under it while the split runs', async () => {
    const gate = held();
    svc.on('POST /api/reviews/7/split', { status: 400, body: { error: '无法识别题目' }, after: gate.after });
    mount();
    paste(PAPER);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    const button = await screen.findByRole('button', { name: '正在切分原文与题目…' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.imp-status')!.textContent).toBe('正在切分原文与题目…');
    gate.release();
    await waitFor(() => expect(toasts()).toEqual([['无法识别题目', 'bad']]));
    expect((screen.getByRole('button', { name: '开始切分' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByPlaceholderText(/把整份试卷/) as HTMLTextAreaElement).value).toBe(PAPER);
  });

  it('keeps the draft after a failed apply; rows toggle, none selected disables saving, a part saves', async () => {
    svc
      .on('POST /api/reviews/7/split', { body: { draft: DRAFT } })
      .on('POST /api/reviews/7/apply', { status: 500, body: { error: '保存失败' } });
    const { onDone } = mount(true);
    paste(PAPER);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    const save = (await screen.findByRole('button', { name: '保存 2 道题' })) as HTMLButtonElement;
    await waitFor(() => expect(toasts()).toEqual([['保存失败', 'bad']]));
    await waitFor(() => expect(save.disabled).toBe(false));
    expect(screen.getByText('共 1 篇原文、2 道题。 取消勾选可以丢弃切错的题目；保存后会覆盖当前原文与题目。')).toBeTruthy();
    expect(screen.getByText('模型提示：第 38 题没有找到答案')).toBeTruthy();
    const rows = [...document.querySelectorAll('.imp-row')];
    expect(rows.map((r) => r.querySelector('.imp-row-summary')!.textContent)).toEqual(['A.first  B.second', 'Which one?']);
    expect(rows.map((r) => r.querySelector('.tag-ok')?.textContent ?? null)).toEqual(['B', null]);

    // A click on the row's text toggles it, as a click on the box does.
    fireEvent.click(rows[0].querySelector('.imp-row-summary')!);
    fireEvent.click(rows[1].querySelector('input')!);
    const none = screen.getByRole('button', { name: '保存 0 道题' }) as HTMLButtonElement;
    expect(none.disabled).toBe(true);
    fireEvent.click(rows[1].querySelector('.imp-row-number')!);
    svc.on('POST /api/reviews/7/apply', { body: { review: REVIEW } });
    fireEvent.click(screen.getByRole('button', { name: '保存 1 道题' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(REVIEW));
    expect(JSON.parse(svc.last().body)).toEqual({ passages: DRAFT.passages, questions: [DRAFT.questions[1]] });
    expect(toasts().at(-1)).toEqual(['已导入', 'ok']);
  });

  it('a split that lost questions stops at the preview with a warning and saves only when asked', async () => {
    const check = { leftOut: 5, notes: ['按“七选五”没有识别出题目，这部分已跳过（第 36–40 题），开头是“Dealing”。'] };
    svc.on('POST /api/reviews/7/split', { body: { draft: { ...DRAFT, notes: check.notes[0], check } } });
    const { onDone } = mount();
    paste(PAPER);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    const save = (await screen.findByRole('button', { name: '保存 2 道题' })) as HTMLButtonElement;
    await waitFor(() => expect(save.disabled).toBe(false));
    expect(toasts()).toEqual([[`有 5 道题没有切分出来，尚未保存：${check.notes[0]}`, 'warn']]);
    expect(document.querySelector('.imp-notes')!.textContent).toBe(`模型提示：${check.notes[0]}`);
    expect(svc.seen.map((r) => r.path)).toEqual(['/api/reviews/7/split']);
    expect(onDone).not.toHaveBeenCalled();
    svc.on('POST /api/reviews/7/apply', { body: { review: REVIEW } });
    fireEvent.click(save);
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(REVIEW));
  });

  it('goes back from the draft to the tabs with the text kept; a new review has no overwrite line', async () => {
    svc
      .on('POST /api/reviews/7/split', { body: { draft: { ...DRAFT, notes: null } } })
      .on('POST /api/reviews/7/apply', { status: 400, body: { error: '没有要保存的题目' } });
    mount(false);
    paste(PAPER);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    await screen.findByText('共 1 篇原文、2 道题。 取消勾选可以丢弃切错的题目；');
    expect(document.querySelector('.imp-notes')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '返回修改' }));
    expect((screen.getByPlaceholderText(/把整份试卷/) as HTMLTextAreaElement).value).toBe(PAPER);
  });

  it('an apply that ends after the panel closed still hands its review over and shows its toast', async () => {
    const gate = held();
    svc
      .on('POST /api/reviews/7/split', { body: { draft: DRAFT } })
      .on('POST /api/reviews/7/apply', { body: { review: REVIEW }, after: gate.after });
    const onDone = vi.fn();
    function Host({ open }: { open: boolean }) {
      return <ToastProvider>{open && <ImportPanel reviewId={7} hasContent={false} onClose={() => {}} onDone={onDone} />}</ToastProvider>;
    }
    const view = render(<Host open />);
    paste(PAPER);
    fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
    await waitFor(() => expect(svc.seen.map((s) => s.path)).toContain('/api/reviews/7/apply'));
    view.rerender(<Host open={false} />);
    expect(document.querySelector('.imp-card')).toBeNull();
    gate.release();
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(REVIEW));
    expect(toasts()).toEqual([['已导入 1 篇原文、2 道题', 'ok']]);
  });

  it('closes by its button, the backdrop and Escape, never by a click inside the card', () => {
    const { onClose } = mount();
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.click(screen.getByText('点击选择文件，或拖到这里').parentElement!.parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    // A press in the card that is let go over the backdrop (a text selection) does not close.
    fireEvent.pointerDown(screen.getByRole('dialog'));
    fireEvent.click(document.querySelector('.imp-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    fireEvent.pointerDown(document.querySelector('.imp-backdrop')!);
    fireEvent.click(document.querySelector('.imp-backdrop')!);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('uploading', () => {
  const files = () => [new File(['# 第一份'], '第一份.md', { type: 'text/markdown' }), new File(['second'], 'second.txt')];

  it('uploads the first chosen file, clears the picker, fills the paste box and splits the text', async () => {
    const text = `${PAPER}\n37. Which one?`;
    svc
      .on('POST /api/upload/file', { body: { text, note: '' } })
      .on('POST /api/reviews/7/split', { body: { draft: DRAFT } })
      .on('POST /api/reviews/7/apply', { body: { review: REVIEW } });
    const { onDone } = mount();
    const picker = document.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(picker, 'files', { value: files(), configurable: true });
    fireEvent.change(picker);
    expect(picker.value).toBe('');
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(REVIEW));
    expect(svc.seen.map((s) => s.path.replace(/\?progress=[\w-]{22,64}$/, '?progress=ID'))).toEqual([
      '/api/upload/file?progress=ID',
      '/api/reviews/7/split',
      '/api/reviews/7/apply',
    ]);
    const upload = svc.seen[0];
    expect(upload.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(upload.body).toContain('name="file"; filename="第一份.md"');
    expect(upload.body).toContain('# 第一份');
    expect(upload.body).not.toContain('second');
    expect(body('/api/reviews/7/split')).toEqual({ text });
    expect(toasts()).toEqual([
      [`解析完成（${text.length} 字符），正在自动切分…`, 'ok'],
      ['已导入 1 篇原文、2 道题', 'ok'],
    ]);
  });

  it('uploads one of two dropped files and colours the zone while a file is over it', async () => {
    svc.on('POST /api/upload/file', { status: 415, body: { error: '不支持的文件类型' } });
    mount();
    const zone = screen.getByTestId('drop-zone');
    fireEvent.dragEnter(zone, { dataTransfer: { files: [], dropEffect: 'none' } });
    expect(zone.className).toContain('is-over');
    fireEvent.drop(zone, { dataTransfer: { files: files() } });
    expect(zone.className).not.toContain('is-over');
    await waitFor(() => expect(toasts()).toEqual([['不支持的文件类型', 'bad']]));
    expect(svc.seen.length).toBe(1);
    expect(svc.seen[0].body).toContain('filename="第一份.md"');
    expect(screen.getByRole('button', { name: '上传文件' }).className).toContain('btn-primary');
  });

  it('a converted text under 10 characters: the upload toast, then the request for content', async () => {
    svc.on('POST /api/upload/file', { body: { text: '  短  ', note: '图片识别完成' } });
    mount();
    const picker = document.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(picker, 'files', { value: files().slice(1), configurable: true });
    fireEvent.change(picker);
    await waitFor(() =>
      expect(toasts()).toEqual([
        ['图片识别完成（5 字符），正在自动切分…', 'ok'],
        ['请先提供试卷内容', 'bad'],
      ]),
    );
    expect(svc.seen.length).toBe(1);
    expect((screen.getByPlaceholderText(/把整份试卷/) as HTMLTextAreaElement).value).toBe('  短  ');
  });

  it('shows how far a long conversion has come while the upload runs, and stops asking once it fails', async () => {
    const gate = held();
    svc
      .on('POST /api/upload/file', {
        status: 422,
        body: { error: 'PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传' },
        after: gate.after,
      })
      .on('POST /api/reviews/7/split', { status: 400, body: { error: '无法识别题目' } });
    mount(false, 1);
    const picker = document.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(picker, 'files', { value: [new File(['%PDF-1.4'], '扫描件.pdf')], configurable: true });
    fireEvent.change(picker);
    await screen.findByRole('button', { name: '正在解析文件…' });
    // The upload names its progress; until the service knows it, the plain busy text stays.
    await waitFor(() => expect(svc.seen.some((s) => s.path.startsWith('/api/upload/file?'))).toBe(true));
    const id = svc.seen
      .find((s) => s.path.startsWith('/api/upload/file?'))!
      .path.match(/^\/api\/upload\/file\?progress=([\w-]{22,64})$/)![1];
    const progress = `/api/upload/progress/${id}`;
    svc.on(`GET ${progress}`, { body: { stage: 'ocr', page: 3, pages: 10 } });
    const button = await screen.findByRole('button', { name: '正在识别第 3 / 10 页' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.imp-status')!.textContent).toBe('正在识别第 3 / 10 页');
    svc.on(`GET ${progress}`, { body: { stage: 'ocr', page: 10, pages: 10 } });
    await screen.findByRole('button', { name: '正在识别第 10 / 10 页' });

    // The reader died on a later page: the error shows and the panel asks no more.
    gate.release();
    await waitFor(() => expect(toasts()).toEqual([['PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传', 'bad']]));
    expect((screen.getByRole('button', { name: '开始切分' }) as HTMLButtonElement).disabled).toBe(false);
    const asked = () => svc.seen.filter((s) => s.path === progress).length;
    const before = asked();
    // Time for many more questions at one a millisecond: three splits' whole round trips. One
    // question already under way when the upload failed may still arrive.
    svc.on(`GET ${progress}`, { body: { stage: 'ocr', page: 5, pages: 10 } });
    paste(PAPER);
    for (let n = 1; n <= 3; n++) {
      fireEvent.click(screen.getByRole('button', { name: '开始切分' }));
      await waitFor(() => expect(svc.seen.filter((s) => s.path === '/api/reviews/7/split')).toHaveLength(n));
      await screen.findByRole('button', { name: '开始切分' });
    }
    expect(asked()).toBeLessThanOrEqual(before + 1);
    expect(screen.queryByText('正在识别第 5 / 10 页')).toBeNull();
    // Every upload names a progress of its own.
    fireEvent.click(screen.getByRole('button', { name: '上传文件' }));
    svc.on('POST /api/upload/file', { status: 415, body: { error: '不支持的文件类型' } });
    const again = document.querySelector<HTMLInputElement>('input[type=file]')!;
    Object.defineProperty(again, 'files', { value: [new File(['x'], 'a.pdf')], configurable: true });
    fireEvent.change(again);
    await waitFor(() => expect(toasts().at(-1)).toEqual(['不支持的文件类型', 'bad']));
    const ids = svc.seen.filter((s) => s.path.startsWith('/api/upload/file?')).map((s) => s.path);
    expect(ids).toHaveLength(2);
    expect(ids[1]).not.toBe(ids[0]);
  });
});
